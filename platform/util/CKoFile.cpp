#include <fcntl.h>
#include <lreputils/CKoFile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

CKoError ErrnoError(const char* function, int line, int error, const char* what,
                    const std::string& path) {
    return FXErrorUtil::ErrorErrNo(FXCodeLocation("CKoFile", function, line), error, "%s [%s]: %s",
                                   what, path.c_str(), FXErrorUtil::SystemErrorText(error).c_str());
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that treats an existing directory as success.
int MakeOneDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return 0;
    const int error = errno;
    if (error == EEXIST && IsDirectory(path)) return 0;
    return error;
}

}  // namespace

CKoFile::~CKoFile() {
    if (m_fd >= 0) ::close(m_fd);
}

CKoError CKoFile::Open(const char* path, int flags, int mode) {
    if (m_fd >= 0) Close();
    const char* name = path != nullptr ? path : "";
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ErrnoError("CKoError CKoFile::Open(const char*, int, int)", __LINE__, errno,
                          "cannot open", name);
    m_fd = fd;
    return CKoError::Success();
}

CKoError CKoFile::Close() {
    if (m_fd < 0)
        return ErrnoError("CKoError CKoFile::Close()", __LINE__, EBADF, "cannot close", "");
    const int fd = m_fd;
    m_fd = -1;
    // The descriptor is gone after close() whatever it answers, so it is not retried.
    if (::close(fd) != 0)
        return ErrnoError("CKoError CKoFile::Close()", __LINE__, errno, "cannot close", "");
    return CKoError::Success();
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
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

CKoError CKoDirectory::Create(const char* path, bool createParents) {
    static const char* const kFunction = "static CKoError CKoDirectory::Create(const char*, bool)";
    const std::string target = path != nullptr ? path : "";
    if (target.empty()) return ErrnoError(kFunction, __LINE__, ENOENT, "cannot create", target);
    if (createParents) {
        for (size_t slash = target.find('/', 1); slash != std::string::npos;
             slash = target.find('/', slash + 1)) {
            if (target[slash - 1] == '/') continue;
            int error = MakeOneDirectory(target.substr(0, slash));
            if (error == EEXIST) error = ENOTDIR;  // a parent that is not a directory
            if (error != 0 && error != EACCES)
                return ErrnoError(kFunction, __LINE__, error, "cannot create", target);
        }
    }
    const int error = MakeOneDirectory(target);
    if (error != 0) return ErrnoError(kFunction, __LINE__, error, "cannot create", target);
    return CKoError::Success();
}
