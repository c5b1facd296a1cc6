/*
 * Checks a JSON resource against hand-written tables of element definitions and gathers its faults
 * as readable lines. fhirR4Problems() first makes sure the resource has a type it can look up,
 * then Checker walks the JSON and the tables together: check() handles a value of a named type,
 * checkElement() its presence and cardinality, checkValue() its code binding, and from there the
 * walk returns to check() until it reaches primitives. A second pass over the whole tree tests the
 * form of references. Faults are collected in one list and do not stop the rest of the walk.
 */
#include "fakes/fhir_r4_check.h"

#include <QRegularExpression>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vexo::test {

namespace {

using Json = nlohmann::ordered_json;

// A marker for ElementDef::max, compared by equality and not used as a number.
constexpr int kMany = -1;

// One row of a type's table. The rows are written as positional initialisers, so the order of the
// fields matters: {"status", "code", 1, 1, {...}} is a required single code with a binding, and
// {"url", "uri", 1} leaves max at 1 and the codes empty.
struct ElementDef {
    std::string name;
    // A key of primitives() or of types(). A name found in neither makes check() report an unknown
    // type as soon as a resource carries the element.
    std::string type;
    int min = 0;
    int max = 1;                      // kMany: a list
    std::set<std::string> codes = {}; // a required binding; empty: any code
};

// The FHIR R4 primitive formats, as the standard defines them by regular expressions.
const std::map<std::string, QString>& primitives() {
    // Four digits except 0000, split by where the last non-zero digit stands: 2024 ends in
    // [0-9][1-9], 2020 in [1-9]0, 1900 in [1-9]00, and 2000 matches [1-9]000.
    static const QString year = QStringLiteral("([0-9]([0-9]([0-9][1-9]|[1-9]0)|[1-9]00)|[1-9]000)");
    // Either Z or a signed offset up to 13:59, with 14:00 as the one value beyond that.
    static const QString zone = QStringLiteral("(Z|(\\+|-)((0[0-9]|1[0-3]):[0-5][0-9]|14:00))");
    // Seconds are mandatory and may be 60 for a leap second; the fraction is optional, so 10:15:00
    // and 10:15:00.250 both match and 10:15 does not.
    static const QString time = QStringLiteral("([01][0-9]|2[0-3]):[0-5][0-9]:([0-5][0-9]|60)(\\.[0-9]+)?");
    // The patterns carry no anchors; checkPrimitive() adds them. In dateTime the optional groups
    // are nested, so 2024, 2024-05 and 2024-05-01 pass, but a time needs a full day before it and
    // a zone after it: 2024-05-01T10:00:00 fails without Z or an offset. An instant must have all
    // of these parts. The three types with an empty pattern are listed so that check() treats them
    // as primitives; checkPrimitive() decides them by their JSON type before it looks up a
    // pattern.
    static const std::map<std::string, QString> formats = {
        {"string", QStringLiteral("[ \\r\\n\\t\\S]+")},
        {"markdown", QStringLiteral("[ \\r\\n\\t\\S]+")},
        {"xhtml", QStringLiteral("<div[\\s\\S]*</div>")},
        {"code", QStringLiteral("[^\\s]+( [^\\s]+)*")},
        {"id", QStringLiteral("[A-Za-z0-9\\-\\.]{1,64}")},
        {"uri", QStringLiteral("\\S*")},
        {"url", QStringLiteral("\\S*")},
        {"canonical", QStringLiteral("\\S*")},
        {"base64Binary", QStringLiteral("(\\s*([0-9a-zA-Z\\+/=]){4}\\s*)+")},
        {"date", year + QStringLiteral("(-(0[1-9]|1[0-2])(-(0[1-9]|[1-2][0-9]|3[0-1]))?)?")},
        {"dateTime", year + QStringLiteral("(-(0[1-9]|1[0-2])(-(0[1-9]|[1-2][0-9]|3[0-1])(T") + time + zone +
                         QStringLiteral(")?)?)?")},
        {"instant", year + QStringLiteral("-(0[1-9]|1[0-2])-(0[1-9]|[1-2][0-9]|3[0-1])T") + time + zone},
        {"boolean", QString()},
        {"positiveInt", QString()},
        {"unsignedInt", QString()},
    };
    return formats;
}

// Puts the elements shared by the data types in front of a type's own. The id here is a plain
// string, unlike a resource's id, which is held to the 64 characters of the id format.
std::vector<ElementDef> withElementBase(std::vector<ElementDef> defs) {
    defs.insert(defs.begin(), {{"id", "string"}, {"extension", "Extension", 0, kMany}});
    return defs;
}

// Puts the elements shared by the resources in front of a resource's own. resourceType is listed
// like an ordinary element because check() goes through all keys of the object and would otherwise
// report it as unknown.
std::vector<ElementDef> withResourceBase(std::vector<ElementDef> defs) {
    defs.insert(defs.begin(), {{"resourceType", "code", 1},
                               {"id", "id"},
                               {"meta", "Meta"},
                               {"implicitRules", "uri"},
                               {"language", "code"},
                               {"text", "Narrative"},
                               {"extension", "Extension", 0, kMany},
                               {"modifierExtension", "Extension", 0, kMany}});
    return defs;
}

// The tables behind check(), keyed by type name. An element missing from its type's list is
// reported as no element of that type, so a field that the program starts to write needs a row
// here first, and a new type needs its own entry. Names with a dot describe nested parts of a
// resource; they are reached through an element's type and are refused as a resourceType. Keys
// with a leading underscore, as in ContactPoint, hold the id and extensions of the primitive with
// the same name.
const std::map<std::string, std::vector<ElementDef>>& types() {
    static const std::map<std::string, std::vector<ElementDef>> defs = {
        {"Extension", withElementBase({{"url", "uri", 1},
                                       {"valueString", "string"},
                                       {"valueCode", "code"},
                                       {"valueBoolean", "boolean"},
                                       {"valueCoding", "Coding"},
                                       {"valueCodeableConcept", "CodeableConcept"},
                                       {"valueReference", "Reference"}})},
        {"Element", withElementBase({})},
        {"Narrative",
         withElementBase({{"status", "code", 1, 1, {"generated", "extensions", "additional", "empty"}},
                          {"div", "xhtml", 1}})},
        {"Meta", withElementBase({{"versionId", "id"},
                                  {"lastUpdated", "instant"},
                                  {"source", "uri"},
                                  {"profile", "canonical", 0, kMany},
                                  {"security", "Coding", 0, kMany},
                                  {"tag", "Coding", 0, kMany}})},
        {"Coding", withElementBase({{"system", "uri"},
                                    {"version", "string"},
                                    {"code", "code"},
                                    {"display", "string"},
                                    {"userSelected", "boolean"}})},
        {"CodeableConcept", withElementBase({{"coding", "Coding", 0, kMany}, {"text", "string"}})},
        {"Period", withElementBase({{"start", "dateTime"}, {"end", "dateTime"}})},
        {"Identifier",
         withElementBase({{"use", "code", 0, 1, {"usual", "official", "temp", "secondary", "old"}},
                          {"type", "CodeableConcept"},
                          {"system", "uri"},
                          {"value", "string"},
                          {"period", "Period"},
                          {"assigner", "Reference"}})},
        {"Reference", withElementBase({{"reference", "string"},
                                       {"type", "uri"},
                                       {"identifier", "Identifier"},
                                       {"display", "string"}})},
        {"Attachment", withElementBase({{"contentType", "code"},
                                        {"language", "code"},
                                        {"data", "base64Binary"},
                                        {"url", "url"},
                                        {"size", "unsignedInt"},
                                        {"hash", "base64Binary"},
                                        {"title", "string"},
                                        {"creation", "dateTime"}})},
        {"ContactPoint",
         withElementBase({{"system", "code", 0, 1, {"phone", "fax", "email", "pager", "url", "sms", "other"}},
                          {"_system", "Element"},
                          {"value", "string"},
                          {"_value", "Element"},
                          {"use", "code", 0, 1, {"home", "work", "temp", "old", "mobile"}},
                          {"_use", "Element"},
                          {"rank", "positiveInt"},
                          {"period", "Period"}})},
        {"HumanName",
         withElementBase(
             {{"use", "code", 0, 1, {"usual", "official", "temp", "nickname", "anonymous", "old", "maiden"}},
              {"text", "string"},
              {"family", "string"},
              {"given", "string", 0, kMany},
              {"prefix", "string", 0, kMany},
              {"suffix", "string", 0, kMany},
              {"period", "Period"}})},
        {"Encounter.participant",
         withElementBase(
             {{"type", "CodeableConcept", 0, kMany}, {"period", "Period"}, {"individual", "Reference"}})},
        {"DocumentReference.content",
         withElementBase({{"attachment", "Attachment", 1}, {"format", "Coding"}})},
        {"DocumentReference.context", withElementBase({{"encounter", "Reference", 0, kMany},
                                                       {"event", "CodeableConcept", 0, kMany},
                                                       {"period", "Period"},
                                                       {"facilityType", "CodeableConcept"},
                                                       {"practiceSetting", "CodeableConcept"},
                                                       {"sourcePatientInfo", "Reference"},
                                                       {"related", "Reference", 0, kMany}})},
        {"Encounter", withResourceBase({{"identifier", "Identifier", 0, kMany},
                                        {"status",
                                         "code",
                                         1,
                                         1,
                                         {"planned", "arrived", "triaged", "in-progress", "onleave",
                                          "finished", "cancelled", "entered-in-error", "unknown"}},
                                        {"class", "Coding", 1},
                                        {"type", "CodeableConcept", 0, kMany},
                                        {"serviceType", "CodeableConcept"},
                                        {"priority", "CodeableConcept"},
                                        {"subject", "Reference"},
                                        {"participant", "Encounter.participant", 0, kMany},
                                        {"period", "Period"},
                                        {"reasonCode", "CodeableConcept", 0, kMany},
                                        {"serviceProvider", "Reference"},
                                        {"partOf", "Reference"}})},
        {"DocumentReference",
         withResourceBase(
             {{"masterIdentifier", "Identifier"},
              {"identifier", "Identifier", 0, kMany},
              {"status", "code", 1, 1, {"current", "superseded", "entered-in-error"}},
              {"docStatus", "code", 0, 1, {"preliminary", "final", "amended", "entered-in-error"}},
              {"type", "CodeableConcept"},
              {"category", "CodeableConcept", 0, kMany},
              {"subject", "Reference"},
              {"date", "instant"},
              {"author", "Reference", 0, kMany},
              {"authenticator", "Reference"},
              {"custodian", "Reference"},
              {"description", "string"},
              {"securityLabel", "CodeableConcept", 0, kMany},
              {"content", "DocumentReference.content", 1, kMany},
              {"context", "DocumentReference.context"}})},
        {"Observation", withResourceBase({{"identifier", "Identifier", 0, kMany},
                                          {"basedOn", "Reference", 0, kMany},
                                          {"partOf", "Reference", 0, kMany},
                                          {"status",
                                           "code",
                                           1,
                                           1,
                                           {"registered", "preliminary", "final", "amended", "corrected",
                                            "cancelled", "entered-in-error", "unknown"}},
                                          {"category", "CodeableConcept", 0, kMany},
                                          {"code", "CodeableConcept", 1},
                                          {"subject", "Reference"},
                                          {"focus", "Reference", 0, kMany},
                                          {"encounter", "Reference"},
                                          {"effectiveDateTime", "dateTime"},
                                          {"effectivePeriod", "Period"},
                                          {"effectiveInstant", "instant"},
                                          {"issued", "instant"},
                                          {"performer", "Reference", 0, kMany},
                                          {"valueString", "string"},
                                          {"valueCodeableConcept", "CodeableConcept"},
                                          {"valueBoolean", "boolean"},
                                          {"valueDateTime", "dateTime"}})},
        {"Condition", withResourceBase({{"identifier", "Identifier", 0, kMany},
                                        {"clinicalStatus", "CodeableConcept"},
                                        {"verificationStatus", "CodeableConcept"},
                                        {"category", "CodeableConcept", 0, kMany},
                                        {"severity", "CodeableConcept"},
                                        {"code", "CodeableConcept"},
                                        {"bodySite", "CodeableConcept", 0, kMany},
                                        {"subject", "Reference", 1},
                                        {"encounter", "Reference"},
                                        {"onsetDateTime", "dateTime"},
                                        {"onsetString", "string"},
                                        {"abatementDateTime", "dateTime"},
                                        {"recordedDate", "dateTime"},
                                        {"recorder", "Reference"},
                                        {"asserter", "Reference"}})},
        {"Patient", withResourceBase({{"identifier", "Identifier", 0, kMany},
                                      {"active", "boolean"},
                                      {"name", "HumanName", 0, kMany},
                                      {"telecom", "ContactPoint", 0, kMany},
                                      {"gender", "code", 0, 1, {"male", "female", "other", "unknown"}},
                                      {"birthDate", "date"},
                                      {"managingOrganization", "Reference"}})},
    };
    return defs;
}

// Choice elements of which at most one may be present.
const std::vector<std::vector<std::string>>& choices() {
    // The groups are tried on every object, whatever its type, so the value group joins the
    // choices of Extension and Observation. A name that the object's type does not have is
    // reported separately as unknown. The first name of a group stands for the whole group in the
    // message.
    static const std::vector<std::vector<std::string>> groups = {
        {"valueString", "valueCode", "valueBoolean", "valueCoding", "valueCodeableConcept", "valueReference",
         "valueDateTime"},
        {"effectiveDateTime", "effectivePeriod", "effectiveInstant"},
        {"onsetDateTime", "onsetString"},
    };
    return groups;
}

// Holds the faults of one resource while the walk goes down through it. The methods return
// nothing; a value is valid when its check has added no line to problems.
class Checker {
public:
    // In the order of discovery. fhirR4Problems() also appends its own findings here, so both
    // passes share one list.
    QStringList problems;

    // Checks a value against a named type and, for an object, everything below it. The path grows
    // with the descent and serves the messages alone, for example Patient.name[0].family.
    void check(const Json& value, const std::string& type, const std::string& path) {
        // Primitives have to be sorted out first, as they are not in types() and are not objects.
        if (primitives().count(type)) {
            checkPrimitive(value, type, path);
            return;
        }
        // Also catches null, lists and plain strings; there are no elements to look at, so the
        // check ends here.
        if (!value.is_object()) {
            fail(path, "is no object");
            return;
        }
        // The check goes on after this, so an empty object is also reported for each required
        // element it lacks.
        if (value.empty())
            fail(path, "is an empty object");
        const auto found = types().find(type);
        if (found == types().end()) {
            fail(path, "has the unknown type " + type);
            return;
        }
        const std::vector<ElementDef>& defs = found->second;
        // This loop starts from the keys in the JSON and finds those the table does not know, such
        // as a misspelt name. What lies below an unknown key is not checked against any type.
        for (auto it = value.begin(); it != value.end(); ++it) {
            bool known = false;
            for (const ElementDef& def : defs)
                known = known || def.name == it.key();
            if (!known)
                fail(path + "." + it.key(), "is no element of " + type);
        }
        // This loop starts from the table instead, because a required element that is absent can't
        // be found by going through the JSON.
        for (const ElementDef& def : defs)
            checkElement(value, def, path);
        // The table marks each choice as optional on its own, so a clash shows only when they are
        // counted together: valueString beside valueCode gives 2 and is reported, while one or
        // none passes.
        for (const auto& group : choices()) {
            int present = 0;
            for (const std::string& name : group)
                present += value.contains(name) ? 1 : 0;
            if (present > 1)
                fail(path, "has more than one choice of " + group.front());
        }
        if (type == "Extension") {
            bool hasValue = false;
            // rfind() with position 0 can match at the start of the key alone, which makes it a
            // prefix test: valueCode gives 0, and url gives npos.
            for (auto it = value.begin(); it != value.end(); ++it)
                hasValue = hasValue || it.key().rfind("value", 0) == 0;
            // The two sides are equal in both wrong cases: value and extension together (true,
            // true), or neither of them (false, false). Exactly one of them makes them differ.
            if (hasValue == value.contains("extension"))
                fail(path, "needs either a value or extensions (ext-1)");
        }
    }

private:
    // Joins place and fault with a space, so the texts passed in are written as the rest of a
    // sentence that begins with the path.
    void fail(const std::string& path, const std::string& what) {
        problems << QString::fromStdString(path + " " + what);
    }

    // Applies one table row to the object that should hold the element: presence first, then list
    // or single value, then the contents.
    void checkElement(const Json& object, const ElementDef& def, const std::string& path) {
        const std::string at = path + "." + def.name;
        // An absent optional element is fine. Returning here also protects the lookup below, since
        // operator[] on a const JSON object needs the key to exist.
        if (!object.contains(def.name)) {
            if (def.min > 0)
                fail(at, "is required");
            return;
        }
        const Json& value = object[def.name];
        if (def.max == kMany) {
            // A repeatable element must be a list even when it has one entry; a bare object in its
            // place is reported and not examined further.
            if (!value.is_array()) {
                fail(at, "must be a list");
                return;
            }
            // An empty list is a fault for optional elements too. For a required one such as
            // DocumentReference.content the next test also fires (0 < 1), which gives two lines.
            if (value.empty())
                fail(at, "is an empty list");
            if (int(value.size()) < def.min)
                fail(at, "has too few entries");
            // The index goes into the path, so that a fault in the second entry reads as name[1].
            for (size_t i = 0; i < value.size(); ++i)
                checkValue(value[i], def, at + "[" + std::to_string(i) + "]");
            return;
        }
        // The reverse case: a list is refused for a single element even if it holds exactly one
        // value.
        if (value.is_array()) {
            fail(at, "must be a single value, not a list");
            return;
        }
        checkValue(value, def, at);
    }

    // Checks the form of the value first and its binding second. An Encounter status of "done" is
    // a well-formed code, so check() accepts it and the value set then reports it. A value that is
    // not a string is left to check(), which has already reported it.
    void checkValue(const Json& value, const ElementDef& def, const std::string& at) {
        check(value, def.type, at);
        if (!def.codes.empty() && value.is_string() && !def.codes.count(value.get<std::string>()))
            fail(at, "has a code outside its required value set: " + value.get<std::string>());
    }

    // Decides boolean and the integer types by JSON type and range, the others by their pattern.
    // The caller must have found the type in primitives(), because at() throws for an unknown key.
    void checkPrimitive(const Json& value, const std::string& type, const std::string& path) {
        if (type == "boolean") {
            if (!value.is_boolean())
                fail(path, "must be true or false");
            return;
        }
        if (type == "positiveInt" || type == "unsignedInt") {
            // The integer test comes first, so get() runs on integers alone; 2.0 is a
            // floating-point number in JSON and is refused. With 0 the comparison is 0 < 1 for
            // positiveInt, a fault, and 0 < 0 for unsignedInt, which passes.
            if (!value.is_number_integer() || value.get<long long>() < (type == "positiveInt" ? 1 : 0))
                fail(path, "must be a " + type);
            return;
        }
        // Null ends up here for the text types, and so does a number written without quotes.
        if (!value.is_string()) {
            fail(path, "must be a string (" + type + ")");
            return;
        }
        const QString text = QString::fromStdString(value.get<std::string>());
        // Tested apart from the format because the uri, url and canonical patterns (\S*) would
        // accept an empty text.
        if (text.isEmpty()) {
            fail(path, "is an empty string");
            return;
        }
        // The anchors make the pattern cover the whole text; without them a valid part inside a
        // wrong value would be enough. The group keeps them in force for all alternatives, and \z,
        // unlike $, does not let a trailing line break through.
        const QRegularExpression format(QStringLiteral("\\A(?:") + primitives().at(type) +
                                        QStringLiteral(")\\z"));
        // The value is cut to 80 characters to keep the message readable when a long text such as
        // base64 data fails.
        if (!format.match(text).hasMatch())
            fail(path, "is no valid " + type + ": " + text.left(80).toStdString());
    }
};

} // namespace

// Runs the two passes with a fresh Checker and returns its list. Without a usable resourceType it
// returns one line at once, as there is no table to check against.
QStringList fhirR4Problems(const nlohmann::ordered_json& resource) {
    Checker checker;
    // The order matters: each test makes the next one possible, and the key must exist before it
    // is read from the const object.
    if (!resource.is_object() || !resource.contains("resourceType") ||
        !resource["resourceType"].is_string()) {
        checker.problems << QStringLiteral("no resource");
        return checker.problems;
    }
    const std::string type = resource["resourceType"].get<std::string>();
    // The dot keeps out nested parts such as Encounter.participant, which have a table but are no
    // resources. A data type such as Period gets past this test, but check() then reports
    // resourceType as no element of it.
    if (!types().count(type) || type.find('.') != std::string::npos) {
        checker.problems << QString::fromStdString("unchecked resource type " + type);
        return checker.problems;
    }
    checker.check(resource, type, type);
    // Each reference names a resource type and a valid id.
    const QRegularExpression referenceFormat(QStringLiteral("\\A[A-Z][A-Za-z]+/[A-Za-z0-9\\-\\.]{1,64}\\z"));
    // A pass of its own, because the tables know a reference as a string and would accept any text
    // that is not empty. It is a std::function so that the lambda can call itself by name.
    std::function<void(const Json&, const std::string&)> references = [&](const Json& node,
                                                                          const std::string& at) {
        if (node.is_object()) {
            for (auto it = node.begin(); it != node.end(); ++it) {
                // A reference that is not a string is skipped here, since the first pass reports
                // it where the table expects a string.
                if (it.key() == "reference" && it->is_string() &&
                    !referenceFormat.match(QString::fromStdString(it->get<std::string>())).hasMatch())
                    checker.problems << QString::fromStdString(at + ".reference is no relative reference");
                // Goes into every value, whatever its key; strings, numbers and other scalars
                // match neither branch and end the recursion.
                references(*it, at + "." + it.key());
            }
        } else if (node.is_array()) {
            // List entries keep the path of their list without an index, so a bad reference in any
            // participant reads Encounter.participant.individual.reference.
            for (const Json& item : node)
                references(item, at);
        }
    };
    references(resource, type);
    return checker.problems;
}

} // namespace vexo::test
