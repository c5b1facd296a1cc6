#pragma once

#include <QString>

#include <string>

#include <nlohmann/json.hpp>

#include "modules/forms/pdf_form_config.h"

namespace vexo::forms::ui {

// The per-form settings the forms settings dialog edits: four members of the form's object in
// config.json, plus whether the form has export fields (the number of results counts only then).
struct FormConfigState {
    // Results above this are not a real form: an imported 10^12 would build a huge record format.
    static constexpr int kMaxResults = PdfFormConfig::kMaxResults;

    bool printOnly = false;
    int results = 0;
    bool hasExportFields = false;
    QString customName;
    QString aktenFormat;

    int countedResults() const { return hasExportFields ? results : 0; }

    // The member of config whose name equals key ignoring case: the first one, or the last one
    // when last is set; the key itself when there is none.
    static std::string matchKey(const nlohmann::ordered_json& config, const QString& key, bool last = false);
    // The state of the form object under key (first match); a member that is no object counts as {}.
    static FormConfigState fromConfig(const nlohmann::ordered_json& config, const QString& key);
    // Writes the four members into the form object under key (first match), keeping its others.
    void writeTo(nlohmann::ordered_json& config, const QString& key) const;
    // The record format a save fills in when the field is empty: "Name: {Ergebnis} Punkte" and so on.
    static QString defaultFormatOnSave(const QString& displayName, int results);
    // A stored `results`: an integer as it is, a text holding one parsed, anything else 0; clamped.
    static int parseResults(const nlohmann::ordered_json& value);
};

} // namespace vexo::forms::ui
