/*
 * Small POSIX and std::filesystem helpers shared by the bench's processes: a sleep that resumes
 * after signals, a descriptor owner that closes on destruction or hands the descriptor off through
 * Release, and whole-file reading and writing. Tree walking, making and removal report errors only
 * as an empty or false result. ReplaceFile builds on UniqueFd and WriteAll, closing the
 * temporary's descriptor before the rename makes the new content visible under the path.
 */
#include "Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Clock.h"

namespace fs = std::filesystem;

namespace hostsim {

void SleepFor(Nanos duration) {
    if (duration <= 0) return;
    // Splits the duration into whole kSecond units and the remainder, as timespec needs.
    timespec pause{static_cast<time_t>(duration / kSecond), static_cast<long>(duration % kSecond)};
    // When a signal interrupts it, nanosleep writes the time still left back into pause, so the
    // loop sleeps only the remainder; any other error ends the sleep early.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check, moving a UniqueFd into itself would close its own descriptor and then
    // keep the closed number.
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) close(m_fd);
}

int UniqueFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A write cut by a signal is retried; a zero count or any other error gives false, with an
        // unknown prefix already written.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    {
        // The inner block closes the temporary before the rename. On failure the partial ".new"
        // file stays behind and the file at path is left as it was.
        UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.IsOpen() || !WriteAll(fd.Get(), text)) return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<std::string> FilesBelow(const std::string& directory) {
    std::vector<std::string> files;
    std::error_code error;
    // An error ends the walk without a report, so a missing or unreadable directory gives the
    // files found so far, possibly none.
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

void RemoveTree(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

}  // namespace hostsim
