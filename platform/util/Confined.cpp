#include <errno.h>
#include <fcntl.h>
#include <hxos/Confined.h>
#include <hxos/PerThread.h>
#include <hxos/SectionFileNames.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

namespace hxos {
namespace {

#define HERE FXCodeLocation("hxos", __func__, __LINE__)

std::shared_ptr<const std::string>& RootSlot() {
    static auto* slot = new std::shared_ptr<const std::string>(std::make_shared<std::string>());
    return *slot;
}

// Counts the roots set, so that a thread can tell whether the root it holds is
// still the current one without the lock that an atomic load of the slot takes:
// every path a per-job call passes to the file helpers is tested against it.
std::atomic<unsigned long> g_rootGeneration{1};

const std::string& ConfinedRoot() {
    struct Seen {
        unsigned long generation = 0;
        std::shared_ptr<const std::string> root;
    };
    Seen& seen = PerThread<Seen>();
    const unsigned long generation = g_rootGeneration.load(std::memory_order_acquire);
    if (seen.generation != generation) {
        seen.root = std::atomic_load(&RootSlot());
        seen.generation = generation;
    }
    return *seen.root;
}

// A file's name without the one suffix of a section's file that it may end in.
std::string_view WithoutSectionSuffix(std::string_view name) {
    for (std::string_view suffix :
         {hxpi::kLockSuffix, hxpi::kTemporarySuffix, hxpi::kSectionSuffix})
        if (hxpi::EndsWith(name, suffix)) return name.substr(0, name.size() - suffix.size());
    return name;
}

// Whether the first "." below the root (at firstDot) starts the ".properties" that
// ends a file's path: the path of a section's file, whose components are then
// all without a "." and none can be refused (most paths of a per-job call).
bool IsOnlyASectionSuffix(std::string_view below, size_t firstDot, bool lastIsDirectory) {
    const size_t suffix = sizeof hxpi::kSectionSuffix - 1;
    return !lastIsDirectory && firstDot != below.npos && below.size() - firstDot == suffix &&
           firstDot > 0 && below[firstDot - 1] != '/' &&
           hxpi::EndsWith(below, hxpi::kSectionSuffix);
}

// Refuses what the registry refuses in a key: a "." or ".." component, and a
// directory named like a section's file, which would stand where another section
// keeps its files. The last component names a file unless lastIsDirectory: it may
// be a section's file itself, but not one of a section that no key can name.
// Every name refused holds a ".", so only the components that hold one are
// looked at: the test costs next to nothing on the paths of every per-job call.
CKoError CheckComponents(std::string_view path, size_t rootLength, bool lastIsDirectory) {
    const std::string_view below = path.substr(rootLength);
    const size_t firstDot = below.find('.');
    if (IsOnlyASectionSuffix(below, firstDot, lastIsDirectory)) return CKoError::Success();
    for (size_t dot = firstDot; dot != below.npos;) {
        const size_t slash = below.rfind('/', dot);
        const size_t start = slash == below.npos ? 0 : slash + 1;
        const size_t end = std::min(below.find('/', dot), below.size());
        std::string_view name = below.substr(start, end - start);
        const bool last = below.find_first_not_of('/', end) == below.npos;
        if (name == "." || name == "..")
            return FXErrorUtil::ErrorErrNo(
                HERE, EINVAL,
                "\"%.*s\": a \".\" or \"..\" component below the registry root is refused",
                static_cast<int>(path.size()), path.data());
        if (last && !lastIsDirectory) name = WithoutSectionSuffix(name);
        if (hxpi::IsSectionFileName(name))
            return FXErrorUtil::ErrorErrNo(HERE, EINVAL,
                                           "\"%.*s\" refused: a component ends like a file the "
                                           "registry keeps",
                                           static_cast<int>(path.size()), path.data());
        dot = below.find('.', end);
    }
    return CKoError::Success();
}

const char* const kSpecialFile =
    "\"%s\" is not a regular file (a FIFO, socket or device is not used, and is left as it is)";

// Says why an open below the root failed where the system's text alone would puzzle:
// a link that is not followed, or a socket (or a device without a driver), which
// open(2) answers with ENXIO.
CKoError Explained(CKoError error, const char* path) {
    if (error.ErrNo() == ELOOP)
        error.Push(HERE, "a symbolic link below the registry root is not followed");
    else if (error.ErrNo() == ENXIO)
        error.Push(HERE, kSpecialFile, path);
    return error;
}

// A link where a directory should be: O_DIRECTORY | O_NOFOLLOW answers ENOTDIR
// for it, which would puzzle; say what it is.
CKoError NotFollowed(CKoError error, int dir, const char* name) {
    struct stat st;
    if (error.ErrNo() == ENOTDIR &&
        !Current().Stat(dir, name, AT_SYMLINK_NOFOLLOW, &st).IsError() && S_ISLNK(st.st_mode))
        return SystemFailure("open", name, ELOOP);
    return error;
}

CKoError RefuseALinkOpened(const Descriptor& fd, const char* name) {
    struct stat st;
    CKoError error = Current().Stat(fd.Get(), "", 0, &st);
    if (!error.IsError() && S_ISLNK(st.st_mode)) error = SystemFailure("open", name, ELOOP);
    return error;
}

// The open where the kernel has no openat2: a walk from the root, one component at
// a time, each with O_NOFOLLOW. The directories passed are opened O_PATH (no file
// is opened for reading, nothing but the lookup is checked), each closed once the
// next one is open; the first is opened by its whole path, so the root, which may
// be a link, costs no open of its own. The path is split in a buffer that the
// thread keeps, the names ended in place.
CKoError OpenWithoutOpenat2(PathText path, size_t rootLength, int flags, mode_t mode,
                            Descriptor* fd) {
    std::string& names = PerThread<std::string, struct WalkedPath>();
    names.assign(path.View());
    const size_t end = names.find_last_not_of('/') + 1;
    const size_t lastStart = names.rfind('/', end - 1) + 1;
    names.resize(end);
    Descriptor current;
    const char* name = names.c_str();
    for (size_t at = rootLength; at < lastStart;) {
        const size_t slash = names.find('/', at);
        if (slash > at) {
            names[slash] = '\0';
            CKoError error =
                NotFollowed(Open(current.IsOpen() ? current.Get() : AT_FDCWD, name,
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, Resolve::kFollow, fd),
                            current.IsOpen() ? current.Get() : AT_FDCWD, name);
            if (error.IsError()) return error;
            current = std::move(*fd);
        }
        at = slash + 1;
        name = names.c_str() + at;
    }
    const int dir = current.IsOpen() ? current.Get() : AT_FDCWD;
    CKoError error =
        NotFollowed(Open(dir, name, flags | O_NOFOLLOW, mode, Resolve::kFollow, fd), dir, name);
    // O_PATH | O_NOFOLLOW opens a link itself instead of refusing it.
    if (!error.IsError() && (flags & O_PATH) != 0) error = RefuseALinkOpened(*fd, name);
    if (error.IsError()) fd->Reset();
    return error;
}

// The open itself: the whole path first (one call where the root holds no link);
// a link on the way, which may be the root's own, sends it to the root's
// descriptor. Without openat2 (the seam remembers the kernel's ENOSYS, so that
// asking again costs no system call) the path is walked.
CKoError OpenResolvedBelowRoot(PathText path, size_t rootLength, int flags, mode_t mode,
                               Descriptor* fd) {
    CKoError error = Open(AT_FDCWD, path.c_str(), flags, mode, Resolve::kNoSymlinks, fd);
    if (error.ErrNo() == ENOSYS) return OpenWithoutOpenat2(path, rootLength, flags, mode, fd);
    if (error.ErrNo() != ELOOP) return error;
    Descriptor root;
    error = Open(AT_FDCWD, std::string(path.View().substr(0, rootLength)).c_str(),
                 O_PATH | O_DIRECTORY, 0, Resolve::kFollow, &root);
    if (error.IsError()) return error;
    return Open(root.Get(), path.c_str() + rootLength, flags, mode, Resolve::kBeneathNoSymlinks,
                fd);
}

}  // namespace

void SetConfinedRoot(const std::string& root) {
    std::string normalised = root;
    while (!normalised.empty() && normalised.back() == '/') normalised.pop_back();
    if (!root.empty()) normalised.push_back('/');
    std::atomic_store(
        &RootSlot(), std::shared_ptr<const std::string>(std::make_shared<std::string>(normalised)));
    g_rootGeneration.fetch_add(1, std::memory_order_release);
}

bool BelowConfinedRoot(std::string_view path, size_t* rootLength) {
    const std::string& root = ConfinedRoot();
    // Compared in place (the string's own compare and search are calls into the
    // C++ library): every path of a per-job call comes here.
    if (root.empty() || path.size() <= root.size() ||
        std::memcmp(path.data(), root.data(), root.size()) != 0)
        return false;
    // Slashes doubled after the root belong to it: what lies below starts at a name.
    size_t below = root.size();
    while (below < path.size() && path[below] == '/') ++below;
    if (below == path.size()) return false;
    *rootLength = below;
    return true;
}

CKoError OpenBelowRoot(PathText path, size_t rootLength, int flags, mode_t mode, Descriptor* fd) {
    CKoError error = CheckComponents(path.View(), rootLength, (flags & O_DIRECTORY) != 0);
    if (error.IsError()) return error;
    return Explained(OpenResolvedBelowRoot(path, rootLength, flags, mode, fd), path.c_str());
}

CKoError StatBelowRoot(PathText path, size_t rootLength, struct stat* st) {
    CKoError error = CheckComponents(path.View(), rootLength, false);
    return error.IsError() ? error
                           : Current().Stat(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, st);
}

CKoError MakeDirectoriesBelowRoot(const std::string& directory, size_t rootLength,
                                  Durability durability, Descriptor* dir) {
    const std::string rootPath = directory.substr(0, rootLength);
    CKoError error = CheckComponents(directory, rootLength, true);
    if (error.IsError()) return error;
    Descriptor root;
    error = Open(AT_FDCWD, rootPath.c_str(), O_RDONLY | O_DIRECTORY, 0, Resolve::kFollow, &root);
    if (error.ErrNo() == ENOENT)
        error = OpenDirectories(AT_FDCWD, rootPath.c_str(), kFollowLinks | kMakeMissing, &root);
    if (error.IsError()) return error;
    const int flags = kMakeMissing | (durability == Durability::kEveryDirectory ? kSyncEach : 0);
    return Explained(OpenDirectories(root.Get(), directory.c_str() + rootLength, flags, dir),
                     directory.c_str());
}

CKoError OpenAt(const Descriptor& dir, const char* name, const std::string& path, int flags,
                mode_t mode, Descriptor* fd) {
    return Explained(
        Open(dir.Get(), name, flags | O_NOFOLLOW | O_NONBLOCK, mode, Resolve::kFollow, fd),
        path.c_str());
}

CKoError OpenOwnFileAt(const Descriptor& dir, const char* name, const std::string& path, int flags,
                       mode_t mode, Links links, Descriptor* fd, struct stat* st) {
    CKoError error = OpenAt(dir, name, path, flags, mode, fd);
    return error.IsError() ? error : CheckOpenFile(*fd, path, links, st);
}

CKoError CheckOwnFile(const struct stat& st, const std::string& path, Links links) {
    if (S_ISDIR(st.st_mode))
        return FXErrorUtil::ErrorErrNo(HERE, EISDIR, "\"%s\" is a directory", path.c_str());
    if (!S_ISREG(st.st_mode))
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL, kSpecialFile, path.c_str());
    const bool linksAllowed = links == Links::kAny || st.st_nlink == 1 ||
                              (st.st_nlink == 0 && links == Links::kThisNameOrNone);
    if (!linksAllowed)
        return FXErrorUtil::ErrorErrNo(HERE, EMLINK,
                                       "\"%s\" has %lu hard links; a linked file is not used",
                                       path.c_str(), static_cast<unsigned long>(st.st_nlink));
    return CKoError::Success();
}

CKoError CheckOpenFile(const Descriptor& fd, const std::string& path, Links links,
                       struct stat* st) {
    CKoError error = Current().Stat(fd.Get(), "", 0, st);
    return error.IsError() ? error : CheckOwnFile(*st, path, links);
}

}  // namespace hxos
