#include "SectionStore.h"

#include <errno.h>
#include <fcntl.h>
#include <hxos/Confined.h>
#include <hxos/PerThread.h>
#include <hxos/ReplaceFile.h>
#include <hxos/System.h>
#include <sys/stat.h>

#include <algorithm>

namespace hxpi {
namespace {

using hxos::Descriptor;
using hxos::Resolve;

constexpr mode_t kNewFileMode = 0600;

#define HERE FXCodeLocation("SectionStore", __func__, __LINE__)

// Each attempt follows a change of the lock name by another writer: only a name
// replaced under it again and again, which no writer does, exhausts them.
constexpr int kLockAttempts = 100;

// Adds the failed step and its path to a system call's error.
CKoError Step(CKoError error, const char* action, const std::string& path) {
    return error.Push(HERE, "cannot %s \"%s\"", action, path.c_str());
}

CKoError OpenSingleFile(const Descriptor& dir, const char* name, const std::string& path, int flags,
                        hxos::Links links, Descriptor* fd, struct stat* st) {
    return hxos::OpenOwnFileAt(dir, name, path, flags, kNewFileMode, links, fd, st);
}

// A buffer that a thread keeps between calls, so that a read of a common section
// neither allocates nor zero-fills; one grown past this by a large section is
// given back at the next call that needs less.
constexpr size_t kKeptBufferBytes = 1 << 20;

void MakeRoom(std::string* buffer, size_t wanted) {
    if (buffer->capacity() > kKeptBufferBytes && wanted <= kKeptBufferBytes)
        std::string().swap(*buffer);
    if (buffer->size() < wanted) buffer->resize(std::max(wanted, 2 * buffer->size()));
}

// Reads the whole file into this thread's reused buffer, sized from the file's
// length. A read may come short anywhere (network and user-space file systems
// do), so reading goes on until it has the length that the fstat of this very
// descriptor gave, or read(2) answers 0. The file is never changed in place (a
// writer replaces it by rename), so the length it had when it was opened is its
// whole content: asking once more only to hear 0 would cost a system call on
// every read. An empty file is read until 0 all the same, as a file system that
// does not know a file's length reports 0 for it.
CKoError ReadOpenFile(const Descriptor& file, const struct stat& st, std::string_view* bytes) {
    std::string& buffer = hxos::PerThread<std::string, struct ReadBuffer>();
    const size_t expected = static_cast<size_t>(st.st_size);
    // One byte more than the file holds, so that a file grown by hand still fits.
    MakeRoom(&buffer, expected + 1);
    size_t length = 0;
    while (length < expected || expected == 0) {
        if (length == buffer.size()) buffer.resize(2 * buffer.size());
        size_t got = 0;
        CKoError error =
            hxos::Current().Read(file.Get(), &buffer[length], buffer.size() - length, &got);
        if (error.IsError()) return error;
        if (got == 0) break;
        length += got;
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

// Whether the lock taken on the file that `opened` describes still holds: the lock
// name still names that file, and it has no other link. The file's link count and
// times, looked at after flock, answer alone where they can: one link, and no change
// since before it was opened (`before`: unlinking or replacing the name, or linking
// the file elsewhere, stamps its ctime), so the name still names it. Otherwise the
// name is looked at. *linked: the name names it with another link, to be retired.
CKoError LockHolds(const Descriptor& dir, const char* name, const std::string& lockPath,
                   const struct stat& opened, const struct timespec& before, bool* holds,
                   bool* linked) {
    *linked = false;
    *holds = opened.st_nlink == 1 && hxos::UnchangedSince(opened, before);
    if (*holds) return CKoError::Success();
    struct stat named;
    CKoError error = hxos::Current().Stat(dir.Get(), name, AT_SYMLINK_NOFOLLOW, &named);
    if (error.IsError() && error.ErrNo() != ENOENT) return Step(error, "look at", lockPath);
    const bool current =
        !error.IsError() && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    *holds = current && named.st_nlink == 1;
    *linked = current && !*holds;
    return CKoError::Success();
}

// Step 2 of the writer's sequence: the section's lock, held. The lock is the file
// that the lock name holds while its holder has it locked, so a holder looks again
// after flock and starts over when the name has moved on. A lock file with another
// link (a snapshot's, or one planted) is not kept: it is only opened for reading
// and locked, which changes nothing, and its holder removes the name, so that
// everyone waiting on it starts over on a new file; the other name keeps the old
// file as it was. The type is checked after flock: flock of a FIFO or device waits
// only while someone holds a flock on that very file, as anyone who can plant one
// could hold the lock of a regular lock file. *st describes the file locked.
CKoError LockSection(const Descriptor& dir, const std::string& lockPath, Descriptor* lock,
                     struct stat* st) {
    const char* const name = NameOf(lockPath);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const struct timespec before = hxos::Current().Now();
        CKoError error = hxos::OpenAt(dir, name, lockPath, O_RDONLY | O_CREAT, kNewFileMode, lock);
        if (error.IsError()) return Step(error, "open lock file", lockPath);
        error = hxos::Current().Lock(lock->Get());
        if (error.IsError()) return Step(error, "lock", lockPath);
        error = hxos::CheckOpenFile(*lock, lockPath, hxos::Links::kAny, st);
        if (error.IsError()) return Step(error, "open lock file", lockPath);
        bool holds = false;
        bool linked = false;
        error = LockHolds(dir, name, lockPath, *st, before, &holds, &linked);
        if (error.IsError() || holds) return error;
        if (linked) error = hxos::Current().Unlink(dir.Get(), name);
        if (error.IsError() && error.ErrNo() != ENOENT)
            return Step(error, "remove linked lock file", lockPath);
        lock->Reset();
    }
    return FXErrorUtil::ErrorErrNo(HERE, EAGAIN,
                                   "\"%s\" was replaced at each of %d attempts to lock it",
                                   lockPath.c_str(), kLockAttempts);
}

// Step 1 of the writer's sequence: the section's directory, opened as every path
// below the root is (one openat2 where the kernel has it). A missing one is made
// by the walk from the root, which syncs every directory on the way; the walk also
// says where a file stands in the way, as mkdir -p does ("File exists"). *walked:
// whether it did, which made the path durable.
CKoError OpenSectionDirectory(const std::string& directory, size_t rootLength, Descriptor* dir,
                              bool* walked) {
    CKoError error = hxos::OpenBelowRoot(directory, rootLength, O_RDONLY | O_DIRECTORY, 0, dir);
    *walked = error.ErrNo() == ENOENT || error.ErrNo() == ENOTDIR;
    if (!*walked) return error;
    return hxos::MakeDirectoriesBelowRoot(directory, rootLength, hxos::Durability::kEveryDirectory,
                                          dir);
}

// The rest of step 1: every directory on the way is durable before the write
// reports success. The lock file stands for the path: while it is the file that
// this process saw after it walked the path and synced each directory (unlinked,
// renamed or replaced, it would be another, or its ctime later), its directory has
// not moved and the chain above it is still durable; otherwise the path is walked,
// unless the walk that opened the directory just did (walked).
CKoError MakePathDurable(const std::string& directory, size_t rootLength, const struct stat& lock,
                         bool walked) {
    if (hxos::PathKnownDurable(lock)) return CKoError::Success();
    CKoError error = walked
                         ? CKoError::Success()
                         : hxos::MakeDirectoriesBelowRoot(
                               directory, rootLength, hxos::Durability::kEveryDirectory, nullptr);
    if (!error.IsError()) hxos::RememberPathDurable(lock, hxos::Current().Now());
    return error;
}

}  // namespace

SectionStore::SectionStore(std::string base, size_t rootLength)
    : m_file(std::move(base.append(kSectionSuffix))), m_rootLength(rootLength) {}

namespace {

std::string& ThreadSparePath() {
    return hxos::PerThread<std::string, struct SparePathTag>();
}

}  // namespace

SectionStore::~SectionStore() {
    std::string& spare = ThreadSparePath();
    if (m_file.capacity() > spare.capacity()) spare.swap(m_file);
}

std::string SectionStore::SparePath() {
    std::string path = std::move(ThreadSparePath());
    path.clear();
    return path;
}

std::string SectionStore::SidePath(const char* suffix) const {
    std::string path(m_file, 0, m_file.size() - std::string_view(kSectionSuffix).size());
    return path.append(suffix);
}

CKoError SectionStore::Read(std::string_view* bytes, bool* exists) const {
    Descriptor file;
    CKoError error;
    {
        const hxos::MissingIsAnAnswer missing;
        error =
            hxos::OpenBelowRoot(m_file, m_rootLength, O_RDONLY | O_NONBLOCK, kNewFileMode, &file);
    }
    *exists = !error.IsError();
    if (error.ErrNo() == ENOENT) {
        *bytes = std::string_view();
        return CKoError::Success();
    }
    struct stat st;
    // A section that a writer replaced since it was opened has no link left: it is
    // the old section, whole, and what this read answers. One with a second link (a
    // snapshot's) is read like any other: reading changes neither.
    if (!error.IsError()) error = hxos::CheckOpenFile(file, m_file, hxos::Links::kAny, &st);
    if (!error.IsError()) error = ReadOpenFile(file, st, bytes);
    return error.IsError() ? Step(error, "read", m_file) : error;
}

CKoError SectionStore::Update(const std::function<bool(std::string_view, std::string*)>& change,
                              bool* replaced) const {
    *replaced = false;
    thread_local std::string next;
    MakeRoom(&next, 0);
    const std::string directory = DirectoryOf(m_file);
    Descriptor dir;
    bool walked = false;
    CKoError error = OpenSectionDirectory(directory, m_rootLength, &dir, &walked);
    if (error.IsError()) return Step(error, "open directory", directory);

    Descriptor lock;
    struct stat locked;
    error = LockSection(dir, SidePath(kLockSuffix), &lock, &locked);
    if (error.IsError()) return error;
    error = MakePathDurable(directory, m_rootLength, locked, walked);
    if (error.IsError()) return Step(error, "open directory", directory);

    struct stat st;
    std::string_view bytes;
    mode_t mode = kNewFileMode;
    Descriptor file;
    // The section is only read here and then replaced by rename: a second link to it
    // (a snapshot's) keeps the old copy.
    error = OpenSingleFile(dir, NameOf(m_file), m_file, O_RDONLY, hxos::Links::kAny, &file, &st);
    if (!error.IsError()) {
        mode = st.st_mode & 07777;
        error = ReadOpenFile(file, st, &bytes);
    }
    if (error.IsError() && error.ErrNo() != ENOENT) return Step(error, "read", m_file);
    if (!change(bytes, &next)) return CKoError::Success();
    return hxos::ReplaceFile(dir, m_file, SidePath(kTemporarySuffix), next, mode, replaced);
}

CKoError SectionStore::MakeEmpty() const {
    const std::string directory = DirectoryOf(m_file);
    Descriptor dir;
    CKoError error =
        hxos::MakeDirectoriesBelowRoot(directory, m_rootLength, hxos::Durability::kNewOnly, &dir);
    if (error.IsError()) return Step(error, "create directory", directory);
    // The directory named like the section, where its subsections live.
    const std::string below = WithoutSuffix(m_file, kSectionSuffix);
    error = hxos::OpenDirectories(dir.Get(), NameOf(below), hxos::kMakeMissing, nullptr);
    if (error.IsError()) return Step(error, "create directory", below);

    Descriptor file;
    struct stat st;
    error = OpenSingleFile(dir, NameOf(m_file), m_file, O_RDONLY | O_CREAT | O_EXCL,
                           hxos::Links::kAny, &file, &st);
    const bool created = !error.IsError();
    if (error.ErrNo() == EEXIST)
        error =
            OpenSingleFile(dir, NameOf(m_file), m_file, O_RDONLY, hxos::Links::kAny, &file, &st);
    // A new section counts as made once its entry is durable.
    if (created) error = hxos::Current().Sync(dir.Get());
    return error.IsError() ? Step(error, "create", m_file) : error;
}

}  // namespace hxpi
