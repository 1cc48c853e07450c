#include "SectionStore.h"

#include <errno.h>
#include <fcntl.h>
#include <lreputils/CKoFile.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hxpi {
namespace {

constexpr mode_t kNewFileMode = 0600;

// The one place where an errno value becomes a message.
std::string SystemError(const char* action, const std::string& path, int err) {
    return std::string("cannot ") + action + " \"" + path +
           "\": " + FXErrorUtil::SystemErrorText(err);
}

template <typename Call>
auto RetryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// 0 or the errno value of the failed open.
int OpenFile(CKoFile* file, const std::string& path, int flags, mode_t mode) {
    CKoError error = file->Open(path.c_str(), flags, static_cast<int>(mode));
    return error.IsError() ? error.ErrNo() : 0;
}

// Reads the whole file into this thread's reused buffer, whose size is kept at its
// capacity so that it is neither zero-filled nor re-allocated again: once the buffer
// has grown to hold the section, a read takes one read(2). Sections are never
// written in place (a writer replaces them by rename), so the file a reader opened
// cannot grow: a short read is its end. 0 or errno.
int ReadToEnd(int fd, std::string_view* bytes) {
    thread_local std::string buffer(4096, '\0');
    size_t length = 0;
    for (;;) {
        ssize_t n =
            RetryOnInterrupt([&] { return ::read(fd, &buffer[length], buffer.size() - length); });
        if (n < 0) return errno;
        length += static_cast<size_t>(n);
        if (length < buffer.size()) break;
        buffer.resize(2 * buffer.size());
    }
    *bytes = std::string_view(buffer.data(), length);
    return 0;
}

int WriteAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        ssize_t n =
            RetryOnInterrupt([&] { return ::write(fd, data.data() + done, data.size() - done); });
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Reads a whole file; when mode is given, also its permission bits. 0 or errno.
int ReadFileWhole(const std::string& path, std::string_view* bytes, mode_t* mode) {
    CKoFile file;
    if (int err = OpenFile(&file, path, O_RDONLY, 0)) return err;
    if (mode != nullptr) {
        struct stat st;
        if (::fstat(file.Fd(), &st) != 0) return errno;
        *mode = st.st_mode & 07777;
    }
    return ReadToEnd(file.Fd(), bytes);
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int OpenLock(const std::string& lockPath, CKoFile* lock) {
    return OpenFile(lock, lockPath, O_RDWR | O_CREAT, kNewFileMode);
}

bool CreateDirectoryOf(const std::string& path, std::string* error) {
    std::string directory = DirectoryOf(path);
    CKoError created = CKoDirectory::Create(directory.c_str(), true);
    if (created.IsError()) *error = SystemError("create directory", directory, created.ErrNo());
    return !created.IsError();
}

// Writes, flushes and closes the temporary file. On failure *action names the step.
int WriteTemporary(const std::string& path, const std::string& data, mode_t mode,
                   const char** action) {
    CKoFile file;
    *action = "create";
    if (int err = OpenFile(&file, path, O_WRONLY | O_CREAT | O_TRUNC, mode)) return err;
    // The creation mode passed the umask, and a stale temporary keeps its own mode.
    *action = "set the mode of";
    if (::fchmod(file.Fd(), mode) != 0) return errno;
    *action = "write";
    if (int err = WriteAll(file.Fd(), data)) return err;
    *action = "flush";
    if (::fsync(file.Fd()) != 0) return errno;
    *action = "close";
    CKoError closed = file.Close();
    return closed.IsError() ? closed.ErrNo() : 0;
}

int SyncDirectory(const std::string& directory) {
    CKoFile dir;
    if (int err = OpenFile(&dir, directory, O_RDONLY | O_DIRECTORY, 0)) return err;
    if (::fsync(dir.Fd()) != 0) return errno;
    CKoError closed = dir.Close();
    return closed.IsError() ? closed.ErrNo() : 0;
}

// Steps 3 and 4 of the writer's sequence (see SectionStore.h).
bool Replace(const std::string& file, const std::string& data, mode_t mode, std::string* error) {
    std::string temporary = file + ".tmp";
    const char* action = nullptr;
    if (int err = WriteTemporary(temporary, data, mode, &action)) {
        *error = SystemError(action, temporary, err);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        *error = SystemError("replace", file, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    std::string directory = DirectoryOf(file);
    if (int err = SyncDirectory(directory)) {
        *error = SystemError("flush directory", directory, err) +
                 " (the new section is in place but may not survive a crash)";
        return false;
    }
    return true;
}

}  // namespace

SectionStore::SectionStore(std::string base) : m_file(std::move(base.append(".properties"))) {}

bool SectionStore::Read(std::string_view* bytes, bool* exists, std::string* error) const {
    int err = ReadFileWhole(m_file, bytes, nullptr);
    *exists = err == 0;
    if (err != 0 && err != ENOENT) {
        *error = SystemError("read", m_file, err);
        return false;
    }
    if (!*exists) *bytes = std::string_view();
    return true;
}

bool SectionStore::Update(const std::function<bool(std::string_view, std::string*)>& change,
                          std::string* error) const {
    thread_local std::string next;
    std::string lockPath = m_file + ".lock";
    CKoFile lock;
    int err = OpenLock(lockPath, &lock);
    if (err == ENOENT) {
        // The directory is missing, so is the section: a change that leaves an empty
        // section alone needs no directory.
        if (!change(std::string_view(), &next)) return true;
        if (!CreateDirectoryOf(m_file, error)) return false;
        err = OpenLock(lockPath, &lock);
    }
    if (err != 0) {
        *error = SystemError("open lock file", lockPath, err);
        return false;
    }
    if (RetryOnInterrupt([&] { return ::flock(lock.Fd(), LOCK_EX); }) != 0) {
        *error = SystemError("lock", lockPath, errno);
        return false;
    }
    std::string_view bytes;
    mode_t mode = kNewFileMode;
    err = ReadFileWhole(m_file, &bytes, &mode);
    if (err != 0 && err != ENOENT) {
        *error = SystemError("read", m_file, err);
        return false;
    }
    if (!change(bytes, &next)) return true;
    return Replace(m_file, next, mode, error);
}

}  // namespace hxpi
