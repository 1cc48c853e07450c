#pragma once

// Whole-file helpers for real files, for tests, fuzz targets and benchmarks.

#include <string>
#include <vector>

namespace lreptest {

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces a file's content, creating the file when missing.
void WriteFile(const std::string& path, const std::string& content);
// Whether anything (a dangling symlink included) exists at the path.
bool PathExists(const std::string& path);
// The permission bits of a path, or -1 when it does not exist.
int PathMode(const std::string& path);
// The names in a directory other than "." and "..", sorted; none when the
// directory is absent.
std::vector<std::string> DirectoryEntries(const std::string& directory);
// Removes a tree (like rm -rf), following no symlink.
void RemoveTree(const std::string& path);
// Every regular file below the directory, with its path, in no particular order.
std::vector<std::string> FilesBelow(const std::string& directory);
// Makes the directory and its parents; false when that fails.
bool MakeDirectories(const std::string& path);
// Writes all of the text to the descriptor; false on an error.
bool WriteAll(int fd, const std::string& text);
// Replaces the file (mode 0600) through the platform's one atomic replacement, so
// that a reader sees it whole and a crash leaves the old or the new content; false
// when that fails.
bool ReplaceFile(const std::string& path, const std::string& text);

}  // namespace lreptest
