// A raw mail as the IMAP server hands it over, and its INTERNALDATE.
#include "fuzz_input.h"
#include "modules/mail/mime_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vexo::mail::MimeReader;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    MimeReader::read(raw);
    MimeReader::parseInternalDate(QString::fromLatin1(raw.data(), qsizetype(raw.size())));
    return 0;
}
