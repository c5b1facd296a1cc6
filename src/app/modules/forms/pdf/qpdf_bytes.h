#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QPDF;

namespace vexo::forms::pdf {

// Opens PDF bytes with qpdf; raises StorageError (German text) when they are not a readable PDF.
// The returned document keeps its own copy of the bytes.
std::shared_ptr<QPDF> openQpdf(const QByteArray& pdf);

// Writes a qpdf document back to bytes.
QByteArray writeQpdf(QPDF& document);

// A PDF name or string as text: UTF-8 when the bytes are valid UTF-8, else Latin-1.
QString decodePdfText(const std::string& bytes);

} // namespace vexo::forms::pdf
