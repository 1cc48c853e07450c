#include <fcntl.h>
#include <hxos/System.h>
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

}  // namespace

CKoFile::~CKoFile() {
    if (m_fd >= 0) hxos::Current().Close(m_fd);
}

CKoError CKoFile::Open(const char* path, int flags, int mode) {
    if (m_fd >= 0) Close();
    const char* name = path != nullptr ? path : "";
    int fd = -1;
    CKoError error = hxos::Current().Open(AT_FDCWD, name, flags, static_cast<mode_t>(mode),
                                          hxos::Resolve::kFollow, &fd);
    if (error.IsError())
        return error.Push(
            FXCodeLocation("CKoFile", "CKoError CKoFile::Open(const char*, int, int)", __LINE__),
            "cannot open [%s]", name);
    m_fd = fd;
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
    struct stat st;
    return path != nullptr && !hxos::Current().Stat(AT_FDCWD, path, 0, &st).IsError();
}

CKoError CKoDirectory::Create(const char* path, bool createParents) {
    static const char* const kFunction = "static CKoError CKoDirectory::Create(const char*, bool)";
    const std::string target = path != nullptr ? path : "";
    if (target.empty()) return ErrnoError(kFunction, __LINE__, ENOENT, "cannot create", target);
    CKoError error;
    if (createParents) {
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
