/*
 * Wraps the process's real system calls so that each one first passes Fault. Fault counts the call
 * in m_calls and, from the chosen index, the power cut and the openat2 switch, decides whether it
 * fails with an errno instead of being made. Alongside runs a power-loss model: m_durable maps
 * each (device, inode) pair to a Node holding mode, content and directory entries. The constructor
 * and Reboot snapshot the whole tree under m_root as durable, and each successful Sync then
 * updates the model for the file or directory synced. Reboot deletes the tree, rebuilds it from
 * the model starting at m_rootInode, and takes the result as the new baseline.
 */
#include "FaultSystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "TestRegistry.h"

namespace {

using hxos::Call;

// The real system, for the calls that are let through.
hxos::System& Real() {
    return hxos::Posix();
}

// Reads with pread from offset 0 upward, so the descriptor's own file position is left alone;
// stops at end of file or on the first error, returning whatever was read by then.
std::string ReadAll(int fd) {
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) return content;
        content.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// The names in a directory, with what each is (lstat).
std::vector<std::pair<std::string, struct stat>> Entries(int dirFd) {
    std::vector<std::pair<std::string, struct stat>> entries;
    // Opens "." anew rather than passing dirFd to fdopendir, because closedir closes the
    // descriptor it was given; the caller's dirFd stays open and keeps its own read position.
    const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list a directory of the model";
        return entries;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st;
        // An entry that vanishes between readdir and fstatat is skipped instead of failing the
        // listing.
        if (name == "." || name == ".." ||
            ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.emplace_back(name, st);
    }
    ::closedir(dir);
    return entries;
}

}  // namespace

FaultSystem::FaultSystem(std::string root) : m_root(std::move(root)) {
    // A new disk: what the process synced on another is no knowledge of this one.
    hxos::ForgetSyncedDirectories();
    Snapshot();
}

FaultSystem::~FaultSystem() {
    ForgetDurable();
}

void FaultSystem::FailCall(size_t index, int errnoValue) {
    m_failIndex = index;
    m_failErrno = errnoValue;
}

void FaultSystem::CutReadsTo(size_t bytes) {
    // A cut of 0 is raised to 1, so every read still asks for at least one byte.
    m_readCut = std::max<size_t>(bytes, 1);
}

void FaultSystem::WithoutOpenat2() {
    m_withoutOpenat2 = true;
}

void FaultSystem::LosePowerAfter(size_t calls) {
    m_powerAfter = calls;
}

// The openat2 refusal comes before counting, so an open refused this way takes no index. Power is
// checked before the chosen failure: with LosePowerAfter(3), calls 0 to 2 go through and call 3
// and all later ones get EIO; FailCall(1, EACCES) fails only the second counted call.
int FaultSystem::Fault(Call kind, bool openat2) {
    if (openat2 && m_withoutOpenat2) return ENOSYS;
    const size_t index = m_calls.size();
    m_calls.push_back(kind);
    if (index >= m_powerAfter) return EIO;
    return index == m_failIndex ? m_failErrno : 0;
}

CKoError FaultSystem::Open(int dir, const char* path, int flags, mode_t mode, hxos::Resolve resolve,
                           int* fd) {
    // Any resolution other than kFollow counts as an openat2 open for WithoutOpenat2.
    if (int err = Fault(Call::kOpen, resolve != hxos::Resolve::kFollow))
        return hxos::SystemFailure("open", path, err);
    return Real().Open(dir, path, flags, mode, resolve, fd);
}

CKoError FaultSystem::Read(int fd, void* buffer, size_t size, size_t* got) {
    if (int err = Fault(Call::kRead)) return hxos::SystemFailure("read", nullptr, err);
    // Only the requested size is cut; the real read may still return fewer bytes than the cut.
    return Real().Read(fd, buffer, std::min(size, m_readCut), got);
}

CKoError FaultSystem::Write(int fd, const void* data, size_t size) {
    if (int err = Fault(Call::kWrite)) return hxos::SystemFailure("write", nullptr, err);
    return Real().Write(fd, data, size);
}

CKoError FaultSystem::Sync(int fd) {
    if (int err = Fault(Call::kSync)) return hxos::SystemFailure("fsync", nullptr, err);
    CKoError error = Real().Sync(fd);
    struct stat st;
    // The model is updated only after the real fsync succeeded, and fstat decides whether the
    // synced object is a directory or a file.
    if (!error.IsError() && ::fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            RecordSyncedDirectory(fd);
        else
            RecordSyncedFile(fd);
    }
    return error;
}

CKoError FaultSystem::Rename(int fromDir, const char* from, int toDir, const char* to) {
    if (int err = Fault(Call::kRename)) return hxos::SystemFailure("rename", from, err);
    return Real().Rename(fromDir, from, toDir, to);
}

CKoError FaultSystem::Unlink(int dir, const char* path) {
    if (int err = Fault(Call::kUnlink)) return hxos::SystemFailure("unlink", path, err);
    return Real().Unlink(dir, path);
}

CKoError FaultSystem::MakeDirectory(int dir, const char* path, mode_t mode) {
    if (int err = Fault(Call::kMakeDirectory)) return hxos::SystemFailure("mkdir", path, err);
    return Real().MakeDirectory(dir, path, mode);
}

CKoError FaultSystem::Lock(int fd) {
    // Taken out first: the action's own write locks too.
    if (std::function<void()> action = std::exchange(m_beforeLock, nullptr)) action();
    // Lock calls made by the action itself are counted before this one.
    if (int err = Fault(Call::kLock)) return hxos::SystemFailure("flock", nullptr, err);
    return Real().Lock(fd);
}

CKoError FaultSystem::Stat(int dir, const char* path, int flags, struct stat* st) {
    if (int err = Fault(Call::kStat)) return hxos::SystemFailure("stat", path, err);
    // An empty path stats the descriptor itself and names nothing, so it is not recorded.
    if (*path != '\0') m_lookedUp.emplace_back(path);
    return Real().Stat(dir, path, flags, st);
}

CKoError FaultSystem::ChangeMode(int fd, mode_t mode) {
    if (int err = Fault(Call::kChangeMode)) return hxos::SystemFailure("fchmod", nullptr, err);
    return Real().ChangeMode(fd, mode);
}

CKoError FaultSystem::Close(int fd) {
    return Real().Close(fd);
}

struct timespec FaultSystem::Now() {
    return m_stoppedAt ? *m_stoppedAt : Real().Now();
}

// ---- The power-loss model --------------------------------------------------------------

FaultSystem::Inode FaultSystem::Remember(int fd, const struct stat& st, bool withContent) {
    // Only the permission bits (07777) are kept. Without withContent, an existing content field is
    // kept and a new node starts with empty content, so a name made durable before its file was
    // synced comes back empty.
    const Inode inode{st.st_dev, st.st_ino};
    Node& node = m_durable[inode];
    node.directory = S_ISDIR(st.st_mode);
    node.mode = st.st_mode & 07777;
    if (withContent) node.content = ReadAll(fd);
    // Each call adds a pin, even for an inode already in the model; all of them are closed in
    // ForgetDurable.
    m_pins.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return inode;
}

void FaultSystem::RecordSyncedFile(int fd) {
    // The descriptor synced may be open for writing only.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Reopening through /proc/self/fd gives a new read-only descriptor on the same file, which
    // ReadAll can pread from.
    const int readable = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (readable >= 0 && ::fstat(readable, &st) == 0) Remember(readable, st, true);
    if (readable >= 0) ::close(readable);
}

void FaultSystem::RecordSyncedDirectory(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    std::map<std::string, Inode> entries;
    for (const auto& [name, child] : Entries(fd)) {
        // Only directories and regular files are modelled; any other kind of entry is dropped from
        // the directory's durable listing.
        if (!S_ISDIR(child.st_mode) && !S_ISREG(child.st_mode)) continue;
        const Inode inode{child.st_dev, child.st_ino};
        // A name whose inode was never synced comes back empty.
        if (m_durable.count(inode) == 0) {
            // O_PATH is enough to pin the inode without reading it; Remember is called without
            // content, so the file's content is not taken from this sync.
            const int pin = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (pin < 0) continue;
            Remember(pin, child, false);
            ::close(pin);
        }
        // The entry map is rebuilt from scratch on each directory sync, so removed names drop out
        // of the model and a renamed file appears under its new name with the same inode.
        entries[name] = inode;
    }
    Node& node = m_durable[Inode{st.st_dev, st.st_ino}];
    node.directory = true;
    node.mode = st.st_mode & 07777;
    node.entries = std::move(entries);
}

// Recurses through the whole tree and records every regular file with its current content, since
// all that exists at snapshot time counts as durable.
FaultSystem::Inode FaultSystem::SnapshotDirectory(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) ADD_FAILURE() << "cannot stat a directory of the model";
    const Inode inode = Remember(fd, st, false);
    std::map<std::string, Inode> entries;
    for (const auto& [name, child] : Entries(fd)) {
        const bool directory = S_ISDIR(child.st_mode);
        if (!directory && !S_ISREG(child.st_mode)) continue;
        const int childFd = ::openat(
            fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
        if (childFd < 0) continue;
        entries[name] = directory ? SnapshotDirectory(childFd) : Remember(childFd, child, true);
        ::close(childFd);
    }
    m_durable[inode].entries = std::move(entries);
    return inode;
}

void FaultSystem::Snapshot() {
    const int root = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) ADD_FAILURE() << "the root of the model is missing: " << m_root;
    m_rootInode = SnapshotDirectory(root);
    ::close(root);
}

// Walks the model's entries depth first and recreates each directory and file under dirFd; files
// are truncated and rewritten with their durable content.
void FaultSystem::Restore(int dirFd, const Node& directory) const {
    for (const auto& [name, inode] : directory.entries) {
        const Node& node = m_durable.at(inode);
        if (node.directory) {
            ::mkdirat(dirFd, name.c_str(), node.mode);
            const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child < 0) {
                ADD_FAILURE() << "cannot restore directory " << name;
                continue;
            }
            Restore(child, node);
            ::close(child);
        } else {
            const int file =
                ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, node.mode);
            if (file < 0 || ::write(file, node.content.data(), node.content.size()) !=
                                static_cast<ssize_t>(node.content.size()))
                ADD_FAILURE() << "cannot restore file " << name;
            ::fchmod(file, node.mode);
            ::close(file);
        }
    }
}

// Closing the pins lets the kernel reuse those inode numbers once the model no longer names them.
void FaultSystem::ForgetDurable() {
    for (int pin : m_pins) ::close(pin);
    m_pins.clear();
    m_durable.clear();
}

// Everything under the root is removed, while the root itself is kept and rebuilt from its durable
// node. The model is then dropped and replaced by a fresh snapshot, so what survived becomes the
// new durable baseline.
void FaultSystem::Reboot() {
    const int root = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& entry : Entries(root)) RemoveTree(m_root + "/" + entry.first);
    Restore(root, m_durable.at(m_rootInode));
    ::close(root);
    ForgetDurable();
    hxos::ForgetSyncedDirectories();
    Snapshot();
    m_calls.clear();
    m_lookedUp.clear();
    // The largest size_t is never reached by an index, which turns both the chosen failure and the
    // power cut off.
    m_failIndex = m_powerAfter = static_cast<size_t>(-1);
    m_withoutOpenat2 = false;
}
