#pragma once

// The one road from the platform stand-in to the operating system. Every system
// call that the registry, CKoFile/CKoDirectory/CKoPath and the debug log make goes
// through the System that Current() answers, so that tests can put another one in
// its place for a scope (ScopedSystem) to fail any call or to play a power loss.
//
// Contracts shared by every call:
//   - success is CKoError::Success(); a failure is built by SystemFailure() alone,
//     with the errno value kept (CKoError::ErrNo()) and a message naming the call
//     and, where there is one, the path it was given;
//   - EINTR is retried inside every call but Close (a descriptor is gone whatever
//     close(2) answers), never seen by callers;
//   - every descriptor is opened close-on-exec;
//   - a call that fails has changed nothing a caller can rely on, except where its
//     own contract says otherwise.
// Not installed, and exported under a private version node that is no part of the
// libraries' ABI: the stand-in's libraries, its tool and the tests alone use it.

#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

namespace hxos {

// How a path given to Open is resolved.
enum class Resolve {
    // openat(2): symbolic links are followed.
    kFollow,
    // openat2(2) with RESOLVE_NO_SYMLINKS: no component, the last included, may be
    // a symbolic link (ELOOP). ENOSYS where the kernel has no openat2: Posix()
    // remembers that answer for the process and gives it at once from then on, in
    // one shared error that names no path.
    kNoSymlinks,
    // openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: as kNoSymlinks, and the
    // path may not leave the directory it is resolved from (EXDEV).
    kBeneathNoSymlinks,
};

// The calls a System answers, for tests that count or fail them by kind.
enum class Call {
    kOpen,
    kRead,
    kWrite,
    kSync,
    kRename,
    kUnlink,
    kMakeDirectory,
    kLock,
    kStat,
    kChangeMode,
    kClose,
};

class HX_EXPORT System {
  public:
    virtual ~System();

    // Opens path relative to the directory descriptor dir (AT_FDCWD for the working
    // directory), resolved as asked; O_CLOEXEC is added. *fd is set on success.
    virtual CKoError Open(int dir, const char* path, int flags, mode_t mode, Resolve resolve,
                          int* fd) = 0;
    // Reads at most size bytes at the descriptor's offset; *got is 0 at the end of
    // the file. A short read is not an error.
    virtual CKoError Read(int fd, void* buffer, size_t size, size_t* got) = 0;
    // Writes all size bytes, going on after short writes. On failure an unknown
    // prefix may have been written.
    virtual CKoError Write(int fd, const void* data, size_t size) = 0;
    // fsync(2): the file's content and metadata (for a directory, its entries) are
    // on stable storage once it succeeds. A failure is final: the kernel may have
    // dropped the dirty pages, so a retry proves nothing.
    virtual CKoError Sync(int fd) = 0;
    // renameat(2): atomically replaces to by from. Durable only once the directory
    // is synced.
    virtual CKoError Rename(int fromDir, const char* from, int toDir, const char* to) = 0;
    // unlinkat(2) of a file (never a directory); a symbolic link is removed itself.
    virtual CKoError Unlink(int dir, const char* path) = 0;
    // mkdirat(2); the mode passes the umask. EEXIST when anything is there already.
    // Durable only once the parent directory is synced.
    virtual CKoError MakeDirectory(int dir, const char* path, mode_t mode) = 0;
    // flock(fd, LOCK_EX): waits for the exclusive lock of the open file
    // description; closing the descriptor releases it.
    virtual CKoError Lock(int fd) = 0;
    // fstatat(2); with an empty path, fstat(2) of dir itself. flags may hold
    // AT_SYMLINK_NOFOLLOW.
    virtual CKoError Stat(int dir, const char* path, int flags, struct stat* st) = 0;
    // fchmod(2): the permission bits exactly, whatever the umask.
    virtual CKoError ChangeMode(int fd, mode_t mode) = 0;
    // close(2). The descriptor is gone whatever the answer, so it is never retried.
    virtual CKoError Close(int fd) = 0;
    // clock_gettime(CLOCK_REALTIME): the clock that file systems stamp changes
    // with. It cannot fail on a clock that every kernel has.
    virtual struct timespec Now() = 0;
};

// Forwards every call to another System, so that a replacement overrides only the
// calls it changes.
class HX_EXPORT SystemWrapper : public System {
  public:
    explicit SystemWrapper(System& target) : m_target(target) {}

    CKoError Open(int dir, const char* path, int flags, mode_t mode, Resolve resolve,
                  int* fd) override {
        return m_target.Open(dir, path, flags, mode, resolve, fd);
    }
    CKoError Read(int fd, void* buffer, size_t size, size_t* got) override {
        return m_target.Read(fd, buffer, size, got);
    }
    CKoError Write(int fd, const void* data, size_t size) override {
        return m_target.Write(fd, data, size);
    }
    CKoError Sync(int fd) override { return m_target.Sync(fd); }
    CKoError Rename(int fromDir, const char* from, int toDir, const char* to) override {
        return m_target.Rename(fromDir, from, toDir, to);
    }
    CKoError Unlink(int dir, const char* path) override { return m_target.Unlink(dir, path); }
    CKoError MakeDirectory(int dir, const char* path, mode_t mode) override {
        return m_target.MakeDirectory(dir, path, mode);
    }
    CKoError Lock(int fd) override { return m_target.Lock(fd); }
    CKoError Stat(int dir, const char* path, int flags, struct stat* st) override {
        return m_target.Stat(dir, path, flags, st);
    }
    CKoError ChangeMode(int fd, mode_t mode) override { return m_target.ChangeMode(fd, mode); }
    CKoError Close(int fd) override { return m_target.Close(fd); }
    struct timespec Now() override {
        return m_target.Now();
    }

  protected:
    System& Target() const { return m_target; }

  private:
    System& m_target;
};

// The real operating system.
HX_EXPORT System& Posix();
// The System every call of the stand-in goes to: Posix() unless a ScopedSystem
// says otherwise.
HX_EXPORT System& Current();

// Puts a System in place of the current one until it is destroyed. Scopes nest;
// they are meant for tests, set up while no other thread is inside the stand-in.
class HX_EXPORT ScopedSystem {
  public:
    explicit ScopedSystem(System& replacement);
    ~ScopedSystem();
    ScopedSystem(const ScopedSystem&) = delete;
    ScopedSystem& operator=(const ScopedSystem&) = delete;

  private:
    System* m_previous;
};

// While one lives on a thread, the real system answers an open that finds nothing
// there with one shared ENOENT error instead of one that names the path: for a
// caller to whom a missing file is an answer and who drops the error unread (a
// lookup passes a missing section on most levels it tries).
class HX_EXPORT MissingIsAnAnswer {
  public:
    MissingIsAnAnswer();
    ~MissingIsAnAnswer();
    MissingIsAnAnswer(const MissingIsAnAnswer&) = delete;
    MissingIsAnAnswer& operator=(const MissingIsAnAnswer&) = delete;

  private:
    bool m_previous;
};

// The one place where an errno value becomes an error: "<call> "<path>": <text>",
// or "<call>: <text>" without a path.
HX_EXPORT CKoError SystemFailure(const char* call, const char* path, int errnoValue);

// An open descriptor, closed through Current() when it goes (an error of that
// close is not reported: nothing was written that a sync did not already settle).
class HX_EXPORT Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // For Open's out-parameter: closes what is held and gives the slot.
    int* Receive();
    // Gives the descriptor up to the caller, who closes it.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports the answer of close(2).
    CKoError Close();
    void Reset();

  private:
    int m_fd = -1;
};

// Opens with Current(), into *fd.
inline CKoError Open(int dir, const char* path, int flags, mode_t mode, Resolve resolve,
                     Descriptor* fd) {
    return Current().Open(dir, path, flags, mode, resolve, fd->Receive());
}

// How OpenDirectories walks a path.
enum WalkFlags {
    kFollowLinks = 1,  // a symbolic link in the path is followed (else ELOOP or ENOTDIR)
    kMakeMissing = 2,  // a missing directory is made (mode 0755)
    kSyncEach = 4,     // every directory passed is durable, found ones too
};

// Opens the directory path, resolved from dir, one component at a time
// (O_RDONLY | O_DIRECTORY, O_NOFOLLOW unless kFollowLinks), into *last. With
// kMakeMissing a missing directory is made and the parent whose entries changed
// is synced before the walk goes on, so that a made chain survives a power loss;
// with kSyncEach every directory that holds the next one is synced (unless this
// process synced it before and its entries have not changed since: same
// modification and change times and number of subdirectories), so that a chain
// made by someone who never synced it is durable too. Empty components count for
// nothing.
HX_EXPORT CKoError OpenDirectories(int dir, const char* path, int walkFlags, Descriptor* last);

// Forgets which directories this process synced, and which paths it knows to be
// durable, as a power loss makes it forget (for tests that play one).
HX_EXPORT void ForgetSyncedDirectories();

// Whether the file that st describes (mtime and ctime) last changed at least a
// timestamp granularity before `moment`: a change made after `moment` would stamp
// a later time, so nothing has changed it since. A file system stamps times at a
// granularity of its own (a clock tick, a second on some), which a second covers,
// with the lag of a coarse kernel clock behind CLOCK_REALTIME.
HX_EXPORT bool UnchangedSince(const struct stat& st, const struct timespec& moment);

// Whether this process made every directory on the way to the file that st
// describes durable (OpenDirectories with kSyncEach) while the file was as it is
// now: the same file, not linked, renamed or replaced since (same inode, mtime,
// ctime and link count), so that the directory holding it has not moved and the
// chain above it is still durable. A file that a walk then made and another
// process recreated is a new inode with a later ctime.
HX_EXPORT bool PathKnownDurable(const struct stat& st);
// Records that the directories on the way to the file that st describes are
// durable; st was taken before the walk that flushed them, now after that look.
// A look within a timestamp granularity of the file's last change is not kept.
HX_EXPORT void RememberPathDurable(const struct stat& st, const struct timespec& now);

}  // namespace hxos
