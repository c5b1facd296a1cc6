/*
 * Rewrites a form's AcroForm dictionary so that poppler can fill it and draw umlauts. The
 * form-wide entries are put right first; then the font names used by default-appearance strings
 * are gathered from the form and its field tree, and each name is given a usable entry in the /DR
 * fonts. Names missing there get one common Helvetica, while unembedded Type1 fonts in the
 * standard encoding are replaced by a re-encoded copy. A PDF without an AcroForm comes back byte
 * for byte.
 */
#include "modules/forms/pdf/pdf_prepass.h"

#include "modules/forms/pdf/qpdf_bytes.h"
#include "modules/forms/pdf/qpdf_include.h"
#include "platform/app_error.h"

#include <regex>
#include <set>
#include <string>

namespace vexo::forms::pdf {
namespace {

constexpr const char* kDefaultFontName = "/Helv";

// The font resource names (with their slash) a default-appearance string selects with Tf.
void collectDaFonts(const std::string& da, std::set<std::string>& names) {
    // From "/Helv 0 Tf 0 g" this captures "/Helv": a name, a size and the Tf operator, parted by
    // white space.
    static const std::regex fontSelection(R"((/[^\s/\[\]()<>{}%]+)\s+[-+0-9.]+\s+Tf)");
    for (auto it = std::sregex_iterator(da.begin(), da.end(), fontSelection); it != std::sregex_iterator();
         ++it)
        names.insert((*it)[1].str());
}

void collectFieldFonts(QPDFObjectHandle field, std::set<std::string>& names, int depth) {
    // The depth limit ends the recursion when /Kids links form a loop or nest too deeply.
    if (depth > 32 || !field.isDictionary())
        return;
    QPDFObjectHandle da = field.getKey("/DA");
    if (da.isString())
        collectDaFonts(da.getStringValue(), names);
    // Kids can be child fields or widgets; both may carry a /DA of their own, so both are
    // searched.
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray())
        for (int i = 0; i < kids.getArrayNItems(); ++i)
            collectFieldFonts(kids.getArrayItem(i), names, depth + 1);
}

QPDFObjectHandle helvetica(QPDF& document) {
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    // As an indirect object the font can be entered under several names without being written out
    // each time.
    return document.makeIndirectObject(font);
}

// A standard Type1 text font the viewer brings, in StandardEncoding (said or by default): it has no
// umlauts, and poppler embeds a whole substitute font file for them (the filled form grows by
// hundreds of KB).
bool needsLatinEncoding(QPDFObjectHandle font) {
    if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type1"))
        return false;
    QPDFObjectHandle base = font.getKey("/BaseFont");
    // Symbol and ZapfDingbats have glyph sets of their own, which a Latin encoding would garble.
    if (!base.isName() || base.getName() == "/Symbol" || base.getName() == "/ZapfDingbats")
        return false;
    QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
    // An embedded font program brings its own glyphs, so its encoding is left alone.
    if (descriptor.isDictionary() && (descriptor.hasKey("/FontFile") || descriptor.hasKey("/FontFile2") ||
                                      descriptor.hasKey("/FontFile3")))
        return false;
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    // An encoding dictionary or any other named encoding counts as deliberate and is kept.
    return encoding.isNull() || encoding.isNameAndEquals("/StandardEncoding");
}

// The same font in WinAnsiEncoding, as a new object: page content that shares the old one stays as it is.
QPDFObjectHandle latinCopy(QPDF& document, QPDFObjectHandle font) {
    QPDFObjectHandle copy = font.shallowCopy();
    copy.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    return document.makeIndirectObject(copy);
}

bool hasFields(QPDFObjectHandle acroForm) {
    QPDFObjectHandle fields = acroForm.getKey("/Fields");
    return fields.isArray() && fields.getArrayNItems() > 0;
}

} // namespace

QByteArray PdfPrepass::prepare(const QByteArray& pdf) {
    const std::shared_ptr<QPDF> document = openQpdf(pdf);
    QPDFObjectHandle root = document->getRoot();
    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    if (!acroForm.isDictionary())
        return pdf; // no form: nothing poppler could trip over

    if (acroForm.hasKey("/XFA")) {
        // This must be settled before /XFA is removed: without AcroForm fields nothing would be
        // left to fill.
        if (!hasFields(acroForm))
            throw platform::ConfigurationError(
                QStringLiteral("Das Formular ist ein reines XFA-Formular und kann nicht ausgefüllt werden. "
                               "Bitte die Vorlage "
                               "als PDF-Formular (AcroForm) speichern."));
        acroForm.removeKey("/XFA");
    }
    if (root.hasKey("/NeedsRendering"))
        root.removeKey("/NeedsRendering");
    acroForm.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(false));

    QPDFObjectHandle resources = acroForm.getKey("/DR");
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        // Handles share the object they refer to, so entering the new dictionary now is enough;
        // fonts added to it later appear in the document. The same goes for /Font below.
        acroForm.replaceKey("/DR", resources);
    }
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    }

    // The default name is in the set from the start, so it gets a font even when no field selects
    // it.
    std::set<std::string> names{kDefaultFontName};
    QPDFObjectHandle da = acroForm.getKey("/DA");
    if (da.isString())
        collectDaFonts(da.getStringValue(), names);
    else
        acroForm.replaceKey("/DA", QPDFObjectHandle::newString(std::string(kDefaultFontName) + " 0 Tf 0 g"));
    QPDFObjectHandle fields = acroForm.getKey("/Fields");
    if (fields.isArray())
        for (int i = 0; i < fields.getArrayNItems(); ++i)
            collectFieldFonts(fields.getArrayItem(i), names, 0);

    // Created at the first missing name and reused for the others. If the fields name /Helv and
    // /F1 and /DR has just /Helv, /F1 is mapped to Helvetica and /Helv is merely checked for its
    // encoding.
    QPDFObjectHandle shared;
    for (const auto& name : names) {
        if (fonts.hasKey(name)) {
            if (needsLatinEncoding(fonts.getKey(name)))
                fonts.replaceKey(name, latinCopy(*document, fonts.getKey(name)));
            continue;
        }
        if (!shared.isInitialized())
            shared = helvetica(*document);
        fonts.replaceKey(name, shared);
    }
    return writeQpdf(*document);
}

} // namespace vexo::forms::pdf
