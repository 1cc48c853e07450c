#include "ExportFormat.h"

#include <fcntl.h>
#include <hxos/System.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ReadAll.h"
#include "RegistryTree.h"
#include "Text.h"

namespace {

constexpr const char* kFormatField = "lreputil_export";
constexpr int kFormatVersion = 1;

std::string Required(const Json& object, const std::string& field, const std::string& where) {
    const std::optional<std::string> text =
        object.is_object() ? CarriedText(object, field) : std::nullopt;
    if (!text) throw std::runtime_error(where + ": no valid \"" + field + "\" text");
    return *text;
}

ExportedSection ParseSection(const Json& section, size_t index) {
    const std::string where = "section " + std::to_string(index + 1);
    ExportedSection parsed{Required(section, "key", where), {}};
    const auto values = section.is_object() ? section.find("values") : section.end();
    if (!section.is_object() || values == section.end() || !values->is_array())
        throw std::runtime_error(where + " (" + parsed.key + "): no \"values\" array");
    for (size_t i = 0; i < values->size(); ++i) {
        const std::string at = where + " (" + parsed.key + "), value " + std::to_string(i + 1);
        parsed.values.emplace_back(Required((*values)[i], "name", at),
                                   Required((*values)[i], "value", at));
    }
    return parsed;
}

}  // namespace

CKoError ReadSnapshot(const std::vector<std::string>& keys, Snapshot* snapshot) {
    for (const std::string& key : keys) {
        SectionValues section;
        const CKoError error = ReadSection(key, &section);
        if (error.IsError()) return error;
        if (section.exists) snapshot->push_back({key, std::move(section.values)});
    }
    return CKoError::Success();
}

Json ExportJson(const Snapshot& snapshot) {
    Json sections = Json::array();
    for (const ExportedSection& section : snapshot) {
        Json values = Json::array();
        for (const auto& [name, value] : section.values)
            values.push_back(Json{{"name", name}, {"value", value}});
        sections.push_back(Json{{"key", section.key}, {"values", std::move(values)}});
    }
    return Json{{kFormatField, kFormatVersion}, {"sections", std::move(sections)}};
}

Snapshot ParseExport(const Json& exported) {
    if (!exported.is_object() || exported.value(kFormatField, Json()) != kFormatVersion)
        throw std::runtime_error(std::string("not an lreputil export (no \"") + kFormatField +
                                 "\": " + std::to_string(kFormatVersion) + ")");
    const auto sections = exported.find("sections");
    if (sections == exported.end() || !sections->is_array())
        throw std::runtime_error("no \"sections\" array");
    Snapshot snapshot;
    for (size_t i = 0; i < sections->size(); ++i)
        snapshot.push_back(ParseSection((*sections)[i], i));
    return snapshot;
}

Snapshot ReadExportFile(const std::string& path) {
    hxos::Descriptor file;
    if (path != "-") {
        file = hxos::Descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.IsOpen())
            throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    }
    // Read whole first: the parser is handed a text, never the stream itself.
    std::string text;
    if (!ReadAll(path == "-" ? STDIN_FILENO : file.Get(), &text))
        throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) throw std::runtime_error(path + ": no JSON");
    try {
        return ParseExport(parsed);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

CKoError PlanImport(const Snapshot& snapshot, std::vector<SectionPlan>* plans) {
    for (const ExportedSection& exported : snapshot) {
        SectionValues stored;
        const CKoError error = ReadSection(exported.key, &stored);
        if (error.IsError()) return error;
        SectionPlan plan{exported.key, stored.exists, {}};
        for (const auto& [name, value] : exported.values) {
            const std::optional<std::string> old = stored.Find(name);
            if (old == value) continue;
            plan.changes.push_back({name, old.has_value(), old.value_or(""), value});
        }
        plans->push_back(std::move(plan));
    }
    return CKoError::Success();
}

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
