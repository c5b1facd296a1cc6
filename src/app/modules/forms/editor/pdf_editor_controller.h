#pragma once

#include "modules/forms/editor/calculation_row.h"
#include "modules/forms/editor/pdf_field_info.h"
#include "modules/forms/forms_log.h"
#include "modules/forms/pdf_form_config.h"
#include "platform/coro.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace vexo::platform {
class FileWorker;
}

namespace vexo::forms::editor {

// The template editor's model: the template's fields with their editor values, the calculation
// rows, and the mappings, written into the form's configuration. Emits changed() after every change
// but saveConfig. The configuration belongs to the caller and must outlive the controller.
class PdfEditorController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kDefaultPhoneCategory = "Telefon (beliebig)";

    PdfEditorController(PdfFormConfig& config, QString pdfFile, std::shared_ptr<platform::FileWorker> files,
                        core::Logger log, QObject* parent = nullptr);

    // Reads the template on the file worker (and renders its pages at previewDpi, 0: none). Ends
    // loading in every case; the controller may be destroyed while it runs.
    QCoro::Task<> initialize(double previewDpi = 0);

    const QString& pdfFile() const { return m_pdfFile; }
    const core::Logger& log() const { return m_log; }
    PdfFormConfig& config() { return m_config; }
    const PdfFormConfig& config() const { return m_config; }
    const QList<PdfFieldInfo>& fields() const { return m_fields; }
    const QList<CalculationRow>& rows() const { return m_rows; }
    const QList<QImage>& pages() const { return m_pages; }
    int activeRowIndex() const { return m_activeRowIndex; }
    std::optional<int> selectedField() const { return m_selectedField; }
    std::optional<int> hoveredField() const { return m_hoveredField; }
    int pageIndex() const { return m_pageIndex; }
    bool isLoading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }

    // Evaluates every row in order and writes results into their targets; notifies.
    void calculateAllRows();
    // The field's placeholder into the active row at its cursor ("… + [Name]" after a placeholder).
    void insertFieldIntoFormula(int field);
    // Formulas, export fields and field values into the configuration; does not notify. After a
    // failed load the stored formulas and field values are kept: the editor never saw them all.
    void saveConfig();
    // The configuration as saveConfig would write it now.
    PdfFormConfig editedConfig() const;

    void setSelectedField(std::optional<int> field);
    void setHoveredField(std::optional<int> field);
    void setActiveRow(int index);
    void setPageIndex(int index);
    void setFieldValue(int field, const QString& value);
    void setFieldTicked(int field, bool ticked);
    void setRowFormula(int row, const QString& formula, int selectionStart, int selectionEnd);
    void setRowSelection(int row, int selectionStart, int selectionEnd);
    void setRowTarget(int row, int field);

    void addRow();
    void removeRow(int index);

    // key: "lastName", "firstName", "dob", "patientId" or "email"; an empty name clears the mapping.
    void updatePatientMapping(const QString& key, const QString& name);
    void addPhoneMapping();
    void removePhoneMapping(int index);
    void updatePhoneMappingField(int index, const QString& name);
    void updatePhoneMappingCategory(int index, std::optional<QString> category);
    void addExportField();
    void removeExportField(int index);
    void updateExportField(int index, const QString& name);

    // The first field of that name, if any.
    std::optional<int> fieldNamed(const QString& name) const;
    // Text-box names, each once, in field order, without empty names: what mapping drop-downs offer.
    QStringList textBoxNames() const;

    // A field value as a number: commas read as points, blanks, a sign and an exponent allowed;
    // none for anything else, infinities and NaN included.
    static std::optional<double> readNumber(const QString& text);
    // How a number replaces a placeholder: fixed notation, negatives in parentheses.
    static QString placeholderNumber(double value);
    // How a result is written into its target: "12", "-3", "12,50".
    static QString targetText(double value);

Q_SIGNALS:
    void changed();

private:
    const core::Logger m_log;
    PdfFormConfig& m_config;
    QString m_pdfFile;
    std::shared_ptr<platform::FileWorker> m_files;
    QList<PdfFieldInfo> m_fields;
    QList<CalculationRow> m_rows;
    QList<QImage> m_pages;
    int m_activeRowIndex = 0;
    std::optional<int> m_selectedField;
    std::optional<int> m_hoveredField;
    int m_pageIndex = 0;
    bool m_loading = true;
    bool m_loadFailed = false;
};

} // namespace vexo::forms::editor
