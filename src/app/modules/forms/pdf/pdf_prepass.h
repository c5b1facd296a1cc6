#pragma once

#include <QByteArray>

namespace vexo::forms::pdf {

// Readies a template for poppler's filling, on a copy of its bytes. Blocking: call it on a worker.
// - NeedAppearances off: with it on, poppler drops the filled widgets' appearances and a printer
//   that flattens the form prints "M?ller".
// - A /DR font resource (Helvetica, WinAnsi) plus every font a field's DA names: poppler crashes in
//   setText when a DA names a font and no /DR exists.
// - /XFA removed from hybrid forms; an XFA-only form (no AcroForm fields) raises ConfigurationError.
class PdfPrepass {
public:
    static QByteArray prepare(const QByteArray& pdf);
};

} // namespace vexo::forms::pdf
