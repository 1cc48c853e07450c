#pragma once

// The registry's sections as a file an operator can keep, copy to another host and
// compare: one JSON object,
//   {"lreputil_export": 1, "host": ..., "focus": ..., "exported_at": "<UTC RFC 3339>",
//    "sections": [{"key": "~A/B", "values": [{"name": ..., "value": ...}, ...]}, ...]}
// with sections in key order and values in file order. "host", "focus" and
// "exported_at" say where and when it was taken; an export without them (an older
// one) reads the same. Names and values are text;
// one that is not valid UTF-8 is carried byte for byte in "name_base64" or
// "value_base64" beside it (see Carried). Read and written through the registry's
// administration calls only.

#include <lreputils/HXRegistryAdmin.h>

#include <functional>
#include <string>
#include <vector>

#include "Json.h"

struct ExportedSection {
    std::string key;
    HXRegistryAdmin::Values values;
};
using Snapshot = std::vector<ExportedSection>;

// The sections of those keys as they stand; the first that cannot be read fails,
// naming it.
CKoError ReadSnapshot(const std::vector<std::string>& keys, Snapshot* snapshot);

// The same sections, each handed to `visit` as it is read, then dropped; a missing
// one is passed over. The first that cannot be read stops it, failing.
CKoError ForEachSection(const std::vector<std::string>& keys,
                        const std::function<void(ExportedSection& section)>& visit);

// The export object, its texts not yet carried (Carried does that on output).
Json ExportJson(const Snapshot& snapshot);

// Its parts, for a writer that writes one section at a time: the members before
// "sections", the array of the sections, and one section of it.
Json ExportHead();
inline constexpr const char* kExportSectionsField = "sections";
Json ExportSectionJson(const ExportedSection& section);

// An export object read back; fails naming what is wrong (not an export, a section
// or value without its fields, base64 that does not decode).
CKoError ParseExport(const Json& exported, Snapshot* snapshot);

// An export file ("-": standard input) read and parsed; fails naming the file and
// what is wrong.
CKoError ReadExportFile(const std::string& path, Snapshot* snapshot);

// One section's planned import: each exported value that differs from what is
// stored, as "add" (not stored) or "replace" (stored otherwise).
struct ValueChange {
    std::string name;
    bool stored = false;
    std::string old;
    std::string value;
};
struct SectionPlan {
    std::string key;
    bool exists = false;               // a missing section is made, even empty
    std::vector<ValueChange> changes;  // empty, with the section there: nothing to write
    bool Writes() const { return !exists || !changes.empty(); }
};

// What importing would change in each section, read from the registry as it
// stands; fails naming a section that cannot be read.
CKoError PlanImport(const Snapshot& snapshot, std::vector<SectionPlan>* plans);

// Writes one section's changes in one durable write (all of them or none). Unless
// `replace`, each changed value must still be as the plan read it (or still be
// missing) when the section is locked for the write: one that another writer
// changed meanwhile fails the call with ECANCELED, writing nothing. *written says
// whether the section was replaced, true on a failure to confirm its durability.
CKoError ApplyPlan(const SectionPlan& plan, bool replace, bool* written);
