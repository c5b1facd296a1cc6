/*
 * Covers the path of the forms configuration from file bytes to editable state and back.
 * loadFormsConfigForEdit turns bytes into JSON with a load state, FormsSettingsState.load splits
 * that into tablets, folder and one FormConfigState per template, and syncToRaw carries edits back
 * into the raw object. Members the editor does not know must survive that round trip. Export and
 * import work on the same raw object, and form names are matched ignoring case throughout.
 */
#include <QTemporaryDir>

#include "modules/forms/forms_config_file.h"
#include "modules/forms/forms_test_files.h"
#include "modules/forms/ui/form_config_state.h"
#include "modules/forms/ui/forms_settings_state.h"
#include "platform/app_error.h"
#include "platform/file_layer.h"
#include "support/test_helpers.h"

namespace vexo::forms::ui {
namespace {

using json = nlohmann::ordered_json;
using State = FormsConfigLoad::State;

TEST(FormConfigStateTest, ResultsParsing) {
    struct Case {
        const char* value;
        int expected;
    };
    // Integers and strings holding one are accepted; a float, a bool, other text and negatives
    // give 0. The last two values do not fit an int and must be capped before narrowing:
    // 1000000000000 cut to 32 bits is -727379968, and 18446744073709551615 read as signed 64 bits
    // is -1, so both would look negative and end up as 0.
    const Case cases[] = {{"1", 1},
                          {"\"3\"", 3},
                          {"2.0", 0},
                          {"true", 0},
                          {"\"x\"", 0},
                          {"-4", 0},
                          {"1000000000000", FormConfigState::kMaxResults},
                          {"18446744073709551615", FormConfigState::kMaxResults}};
    for (const Case& c : cases)
        EXPECT_EQ(FormConfigState::parseResults(json::parse(c.value)), c.expected) << c.value;
}

TEST(FormConfigStateTest, StateFromTheFormObject) {
    struct Case {
        const char* object;
        int results;
        bool hasExportFields;
        const char* format;
    };
    // A lone results of 1 without export fields reads as 0, while 2 is kept. With results null the
    // non-blank export fields are counted: "a", " ", "b" gives 2. A missing akten_format is
    // generated from the name and the count: one result uses {Ergebnis}, two are numbered and each
    // gets a unit, and from three on the unit is dropped. A stored format wins over the generated
    // one, but one with a result placeholder is cleared when there are 0 results.
    const Case cases[] = {
        {R"({"results": 1})", 0, false, ""},
        {R"({"results": 2})", 2, false, ""},
        {R"({"results": null, "export_fields": ["a", " ", "b"]})", 2, true,
         "Test: {Ergebnis1} Punkte und {Ergebnis2} Punkte"},
        {R"({"export_fields": ["a"], "results": 1, "custom_name": "Anamnese"})", 1, true,
         "Anamnese: {Ergebnis} Punkte"},
        {R"({"export_fields": ["a"], "results": 1, "custom_name": "Anamnese", "suffix": "Pkt."})", 1, true,
         "Anamnese: {Ergebnis} Pkt."},
        {R"({"export_fields": ["a", "b"], "results": 2, "prefix1": "Links", "suffix1": "Grad", "separator": " / "})",
         2, true, "Test: Links {Ergebnis1} Grad / {Ergebnis2} Punkte"},
        {R"({"export_fields": ["a"], "results": 4, "custom_name": "Name"})", 4, true,
         "Name: {Ergebnis1} und {Ergebnis2} und {Ergebnis3} und {Ergebnis4}"},
        {R"({"akten_format": "Befund {ergebnis 1}"})", 0, false, ""},
        {R"({"akten_format": "Befund erstellt"})", 0, false, "Befund erstellt"},
        {R"({"export_fields": ["a"], "results": 1000000000000, "custom_name": "N", "akten_format": "x"})",
         FormConfigState::kMaxResults, true, "x"},
    };
    for (const Case& c : cases) {
        json config = json::object();
        // Without custom_name, this key supplies the name seen in the expected formats.
        config["Test"] = json::parse(c.object);
        const FormConfigState state = FormConfigState::fromConfig(config, "Test");
        EXPECT_EQ(state.results, c.results) << c.object;
        EXPECT_EQ(state.hasExportFields, c.hasExportFields) << c.object;
        EXPECT_EQ(state.aktenFormat, QString::fromUtf8(c.format)) << c.object;
    }
}

TEST(FormConfigStateTest, NamesKindsAndKeyCase) {
    // Two keys that differ only in case; ordered_json keeps them in this order, which makes
    // "Bogen" the first match and "bogen" the last.
    json config = json::parse(R"({"Bogen": {"custom_name": "erster", "print_only": "true"},
                                  "bogen": {"custom_name": "zweiter", "print_only": true}})");
    const FormConfigState first = FormConfigState::fromConfig(config, "BOGEN");
    EXPECT_EQ(first.customName, "erster");
    EXPECT_FALSE(first.printOnly) << "only the JSON value true sets print-only";
    EXPECT_EQ(FormConfigState::matchKey(config, "BOGEN"), "Bogen");
    // With true the last match is taken instead of the first.
    EXPECT_EQ(FormConfigState::matchKey(config, "BOGEN", true), "bogen");
    // Without a match the name comes back unchanged, so a new form is stored under it.
    EXPECT_EQ(FormConfigState::matchKey(config, "Neu"), "Neu");
    EXPECT_EQ(FormConfigState::fromConfig(json::object(), "Herz-Kreislauf_Bogen").customName,
              "Herz Kreislauf Bogen");
    // An entry that is not an object is read as if it held no settings, so the name falls back to
    // the key.
    config["Liste"] = json::array();
    EXPECT_EQ(FormConfigState::fromConfig(config, "Liste").customName, "Liste");

    // Writing goes into the first match, keeps other members and replaces a non-object.
    first.writeTo(config, "bogen");
    EXPECT_EQ(config["Bogen"]["print_only"], false);
    EXPECT_EQ(config["Bogen"]["custom_name"], "erster");
    // "bogen" is an exact match for the key asked for, yet the first match ignoring case was
    // written and this one stays as it was.
    EXPECT_EQ(config["bogen"]["custom_name"], "zweiter");
    FormConfigState{}.writeTo(config, "Liste");
    EXPECT_TRUE(config["Liste"].is_object());
}

TEST(FormConfigStateTest, DefaultFormatOnSave) {
    // The name is trimmed before it goes into the format.
    EXPECT_EQ(FormConfigState::defaultFormatOnSave(" Anamnese ", 1), "Anamnese: {Ergebnis} Punkte");
    EXPECT_EQ(FormConfigState::defaultFormatOnSave("T", 2), "T: {Ergebnis1} Punkte und {Ergebnis2} Punkte");
    EXPECT_EQ(FormConfigState::defaultFormatOnSave("T", 3), "T: {Ergebnis1} und {Ergebnis2} und {Ergebnis3}");
    EXPECT_EQ(FormConfigState::defaultFormatOnSave("T", 0), "");
}

TEST(FormsConfigLoadTest, LoadStates) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.json");
    struct Case {
        const char* name;
        QByteArray bytes;
        State state;
        const char* folder; // pdf_templates_dir after loading
    };
    // 0xFC is not valid UTF-8 on its own, so that file is read as Latin-1, where it is ü. Its
    // literal is split because the f of "fung" would otherwise be taken as another hex digit of
    // the escape.
    const Case cases[] = {
        {"bom", QByteArray("\xEF\xBB\xBF{\"pdf_templates_dir\": \"a\"}"), State::Loaded, "a"},
        {"latin1",
         QByteArray("{\"pdf_templates_dir\": \"Pr\xFC"
                    "fung\"}"),
         State::Loaded, "Prüfung"},
        {"list", QByteArray("[1, 2]"), State::Failed, ""},
        {"truncated", QByteArray("{\"pdf_templates_dir\": \"a"), State::Failed, ""},
        {"empty", QByteArray(""), State::Failed, ""},
    };
    const platform::FileLayer files;
    for (const Case& c : cases) {
        test_files::writeFile(file, c.bytes);
        FormsConfigLoad loaded = loadFormsConfigForEdit(files, file);
        EXPECT_EQ(loaded.state, c.state) << c.name;
        FormsSettingsState state;
        state.load(loaded, {});
        // A failed load must block writing, or a save would replace a file whose content was never
        // read.
        EXPECT_EQ(state.canWrite(), c.state != State::Failed) << c.name;
        EXPECT_EQ(state.templatesDir, QString::fromUtf8(c.folder)) << c.name;
    }
    // An absent file differs from an empty one: it is Missing and starts from an empty object,
    // whereas zero bytes are Failed.
    QFile::remove(file);
    const FormsConfigLoad missing = loadFormsConfigForEdit(files, file);
    EXPECT_EQ(missing.state, State::Missing);
    EXPECT_TRUE(missing.config.is_object() && missing.config.empty());
}

TEST(FormsSettingsStateTest, TabletListSync) {
    struct Case {
        const char* config;
        int tablets;
        const char* written; // the tablets member after syncing
    };
    // The single tablet_ip becomes a one-element list, trimmed and with a default name, only if
    // there is no tablets member. An empty list counts as present, so the second case keeps 0
    // tablets.
    const Case cases[] = {
        {R"({"tablet_ip": " 192.168.1.30:8080 ", "tablet_pairing_id": "p1", "x": 1})", 1,
         R"([{"id":"p1","name":"Standard-Tablet","ip":"192.168.1.30:8080"}])"},
        {R"({"tablets": [], "tablet_ip": "192.168.1.30:8080"})", 0, "[]"},
        {R"({"tablet_ip": "   "})", 0, "[]"},
    };
    for (const Case& c : cases) {
        FormsSettingsState state;
        state.load({State::Loaded, json::parse(c.config), {}}, {});
        EXPECT_EQ(state.tablets.size(), c.tablets) << c.config;
        state.syncToRaw();
        EXPECT_EQ(state.raw["tablets"], json::parse(c.written)) << c.config;
        EXPECT_FALSE(state.raw.contains("tablet_ip")) << c.config;
        EXPECT_FALSE(state.raw.contains("tablet_pairing_id")) << c.config;
    }
    FormsSettingsState kept;
    kept.load({State::Loaded, json::parse(R"({"unknown": {"a": [1]}, "pdf_templates_dir": " x "})"), {}}, {});
    kept.syncToRaw();
    EXPECT_EQ(kept.raw["unknown"], json::parse(R"({"a": [1]})"));
    // An unedited folder is written back with its spaces.
    EXPECT_EQ(kept.raw["pdf_templates_dir"], " x ");
}

TEST(FormsSettingsStateTest, RemovedTabletsAndHeartbeatMerge) {
    FormsSettingsState state;
    state.load({State::Loaded,
                json::parse(R"({"tablets": [{"id": "a", "name": "A", "ip": "bad"},
        {"id": "", "name": "B", "ip": "x"}, {"id": "c", "name": "C", "ip": "http://192.168.1.9:8080"}]})"),
                {}},
               {});
    // Removed from the back, since taking out index 1 first would move "c" down and leave index 2
    // out of range.
    state.tablets.removeAt(2);
    state.tablets.removeAt(1);
    EXPECT_EQ(state.removedTabletIds(), QStringList{"c"}) << "a tablet without id has no secret";
    // Removals are counted against the list last marked as written, so after this call the shorter
    // list is the new baseline.
    state.markTabletsWritten();
    EXPECT_TRUE(state.removedTabletIds().isEmpty());

    // Entries are matched by id, and the valid address replaces the stored "bad".
    state.mergeHeartbeatAddresses(
        json::parse(R"({"tablets": [{"id": "a", "ip": "http://192.168.1.20:8080"}]})"));
    EXPECT_EQ(state.tablets[0].ip, "http://192.168.1.20:8080");
    state.mergeHeartbeatAddresses(json::parse(R"({"tablets": [{"id": "a", "ip": "nonsense"}]})"));
    EXPECT_EQ(state.tablets[0].ip, "http://192.168.1.20:8080") << "an invalid address is not taken";
}

TEST(FormsSettingsStateTest, ExportAndImport) {
    // The template is "anamnese" but the configuration stores "Anamnese": formStates uses the
    // first spelling, raw keeps the second.
    const QStringList keys{"anamnese", "Leer"};
    FormsSettingsState state;
    state.load({State::Loaded, json::parse(R"({"Anamnese": {"custom_name": "A", "extra": 1}, "x": 2})"), {}},
               keys);
    state.formStates["anamnese"].customName = "Neu";
    // The new name sits only in formStates until this call carries it into raw.
    state.syncToRaw();
    const json exported = state.exportObject({"Leer", "anamnese"});
    EXPECT_EQ(exported.begin().key(), "Leer") << "choice order";
    EXPECT_TRUE(exported.contains("Anamnese")) << "the stored spelling";
    EXPECT_EQ(exported["Anamnese"]["custom_name"], "Neu");
    EXPECT_EQ(exported["Anamnese"]["extra"], 1);
    // Nothing was stored for this template, so its name comes from the key.
    EXPECT_EQ(exported["Leer"]["custom_name"], "Leer");

    // Import on a fresh configuration, then the same save gives the same objects.
    FormsSettingsState fresh;
    fresh.load({State::Missing, json::object(), {}}, keys);
    fresh.importMembers(exported, {"Leer", "Anamnese"}, keys);
    fresh.syncToRaw();
    EXPECT_EQ(fresh.raw["Anamnese"], exported["Anamnese"]);
    EXPECT_EQ(fresh.raw["Leer"], exported["Leer"]);

    // The file's value replaces the stored one whole, matched ignoring case; a non-template stays.
    state.importMembers(json::parse(R"({"ANAMNESE": {"results": 3}, "Fremd": {"a": 1}})"),
                        {"ANAMNESE", "Fremd"}, keys);
    // custom_name and extra are gone, because import replaces the object instead of merging
    // members.
    EXPECT_EQ(state.raw["Anamnese"], json::parse(R"({"results": 3})"));
    EXPECT_FALSE(state.raw.contains("ANAMNESE"));
    EXPECT_EQ(state.raw["Fremd"], json::parse(R"({"a": 1})"));
    // The import also refreshes the editable state; otherwise the next sync would write the old
    // values back.
    EXPECT_EQ(state.formStates["anamnese"].results, 3);
    EXPECT_FALSE(state.formStates.contains("Fremd"));
}

TEST(FormsSettingsStateTest, ImportFileParsing) {
    struct Case {
        QByteArray bytes;
        const char* error; // empty: parses
    };
    // A byte order mark is skipped, but 0xFF, which never occurs in UTF-8, is an error: unlike the
    // configuration file, an import has no Latin-1 fallback.
    const Case cases[] = {
        {"[1]", "Die Datei enthält kein JSON-Objekt."},
        {"{}", "Keine Formulare in Datei gefunden."},
        {"\xEF\xBB\xBF{\"a\": {}}", ""},
        {"{\"a\": \"\xFF\"}", "Die Datei enthält kein gültiges JSON (UTF-8)."},
    };
    for (const Case& c : cases) {
        try {
            const json parsed = parseFormsImport(c.bytes);
            // Reached only when nothing was thrown, so a case that expects an error fails here if
            // it parses.
            EXPECT_STREQ(c.error, "") << c.bytes.toStdString();
            EXPECT_TRUE(parsed.contains("a"));
        } catch (const platform::AppError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error)) << c.bytes.toStdString();
        }
    }
}

} // namespace
} // namespace vexo::forms::ui
