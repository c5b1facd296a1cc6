/*
 * Converts between Qt byte arrays and qpdf documents, and decodes PDF text. Exceptions derived
 * from std::exception that arise while reading or writing are rethrown as StorageError, so callers
 * deal with one error type.
 */
#include "modules/forms/pdf/qpdf_bytes.h"

#include "modules/forms/pdf/qpdf_include.h"
#include "platform/app_error.h"

#include <QStringDecoder>

namespace vexo::forms::pdf {
namespace {

// qpdf reads from memory without copying; the document owns the copy it reads from.
struct OwnedQpdf {
    // Declared before the document, so it is destroyed after it; the document reads from these
    // bytes for as long as it lives.
    std::string bytes;
    QPDF document;
};

} // namespace

std::shared_ptr<QPDF> openQpdf(const QByteArray& pdf) {
    auto owned = std::make_shared<OwnedQpdf>();
    owned->bytes.assign(pdf.constData(), static_cast<size_t>(pdf.size()));
    try {
        owned->document.setSuppressWarnings(true);
        owned->document.processMemoryFile("formular.pdf", owned->bytes.data(), owned->bytes.size());
    } catch (const std::exception& e) {
        throw platform::StorageError(
            QStringLiteral("Die Datei ist keine lesbare PDF-Datei: %1").arg(QString::fromUtf8(e.what())));
    }
    // The pointer shows the document but shares ownership of the whole struct, which keeps the
    // bytes alive too.
    return {owned, &owned->document};
}

QByteArray writeQpdf(QPDF& document) {
    try {
        QPDFWriter writer(document);
        writer.setOutputMemory();
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        // Copies the data out before the writer's buffer is released.
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                          static_cast<qsizetype>(buffer->getSize()));
    } catch (const std::exception& e) {
        throw platform::StorageError(QStringLiteral("Die PDF-Datei konnte nicht geschrieben werden: %1")
                                         .arg(QString::fromUtf8(e.what())));
    }
}

QString decodePdfText(const std::string& bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input. A lone byte 0xFC thus fails here and becomes "ü" through Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(view);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(view);
}

} // namespace vexo::forms::pdf
