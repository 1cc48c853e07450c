/*
 * Finds the registry's focus directory below its root, checks that both can be read, and lists and
 * walks the directories below it. SortedNames lists one open descriptor in byte order, so the
 * survey in RegCheck goes in path order. WalkTree goes by path with lstat instead, visiting each
 * entry and reporting directories it could not list. KeyOfPath and SectionKeys map between paths
 * and keys, and keep only section files whose key resolves back to the same path. The rest formats
 * modification times as UTC and looks up values read through HXRegistryAdmin::ListValues.
 */
#include "RegistryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <lreputils/HXPlatformSettings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "Text.h"

namespace {

// Fails when the directory at `path` cannot be read, naming it as `name` ("the
// registry root /x"); `hint` follows "does not exist". The root may be a link (the
// registry follows it); the focus directory lies below it, where no link is followed.
CKoError DirectoryReadable(const std::string& name, const std::string& path, bool follow,
                           const std::string& hint) {
    // With follow false, O_NOFOLLOW makes a link here fail with ELOOP, which the next checks turn
    // into their own message.
    const hxos::Descriptor directory(
        open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!directory.IsOpen() && errno == ENOENT)
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "%s does not exist%s", name.c_str(),
                                       hint.c_str());
    if (!directory.IsOpen() && errno == ELOOP)
        return FXErrorUtil::ErrorErrNo(
            LREPUTIL_HERE, ELOOP,
            "%s is a symbolic link (the registry follows none below its root)", name.c_str());
    // AT_EACCESS checks the effective ids. Read is needed to list the directory and search to open
    // what lies in it. errno comes from whichever call failed.
    if (!directory.IsOpen() || faccessat(directory.Get(), ".", R_OK | X_OK, AT_EACCESS) != 0)
        return hxos::SystemFailure((name + " cannot be read").c_str(), nullptr, errno);
    return CKoError::Success();
}

}  // namespace

// A slash is added only where the root lacks one: root "/r" or "/r/" with focus "f" both give
// "/r/f".
std::string FocusDirectory() {
    std::string root = HXPlatformSettings::registryRoot();
    if (!root.empty() && root.back() != '/') root += '/';
    return root + HXPlatformSettings::focus();
}

CKoError RegistryReadable(bool offerCreate) {
    const struct {
        const char* what;
        const char* option;
        std::string path;
        bool follow;
    } directories[] = {
        {"registry root", "--registry-root", HXPlatformSettings::registryRoot(), true},
        {"focus directory", "--focus", FocusDirectory(), false}};
    // The root is checked before the focus, so a missing root is named as such and not reported as
    // a missing focus. The first failure is returned.
    for (const auto& directory : directories) {
        // For example " (check --focus)", or with offerCreate " (check --focus, or give --create
        // to make it)".
        const std::string hint = std::string(" (check ") + directory.option +
                                 (offerCreate ? ", or give --create to make it)" : ")");
        const CKoError error =
            DirectoryReadable(std::string("the ") + directory.what + " " + directory.path,
                              directory.path, directory.follow, hint);
        if (error.IsError()) return error;
    }
    return CKoError::Success();
}

CKoError SortedNames(const hxos::Descriptor& directory, std::vector<std::string>* names) {
    names->clear();
    const auto failed = [](int error) {
        return hxos::SystemFailure("cannot list the directory", nullptr, error);
    };
    if (!directory.IsOpen()) return failed(EBADF);
    // Read straight from the descriptor, with no second one for a listing of its
    // own: four system calls fewer a directory, which a walk of many jobs feels.
    if (lseek(directory.Get(), 0, SEEK_SET) != 0) return failed(errno);
    alignas(struct dirent64) char entries[32768];
    for (;;) {
        const ssize_t got = getdents64(directory.Get(), entries, sizeof entries);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(errno);
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names->emplace_back(entry->d_name);
            // Records vary in length; d_reclen steps to the next one in the buffer.
            at += entry->d_reclen;
        }
    }
    std::sort(names->begin(), names->end());
    return CKoError::Success();
}

void WalkTree(const std::string& top,
              const std::function<void(const std::string& path, const struct stat&)>& visit,
              const std::function<void(const std::string& path, int error)>& unlisted) {
    std::vector<std::string> names;
    const hxos::Descriptor directory(
        open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    // Kept before SortedNames can change errno. It only counts when the open failed.
    const int opening = errno;
    const CKoError error = SortedNames(directory, &names);
    if (error.IsError()) {
        // Gone since it was seen, or no tree at all: nothing is hidden there.
        if (unlisted && opening != ENOENT)
            unlisted(top, directory.IsOpen() ? error.ErrNo() : opening);
        return;
    }
    for (const std::string& name : names) {
        const std::string path = top + "/" + name;
        struct stat status {};
        // An entry gone since the listing is skipped silently. Any other failure is reported
        // against the directory top.
        if (lstat(path.c_str(), &status) != 0) {
            if (unlisted && errno != ENOENT) unlisted(top, errno);
            continue;
        }
        visit(path, status);
        // The mode comes from lstat, so a link to a directory is visited but never entered.
        if (S_ISDIR(status.st_mode)) WalkTree(path, visit, unlisted);
    }
}

std::string KeyOfPath(const std::string& path) {
    const std::string focus = FocusDirectory() + "/";
    // With focus "/r/f", the path "/r/f/a/b" gives "~a/b". A path outside the focus keeps its
    // whole text after "~".
    return "~" + (path.compare(0, focus.size(), focus) == 0 ? path.substr(focus.size()) : path);
}

CKoError SectionKeys(const std::string& prefix, std::vector<std::string>* keys) {
    std::string top = FocusDirectory();
    if (!prefix.empty()) {
        const CKoError error = HXRegistryAdmin::ResolveKey(prefix, &top);
        if (error.IsError()) return error;
        struct stat status {};
        // The prefix's own section counts only as a regular file. The walk then adds the sections
        // below it. Without a unlisted callback, a directory it cannot list leaves no error.
        if (lstat((top + hxpi::kSectionSuffix).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            keys->push_back(KeyOfPath(top));
    }
    WalkTree(top, [keys](const std::string& path, const struct stat& status) {
        if (!S_ISREG(status.st_mode) || !hxpi::EndsWith(path, hxpi::kSectionSuffix)) return;
        // A file that no key names (reg check tells of it) holds nothing the
        // registry reads.
        const std::string base = hxpi::WithoutSuffix(path, hxpi::kSectionSuffix);
        std::string resolved;
        // Collects only paths that round-trip: the key of the base must resolve to that same base.
        if (!HXRegistryAdmin::ResolveKey(KeyOfPath(base), &resolved).IsError() && resolved == base)
            keys->push_back(KeyOfPath(base));
    });
    return CKoError::Success();
}

std::string IsoTime(const struct stat& status) {
    return IsoTime(status.st_mtime);
}

std::string IsoTime(time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    // strftime returns 0 when the text does not fit, which gives an empty string.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::optional<std::string> SectionValues::Find(const std::string& name) const {
    const std::string* const value = Stored(name);
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

const std::string* SectionValues::Stored(std::string_view name) const {
    // A linear scan in which the first stored match wins over any later duplicate.
    for (const auto& [stored, value] : values)
        if (stored == name) return &value;
    return nullptr;
}

CKoError ReadSection(const std::string& key, SectionValues* section) {
    return HXRegistryAdmin::ListValues(key, &section->values, &section->exists);
}
