/*
 * Small wrappers over POSIX calls and std::filesystem for whole files and directory trees; they
 * report failure through an empty result, false or -1 instead of exceptions.
 */
#include "Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <hxos/ReplaceFile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace lreptest {

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat, not stat, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

int PathMode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return static_cast<int>(st.st_mode & 07777);
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // readdir gives no set order; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits a directory's contents before the directory, so std::remove finds it empty.
    // FTW_PHYS removes links, not their targets, and 16 bounds the descriptors nftw keeps open. A
    // failed removal ends the walk.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> FilesBelow(const std::string& directory) {
    std::vector<std::string> files;
    std::error_code error;
    // The error_code overloads end the walk on an unreadable directory instead of throwing.
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error)) files.push_back(it->path().string());
    return files;
}

bool MakeDirectories(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    return !error;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure, so the loop cannot spin; a partial write
        // continues from done.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReplaceFile(const std::string& path, const std::string& text) {
    const size_t slash = path.rfind('/');
    // "/x" gives "/" through max(slash, 1), and a bare name gives ".".
    const std::string directory =
        slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
    const hxos::Descriptor dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The replacement is staged in a sibling path with ".new" appended.
    return dir.IsOpen() && !hxos::ReplaceFile(dir, path, path + ".new", text, 0600).IsError();
}

}  // namespace lreptest
