#pragma once

// The registry survey behind `reg check`: what in the registry's files the registry
// itself would not have made, or the agent would misread. With --fix only
// registry files are repaired, and only what is safe: modes narrowed, temporaries
// that no writer holds removed, the "\r" of a CRLF line end taken off a value
// through the registry's own compare-and-set write. Every repair works on a descriptor of what was
// opened (without following a link) and checked, never on a path looked up again,
// so that a link swapped in meanwhile leads nowhere outside the registry.

#include <lreputils/CKoError.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Json.h"
#include "SectionFile.h"

// Each kind of thing the survey finds. A script tells them apart by the kind's
// name, never by the sentence that describes one.
enum class FindingKind {
    kNulByte,
    kCrlfLineEnd,
    kUnparsedLine,
    kBlanksAroundName,
    kRepeatedName,
    kNonIntegerValue,
    kWideMode,
    kStaleTemporary,
    kSymlink,
    kSpecialFile,
    kStrayFile,
    kUnnamedPath,
    kLinkedFile,
    kSnapshotLink,
    kUnopenable,
};

// A kind's stable machine name ("kind" in JSON, the label of the metrics) and its
// severity: "information" fails nothing and is never repaired.
struct FindingKindName {
    FindingKind kind;
    const char* name;
    const char* severity;
};
inline constexpr FindingKindName kFindingKinds[] = {
    {FindingKind::kNulByte, "nul_byte", "problem"},
    {FindingKind::kCrlfLineEnd, "crlf_line_end", "problem"},
    {FindingKind::kUnparsedLine, "unparsed_line", "problem"},
    {FindingKind::kBlanksAroundName, "blanks_around_name", "problem"},
    {FindingKind::kRepeatedName, "repeated_name", "problem"},
    {FindingKind::kNonIntegerValue, "non_integer_value", "problem"},
    {FindingKind::kWideMode, "wide_mode", "problem"},
    {FindingKind::kStaleTemporary, "stale_temporary", "problem"},
    {FindingKind::kSymlink, "symlink", "problem"},
    {FindingKind::kSpecialFile, "special_file", "problem"},
    {FindingKind::kStrayFile, "stray_file", "problem"},
    {FindingKind::kUnnamedPath, "unnamed_path", "problem"},
    {FindingKind::kLinkedFile, "linked_file", "problem"},
    {FindingKind::kSnapshotLink, "snapshot_link", "information"},
    {FindingKind::kUnopenable, "unopenable", "problem"},
};

// The survey's outcome: each finding as {"kind", "path", "key", "line",
// "value_name", "problem", "severity", "repaired"} (null where one does not
// apply).
struct RegCheckResult {
    Json findings = Json::array();
    // "path: reason" of each file or directory that the lack of a right kept from
    // the survey: no finding about the registry, but what it holds is unknown.
    std::vector<std::string> unreadable;
    bool allRepaired = true;
};

// A command that needs the registry's sections as well as the survey's findings
// (metrics) takes each section from the survey's one reading of it, as it goes.
class SurveyedSections {
  public:
    virtual ~SurveyedSections() = default;
    // Each entry where a section file lies (its name ends ".properties"; not a
    // directory), in path order, as opened; `content` is its text, or null when the
    // survey did not read it whole (a link, special file, a file it could not open
    // or read to its end, one no key names).
    virtual void Section(const std::string& path, const struct stat& status,
                         const hxpi::SectionContent* content) = 0;
    // A directory that could not be listed, with the errno.
    virtual void Unlisted(const std::string& path, int error) = 0;
};

// One key's section and everything below it, or with an empty key the whole
// focus; with `fix`, each safe repair is made and listed; with `sections`, each
// section goes to it as the survey reads it. Fails when the survey cannot run: the
// focus cannot be opened, the key is refused or nothing lies there.
CKoError CheckRegistry(const std::string& key, bool fix, RegCheckResult* result,
                       SurveyedSections* sections = nullptr);
