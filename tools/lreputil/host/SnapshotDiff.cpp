/*
 * Compares two snapshots section by section. Each snapshot is merged into a map from key to
 * values, and the union of keys and of value names is walked in sorted order through std::map. A
 * section present on only one side is listed as added or removed along with every one of its
 * values; a section on both sides is listed only when some value differs. The result is an array
 * of sections, each with its own array of value changes.
 */
#include "SnapshotDiff.h"

#include <map>
#include <optional>

namespace {

using ValueMap = std::map<std::string, std::string>;

// A section's values by name; where a name repeats, the last one counts, as for
// the registry.
std::map<std::string, ValueMap> ByKey(const Snapshot& snapshot) {
    std::map<std::string, ValueMap> sections;
    for (const ExportedSection& section : snapshot) {
        // Entries with the same key in one snapshot are merged into a single section.
        ValueMap& values = sections[section.key];
        for (const auto& [name, value] : section.values) values[name] = value;
    }
    return sections;
}

Json Side(const ValueMap* values, const std::string& name) {
    // A missing section makes every value on that side null.
    if (values == nullptr) return nullptr;
    const auto found = values->find(name);
    return found == values->end() ? Json(nullptr) : Json(found->second);
}

// Every value that differs between two versions of a section (either may be none).
Json ValueChanges(const ValueMap* a, const ValueMap* b) {
    // Used as a sorted set of the names from both sides.
    std::map<std::string, bool> names;
    for (const ValueMap* side : {a, b})
        if (side != nullptr)
            for (const auto& entry : *side) names[entry.first] = true;
    Json changes = Json::array();
    for (const auto& entry : names) {
        const Json before = Side(a, entry.first);
        const Json after = Side(b, entry.first);
        // A value that is the same on both sides, or missing from both, is skipped.
        if (before == after) continue;
        changes.push_back(Json{{"name", entry.first},
                               {"change", before.is_null()  ? "added"
                                          : after.is_null() ? "removed"
                                                            : "changed"},
                               {"a", before},
                               {"b", after}});
    }
    return changes;
}

}  // namespace

Json DiffSnapshots(const Snapshot& a, const Snapshot& b) {
    const std::map<std::string, ValueMap> left = ByKey(a);
    const std::map<std::string, ValueMap> right = ByKey(b);
    std::map<std::string, bool> keys;
    for (const auto* side : {&left, &right})
        for (const auto& entry : *side) keys[entry.first] = true;
    Json sections = Json::array();
    for (const auto& entry : keys) {
        const auto inA = left.find(entry.first);
        const auto inB = right.find(entry.first);
        const ValueMap* before = inA == left.end() ? nullptr : &inA->second;
        const ValueMap* after = inB == right.end() ? nullptr : &inB->second;
        Json changes = ValueChanges(before, after);
        // A section on both sides with no differing values is left out. A one-sided section is
        // kept even if it has no values: a key only in `b` holding {x: "1"} is listed as added,
        // with x as an added value.
        if (before != nullptr && after != nullptr && changes.empty()) continue;
        sections.push_back(Json{{"key", entry.first},
                                {"change", before == nullptr  ? "added"
                                           : after == nullptr ? "removed"
                                                              : "changed"},
                                {"values", std::move(changes)}});
    }
    return sections;
}
