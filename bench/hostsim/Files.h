#pragma once

#include <string>
#include <vector>

namespace hostsim {

// A descriptor that is closed when its owner goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    int Release();

  private:
    int m_fd = -1;
};

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Writes the file through a temporary and a rename, so a reader sees it whole.
bool ReplaceFile(const std::string& path, const std::string& text);
// Every regular file below the directory, with its path, in no particular order.
std::vector<std::string> FilesBelow(const std::string& directory);
// Makes the directory and its parents; false when that fails.
bool MakeDirectories(const std::string& path);
// Removes a tree that this program made.
void RemoveTree(const std::string& path);
// Writes all of the text to the descriptor; false on an error.
bool WriteAll(int fd, const std::string& text);

}  // namespace hostsim
