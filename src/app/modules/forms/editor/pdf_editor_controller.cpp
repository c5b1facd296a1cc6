/*
 * Keeps the editable state behind the template editor: fields read from a PDF, formula rows that
 * compute values into those fields, and mappings held in the caller's configuration. initialize()
 * fills fields and rows after a read on the file worker; later edits that can affect a result end
 * in calculateAllRows(), which also announces the change. Rows refer to fields by index into
 * m_fields while the configuration refers to them by name, so names are resolved at load and
 * written back in editedConfig(). Mappings are changed directly in m_config, whereas formulas and
 * field values reach it through saveConfig().
 */
#include "modules/forms/editor/pdf_editor_controller.h"

#include "modules/forms/editor/formula_evaluator.h"
#include "modules/forms/editor/template_document.h"
#include "modules/forms/forms_log.h"
#include "platform/app_error.h"
#include "platform/file_worker.h"

#include <QPointer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace vexo::forms::editor {
namespace {

// Whitespace alone counts as blank. The same test drops formulas and recognises unset export
// fields in editedConfig().
bool blank(const QString& text) {
    return text.trimmed().isEmpty();
}

} // namespace

PdfEditorController::PdfEditorController(PdfFormConfig& config, QString pdfFile,
                                         std::shared_ptr<platform::FileWorker> files, core::Logger log,
                                         QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_config(config)
    , m_pdfFile(std::move(pdfFile))
    , m_files(std::move(files)) {}

// A coroutine that may outlive its object: what the worker job needs is copied into locals before
// the await, and members are used again only after the QPointer has been checked.
QCoro::Task<> PdfEditorController::initialize(double previewDpi) {
    QPointer<PdfEditorController> self(this);
    const QString path = m_pdfFile;
    const QList<std::pair<QString, QString>> values = m_config.fieldValues;
    // The worker outlives the editor while it reads: the job holds its own reference.
    const std::shared_ptr<platform::FileWorker> files = m_files;
    // Declared outside the try block so that an exception and a reported read error end in the
    // same error field below.
    TemplateDocument document;
    try {
        QCoro::Task<TemplateDocument> reading =
            files->run([path, values, previewDpi](const platform::FileLayer& layer) {
                // This part runs in the worker's job and uses the captured copies, not the
                // controller, which may be destroyed meanwhile.
                QString error;
                const std::optional<QByteArray> bytes = layer.read(path, &error);
                if (!bytes) {
                    TemplateDocument unreadable;
                    unreadable.error = error.isEmpty() ? QStringLiteral("Datei nicht lesbar") : error;
                    return unreadable;
                }
                return TemplateDocument::read(*bytes, values, previewDpi);
            });
        document = co_await std::move(reading);
    } catch (const std::exception& e) {
        document.error = platform::errorText(e);
    }
    // Members are used from here on, so a controller destroyed during the await must end the
    // coroutine at this point.
    if (!self)
        co_return;
    // The fields must be in place before the rows are built, because fieldNamed() searches
    // m_fields.
    m_fields = document.fields;
    m_pages = document.pages;
    if (!document.error.isEmpty()) {
        // No rows are built on this path; the flag keeps editedConfig() from taking the empty list
        // for deleted formulas.
        m_loadFailed = true;
        m_log.note(QStringLiteral("Fehler beim Laden des PDFs: ") + document.error);
    } else {
        for (const PdfFormulaDef& formula : m_config.formulas) {
            CalculationRow row;
            row.formula = formula.expression;
            // A target name the template does not contain becomes -1: the row still gets a result
            // but writes it nowhere.
            row.target = fieldNamed(formula.targetField).value_or(-1);
            m_rows.append(row);
        }
    }
    // Cleared before the signal, since the view ignores changed() while loading. The rows are not
    // evaluated here, so field values stay as read until the first calculateAllRows().
    m_loading = false;
    Q_EMIT changed();
}

// The whole text must be a number. " +1,5 " is trimmed, becomes "+1.5" and gives 1.5; "1.234,5"
// becomes "1.234.5", where parsing stops at the second point, so the result is none.
std::optional<double> PdfEditorController::readNumber(const QString& text) {
    QByteArray utf8 = text.trimmed().toUtf8();
    utf8.replace(',', '.');
    const char* first = utf8.constData();
    const char* last = first + utf8.size();
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    // from_chars would take "inf", "nan" and a second sign; a number starts with a digit or point.
    if (first == last || !((*first >= '0' && *first <= '9') || *first == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // Text left over, as in "12 kg", and values out of range, as in "1e999", both count as no
    // number.
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// The magnitude is printed and the sign added around it, so -2.5 becomes "(-2.5)". Minus zero is
// not below zero and comes out as plain 0. Even the longest fixed notation of a double fits into
// the 400 characters.
QString PdfEditorController::placeholderNumber(double value) {
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    if (error != std::errc())
        return QStringLiteral("0");
    const QString digits = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    // In parentheses, so that "-[A]" with A = -2 reads "-(-2)" and not "--2".
    return value < 0 ? QStringLiteral("(-") + digits + QLatin1Char(')') : digits;
}

// Whole numbers are written without decimals, others rounded to two with a comma. A row that reads
// the target later gets this rounded text: 1/3 is written as "0,33" and continues as 0.33. The
// value must be finite, because infinity equals its own trunc and would take the whole-number
// path.
QString PdfEditorController::targetText(double value) {
    if (value == std::trunc(value)) {
        // Minus zero compares equal to 0 and is caught here; to_chars would print it as "-0".
        if (value == 0)
            return QStringLiteral("0");
        char buffer[400];
        const auto [end, error] =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (error == std::errc())
            return QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    }
    return QString::number(value, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Rows run from top to bottom and write into m_fields at once, so a later row sees earlier results
// in the same pass. With A = 2, "[A]*3" into B writes "6" and a following "[B]+1" gives 7. In the
// opposite order the second formula would still read B from the pass before.
void PdfEditorController::calculateAllRows() {
    for (CalculationRow& row : m_rows) {
        const QString formula = row.formula.trimmed();
        // An emptied formula also clears its target, so the form does not keep a result that no
        // formula produces any more.
        if (formula.isEmpty()) {
            row.result = 0;
            if (row.target >= 0 && row.target < m_fields.size())
                m_fields[row.target].value.clear();
            continue;
        }
        // Placeholders are replaced as plain text, all occurrences at once. If two fields share a
        // name, the first in field order supplies the number. A placeholder that matches no field
        // stays in the text given to the evaluator.
        QString text = row.formula;
        for (const PdfFieldInfo& field : m_fields) {
            const QString placeholder = QLatin1Char('[') + field.name + QLatin1Char(']');
            if (!text.contains(placeholder))
                continue;
            // An unticked box counts as 0. A ticked one counts as its value if that is a number,
            // otherwise as 1: "5" gives 5 and "Ja" gives 1. Other fields without a readable number
            // count as 0.
            double number = 0;
            if (field.type == PdfFieldType::checkBox)
                number = field.ticked ? readNumber(field.value).value_or(1) : 0;
            else
                number = readNumber(field.value).value_or(0);
            text.replace(placeholder, placeholderNumber(number));
        }
        row.result = FormulaEvaluator::evaluate(text);
        // An infinite or undefined result has no text a form could show: the target keeps its value.
        if (row.target >= 0 && row.target < m_fields.size() && std::isfinite(row.result))
            m_fields[row.target].value = targetText(row.result);
    }
    // Sent once after the last row, so listeners do not see a half-calculated state.
    Q_EMIT changed();
}

// Replaces the row's selection with the placeholder, or inserts it at the cursor. With "[A]" and
// the cursor at 3, inserting field B gives "[A] + [B]" and puts the cursor at 9.
void PdfEditorController::insertFieldIntoFormula(int field) {
    if (m_rows.isEmpty() || field < 0 || field >= m_fields.size())
        return;
    // setActiveRow() stores its index unchecked, so it is clamped to an existing row here.
    CalculationRow& row = m_rows[std::clamp(m_activeRowIndex, 0, static_cast<int>(m_rows.size()) - 1)];
    const int length = static_cast<int>(row.formula.size());
    // A negative position means that no cursor is known and stands for the end of the formula;
    // positions beyond the text are cut to its length.
    int start = row.selectionStart < 0 ? length : std::min(row.selectionStart, length);
    int end = row.selectionEnd < 0 ? length : std::min(row.selectionEnd, length);
    if (start > end)
        std::swap(start, end);
    QString insertion = QLatin1Char('[') + m_fields[field].name + QLatin1Char(']');
    // Trailing blanks are skipped for this test, so "[A] " also gets the plus, while "[A] * " does
    // not because an operator already stands there.
    if (start > 0 && row.formula.left(start).trimmed().endsWith(QLatin1Char(']')))
        insertion = QStringLiteral(" + ") + insertion;
    row.formula.replace(start, end - start, insertion);
    // The selection collapses behind the inserted text, so a further insertion follows it instead
    // of replacing it.
    row.selectionStart = row.selectionEnd = start + static_cast<int>(insertion.size());
    calculateAllRows();
}

void PdfEditorController::saveConfig() {
    m_config = editedConfig();
}

// Works on a copy, so the view can compare the result with the stored state without changing
// anything. Mappings are already current in m_config and are carried over by that copy.
PdfFormConfig PdfEditorController::editedConfig() const {
    PdfFormConfig edited = m_config;
    if (!m_loadFailed) {
        edited.formulas.clear();
        for (const CalculationRow& row : m_rows) {
            if (blank(row.formula))
                continue;
            PdfFormulaDef formula;
            formula.expression = row.formula.trimmed();
            if (row.target >= 0 && row.target < m_fields.size())
                formula.targetField = m_fields[row.target].name;
            edited.formulas.append(formula);
        }
    }
    // all_of is also true for an empty list, so a result count without any names is reset to 0.
    // One named field is enough to keep the list, its blank entries and the count.
    if (std::all_of(edited.exportFields.cbegin(), edited.exportFields.cend(), blank)) {
        edited.exportFields.clear();
        edited.results = 0;
    }
    if (!m_loadFailed) {
        edited.fieldValues.clear();
        for (const PdfFieldInfo& field : m_fields) {
            // The list was emptied above, so a match can only come from an earlier field of the
            // same name. Such a name is stored once, with the value of the last field that bears
            // it.
            auto existing = std::find_if(edited.fieldValues.begin(), edited.fieldValues.end(),
                                         [&](const auto& entry) { return entry.first == field.name; });
            if (existing != edited.fieldValues.end())
                existing->second = field.value;
            else
                edited.fieldValues.append({field.name, field.value});
        }
    }
    return edited;
}

// Setting the same field again sends no signal, which spares the view a refresh.
void PdfEditorController::setSelectedField(std::optional<int> field) {
    if (m_selectedField == field)
        return;
    m_selectedField = field;
    Q_EMIT changed();
}

void PdfEditorController::setHoveredField(std::optional<int> field) {
    if (m_hoveredField == field)
        return;
    m_hoveredField = field;
    Q_EMIT changed();
}

void PdfEditorController::setActiveRow(int index) {
    m_activeRowIndex = index;
    Q_EMIT changed();
}

void PdfEditorController::setPageIndex(int index) {
    m_pageIndex = index;
    Q_EMIT changed();
}

void PdfEditorController::setFieldValue(int field, const QString& value) {
    if (field < 0 || field >= m_fields.size())
        return;
    // If a row targets this field, the recalculation that follows may replace the value at once.
    m_fields[field].value = value;
    calculateAllRows();
}

void PdfEditorController::setFieldTicked(int field, bool ticked) {
    if (field < 0 || field >= m_fields.size())
        return;
    // Ticking a box also selects its field.
    m_selectedField = field;
    m_fields[field].ticked = ticked;
    calculateAllRows();
}

void PdfEditorController::setRowFormula(int row, const QString& formula, int selectionStart,
                                        int selectionEnd) {
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].formula = formula;
    m_rows[row].selectionStart = selectionStart;
    m_rows[row].selectionEnd = selectionEnd;
    calculateAllRows();
}

// Sends no signal: no result depends on the cursor, and the position is read when a field is
// inserted or the view restores its text cursor.
void PdfEditorController::setRowSelection(int row, int selectionStart, int selectionEnd) {
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].selectionStart = selectionStart;
    m_rows[row].selectionEnd = selectionEnd;
}

// A field that stops being the target keeps the value last written to it.
void PdfEditorController::setRowTarget(int row, int field) {
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].target = field >= 0 && field < m_fields.size() ? field : -1;
    calculateAllRows();
}

void PdfEditorController::addRow() {
    m_rows.append(CalculationRow{});
    m_activeRowIndex = static_cast<int>(m_rows.size()) - 1;
    Q_EMIT changed();
}

void PdfEditorController::removeRow(int index) {
    if (index < 0 || index >= m_rows.size())
        return;
    m_rows.removeAt(index);
    // With three rows and the last one active, removing a row leaves two and moves the index from
    // 2 to 1. An empty list goes back to 0.
    if (m_activeRowIndex >= m_rows.size())
        m_activeRowIndex = m_rows.isEmpty() ? 0 : static_cast<int>(m_rows.size()) - 1;
    calculateAllRows();
}

// Writes straight into the caller's configuration without waiting for saveConfig(). An unknown key
// changes nothing but still sends the signal.
void PdfEditorController::updatePatientMapping(const QString& key, const QString& name) {
    if (key == QLatin1String("lastName"))
        m_config.mappingLastName = name;
    else if (key == QLatin1String("firstName"))
        m_config.mappingFirstName = name;
    else if (key == QLatin1String("dob"))
        m_config.mappingDob = name;
    else if (key == QLatin1String("patientId"))
        m_config.mappingPatientId = name;
    else if (key == QLatin1String("email"))
        m_config.mappingEmail = name;
    Q_EMIT changed();
}

void PdfEditorController::addPhoneMapping() {
    PdfPhoneMapping mapping;
    mapping.pdfFieldName.clear();
    mapping.category = QString::fromUtf8(kDefaultPhoneCategory);
    m_config.mappingPhones.append(mapping);
    Q_EMIT changed();
}

void PdfEditorController::removePhoneMapping(int index) {
    if (index < 0 || index >= m_config.mappingPhones.size())
        return;
    m_config.mappingPhones.removeAt(index);
    Q_EMIT changed();
}

void PdfEditorController::updatePhoneMappingField(int index, const QString& name) {
    if (index < 0 || index >= m_config.mappingPhones.size())
        return;
    m_config.mappingPhones[index].pdfFieldName = name;
    Q_EMIT changed();
}

void PdfEditorController::updatePhoneMappingCategory(int index, std::optional<QString> category) {
    if (index < 0 || index >= m_config.mappingPhones.size())
        return;
    m_config.mappingPhones[index].category = category.value_or(QString::fromUtf8(kDefaultPhoneCategory));
    Q_EMIT changed();
}

void PdfEditorController::addExportField() {
    ++m_config.results;
    m_config.exportFields.append(QString());
    Q_EMIT changed();
}

// The count decides how many lines are shown, while the name list may be shorter. The count
// therefore drops even if the removed line has no entry in the list.
void PdfEditorController::removeExportField(int index) {
    if (m_config.results <= 0)
        return;
    --m_config.results;
    if (index >= 0 && index < m_config.exportFields.size())
        m_config.exportFields.removeAt(index);
    Q_EMIT changed();
}

void PdfEditorController::updateExportField(int index, const QString& name) {
    if (index < 0)
        return;
    // Fills the gap up to the index with empty names: index 2 on a list holding one name first
    // adds two empty entries and then sets the last.
    while (m_config.exportFields.size() <= index)
        m_config.exportFields.append(QString());
    m_config.exportFields[index] = name;
    Q_EMIT changed();
}

std::optional<int> PdfEditorController::fieldNamed(const QString& name) const {
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name == name)
            return i;
    return std::nullopt;
}

QStringList PdfEditorController::textBoxNames() const {
    QStringList names;
    for (const PdfFieldInfo& field : m_fields)
        if (field.type == PdfFieldType::textBox && !field.name.isEmpty() && !names.contains(field.name))
            names.append(field.name);
    return names;
}

} // namespace vexo::forms::editor
