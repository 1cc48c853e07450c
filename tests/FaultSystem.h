#pragma once

// A file system for tests, put in place of the real one with hxos::ScopedSystem.
// Every call goes on to the real system unless a fault says otherwise:
//   - a chosen call fails with a chosen errno, without being made;
//   - reads come short: each gives at most a chosen number of bytes, as network
//     and user-space file systems may;
//   - the power goes after a number of calls: every later call fails with EIO and
//     is not made; Reboot() then leaves on disk only what had been made durable.
// Durable, as on a journaling file system that keeps nothing unsynced: a file's
// content and mode once the file is synced, a directory's entries (a creation,
// rename, removal or new directory) once the directory is synced. A file whose
// entry is durable but whose content never was comes back empty; a directory
// never synced comes back empty. Whatever is under the root when the object is
// made (or rebooted) counts as durable.
// Closing is never failed and never counted: a descriptor is released whatever
// close(2) answers, and closing makes nothing durable. Reading the clock neither.
// The clock may be stopped at a chosen moment, so that a file made just now looks
// as old as a test needs without waiting for it to age.

#include <gtest/gtest.h>
#include <hxos/System.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FaultSystem : public hxos::System {
  public:
    // root: an existing directory, the top of the tree the power-loss model keeps.
    explicit FaultSystem(std::string root);
    ~FaultSystem() override;

    // The call with this index (0-based, counting every call but closes) fails.
    void FailCall(size_t index, int errnoValue);
    // Every read gives at most this many bytes (at least 1).
    void CutReadsTo(size_t bytes);
    // Every open resolved by openat2 fails with ENOSYS, as on an old kernel.
    void WithoutOpenat2();
    // The power goes once this many calls have been made.
    void LosePowerAfter(size_t calls);
    // Runs once, just before the next lock is taken, as another writer of the
    // section would between a caller's read and its locked write; the lock call
    // then goes on as usual.
    void BeforeNextLock(std::function<void()> action) { m_beforeLock = std::move(action); }
    // From now on the clock reads this moment.
    void StopClockAt(const struct timespec& moment) { m_stoppedAt = moment; }
    // The kinds of the calls made so far, in order (closes left out).
    const std::vector<hxos::Call>& Calls() const { return m_calls; }
    // The names that stat calls looked up in a directory, in order (a stat of an
    // open descriptor itself names none).
    const std::vector<std::string>& LookedUp() const { return m_lookedUp; }
    // Replaces the tree under the root by what survives the power loss, forgets
    // every fault, and starts counting afresh.
    void Reboot();

    CKoError Open(int dir, const char* path, int flags, mode_t mode, hxos::Resolve resolve,
                  int* fd) override;
    CKoError Read(int fd, void* buffer, size_t size, size_t* got) override;
    CKoError Write(int fd, const void* data, size_t size) override;
    CKoError Sync(int fd) override;
    CKoError Rename(int fromDir, const char* from, int toDir, const char* to) override;
    CKoError Unlink(int dir, const char* path) override;
    CKoError MakeDirectory(int dir, const char* path, mode_t mode) override;
    CKoError Lock(int fd) override;
    CKoError Stat(int dir, const char* path, int flags, struct stat* st) override;
    CKoError ChangeMode(int fd, mode_t mode) override;
    CKoError Close(int fd) override;
    struct timespec Now() override;

  private:
    using Inode = std::pair<dev_t, ino_t>;
    struct Node {
        bool directory = false;
        mode_t mode = 0;
        std::string content;
        std::map<std::string, Inode> entries;
    };

    // 0, or the errno with which the next call (of this kind) is to fail.
    int Fault(hxos::Call kind, bool openat2 = false);
    Inode Remember(int fd, const struct stat& st, bool withContent);
    void RecordSyncedFile(int fd);
    void RecordSyncedDirectory(int fd);
    void Snapshot();
    Inode SnapshotDirectory(int fd);
    void Restore(int dirFd, const Node& directory) const;
    void ForgetDurable();

    std::string m_root;
    std::vector<hxos::Call> m_calls;
    size_t m_failIndex = static_cast<size_t>(-1);
    int m_failErrno = 0;
    bool m_withoutOpenat2 = false;
    size_t m_readCut = static_cast<size_t>(-1);
    size_t m_powerAfter = static_cast<size_t>(-1);
    std::function<void()> m_beforeLock;
    std::optional<struct timespec> m_stoppedAt;
    std::vector<std::string> m_lookedUp;
    std::map<Inode, Node> m_durable;
    Inode m_rootInode{};
    // Descriptors that keep every inode of the model alive, so that its number is
    // not given to a new file while the model still names it.
    std::vector<int> m_pins;
};

// For the scope of a test, the stand-in runs as on a kernel without openat2 and
// walks its paths instead. root: as for FaultSystem, an existing directory.
class OldKernel {
  public:
    explicit OldKernel(const std::string& root)
        : m_system(root), m_scope((m_system.WithoutOpenat2(), m_system)) {}

  private:
    FaultSystem m_system;
    hxos::ScopedSystem m_scope;
};

// The names of a test's runs with openat2 (true) and without (false), for
// INSTANTIATE_TEST_SUITE_P(..., testing::Bool(), ResolutionName).
inline std::string ResolutionName(const testing::TestParamInfo<bool>& info) {
    return info.param ? "Openat2" : "WalkWithoutOpenat2";
}
