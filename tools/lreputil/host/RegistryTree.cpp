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

namespace {

// Why a directory cannot be read, or "". The root may be a link (the registry
// follows it); the focus directory lies below it, where no link is followed.
std::string DirectoryProblem(const std::string& path, bool follow) {
    const int fd =
        open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ENOENT) return "does not exist";
        if (errno == ELOOP) return "is a symbolic link (the registry follows none below its root)";
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    const bool searchable = faccessat(fd, ".", R_OK | X_OK, AT_EACCESS) == 0;
    const int error = errno;
    close(fd);
    return searchable ? "" : std::string("cannot be read: ") + std::strerror(error);
}

}  // namespace

std::string FocusDirectory() {
    std::string root = HXPlatformSettings::registryRoot();
    if (!root.empty() && root.back() != '/') root += '/';
    return root + HXPlatformSettings::focus();
}

std::string RegistryProblem(bool offerCreate) {
    const struct {
        const char* what;
        const char* option;
        std::string path;
        bool follow;
    } directories[] = {
        {"registry root", "--registry-root", HXPlatformSettings::registryRoot(), true},
        {"focus directory", "--focus", FocusDirectory(), false}};
    for (const auto& directory : directories) {
        const std::string problem = DirectoryProblem(directory.path, directory.follow);
        if (problem.empty()) continue;
        std::string text =
            std::string("the ") + directory.what + " " + directory.path + " " + problem;
        if (problem == "does not exist")
            text += std::string(" (check ") + directory.option +
                    (offerCreate ? ", or give --create to make it)" : ")");
        return text;
    }
    return "";
}

bool SortedNames(const hxos::Descriptor& directory, std::vector<std::string>* names) {
    names->clear();
    // A listing of its own: readdir moves the offset of the description it reads.
    const int own = directory.IsOpen() ? dup(directory.Get()) : -1;
    DIR* const listing = own >= 0 ? fdopendir(own) : nullptr;
    if (listing == nullptr) {
        if (own >= 0) close(own);
        return false;
    }
    while (const dirent* entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
    closedir(listing);
    std::sort(names->begin(), names->end());
    return true;
}

void WalkTree(const std::string& top,
              const std::function<void(const std::string& path, const struct stat&)>& visit,
              const std::function<void(const std::string& path, int error)>& unlisted) {
    std::vector<std::string> names;
    const hxos::Descriptor directory(
        open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    const int error = errno;
    if (!SortedNames(directory, &names)) {
        // Gone since it was seen, or no tree at all: nothing is hidden there.
        if (unlisted && error != ENOENT) unlisted(top, directory.IsOpen() ? errno : error);
        return;
    }
    for (const std::string& name : names) {
        const std::string path = top + "/" + name;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            if (unlisted && errno != ENOENT) unlisted(top, errno);
            continue;
        }
        visit(path, status);
        if (S_ISDIR(status.st_mode)) WalkTree(path, visit, unlisted);
    }
}

std::string KeyOfPath(const std::string& path) {
    const std::string focus = FocusDirectory() + "/";
    return "~" + (path.compare(0, focus.size(), focus) == 0 ? path.substr(focus.size()) : path);
}

CKoError SectionKeys(const std::string& prefix, std::vector<std::string>* keys) {
    std::string top = FocusDirectory();
    if (!prefix.empty()) {
        const CKoError error = HXRegistryAdmin::ResolveKey(prefix, &top);
        if (error.IsError()) return error;
        struct stat status {};
        if (lstat((top + hxpi::kSectionSuffix).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            keys->push_back(KeyOfPath(top));
    }
    WalkTree(top, [keys](const std::string& path, const struct stat& status) {
        if (!S_ISREG(status.st_mode) || !hxpi::EndsWith(path, hxpi::kSectionSuffix)) return;
        // A file that no key names (reg check tells of it) holds nothing the
        // registry reads.
        const std::string base = hxpi::WithoutSuffix(path, hxpi::kSectionSuffix);
        std::string resolved;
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
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::optional<std::string> SectionValues::Find(const std::string& name) const {
    for (const auto& [stored, value] : values)
        if (stored == name) return value;
    return std::nullopt;
}

CKoError ReadSection(const std::string& key, SectionValues* section) {
    return HXRegistryAdmin::ListValues(key, &section->values, &section->exists);
}
