#pragma once

#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>

#include <string>

// A text returned by the path helpers.
class HX_EXPORT CKoString {
  public:
    CKoString() = default;
    explicit CKoString(std::string text) : m_text(std::move(text)) {}

    const char* c_str() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    bool empty() const { return m_text.empty(); }

  private:
    std::string m_text;
};

// Below the registry root (HXPlatformSettings::registryRoot()) these helpers keep
// the registry's own rules: no symbolic link below the root is followed (ELOOP),
// a "." or ".." component is refused (EINVAL), a file is opened without waiting
// and used only when it is a regular file, and one opened for writing only
// without a second hard link (a FIFO, socket or device is refused at once and
// left as it is; one opened only to be read is not looked at, and whoever reads
// it checks it, as the registry's read does), a file created there is
// owner-only (0600, whatever mode is asked for), and a directory made there is
// synced into its parent. Elsewhere they are the plain system calls.

// One open file descriptor, closed by Close() or by the destructor.
class HX_EXPORT CKoFile {
  public:
    CKoFile() = default;
    ~CKoFile();
    CKoFile(const CKoFile&) = delete;
    CKoFile& operator=(const CKoFile&) = delete;

    // open(2) with these flags (O_CLOEXEC is always added) and permission mode. A
    // file that is already open is closed first. Fails with the errno of open(2).
    CKoError Open(const char* path, int flags, int mode);
    // Fails with the errno of close(2), or EBADF when nothing is open.
    CKoError Close();

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

class HX_EXPORT CKoPath {
  public:
    // Joins two parts with exactly one "/" between them (trailing slashes of the
    // first part and leading slashes of the second are dropped; a first part made
    // only of slashes stays "/"). An empty part gives the other one unchanged.
    static CKoString Append(const char* first, const char* second);
    // Whether anything exists at the path (symbolic links are followed; below the
    // registry root a link at the path itself counts as nothing, and a linked
    // directory on the way is looked through only to answer).
    static bool Exists(const char* path);
};

class HX_EXPORT CKoDirectory {
  public:
    // Creates the directory with mode 0755; with createParents true the missing
    // parents too. An existing directory is success. Fails with the errno of
    // mkdir(2) (ENOTDIR or EEXIST when a part of the path is not a directory).
    static CKoError Create(const char* path, bool createParents);
};
