/*
 * Wraps the current system seam so that every call that would create, change or remove something
 * fails through Refused with EROFS, naming the call and path. Open and Write pass to the target
 * only the calls that change nothing.
 */
#include "ReadOnlySystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

CKoError Refused(const char* call, const char* path) {
    return hxos::SystemFailure(call, path, EROFS);
}

}  // namespace

CKoError ReadOnlySystem::Open(int dir, const char* path, int flags, mode_t mode,
                              hxos::Resolve resolve, int* fd) {
    const bool changes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_TRUNC | O_EXCL)) != 0 ||
                         (flags & O_TMPFILE) == O_TMPFILE;
    if (changes) return Refused("open", path);
    if ((flags & O_CREAT) == 0) return Target().Open(dir, path, flags, mode, resolve, fd);
    // The open is retried without O_CREAT: an existing file opens as usual, and ENOENT means the
    // call would have created the file, so it is refused.
    const CKoError error = Target().Open(dir, path, flags & ~O_CREAT, 0, resolve, fd);
    return error.ErrNo() == ENOENT ? Refused("open", path) : error;
}

CKoError ReadOnlySystem::Write(int fd, const void* data, size_t size) {
    const int flags = fcntl(fd, F_GETFL);
    // If F_GETFL fails it returns -1, and then only standard error counts as the log.
    const bool log = fd == STDERR_FILENO || (flags >= 0 && (flags & O_APPEND) != 0);
    if (log && m_log == Log::kKept) return Target().Write(fd, data, size);
    return Refused("write", nullptr);
}

CKoError ReadOnlySystem::Rename(int, const char* from, int, const char*) {
    return Refused("rename", from);
}

CKoError ReadOnlySystem::Unlink(int, const char* path) {
    return Refused("unlink", path);
}

CKoError ReadOnlySystem::MakeDirectory(int, const char* path, mode_t) {
    return Refused("mkdir", path);
}

CKoError ReadOnlySystem::ChangeMode(int, mode_t) {
    return Refused("fchmod", nullptr);
}
