/*
 * Lists the focus directory's contents on disk without following symlinks, and turns paths and
 * stat times into the tool's text forms. WalkTree recurses depth-first over SortedNames, so a
 * directory is visited just before its own contents, and siblings come in byte order.
 */
#include "RegistryTree.h"

#include <dirent.h>
#include <lreputils/HXPlatformSettings.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::vector<std::string> SortedNames(const std::string& directory) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    // A directory that cannot be opened gives an empty list, so the walk below it simply ends.
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string FocusDirectory() {
    std::string root = HXPlatformSettings::registryRoot();
    if (!root.empty() && root.back() != '/') root += '/';
    return root + HXPlatformSettings::focus();
}

void WalkTree(const std::string& top,
              const std::function<void(const std::string& path, const struct stat&)>& visit) {
    for (const std::string& name : SortedNames(top)) {
        const std::string path = top + "/" + name;
        struct stat status {};
        // An entry that vanished or cannot be stat-ed is skipped without reaching `visit`.
        if (lstat(path.c_str(), &status) != 0) continue;
        visit(path, status);
        if (S_ISDIR(status.st_mode)) WalkTree(path, visit);
    }
}

std::string KeyOfPath(const std::string& path) {
    const std::string focus = FocusDirectory() + "/";
    // E.g. a focus directory of /r/f and a path of /r/f/a/b give "~a/b"; a path outside the focus
    // keeps its full text after the "~".
    return "~" + (path.compare(0, focus.size(), focus) == 0 ? path.substr(focus.size()) : path);
}

std::string IsoTime(const struct stat& status) {
    std::tm utc{};
    gmtime_r(&status.st_mtime, &utc);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}
