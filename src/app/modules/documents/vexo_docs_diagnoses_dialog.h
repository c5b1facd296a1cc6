#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

#include "modules/documents/icd_catalog.h"
#include "modules/documents/vexo_docs_actions.h"
#include "modules/documents/vexo_docs_file.h"
#include "platform/coro.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vexo::documents {

class VexoDocsController;

// "Diagnosen extrahieren & übertragen": the diagnoses proposed for a document as cards to check and
// edit, imported as Conditions of the patient in one treatment context, or discarded.
class DokuDiagnosesDialog : public QDialog {
    Q_OBJECT
public:
    // One diagnosis as the card edits it; edits are never written back to the sidecars.
    struct Card {
        bool selected = true;
        QString text;
        QString icd10;
        QString sicherheit = QStringLiteral("G");
        QString lokalisation = QStringLiteral("ohne");
        QString relevanz = QStringLiteral("dauerhaft");
    };

    DokuDiagnosesDialog(VexoDocsController& controller, DokuFile file, DokuActionContext context,
                        QString user, QWidget* parent = nullptr);

    // The cards' current values.
    std::vector<Card> cards() const;
    void setSelected(int index, bool selected);
    void setAllRelevanz(const QString& relevanz);
    // Finds the patient, writes the selected diagnoses and reports; stays open when no patient was
    // chosen or the treatment context failed.
    QCoro::Task<> importToT2med();
    // The catalog search for a card ("icdSearchDialog"): the picked code, none when cancelled.
    QCoro::Task<std::optional<QString>> searchCatalog();
    // The catalog search of card `index` (its "ICD-10 im Katalog suchen"): the picked code replaces the
    // card's ICD-10.
    QCoro::Task<> pickCode(int index);

    static Card cardOf(const nlohmann::ordered_json& diagnosis);

private:
    struct CardWidgets {
        QCheckBox* selected = nullptr;
        QLineEdit* text = nullptr;
        QLineEdit* icd = nullptr;
        QComboBox* relevanz = nullptr;
        QComboBox* sicherheit = nullptr;
        QComboBox* lokalisation = nullptr;
        Card values; // the choices, kept while a combo shows no option
    };
    void addCard(const Card& card, QVBoxLayout* layout);
    void updateToggleButton();
    QCoro::Task<> discard();

    VexoDocsController& m_controller;
    const core::Logger m_log;
    DokuFile m_file;
    DokuActionContext m_context;
    QString m_user;
    std::vector<std::unique_ptr<CardWidgets>> m_cards;
    QPushButton* m_toggle = nullptr;
};

} // namespace vexo::documents
