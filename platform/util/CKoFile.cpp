#include <fcntl.h>
#include <hxos/Confined.h>
#include <hxos/System.h>
#include <lreputils/CKoFile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Files below the registry root hold credentials: owner-only, whatever is asked.
constexpr mode_t kRegistryFileMode = 0600;

CKoError ErrnoError(const char* function, int line, int error, const char* what,
                    const std::string& path) {
    return FXErrorUtil::ErrorErrNo(FXCodeLocation("CKoFile", function, line), error, "%s [%s]: %s",
                                   what, path.c_str(), FXErrorUtil::SystemErrorText(error).c_str());
}

// Opens a file below the registry root as the registry opens its own: no link
// followed, no wait on a FIFO. One that may be written is kept only when it is a
// regular file with this name alone. One opened only to be read is not looked at:
// it may have other links (a snapshot's), nothing can be written through it, and
// a caller that only makes sure that the file exists closes it unread; whoever
// reads a file below the root checks what it reads (the registry's read refuses a
// FIFO or device there).
CKoError OpenRegistryFile(hxos::PathText path, size_t rootLength, int flags, mode_t mode,
                          hxos::Descriptor* fd) {
    CKoError error =
        hxos::OpenBelowRoot(path, rootLength, flags | O_NONBLOCK, mode & kRegistryFileMode, fd);
    const bool onlyRead = (flags & O_ACCMODE) == O_RDONLY && (flags & O_TRUNC) == 0;
    struct stat st;
    if (!error.IsError() && !onlyRead)
        error = hxos::CheckOpenFile(*fd, path.c_str(), hxos::Links::kThisNameOrNone, &st);
    if (error.IsError()) fd->Reset();
    return error;
}

// Makes a directory below the registry root as the registry makes its own.
CKoError CreateBelowRoot(const std::string& path, size_t rootLength, bool createParents) {
    if (createParents)
        return hxos::MakeDirectoriesBelowRoot(path, rootLength, hxos::Durability::kNewOnly,
                                              nullptr);
    // The parent lies below the root or is the root: a path below the root has a
    // "/" past the root's own.
    const std::string trimmed = path.substr(0, path.find_last_not_of('/') + 1);
    const size_t slash = trimmed.rfind('/');
    hxos::Descriptor parent;
    CKoError error = slash + 1 > rootLength
                         ? hxos::OpenBelowRoot(trimmed.substr(0, slash), rootLength,
                                               O_RDONLY | O_DIRECTORY, 0, &parent)
                         : hxos::Open(AT_FDCWD, trimmed.substr(0, rootLength).c_str(),
                                      O_RDONLY | O_DIRECTORY, 0, hxos::Resolve::kFollow, &parent);
    if (error.IsError()) return error;
    return hxos::OpenDirectories(parent.Get(), trimmed.c_str() + slash + 1, hxos::kMakeMissing,
                                 nullptr);
}

}  // namespace

CKoFile::~CKoFile() {
    if (m_fd >= 0) hxos::Current().Close(m_fd);
}

CKoError CKoFile::Open(const char* path, int flags, int mode) {
    if (m_fd >= 0) Close();
    const hxos::PathText name = path != nullptr ? path : "";
    hxos::Descriptor fd;
    size_t rootLength = 0;
    CKoError error = hxos::BelowConfinedRoot(name.View(), &rootLength)
                         ? OpenRegistryFile(name, rootLength, flags, static_cast<mode_t>(mode), &fd)
                         : hxos::Open(AT_FDCWD, name.c_str(), flags, static_cast<mode_t>(mode),
                                      hxos::Resolve::kFollow, &fd);
    if (error.IsError())
        return error.Push(
            FXCodeLocation("CKoFile", "CKoError CKoFile::Open(const char*, int, int)", __LINE__),
            "cannot open [%s]", name.c_str());
    m_fd = fd.Release();
    return CKoError::Success();
}

CKoError CKoFile::Close() {
    static const char* const kFunction = "CKoError CKoFile::Close()";
    if (m_fd < 0) return ErrnoError(kFunction, __LINE__, EBADF, "cannot close", "");
    const int fd = m_fd;
    m_fd = -1;
    CKoError error = hxos::Current().Close(fd);
    if (error.IsError()) error.Push(FXCodeLocation("CKoFile", kFunction, __LINE__), "cannot close");
    return error;
}

CKoString CKoPath::Append(const char* first, const char* second) {
    std::string_view head = first != nullptr ? first : "";
    std::string_view tail = second != nullptr ? second : "";
    if (head.empty()) return CKoString(std::string(tail));
    if (tail.empty()) return CKoString(std::string(head));
    const size_t headEnd = head.find_last_not_of('/');
    head = head.substr(0, headEnd == std::string_view::npos ? 0 : headEnd + 1);
    const size_t tailStart = tail.find_first_not_of('/');
    tail.remove_prefix(tailStart == std::string_view::npos ? tail.size() : tailStart);
    std::string joined;
    joined.reserve(head.size() + 1 + tail.size() + 64);
    joined.append(head).append(1, '/').append(tail);
    return CKoString(std::move(joined));
}

bool CKoPath::Exists(const char* path) {
    if (path == nullptr) return false;
    const hxos::PathText name = path;
    size_t rootLength = 0;
    struct stat st;
    // Below the registry root a link at the path is not followed, not even to look.
    if (hxos::BelowConfinedRoot(name.View(), &rootLength))
        return !hxos::StatBelowRoot(name, rootLength, &st).IsError() && !S_ISLNK(st.st_mode);
    return !hxos::Current().Stat(AT_FDCWD, path, 0, &st).IsError();
}

CKoError CKoDirectory::Create(const char* path, bool createParents) {
    static const char* const kFunction = "static CKoError CKoDirectory::Create(const char*, bool)";
    const std::string target = path != nullptr ? path : "";
    if (target.empty()) return ErrnoError(kFunction, __LINE__, ENOENT, "cannot create", target);
    size_t rootLength = 0;
    CKoError error;
    if (hxos::BelowConfinedRoot(target, &rootLength)) {
        error = CreateBelowRoot(target, rootLength, createParents);
    } else if (createParents) {
        error = hxos::OpenDirectories(AT_FDCWD, target.c_str(),
                                      hxos::kFollowLinks | hxos::kMakeMissing, nullptr);
    } else {
        error = hxos::Current().MakeDirectory(AT_FDCWD, target.c_str(), 0755);
        if (error.ErrNo() == EEXIST) {
            struct stat st;
            if (!hxos::Current().Stat(AT_FDCWD, target.c_str(), 0, &st).IsError() &&
                S_ISDIR(st.st_mode))
                error = CKoError::Success();
        }
    }
    if (error.IsError())
        error.Push(FXCodeLocation("CKoFile", kFunction, __LINE__), "cannot create [%s]",
                   target.c_str());
    return error;
}
