/*
 * Opens a completed form with qpdf and walks the widgets page by page, turning each widget's field
 * into a name, a kind and a text value. valueOf picks the kind and hands buttons and choices to a
 * function of their own, which reduce PDF names and strings to text through stateText. Button
 * values come from the field's /V first and from the widgets' /AS appearance states when /V is
 * missing or off. A set of seen names keeps the first entry for a field that has several widgets.
 */
#include "modules/forms/pdf/pdf_field_reader.h"

#include "modules/forms/pdf/qpdf_bytes.h"
#include "modules/forms/pdf/qpdf_include.h"

#include <QSet>

namespace vexo::forms::pdf {
namespace {

// A button state or choice as text: names without their slash, strings as they are.
std::optional<QString> stateText(QPDFObjectHandle value) {
    // PDF names carry a leading slash, so /Yes becomes "Yes"; a bare slash becomes an empty
    // string, which isOffState counts as off.
    if (value.isName()) {
        const std::string name = value.getName();
        return decodePdfText(name.size() > 1 ? name.substr(1) : std::string());
    }
    if (value.isString())
        return QString::fromStdString(value.getUTF8Value());
    return std::nullopt;
}

// A missing state counts as off, so callers need not tell an absent entry from an explicit /Off.
bool isOffState(const std::optional<QString>& state) {
    return !state || state->isEmpty() || state->compare(QLatin1String("Off"), Qt::CaseInsensitive) == 0;
}

// The widgets belonging to a field: its kids, or the field itself when it is its own widget. A widget
// without a name of its own stands for the named field above it.
std::vector<QPDFObjectHandle> widgetsOf(QPDFFormFieldObjectHelper& field) {
    QPDFObjectHandle object = field.getObjectHandle();
    // The climb ends at the first object with a /T, and the limit of 32 steps ends it in a file
    // whose /Parent links form a loop.
    for (int depth = 0; depth < 32 && !object.hasKey("/T") && object.getKey("/Parent").isDictionary();
         ++depth)
        object = object.getKey("/Parent");
    QPDFObjectHandle kids = object.getKey("/Kids");
    if (kids.isArray() && kids.getArrayNItems() > 0)
        return kids.getArrayAsVector();
    return {object};
}

QString checkBoxValue(QPDFFormFieldObjectHelper& field) {
    if (!isOffState(stateText(field.getInheritableFieldValue("/V"))))
        return QStringLiteral("Ja");
    // A form may have set just the appearance state; one widget that is on is enough for "Ja".
    for (auto& widget : widgetsOf(field))
        if (!isOffState(stateText(widget.getKey("/AS"))))
            return QStringLiteral("Ja");
    return QStringLiteral("Nein");
}

// The option text of a radio state: the state names an index into /Opt when the field has one.
QString radioValue(QPDFFormFieldObjectHelper& field) {
    std::optional<QString> state = stateText(field.getInheritableFieldValue("/V"));
    if (isOffState(state)) {
        // An "Off" in /V must be cleared here, or it would be returned as the chosen option when
        // no widget is on.
        state.reset();
        for (auto& widget : widgetsOf(field)) {
            const std::optional<QString> shown = stateText(widget.getKey("/AS"));
            if (!isOffState(shown)) {
                state = shown;
                break;
            }
        }
    }
    if (!state)
        return {};
    QPDFObjectHandle options = field.getInheritableFieldValue("/Opt");
    // With the state /1 and /Opt holding "A" and "B", the result is "B". A state that is not a
    // number, or is out of range, is returned under its own name.
    bool isIndex = false;
    const int index = state->toInt(&isIndex);
    if (isIndex && options.isArray() && index >= 0 && index < options.getArrayNItems()) {
        QPDFObjectHandle option = options.getArrayItem(index);
        // An option may be a pair of export value and display text; the export value comes first
        // and is the one used.
        if (option.isArray() && option.getArrayNItems() > 0)
            option = option.getArrayItem(0);
        if (const auto text = stateText(option))
            return *text;
    }
    return *state;
}

QString choiceValue(QPDFFormFieldObjectHelper& field) {
    QPDFObjectHandle value = field.getInheritableFieldValue("/V");
    // A multiple selection is an array, of which the first entry counts; an empty array gives an
    // empty value.
    if (value.isArray())
        value = value.getArrayNItems() > 0 ? value.getArrayItem(0) : QPDFObjectHandle::newNull();
    return stateText(value).value_or(QString());
}

// The order of the tests matters: check boxes and radio buttons are /Btn fields too, so they must
// be recognised before the remaining /Btn fields are taken as push buttons. Push buttons and
// signatures keep an empty value.
PdfFieldValue valueOf(QPDFFormFieldObjectHelper& field) {
    PdfFieldValue result;
    result.name = decodePdfText(field.getFullyQualifiedName());
    if (field.isCheckbox()) {
        result.kind = PdfFieldKind::CheckBox;
        result.value = checkBoxValue(field);
    } else if (field.isRadioButton()) {
        result.kind = PdfFieldKind::RadioButton;
        result.value = radioValue(field);
    } else if (field.isChoice()) {
        const int flags = field.getFlags();
        // Bit 18 of the field flags marks a combo box; a choice field without it is a list box.
        result.kind = (flags & (1 << 17)) ? PdfFieldKind::ComboBox : PdfFieldKind::ListBox;
        result.value = choiceValue(field);
    } else if (field.getFieldType() == "/Btn") {
        result.kind = PdfFieldKind::PushButton;
    } else if (field.getFieldType() == "/Sig") {
        result.kind = PdfFieldKind::Signature;
    } else {
        result.kind = PdfFieldKind::Text;
        result.value = QString::fromStdString(field.getValueAsString());
    }
    return result;
}

} // namespace

QList<PdfFieldValue> PdfFieldReader::read(const QByteArray& pdf) {
    // The handles and helpers below refer into this document, so it has to live until the values
    // are copied out.
    const std::shared_ptr<QPDF> document = openQpdf(pdf);
    QPDFAcroFormDocumentHelper forms(*document);
    QList<PdfFieldValue> values;
    if (!forms.hasAcroForm())
        return values;
    QSet<QString> seen;
    for (auto& page : QPDFPageDocumentHelper(*document).getAllPages()) {
        for (auto& widget : forms.getWidgetAnnotationsForPage(page)) {
            QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(widget);
            if (field.isNull())
                continue;
            PdfFieldValue value = valueOf(field);
            // Radio groups and repeated fields reach this point once per widget; the first one in
            // page order sets the position in the list.
            if (seen.contains(value.name))
                continue;
            seen.insert(value.name);
            values.append(std::move(value));
        }
    }
    return values;
}

} // namespace vexo::forms::pdf
