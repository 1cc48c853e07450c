#pragma once

// The registry root, below which the stand-in follows no link and uses no file
// that is not a regular file of its own. The registry and the file helpers
// (CKoFile, CKoPath, CKoDirectory) keep these rules for every path below it, so
// that whatever reaches the registry's files by path is held to what the
// registry itself does:
//   - the root itself may be a symbolic link; below it no symbolic link is
//     followed (ELOOP, "a symbolic link below the registry root is not
//     followed"), and a "." or ".." component is refused (EINVAL), and so is a
//     directory named like a section's file (see SectionFileNames.h), or a file
//     of a section whose name is one, as the registry refuses such keys;
//   - a file is opened without waiting (O_NONBLOCK), so that a FIFO or device
//     planted there answers at once, and is then used only when it is a regular
//     file; one written in place (a file the helpers open for writing) only
//     without a second hard link, which would carry the writes elsewhere. A
//     section or lock file may have more (a snapshot made with `cp -al`): the one
//     is only read and replaced by rename, the other only locked and then retired,
//     so the other link keeps its file as it was. A file whose last link went
//     after it was opened is one that a writer replaced, and is whole;
//   - directories are made 0755 less the umask and synced into their parents.
// Not installed: the stand-in's libraries and the tests alone use it.

#include <hxos/System.h>
#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace hxos {

// A path as its caller keeps it, a C string's or a std::string's, ended by a '\0':
// looked at and handed to the kernel where it stands, since the file helpers
// test every path of a per-job call.
class PathText {
  public:
    PathText(const char* text) : m_text(text) {}
    PathText(const std::string& text) : m_text(text) {}

    const char* c_str() const { return m_text.data(); }
    std::string_view View() const { return m_text; }

  private:
    std::string_view m_text;
};

// The root every later call keeps to; HXPlatformSettings sets it. Empty: none.
HX_EXPORT void SetConfinedRoot(const std::string& root);

// Whether the path lies below the root; *rootLength is then the length of its
// root part, which ends in "/".
HX_EXPORT bool BelowConfinedRoot(std::string_view path, size_t* rootLength);

// Opens a path below the root (its first rootLength bytes) without following any
// link below the root; refuses "." and ".." components. A file created is given
// the mode (less the umask).
HX_EXPORT CKoError OpenBelowRoot(PathText path, size_t rootLength, int flags, mode_t mode,
                                 Descriptor* fd);

// lstat of a path below the root, for a caller that only decides by it whether to
// make or open what the path names, with calls that are themselves confined: its
// components are checked as OpenBelowRoot checks them, and a link at the last name
// is described, not followed. A directory on the way is passed as the kernel
// resolves it, so a link there is looked through; nothing is opened, read or
// changed through it, and the open or mkdir that acts on the answer refuses it.
HX_EXPORT CKoError StatBelowRoot(PathText path, size_t rootLength, struct stat* st);

// The hard links that a file used below the root may have.
enum class Links {
    // Written in place: this name alone, so that no write reaches another one.
    kThisNameOnly,
    // Also none left: a file replaced since it was opened is whole.
    kThisNameOrNone,
    // Any number: the file is only read, or replaced by rename, which leaves every
    // other link its own copy.
    kAny,
};

// Opens name in a directory below the root, never following a link there nor
// waiting on a FIFO; path names it in errors. What it opened is not looked at.
HX_EXPORT CKoError OpenAt(const Descriptor& dir, const char* name, const std::string& path,
                          int flags, mode_t mode, Descriptor* fd);

// OpenAt, and checks that it is a file of its own (CheckOwnFile); *st describes it.
HX_EXPORT CKoError OpenOwnFileAt(const Descriptor& dir, const char* name, const std::string& path,
                                 int flags, mode_t mode, Links links, Descriptor* fd,
                                 struct stat* st);

// How MakeDirectoriesBelowRoot treats the directories it passes.
enum class Durability {
    // Only a directory it makes is synced into its parent.
    kNewOnly,
    // Every directory on the way is synced, the root's included, so that the
    // path is durable even where another process made a directory and was stopped
    // before it synced the parent.
    kEveryDirectory,
};

// Makes the root (links followed: operators may link it elsewhere) and the
// directories below it (no link followed) where missing; *dir, when given,
// receives the last one.
HX_EXPORT CKoError MakeDirectoriesBelowRoot(const std::string& directory, size_t rootLength,
                                            Durability durability, Descriptor* dir);

// Refuses what is not a regular file of its own: a directory (EISDIR), any other
// kind (EINVAL), a file with more or fewer hard links than `links` lets it have
// (EMLINK).
HX_EXPORT CKoError CheckOwnFile(const struct stat& st, const std::string& path, Links links);

// fstat of an open file and CheckOwnFile; *st describes it.
HX_EXPORT CKoError CheckOpenFile(const Descriptor& fd, const std::string& path, Links links,
                                 struct stat* st);

}  // namespace hxos
