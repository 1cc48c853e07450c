#include "RegCheck.h"

#include <fcntl.h>
#include <hxos/System.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "ReadAll.h"
#include "RegistryTree.h"
#include "SectionFile.h"
#include "Text.h"
#include "ValueNames.h"

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string Octal(mode_t mode) {
    std::ostringstream text;
    text << "0" << std::oct << (mode & 07777);
    return text.str();
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One file or directory as it was opened: where it lies and what it was then.
struct Opened {
    const hxos::Descriptor& dir;  // the directory that holds it
    std::string name;
    std::string path;
    hxos::Descriptor fd;
    struct stat status;
};

class Checker {
  public:
    Checker(bool fix, SurveyedSections* sections) : m_fix(fix), m_sections(sections) {}

    // Every entry of the open directory at `path`, and everything below it.
    void CheckTree(const hxos::Descriptor& dir, const std::string& path);
    void CheckEntry(const hxos::Descriptor& dir, const std::string& path, const std::string& name);
    const Json& Findings() const { return m_findings; }
    const std::vector<std::string>& Unreadable() const { return m_unreadable; }
    bool AllRepaired() const { return m_unrepaired == 0; }

  private:
    void Find(FindingKind kind, const std::string& path, const std::string& problem,
              const std::string& repair = "", size_t line = 0, const Json& valueName = nullptr);
    void CheckLinks(const Opened& entry, bool ownLinks);
    std::string KeyProblem(const std::string& base) const;
    void CheckMode(const Opened& entry, mode_t allowed, bool repairable);
    void CheckDirectory(Opened& entry);
    void CheckFile(Opened& entry);
    void CheckTemporary(const Opened& entry, bool repairable);
    void CheckContent(const Opened& entry, bool repairable);
    std::set<size_t> StripCarriageReturns(const Opened& entry,
                                          const std::vector<hxpi::SectionLine>& lines);

    // What the registry might hold, unless the lack of a right is the cause.
    void Unopened(const std::string& path, int error);
    void Surveyed(const std::string& path, const struct stat& status,
                  const hxpi::SectionContent* content);
    void Unlisted(const std::string& path, int error);

    bool m_fix;
    SurveyedSections* m_sections;
    Json m_findings = Json::array();
    std::vector<std::string> m_unreadable;
    size_t m_unrepaired = 0;
};

// The key that names a registry path: a directory's, or that of the section whose
// file, lock or temporary it is; null where no key names it.
Json KeyNaming(const std::string& path) {
    std::string base = path;
    for (const char* suffix : {hxpi::kTemporarySuffix, hxpi::kLockSuffix, hxpi::kSectionSuffix})
        if (hxpi::EndsWith(path, suffix)) {
            base = hxpi::WithoutSuffix(path, suffix);
            break;
        }
    const std::string key = KeyOfPath(base);
    std::string resolved;
    if (HXRegistryAdmin::ResolveKey(key, &resolved).IsError() || resolved != base) return nullptr;
    return key;
}

const FindingKindName& KindName(FindingKind kind) {
    return *std::find_if(std::begin(kFindingKinds), std::end(kFindingKinds),
                         [kind](const FindingKindName& named) { return named.kind == kind; });
}

// A finding of severity "information" is worth knowing but nothing the agent
// misreads: it neither fails the survey nor asks for a repair.
void Checker::Find(FindingKind kind, const std::string& path, const std::string& problem,
                   const std::string& repair, size_t line, const Json& valueName) {
    const FindingKindName& named = KindName(kind);
    m_findings.push_back(
        Json{{"kind", named.name},
             {"path", path},
             {"key", kind == FindingKind::kUnnamedPath ? Json(nullptr) : KeyNaming(path)},
             {"line", line == 0 ? Json(nullptr) : Json(line)},
             {"value_name", valueName},
             {"problem", problem},
             {"severity", named.severity},
             {"repaired", repair.empty() ? Json(nullptr) : Json(repair)}});
    if (std::string(named.severity) == "problem" && repair.empty()) ++m_unrepaired;
}

// A section or lock file with another link is a snapshot's (`cp -al`): the registry
// reads the section and replaces it by rename, and retires the lock at the next
// write, which leaves the other link its file. Any other linked file is no
// registry's. None is ever repaired: a change of mode would reach the other name
// too.
void Checker::CheckLinks(const Opened& entry, bool ownLinks) {
    const std::string links = "has " + std::to_string(entry.status.st_nlink) + " hard links";
    if (ownLinks)
        return Find(FindingKind::kSnapshotLink, entry.path,
                    links +
                        " (a snapshot's: replaced at the next write, so the other "
                        "link keeps its file; not repaired)");
    Find(FindingKind::kLinkedFile, entry.path,
         links + " (the registry writes through no linked file; it is not repaired)");
}

// The registry resolves a key to exactly one path; a path that no key resolves to
// (a "\\", a leading "~", a name that collides with a section's own files) holds
// nothing the registry will ever read. Empty when a key names it.
std::string Checker::KeyProblem(const std::string& base) const {
    const std::string key = KeyOfPath(base);
    std::string resolved;
    const CKoError error = HXRegistryAdmin::ResolveKey(key, &resolved);
    if (error.IsError()) return "no key can name it: " + ErrorText(error);
    if (resolved != base) return "no key can name it: the key " + key + " names " + resolved;
    return "";
}

void Checker::CheckMode(const Opened& entry, mode_t allowed, bool repairable) {
    const mode_t mode = entry.status.st_mode & 07777;
    if ((mode & ~allowed) == 0) return;
    const mode_t narrowed = mode & allowed;
    const bool repaired = m_fix && repairable && fchmod(entry.fd.Get(), narrowed) == 0;
    Find(FindingKind::kWideMode, entry.path,
         "mode " + Octal(mode) + " is wider than " + Octal(allowed),
         repaired ? "mode set to " + Octal(narrowed) : "");
}

void Checker::CheckDirectory(Opened& entry) {
    const std::string keyProblem = KeyProblem(entry.path);
    if (!keyProblem.empty()) Find(FindingKind::kUnnamedPath, entry.path, keyProblem);
    CheckMode(entry, 0755, keyProblem.empty());
    CheckTree(entry.fd, entry.path);
}

// A writer holds the section's lock for as long as its temporary exists: one whose
// lock is free was left by a crash. It is removed while the lock is held shared,
// so that no writer starts meanwhile, and only when the name still holds the file
// that was checked.
void Checker::CheckTemporary(const Opened& entry, bool repairable) {
    const std::string section = hxpi::WithoutSuffix(entry.name, hxpi::kTemporarySuffix);
    const hxos::Descriptor lock(
        openat(entry.dir.Get(), (section + hxpi::kLockSuffix).c_str(), kOpenFlags));
    struct stat lockStatus {};
    const bool lockUsable =
        lock.IsOpen() && fstat(lock.Get(), &lockStatus) == 0 && S_ISREG(lockStatus.st_mode);
    const bool held = lockUsable && flock(lock.Get(), LOCK_SH | LOCK_NB) == 0;
    if (lockUsable && !held && errno == EWOULDBLOCK) return;  // a write in progress
    const std::string problem = "temporary file left by an interrupted write";
    if (!m_fix || !repairable) return Find(FindingKind::kStaleTemporary, entry.path, problem);
    if (!held)
        return Find(FindingKind::kStaleTemporary, entry.path,
                    problem +
                        " (kept: without its lock held, a writer could start "
                        "while it is removed)");
    struct stat now {};
    const bool same =
        fstatat(entry.dir.Get(), entry.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == entry.status.st_dev && now.st_ino == entry.status.st_ino;
    Find(FindingKind::kStaleTemporary, entry.path, problem,
         same && unlinkat(entry.dir.Get(), entry.name.c_str(), 0) == 0 ? "removed" : "");
}

// Each value that counts (the last line of its name) and ends with the "\r" of a
// CRLF line end loses that one "\r", in one compare-and-set under the section's
// lock: when another writer changed one of them since this read, nothing is
// written and its change stands. The lines repaired.
std::set<size_t> Checker::StripCarriageReturns(const Opened& entry,
                                               const std::vector<hxpi::SectionLine>& lines) {
    std::map<std::string, size_t> lastLine;
    for (size_t number = 1; number <= lines.size(); ++number)
        if (lines[number - 1].isValue) lastLine[lines[number - 1].name] = number;
    HXRegistryAdmin::Values values;
    HXRegistryAdmin::Expected expected;
    std::set<size_t> stripped;
    for (const auto& [name, number] : lastLine) {
        const hxpi::SectionLine& line = lines[number - 1];
        const std::string& value = line.value;
        // An escaped "\r" is the registry's own writing of a value that holds one.
        if (line.text.back() != '\r' || value.empty() || value.back() != '\r') continue;
        expected.emplace_back(name, value);
        values.emplace_back(name, value.substr(0, value.size() - 1));
        stripped.insert(number);
    }
    bool written = false;
    if (stripped.empty() || HXRegistryAdmin::SetValuesIf(
                                KeyOfPath(hxpi::WithoutSuffix(entry.path, hxpi::kSectionSuffix)),
                                expected, values, &written)
                                .IsError())
        return {};
    return stripped;
}

// What the agent would misread in a section's lines.
void Checker::CheckContent(const Opened& entry, bool repairable) {
    std::string bytes;
    // As before a read failed, the lines that came are checked; the section counts
    // as read only when it came whole.
    const bool whole = ReadAll(entry.fd.Get(), &bytes);
    const hxpi::SectionContent content = hxpi::SectionContent::Parse(bytes);
    Surveyed(entry.path, entry.status, whole ? &content : nullptr);
    const std::vector<hxpi::SectionLine>& lines = content.Lines();
    const std::set<size_t> stripped =
        m_fix && repairable ? StripCarriageReturns(entry, lines) : std::set<size_t>();
    const char* const strippedRepair = "carriage return removed";
    std::map<std::string, std::vector<size_t>> linesOfName;
    for (size_t number = 1; number <= lines.size(); ++number) {
        const hxpi::SectionLine& line = lines[number - 1];
        const std::string at = "line " + std::to_string(number);
        const Json valueName = line.isValue ? Json(line.name) : Json(nullptr);
        if (line.text.find('\0') != std::string::npos)
            Find(FindingKind::kNulByte, entry.path,
                 at + " holds a NUL byte: the agent's text ends there", "", number, valueName);
        if (!line.text.empty() && line.text.back() == '\r')
            Find(FindingKind::kCrlfLineEnd, entry.path,
                 at + " ends with a carriage return (a CRLF line end): the agent reads it as "
                      "part of the value",
                 stripped.count(number) > 0 ? strippedRepair : "", number, valueName);
        const std::string blank = Trimmed(line.text);
        if (!line.isValue) {
            if (!blank.empty() && blank != "\r" && line.text[0] != '#' && line.text[0] != '!')
                Find(FindingKind::kUnparsedLine, entry.path,
                     at + " does not parse: " + line.text + " (the agent skips it)", "", number);
            continue;
        }
        linesOfName[line.name].push_back(number);
        const std::string name = Trimmed(line.name);
        if (name != line.name && IsKnownValueName(name))
            Find(FindingKind::kBlanksAroundName, entry.path,
                 at + ": the name \"" + line.name +
                     "\" has blanks around it: the agent looks for \"" + name +
                     "\" and does not find this line",
                 "", number, valueName);
    }
    for (const auto& [name, numbers] : linesOfName) {
        const size_t last = numbers.back();
        if (numbers.size() > 1) {
            std::string listed;
            for (size_t number : numbers)
                listed += (listed.empty() ? "" : ", ") + std::to_string(number);
            Find(FindingKind::kRepeatedName, entry.path,
                 "line " + std::to_string(last) + ": " + name + " is given on lines " + listed +
                     ": the agent reads only the last one",
                 "", last, name);
        }
        const char* effect = UnreadableIntegerEffect(name);
        const std::string& value = lines[last - 1].value;
        int number = 0;
        // "5\r" reads as 5 once its carriage return is gone.
        const bool readsOnceStripped =
            stripped.count(last) > 0 &&
            hxpi::ParseRegInt(value.substr(0, value.size() - 1), &number);
        if (effect != nullptr && !hxpi::ParseRegInt(value, &number))
            Find(FindingKind::kNonIntegerValue, entry.path,
                 "line " + std::to_string(last) + ": " + name + "=" + value +
                     " is not an integer: " + effect,
                 readsOnceStripped ? strippedRepair : "", last, name);
    }
}

void Checker::CheckFile(Opened& entry) {
    const bool temporary = hxpi::EndsWith(entry.name, hxpi::kTemporarySuffix);
    const bool lock = hxpi::EndsWith(entry.name, hxpi::kLockSuffix);
    const bool section = hxpi::EndsWith(entry.name, hxpi::kSectionSuffix);
    const bool linked = entry.status.st_nlink > 1;
    if (linked) CheckLinks(entry, section || lock);
    if (!temporary && !lock && !section)
        return Find(FindingKind::kStrayFile, entry.path,
                    "not a section, lock or temporary file of the registry");
    const char* suffix = temporary ? hxpi::kTemporarySuffix
                         : lock    ? hxpi::kLockSuffix
                                   : hxpi::kSectionSuffix;
    const std::string keyProblem = KeyProblem(hxpi::WithoutSuffix(entry.path, suffix));
    if (!keyProblem.empty()) Find(FindingKind::kUnnamedPath, entry.path, keyProblem);
    const bool repairable = keyProblem.empty() && !linked;
    CheckMode(entry, 0600, repairable);
    if (temporary) return CheckTemporary(entry, repairable);
    // A lock file stays, its section or not (a write that failed before its first
    // rename leaves one): another process may be waiting on it, and only a writer
    // that holds it may remove its name without two writers at work at once.
    if (lock) return;
    if (keyProblem.empty()) return CheckContent(entry, repairable);
    Surveyed(entry.path, entry.status, nullptr);
}

void Checker::CheckEntry(const hxos::Descriptor& dir, const std::string& path,
                         const std::string& name) {
    struct stat status {};
    if (fstatat(dir.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) Surveyed(path, status, nullptr);
    if (S_ISLNK(status.st_mode))
        return Find(FindingKind::kSymlink, path, "symlink (the registry never follows one)");
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
        return Find(FindingKind::kSpecialFile, path, "not a regular file or directory");
    Opened entry{dir,
                 name,
                 path,
                 hxos::Descriptor(openat(dir.Get(), name.c_str(),
                                         kOpenFlags | (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0))),
                 {}};
    // Gone since it was listed: a live writer renamed its temporary into place.
    if (!entry.fd.IsOpen() && errno == ENOENT) return;
    // What was opened is what is checked and repaired, whatever the name holds now.
    if (!entry.fd.IsOpen() || fstat(entry.fd.Get(), &entry.status) != 0) {
        const int error = errno;
        if (S_ISDIR(status.st_mode))
            Unlisted(path, error);
        else
            Surveyed(path, status, nullptr);
        return Unopened(path, error);
    }
    if (S_ISDIR(entry.status.st_mode)) return CheckDirectory(entry);
    if (!S_ISREG(entry.status.st_mode)) {
        Surveyed(path, entry.status, nullptr);
        return Find(FindingKind::kSpecialFile, path, "not a regular file or directory");
    }
    CheckFile(entry);
}

void Checker::Unopened(const std::string& path, int error) {
    if (error == EACCES || error == EPERM)
        m_unreadable.push_back(path + ": " + std::strerror(error));
    else
        Find(FindingKind::kUnopenable, path,
             std::string("cannot be opened: ") + std::strerror(error));
}

void Checker::Surveyed(const std::string& path, const struct stat& status,
                       const hxpi::SectionContent* content) {
    if (m_sections != nullptr && hxpi::EndsWith(path, hxpi::kSectionSuffix))
        m_sections->Section(path, status, content);
}

void Checker::Unlisted(const std::string& path, int error) {
    if (m_sections != nullptr) m_sections->Unlisted(path, error);
}

void Checker::CheckTree(const hxos::Descriptor& dir, const std::string& path) {
    std::vector<std::string> names;
    const CKoError error = SortedNames(dir, &names);
    if (error.IsError()) {
        Unlisted(path, error.ErrNo());
        return Unopened(path, error.ErrNo());
    }
    for (const std::string& name : names) CheckEntry(dir, path + "/" + name, name);
}

// The focus directory, opened as the registry opens it: the root may be a link,
// nothing below it is followed.
hxos::Descriptor OpenFocus() {
    const hxos::Descriptor root(
        open(HXPlatformSettings::registryRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen()) return hxos::Descriptor();
    return hxos::Descriptor(openat(root.Get(), HXPlatformSettings::focus().c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The directory at `relative` below an open one, component by component, following
// no link.
hxos::Descriptor OpenBelow(const hxos::Descriptor& top, const std::string& relative) {
    hxos::Descriptor dir(dup(top.Get()));
    std::istringstream parts(relative);
    for (std::string part; dir.IsOpen() && std::getline(parts, part, '/');)
        if (!part.empty())
            dir = hxos::Descriptor(
                openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir;
}

// One key's section (its file and side files) and everything below it; fails when
// nothing lies there.
CKoError CheckKey(Checker& checker, const hxos::Descriptor& focus, const std::string& key) {
    std::string base;
    const CKoError error = HXRegistryAdmin::ResolveKey(key, &base);
    if (error.IsError()) return error;
    const std::string focusPath = FocusDirectory() + "/";
    const std::string relative = base.substr(focusPath.size());
    const size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const hxos::Descriptor parent =
        OpenBelow(focus, slash == std::string::npos ? "" : relative.substr(0, slash));
    bool found = false;
    for (const char* suffix :
         {"", hxpi::kSectionSuffix, hxpi::kLockSuffix, hxpi::kTemporarySuffix}) {
        struct stat status {};
        if (!parent.IsOpen() ||
            fstatat(parent.Get(), (name + suffix).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        found = true;
        checker.CheckEntry(parent, base + suffix, name + suffix);
    }
    if (found) return CKoError::Success();
    return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, ENOENT,
                                   "no section or section below it at %s (%s%s)", key.c_str(),
                                   base.c_str(), hxpi::kSectionSuffix);
}

}  // namespace

CKoError CheckRegistry(const std::string& key, bool fix, RegCheckResult* result,
                       SurveyedSections* sections) {
    Checker checker(fix, sections);
    const hxos::Descriptor focus = OpenFocus();
    if (!focus.IsOpen())
        return hxos::SystemFailure(("cannot open " + FocusDirectory()).c_str(), nullptr, errno);
    if (key.empty()) {
        checker.CheckTree(focus, FocusDirectory());
    } else {
        const CKoError error = CheckKey(checker, focus, key);
        if (error.IsError()) return error;
    }
    result->findings = checker.Findings();
    result->unreadable = checker.Unreadable();
    result->allRepaired = checker.AllRepaired();
    return CKoError::Success();
}
