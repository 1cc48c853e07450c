#include <errno.h>
#include <fcntl.h>
#include <hxos/Confined.h>
#include <hxos/ReplaceFile.h>
#include <sys/stat.h>

#include <utility>

namespace hxos {
namespace {

#define HERE FXCodeLocation("ReplaceFile", __func__, __LINE__)

// Adds the failed step and its path to a system call's error.
CKoError Step(CKoError error, const char* action, const std::string& path) {
    return error.Push(HERE, "cannot %s \"%s\"", action, path.c_str());
}

std::string DirectoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// The last component, in place: the path's own NUL ends it, so it needs no copy.
const char* NameOf(const std::string& path) {
    return path.c_str() + path.rfind('/') + 1;
}

// The steps of ReplaceFile (see ReplaceFile.h).
class Replacement {
  public:
    Replacement(const Descriptor& dir, const std::string& file, std::string temporary)
        : m_dir(dir),
          m_file(file),
          m_temporary(std::move(temporary)),
          m_name(NameOf(file)),
          m_temporaryName(NameOf(m_temporary)) {}

    CKoError Run(const std::string& data, mode_t mode, bool* replaced) {
        CKoError error = CreateTemporary(mode);
        if (error.IsError()) return error;
        error = WriteTemporary(data, mode);
        if (!error.IsError()) error = Rename();
        if (error.IsError()) {
            Current().Unlink(m_dir.Get(), m_temporaryName);
            return error;
        }
        if (replaced != nullptr) *replaced = true;
        error = Current().Sync(m_dir.Get());
        if (error.IsError())
            return Step(error, "flush directory", DirectoryOf(m_file))
                .Push(HERE, "the new file is in place but may not survive a crash");
        return error;
    }

  private:
    // Creates the temporary afresh: O_EXCL | O_NOFOLLOW, so that nothing planted
    // there is ever written through. A file or link left there (by a crash) is
    // removed and the creation tried once more; a second one in its place fails
    // the write. Anything else there (a FIFO, socket, device or directory) is no
    // crash's leftover: it fails the write and is left as it is.
    CKoError CreateTemporary(mode_t mode) {
        CKoError error = OpenNewTemporary(mode);
        if (error.ErrNo() == EEXIST) {
            error = CheckStaleTemporary();
            if (error.IsError()) return Step(error, "create", m_temporary);
            error = Current().Unlink(m_dir.Get(), m_temporaryName);
            if (error.IsError() && error.ErrNo() != ENOENT)
                return Step(error, "remove stale temporary", m_temporary);
            error = OpenNewTemporary(mode);
        }
        return error.IsError() ? Step(error, "create", m_temporary) : error;
    }

    CKoError CheckStaleTemporary() const {
        struct stat st;
        CKoError error = Current().Stat(m_dir.Get(), m_temporaryName, AT_SYMLINK_NOFOLLOW, &st);
        if (error.IsError() || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            return CKoError::Success();
        return CheckOwnFile(st, m_temporary, Links::kThisNameOnly);
    }

    CKoError OpenNewTemporary(mode_t mode) {
        return Open(m_dir.Get(), m_temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode,
                    Resolve::kFollow, &m_written);
    }

    CKoError WriteTemporary(const std::string& data, mode_t mode) {
        System& system = Current();
        // The creation mode passed the umask.
        CKoError error = system.ChangeMode(m_written.Get(), mode);
        if (error.IsError()) return Step(error, "set the mode of", m_temporary);
        error = system.Write(m_written.Get(), data.data(), data.size());
        if (error.IsError()) return Step(error, "write", m_temporary);
        error = system.Sync(m_written.Get());
        if (error.IsError()) return Step(error, "flush", m_temporary);
        error = m_written.Close();
        return error.IsError() ? Step(error, "close", m_temporary) : error;
    }

    CKoError Rename() {
        CKoError error = Current().Rename(m_dir.Get(), m_temporaryName, m_dir.Get(), m_name);
        return error.IsError() ? Step(error, "replace", m_file) : error;
    }

    const Descriptor& m_dir;
    const std::string& m_file;
    const std::string m_temporary;
    // The names within the directory, views into the paths above.
    const char* const m_name;
    const char* const m_temporaryName;
    Descriptor m_written;
};

}  // namespace

CKoError ReplaceFile(const Descriptor& dir, const std::string& file, const std::string& temporary,
                     const std::string& data, mode_t mode, bool* replaced) {
    if (replaced != nullptr) *replaced = false;
    return Replacement(dir, file, temporary).Run(data, mode, replaced);
}

}  // namespace hxos
