// `lreputil reg check`: what in the registry's files the registry itself would not
// have made, one finding per line. With --fix only what is safe is repaired: modes
// narrowed, and temporaries that no writer holds removed.

#include <fcntl.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "Commands.h"
#include "RegistryTree.h"
#include "SectionFile.h"

namespace {

struct CheckOptions {
    std::string key;
    bool fix = false;
};

// Collects findings for each path passed to Visit. Only CheckMode and CheckTemporary change
// anything, and only when fix is set.
class Checker {
  public:
    explicit Checker(bool fix) : m_fix(fix) {}

    void Visit(const std::string& path, const struct stat& status);
    const Json& Findings() const { return m_findings; }

  private:
    void Find(const std::string& path, const std::string& problem, const std::string& repair = "");
    void CheckMode(const std::string& path, const struct stat& status, mode_t allowed);
    void CheckKey(const std::string& path, const std::string& base);
    void CheckLines(const std::string& path);
    void CheckTemporary(const std::string& path);
    void CheckFile(const std::string& path, const struct stat& status);

    bool m_fix;
    Json m_findings = Json::array();
};

// "repaired" is added only for a non-empty repair, and Check's text output tests for that key.
void Checker::Find(const std::string& path, const std::string& problem, const std::string& repair) {
    Json finding{{"path", path}, {"problem", problem}};
    if (!repair.empty()) finding["repaired"] = repair;
    m_findings.push_back(finding);
}

std::string Octal(mode_t mode) {
    std::ostringstream text;
    // Masking with 07777 drops the file-type bits, so a regular file with mode 0644 prints as
    // "0644".
    text << "0" << std::oct << (mode & 07777);
    return text.str();
}

void Checker::CheckMode(const std::string& path, const struct stat& status, mode_t allowed) {
    const mode_t mode = status.st_mode & 07777;
    // Any bit outside allowed counts. With mode 0664 and allowed 0600, 0664 & ~0600 is 064, which
    // is a finding; the mode narrows to 0600. If chmod fails, the finding is kept without a
    // repair.
    if ((mode & ~allowed) == 0) return;
    const std::string problem = "mode " + Octal(mode) + " is wider than " + Octal(allowed);
    const mode_t narrowed = mode & allowed;
    const bool repaired = m_fix && chmod(path.c_str(), narrowed) == 0;
    Find(path, problem, repaired ? "mode set to " + Octal(narrowed) : "");
}

// The registry resolves a key to exactly one path; a path that no key resolves to
// (a "\\", a leading "~", a name that collides with a section's own files) holds
// nothing the registry will ever read.
void Checker::CheckKey(const std::string& path, const std::string& base) {
    // A round trip: the key derived from the path must resolve back to that same path.
    const std::string key = KeyOfPath(base);
    std::string resolved;
    const CKoError error = HXRegistryAdmin::ResolveKey(key, &resolved);
    if (error.IsError())
        Find(path, "no key can name it: " + ErrorText(error));
    else if (resolved != base)
        Find(path, "no key can name it: the key " + key + " names " + resolved);
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

void Checker::CheckLines(const std::string& path) {
    // The file is read whole in binary so that parsing sees the exact bytes.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const hxpi::SectionContent content = hxpi::SectionContent::Parse(bytes.str());
    size_t number = 0;
    for (const hxpi::SectionLine& line : content.Lines()) {
        ++number;
        // Lines are counted from 1 across all lines, including skipped ones. The blank test comes
        // first, which keeps text[0] from being read on an empty line.
        if (line.isValue || IsBlank(line.text) || line.text[0] == '#' || line.text[0] == '!')
            continue;
        Find(path, "line " + std::to_string(number) + " does not parse: " + line.text);
    }
}

// Closes the lock descriptor when CheckTemporary returns, which also releases the flock taken on
// it, so the unlink happens while the lock is held.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

// A writer holds the section's lock for as long as its temporary exists: one whose
// lock can be taken was left by a crash.
void Checker::CheckTemporary(const std::string& path) {
    const std::string problem = "temporary file left by an interrupted write";
    if (!m_fix) return Find(path, problem);
    const std::string section = hxpi::WithoutSuffix(path, hxpi::kTemporarySuffix);
    const FdCloser lock{
        open((section + hxpi::kLockSuffix).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
    // A missing lock file counts as free, and any other open error counts as held. Otherwise the
    // non-blocking exclusive lock succeeds only if no writer holds it.
    const bool free = lock.fd < 0 ? errno == ENOENT : flock(lock.fd, LOCK_EX | LOCK_NB) == 0;
    // The finding is recorded either way; "removed" appears only if the unlink succeeded.
    Find(path, problem, free && unlink(path.c_str()) == 0 ? "removed" : "");
}

void Checker::CheckFile(const std::string& path, const struct stat& status) {
    // The hard-link count is reported on its own and does not stop the checks by suffix below.
    if (status.st_nlink > 1) Find(path, "has " + std::to_string(status.st_nlink) + " hard links");
    if (hxpi::EndsWith(path, hxpi::kTemporarySuffix)) return CheckTemporary(path);
    if (hxpi::EndsWith(path, hxpi::kLockSuffix)) {
        struct stat section {};
        const std::string file =
            hxpi::WithoutSuffix(path, hxpi::kLockSuffix) + hxpi::kSectionSuffix;
        // lstat is used so that a section file which is a symlink still counts as present here;
        // Visit reports that symlink separately.
        if (lstat(file.c_str(), &section) != 0) Find(path, "lock file without a section");
        return;
    }
    if (!hxpi::EndsWith(path, hxpi::kSectionSuffix))
        return Find(path, "not a section, lock or temporary file of the registry");
    CheckKey(path, hxpi::WithoutSuffix(path, hxpi::kSectionSuffix));
    CheckLines(path);
}

void Checker::Visit(const std::string& path, const struct stat& status) {
    // Symlinks are handled first, so neither the mode nor the key check ever follows one.
    if (S_ISLNK(status.st_mode)) return Find(path, "symlink (the registry never follows one)");
    if (S_ISDIR(status.st_mode)) {
        CheckMode(path, status, 0755);
        // A directory is checked as a key path on its own, with no suffix to strip.
        return CheckKey(path, path);
    }
    if (!S_ISREG(status.st_mode)) return Find(path, "not a regular file or directory");
    CheckMode(path, status, 0600);
    CheckFile(path, status);
}

// One key's section (its file and side files) and every section below it; without
// a key, the whole focus.
int Check(const CheckOptions& options, const Output& output) {
    Checker checker(options.fix);
    // With no key, the whole focus directory is walked.
    std::string top = FocusDirectory();
    if (!options.key.empty()) {
        const CKoError error = HXRegistryAdmin::ResolveKey(options.key, &top);
        if (error.IsError()) return output.Fail("reg check: " + ErrorText(error));
        // The key's own section, lock and temporary files are named top plus a suffix, so each is
        // looked up by name and visited if present.
        for (const char* suffix :
             {hxpi::kSectionSuffix, hxpi::kLockSuffix, hxpi::kTemporarySuffix}) {
            struct stat status {};
            if (lstat((top + suffix).c_str(), &status) == 0) checker.Visit(top + suffix, status);
        }
    }
    WalkTree(top, [&](const std::string& path, const struct stat& status) {
        checker.Visit(path, status);
    });
    const Json& findings = checker.Findings();
    if (output.IsJson()) {
        output.Print(Json{{"findings", findings}});
    } else {
        for (const Json& finding : findings)
            std::cout << finding["path"].get<std::string>() << ": "
                      << finding["problem"].get<std::string>()
                      << (finding.contains("repaired")
                              ? " (repaired: " + finding["repaired"].get<std::string>() + ")"
                              : "")
                      << "\n";
        std::cout << std::flush;
    }
    // Any finding gives exit status 1, even when every finding was repaired.
    return findings.empty() ? 0 : 1;
}

}  // namespace

void AddRegCheckCommand(CLI::App& reg, Context& context) {
    // The options are held in a shared_ptr so that the run closure keeps them alive after this
    // function returns.
    auto options = std::make_shared<CheckOptions>();
    CLI::App* command = reg.add_subcommand(
        "check",
        "Survey the registry (or one key's subtree): unparsable lines, wide modes, "
        "temporaries left by a crash, stray lock files, symlinks, paths no key can name");
    command->add_option("key", options->key, "Check only this key's section and those below it");
    command->add_flag("--fix", options->fix,
                      "Narrow wide modes and remove stale temporaries, listing each repair");
    context.Add(command, [options, &context] { return Check(*options, context.output()); });
}
