#pragma once

// The system seam that looking commands run behind. Every call of the platform
// stand-in that would create, change or remove a file or directory fails with
// EROFS, as on a read-only file system, so the library answers what it answers
// there and nothing needs a trick of paths or settings to stay unchanged.

#include <hxos/System.h>

class ReadOnlySystem : public hxos::SystemWrapper {
  public:
    // Whether the debug log is written (kKept) or its lines dropped (kDropped).
    enum class Log { kKept, kDropped };

    explicit ReadOnlySystem(hxos::System& target, Log log = Log::kKept)
        : SystemWrapper(target), m_log(log) {}

    // An open for writing, truncating or exclusive creation is refused; one that
    // may create is refused only when the file is missing (an existing file opened
    // so creates nothing).
    CKoError Open(int dir, const char* path, int flags, mode_t mode, hxos::Resolve resolve,
                  int* fd) override;
    // Only the debug log is written, unless its lines are dropped: it goes to a file
    // opened for appending before looking began, or to standard error. Any other
    // write is refused.
    CKoError Write(int fd, const void* data, size_t size) override;
    CKoError Rename(int fromDir, const char* from, int toDir, const char* to) override;
    CKoError Unlink(int dir, const char* path) override;
    CKoError MakeDirectory(int dir, const char* path, mode_t mode) override;
    CKoError ChangeMode(int fd, mode_t mode) override;

  private:
    Log m_log;
};

// Puts a ReadOnlySystem over the current seam for as long as it lives. Nothing else
// in the process is inside the stand-in when a command starts, so the scope is safe.
class ReadOnlyScope {
  public:
    explicit ReadOnlyScope(ReadOnlySystem::Log log = ReadOnlySystem::Log::kKept)
        : m_system(hxos::Current(), log), m_scope(m_system) {}

  private:
    ReadOnlySystem m_system;
    hxos::ScopedSystem m_scope;
};
