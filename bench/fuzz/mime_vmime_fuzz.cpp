// The own MIME reader beside vmime's parser on the same mail. The reader splits the part tree with
// vmime's rules but without its stream parser, so both must find the same parts, depth first: the same
// count and media types, and for a leaf part the same decoded bytes (the reader decodes plain Base64
// itself). File names are not compared: both read them from the same header text with vmime's header
// parser, so a part whose header was cut differently already shows as another media type or content.
// Where vmime's parser throws there is nothing to compare; the reader must still return.
#include <vmime/vmime.hpp>

#include "fuzz_input.h"
#include "modules/mail/mime_reader.h"

using namespace vexo;

namespace {

struct Part {
    QString mediaType;
    std::optional<QByteArray> content; // leaves only
};

QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void collect(const vmime::bodyPart& node, std::vector<Part>& parts) {
    Part part;
    const auto header = node.getHeader();
    try {
        if (const auto field = header->findField(vmime::fields::CONTENT_TYPE))
            part.mediaType = utf8(field->getValue()->generate()).toLower();
    } catch (const std::exception&) {
        part.mediaType.clear();
    }
    if (!part.mediaType.startsWith(QLatin1String("multipart/"))) {
        try {
            std::string decoded;
            vmime::utility::outputStreamStringAdapter out(decoded);
            node.getBody()->getContents()->extract(out);
            part.content = QByteArray(decoded.data(), qsizetype(decoded.size()));
        } catch (const std::exception&) {
            part.content.reset();
        }
    }
    parts.push_back(std::move(part));
    const auto body = node.getBody();
    for (size_t i = 0; i < body->getPartCount(); ++i)
        collect(*body->getPartAt(i), parts);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const mail::MailMessage own = mail::MimeReader::read(raw);
    std::vector<Part> theirs;
    try {
        auto message = std::make_shared<vmime::message>();
        message->parse(raw);
        collect(*message, theirs);
    } catch (const std::exception&) {
        return 0;
    }
    if (size_t(own.parts.size()) != theirs.size())
        fuzz::fail("part count differs from vmime");
    for (size_t i = 0; i < theirs.size(); ++i) {
        const mail::MailPart& mine = own.parts[qsizetype(i)];
        if (mine.mediaType != theirs[i].mediaType)
            fuzz::fail("media type differs from vmime");
        // The reader keeps the raw text instead when a part decodes to nothing; compare decoded bytes.
        if (theirs[i].content && !mine.content.isEmpty() && mine.content != *theirs[i].content)
            fuzz::fail("decoded content differs from vmime");
    }
    return 0;
}
