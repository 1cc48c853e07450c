/*
 * Turns registry sections into the export JSON object, reads that object back, and plans and
 * applies an import. ReadSnapshot and ForEachSection read each named key through ReadSection and
 * pass over sections that do not exist. ExportJson writes the head members and then one object per
 * section through ExportSectionJson. ReadExportFile reads a file or standard input whole and
 * parses it without exceptions; ParseExport then checks the version member before walking the
 * sections and values. PlanImport compares each exported value with what is stored now, and
 * ApplyPlan sends one section's changes as a single conditional write.
 */
#include "ExportFormat.h"

#include <fcntl.h>
#include <hxos/System.h>
#include <lreputils/HXPlatformSettings.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "ReadAll.h"
#include "RegistryTree.h"
#include "Text.h"

namespace {

// The member that marks an export and its format version: ParseExport accepts only an object whose
// member equals kFormatVersion.
constexpr const char* kFormatField = "lreputil_export";
constexpr int kFormatVersion = 1;

// Fetches a required member through CarriedText; a non-object fails with EINVAL before any lookup,
// and either failure gets `where` pushed on so that the message names the section or value.
CKoError Required(const Json& object, const std::string& field, const std::string& where,
                  std::string* text) {
    CKoError error = object.is_object()
                         ? CarriedText(object, field, text)
                         : FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL, "not an object");
    if (error.IsError()) error.Push(LREPUTIL_HERE, "%s", where.c_str());
    return error;
}

// Appends each element's pair to parsed->values in array order; the first element missing a member
// stops the parse, and the pairs before it stay appended. Positions count from 1, so the third
// value of the second section reads "section 2 (~A/B), value 3".
CKoError ParseValues(const Json& values, const std::string& where, ExportedSection* parsed) {
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string at = where + ", value " + std::to_string(i + 1);
        std::string name;
        std::string value;
        CKoError error = Required(values[i], "name", at, &name);
        // The name is checked first, so an element missing both is reported for its name.
        if (!error.IsError()) error = Required(values[i], "value", at, &value);
        if (error.IsError()) return error;
        parsed->values.emplace_back(std::move(name), std::move(value));
    }
    return CKoError::Success();
}

// The key is read before anything else so that the later messages can name it.
CKoError ParseSection(const Json& section, size_t index, ExportedSection* parsed) {
    const std::string where = "section " + std::to_string(index + 1);
    const CKoError error = Required(section, "key", where, &parsed->key);
    if (error.IsError()) return error;
    const auto values = section.find("values");
    // A missing "values" member and a non-array one are both refused; an empty array is accepted
    // and gives a section with no values.
    if (values == section.end() || !values->is_array())
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL, "%s (%s): no \"values\" array",
                                       where.c_str(), parsed->key.c_str());
    return ParseValues(*values, where + " (" + parsed->key + ")", parsed);
}

}  // namespace

// Keys are read in the given order. On a read error, the sections already visited have been handed
// on. The section is a local, so `visit` may move from it.
CKoError ForEachSection(const std::vector<std::string>& keys,
                        const std::function<void(ExportedSection& section)>& visit) {
    for (const std::string& key : keys) {
        SectionValues section;
        const CKoError error = ReadSection(key, &section);
        if (error.IsError()) return error;
        if (!section.exists) continue;
        ExportedSection read{key, std::move(section.values)};
        visit(read);
    }
    return CKoError::Success();
}

// On failure, the snapshot keeps the sections read before the one that failed.
CKoError ReadSnapshot(const std::vector<std::string>& keys, Snapshot* snapshot) {
    return ForEachSection(
        keys, [snapshot](ExportedSection& section) { snapshot->push_back(std::move(section)); });
}

// Where and when it was taken, so that a fleet's exports can be told apart; import
// and diff read only the sections.
Json ExportHead() {
    return Json{{kFormatField, kFormatVersion},
                {"host", HXPlatformSettings::focusClientName()},
                {"focus", HXPlatformSettings::focus()},
                {"exported_at", IsoTime(time(nullptr))}};
}

// Each object's members appended in order, without the map's search for a name
// that is not there: a host's export holds one per value.
Json ExportSectionJson(const ExportedSection& section) {
    Json::array_t values;
    values.reserve(section.values.size());
    for (const auto& [name, value] : section.values) {
        Json::object_t item;
        item.emplace_back("name", name);
        item.emplace_back("value", value);
        values.emplace_back(std::move(item));
    }
    Json::object_t exported;
    // The key goes before the values, so each section object reads its key first.
    exported.emplace_back("key", section.key);
    exported.emplace_back("values", std::move(values));
    return Json(std::move(exported));
}

Json ExportJson(const Snapshot& snapshot) {
    Json exported = ExportHead();
    // The array is made even for an empty snapshot, because ParseExport requires it; an empty
    // export reads back as zero sections.
    Json& sections = exported[kExportSectionsField] = Json::array();
    for (const ExportedSection& section : snapshot) sections.push_back(ExportSectionJson(section));
    return exported;
}

CKoError ParseExport(const Json& exported, Snapshot* snapshot) {
    // With a null default, a missing member compares unequal, and so does any value but
    // kFormatVersion, including the text "1".
    if (!exported.is_object() || exported.value(kFormatField, Json()) != kFormatVersion)
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL,
                                       "not an lreputil export (no \"%s\": %d)", kFormatField,
                                       kFormatVersion);
    const auto sections = exported.find(kExportSectionsField);
    if (sections == exported.end() || !sections->is_array())
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL, "no \"sections\" array");
    // Sections are appended as they parse, so on a failure the snapshot holds those before the bad
    // one.
    for (size_t i = 0; i < sections->size(); ++i) {
        ExportedSection section;
        const CKoError error = ParseSection((*sections)[i], i, &section);
        if (error.IsError()) return error;
        snapshot->push_back(std::move(section));
    }
    return CKoError::Success();
}

namespace {

// The file's bytes, read whole: the parser is handed a text, never the stream itself.
CKoError ReadExportText(const std::string& path, std::string* text) {
    hxos::Descriptor file;
    // "-" means standard input, so no file is opened; open and read failures are told apart by
    // their messages.
    if (path != "-") {
        file = hxos::Descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.IsOpen()) return hxos::SystemFailure("cannot open", nullptr, errno);
    }
    if (!ReadAll(path == "-" ? STDIN_FILENO : file.Get(), text))
        return hxos::SystemFailure("cannot read", nullptr, errno);
    return CKoError::Success();
}

CKoError ParseExportText(const std::string& text, Snapshot* snapshot) {
    // Parsing with exceptions off turns invalid JSON into a discarded value, reported as EINVAL
    // "no JSON" rather than thrown.
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL, "no JSON");
    return ParseExport(parsed, snapshot);
}

}  // namespace

CKoError ReadExportFile(const std::string& path, Snapshot* snapshot) {
    std::string text;
    CKoError error = ReadExportText(path, &text);
    if (!error.IsError()) error = ParseExportText(text, snapshot);
    // A read failure and a parse failure both get the path pushed on, so standard input is named
    // "-".
    if (error.IsError()) error.Push(LREPUTIL_HERE, "%s", path.c_str());
    return error;
}

// For each exported section, reads the stored one as it stands and keeps only the values whose
// text differs. Example: stored {a=1, b=2} and exported {a=1, b=3, c=4} give b (stored, old "2")
// and c (not stored, old ""). A plan is pushed even for a section with no changes, and stored
// values that the export lacks give no change.
CKoError PlanImport(const Snapshot& snapshot, std::vector<SectionPlan>* plans) {
    for (const ExportedSection& exported : snapshot) {
        SectionValues stored;
        const CKoError error = ReadSection(exported.key, &stored);
        if (error.IsError()) return error;
        SectionPlan plan{exported.key, stored.exists, {}};
        for (const auto& [name, value] : exported.values) {
            const std::optional<std::string> old = stored.Find(name);
            // An optional equals the text only when it is stored and identical, so a missing value
            // never matches, not even an empty exported one.
            if (old == value) continue;
            plan.changes.push_back({name, old.has_value(), old.value_or(""), value});
        }
        plans->push_back(std::move(plan));
    }
    return CKoError::Success();
}

// Every change is written. Without `replace`, each change also gets an expectation: its old text
// if it was stored, nullopt if it was missing. With `replace`, `expected` stays empty.
CKoError ApplyPlan(const SectionPlan& plan, bool replace, bool* written) {
    HXRegistryAdmin::Values values;
    HXRegistryAdmin::Expected expected;
    for (const ValueChange& change : plan.changes) {
        values.emplace_back(change.name, change.value);
        if (!replace)
            expected.emplace_back(change.name,
                                  change.stored ? std::optional(change.old) : std::nullopt);
    }
    return HXRegistryAdmin::SetValuesIf(plan.key, expected, values, written);
}
