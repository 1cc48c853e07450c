#include "SectionStore.h"

#include <errno.h>
#include <fcntl.h>
#include <hxos/System.h>
#include <sys/stat.h>

#include <algorithm>

namespace hxpi {
namespace {

using hxos::Descriptor;
using hxos::Resolve;

constexpr mode_t kNewFileMode = 0600;

#define HERE FXCodeLocation("SectionStore", __func__, __LINE__)

// Adds the failed step and its path to a system call's error.
CKoError Step(CKoError error, const char* action, const std::string& path) {
    error.Push(HERE, "cannot %s \"%s\"", action, path.c_str());
    if (error.ErrNo() == ELOOP)
        error.Push(HERE, "a symbolic link below the registry root is not followed");
    return error;
}

// Refuses what a planted link or file could turn into a way out of the root.
CKoError CheckSingleFile(const struct stat& st, const std::string& path) {
    if (S_ISDIR(st.st_mode))
        return FXErrorUtil::ErrorErrNo(HERE, EISDIR, "\"%s\" is a directory", path.c_str());
    if (!S_ISREG(st.st_mode))
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "\"%s\" is not a regular file", path.c_str());
    if (st.st_nlink != 1)
        return FXErrorUtil::ErrorErrNo(HERE, EMLINK,
                                       "\"%s\" has %lu hard links; a linked file is not used",
                                       path.c_str(), static_cast<unsigned long>(st.st_nlink));
    return CKoError::Success();
}

// Checks that an open file is a file of its own; *st describes it.
CKoError CheckOpenFile(const Descriptor& fd, const std::string& path, struct stat* st) {
    CKoError error = hxos::Current().Stat(fd.Get(), "", 0, st);
    return error.IsError() ? error : CheckSingleFile(*st, path);
}

// Opens name in the directory without following a link there, and checks that it
// is a file of its own; *st describes it.
CKoError OpenSingleFile(const Descriptor& dir, const char* name, const std::string& path, int flags,
                        Descriptor* fd, struct stat* st) {
    CKoError error =
        hxos::Open(dir.Get(), name, flags | O_NOFOLLOW, kNewFileMode, Resolve::kFollow, fd);
    return error.IsError() ? error : CheckOpenFile(*fd, path, st);
}

// Reads the whole file into this thread's reused buffer, sized from the file's
// length so that one read(2) takes it all; the buffer keeps its size, so it is
// neither zero-filled nor re-allocated by the next read. Sections are never
// written in place (a writer replaces them by rename), so the file a reader opened
// cannot grow: a short read is its end.
CKoError ReadOpenFile(const Descriptor& file, const struct stat& st, std::string_view* bytes) {
    thread_local std::string buffer;
    // One byte more than the file holds, so that the first read already comes short.
    const size_t wanted = static_cast<size_t>(st.st_size) + 1;
    if (buffer.size() < wanted) buffer.resize(std::max(wanted, 2 * buffer.size()));
    size_t length = 0;
    for (;;) {
        size_t got = 0;
        CKoError error =
            hxos::Current().Read(file.Get(), &buffer[length], buffer.size() - length, &got);
        if (error.IsError()) return error;
        length += got;
        if (length < buffer.size()) break;
        buffer.resize(2 * buffer.size());
    }
    *bytes = std::string_view(buffer.data(), length);
    return CKoError::Success();
}

// The directory part of a path and its last component.
std::string DirectoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}
// The last component, in place: the path's own NUL ends it, so it needs no copy.
const char* NameOf(const std::string& path) {
    return path.c_str() + path.rfind('/') + 1;
}

// Opens a path below the root without following any link below it. The whole
// path is tried first (one call where the root holds no link); a link on the way,
// which may be the root's own, sends the open to the root's descriptor.
CKoError OpenBelowRoot(const std::string& path, size_t rootLength, int flags, Descriptor* fd) {
    CKoError error =
        hxos::Open(AT_FDCWD, path.c_str(), flags, kNewFileMode, Resolve::kNoSymlinks, fd);
    if (error.ErrNo() != ELOOP && error.ErrNo() != ENOSYS) return error;
    const bool haveOpenat2 = error.ErrNo() == ELOOP;
    Descriptor root;
    error = hxos::Open(AT_FDCWD, path.substr(0, rootLength).c_str(), O_PATH | O_DIRECTORY, 0,
                       Resolve::kFollow, &root);
    if (error.IsError()) return error;
    const std::string below = path.substr(rootLength);
    if (haveOpenat2)
        return hxos::Open(root.Get(), below.c_str(), flags, kNewFileMode,
                          Resolve::kBeneathNoSymlinks, fd);
    // No openat2: walk the directories one by one, then open the last component.
    if ((flags & O_DIRECTORY) != 0) return hxos::OpenDirectories(root.Get(), below.c_str(), 0, fd);
    Descriptor dir;
    error = hxos::OpenDirectories(root.Get(), DirectoryOf(below).c_str(), 0, &dir);
    if (error.IsError()) return error;
    return hxos::Open(dir.Get(), NameOf(below), flags | O_NOFOLLOW, kNewFileMode, Resolve::kFollow,
                      fd);
}

// Makes the root (links followed: operators may link it elsewhere) and the
// directories below it (no link followed) where missing; *dir is the last one.
CKoError MakeDirectoriesBelowRoot(const std::string& directory, size_t rootLength,
                                  Descriptor* dir) {
    const std::string rootPath = directory.substr(0, rootLength);
    Descriptor root;
    CKoError error =
        hxos::Open(AT_FDCWD, rootPath.c_str(), O_RDONLY | O_DIRECTORY, 0, Resolve::kFollow, &root);
    if (error.ErrNo() == ENOENT)
        error = hxos::OpenDirectories(AT_FDCWD, rootPath.c_str(),
                                      hxos::kFollowLinks | hxos::kMakeMissing, &root);
    if (error.IsError()) return error;
    return hxos::OpenDirectories(root.Get(), directory.c_str() + rootLength, hxos::kMakeMissing,
                                 dir);
}

// Steps 4 and 5 of the writer's sequence (see SectionStore.h), in the section's
// directory.
class Replacement {
  public:
    Replacement(const Descriptor& dir, const std::string& file, std::string temporary)
        : m_dir(dir),
          m_file(file),
          m_temporary(std::move(temporary)),
          m_name(NameOf(file)),
          m_temporaryName(NameOf(m_temporary)) {}

    CKoError Run(const std::string& data, mode_t mode) {
        CKoError error = CreateTemporary(mode);
        if (error.IsError()) return error;
        error = WriteTemporary(data, mode);
        if (!error.IsError()) error = Rename();
        if (error.IsError()) {
            hxos::Current().Unlink(m_dir.Get(), m_temporaryName);
            return error;
        }
        error = hxos::Current().Sync(m_dir.Get());
        if (error.IsError())
            return Step(error, "flush directory", DirectoryOf(m_file))
                .Push(HERE, "the new section is in place but may not survive a crash");
        return error;
    }

  private:
    // Creates the temporary afresh: O_EXCL | O_NOFOLLOW, so that nothing planted
    // there is ever written through. One left by a crash is removed and the
    // creation tried once more; a second one in its place fails the write.
    CKoError CreateTemporary(mode_t mode) {
        CKoError error = OpenNewTemporary(mode);
        if (error.ErrNo() == EEXIST) {
            error = hxos::Current().Unlink(m_dir.Get(), m_temporaryName);
            if (error.IsError() && error.ErrNo() != ENOENT)
                return Step(error, "remove stale temporary", m_temporary);
            error = OpenNewTemporary(mode);
        }
        return error.IsError() ? Step(error, "create", m_temporary) : error;
    }

    CKoError OpenNewTemporary(mode_t mode) {
        return hxos::Open(m_dir.Get(), m_temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                          mode, Resolve::kFollow, &m_written);
    }

    CKoError WriteTemporary(const std::string& data, mode_t mode) {
        hxos::System& system = hxos::Current();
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
        CKoError error = hxos::Current().Rename(m_dir.Get(), m_temporaryName, m_dir.Get(), m_name);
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

SectionStore::SectionStore(std::string base, size_t rootLength)
    : m_file(std::move(base.append(kSectionSuffix))), m_rootLength(rootLength) {}

std::string SectionStore::SidePath(const char* suffix) const {
    std::string path(m_file, 0, m_file.size() - std::string_view(kSectionSuffix).size());
    return path.append(suffix);
}

CKoError SectionStore::Read(std::string_view* bytes, bool* exists) const {
    Descriptor file;
    CKoError error = OpenBelowRoot(m_file, m_rootLength, O_RDONLY, &file);
    *exists = !error.IsError();
    if (error.ErrNo() == ENOENT) {
        *bytes = std::string_view();
        return CKoError::Success();
    }
    if (!error.IsError()) error = ReadSectionFile(file, bytes);
    return error.IsError() ? Step(error, "read", m_file) : error;
}

CKoError SectionStore::MakeEmptyAndRead(std::string_view* bytes, bool* exists,
                                        CKoError* made) const {
    Descriptor file;
    *made = MakeEmpty(&file);
    if (made->IsError()) return Read(bytes, exists);
    *exists = true;
    const CKoError error = ReadSectionFile(file, bytes);
    return error.IsError() ? Step(error, "read", m_file) : error;
}

CKoError SectionStore::ReadSectionFile(const Descriptor& file, std::string_view* bytes) const {
    struct stat st;
    CKoError error = CheckOpenFile(file, m_file, &st);
    return error.IsError() ? error : ReadOpenFile(file, st, bytes);
}

CKoError SectionStore::Update(
    const std::function<bool(std::string_view, std::string*)>& change) const {
    thread_local std::string next;
    const std::string directory = DirectoryOf(m_file);
    Descriptor dir;
    CKoError error = OpenBelowRoot(directory, m_rootLength, O_RDONLY | O_DIRECTORY, &dir);
    if (error.ErrNo() == ENOENT) {
        // The directory is missing, so is the section: a change that leaves an empty
        // section alone needs no directory.
        if (!change(std::string_view(), &next)) return CKoError::Success();
        error = MakeDirectoriesBelowRoot(directory, m_rootLength, &dir);
    }
    if (error.IsError()) return Step(error, "open directory", directory);

    const std::string lockPath = SidePath(kLockSuffix);
    Descriptor lock;
    struct stat st;
    error = OpenSingleFile(dir, NameOf(lockPath), lockPath, O_RDWR | O_CREAT, &lock, &st);
    if (error.IsError()) return Step(error, "open lock file", lockPath);
    error = hxos::Current().Lock(lock.Get());
    if (error.IsError()) return Step(error, "lock", lockPath);

    std::string_view bytes;
    mode_t mode = kNewFileMode;
    Descriptor file;
    error = OpenSingleFile(dir, NameOf(m_file), m_file, O_RDONLY, &file, &st);
    if (!error.IsError()) {
        mode = st.st_mode & 07777;
        error = ReadOpenFile(file, st, &bytes);
    }
    if (error.IsError() && error.ErrNo() != ENOENT) return Step(error, "read", m_file);
    if (!change(bytes, &next)) return CKoError::Success();
    return Replacement(dir, m_file, SidePath(kTemporarySuffix)).Run(next, mode);
}

CKoError SectionStore::MakeEmpty(Descriptor* opened) const {
    // The directory named like the section, where its subsections live; making it
    // makes the directory that holds the section file too. Kept between calls, so
    // that the check of an existing section allocates nothing.
    thread_local std::string directory;
    directory.assign(m_file, 0, m_file.size() - std::string_view(kSectionSuffix).size());
    struct stat st;
    if (hxos::Current().Stat(AT_FDCWD, directory.c_str(), AT_SYMLINK_NOFOLLOW, &st).IsError()) {
        Descriptor made;
        CKoError error = MakeDirectoriesBelowRoot(directory, m_rootLength, &made);
        if (error.IsError()) return Step(error, "create directory", directory);
    }
    Descriptor file;
    CKoError error = OpenBelowRoot(m_file, m_rootLength, O_RDONLY | O_CREAT, &file);
    if (error.IsError()) return Step(error, "create", m_file);
    if (opened != nullptr) *opened = std::move(file);
    return error;
}

}  // namespace hxpi
