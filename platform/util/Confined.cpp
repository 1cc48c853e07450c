#include <errno.h>
#include <fcntl.h>
#include <hxos/Confined.h>
#include <hxos/SectionFileNames.h>

#include <atomic>
#include <memory>
#include <string_view>

namespace hxos {
namespace {

#define HERE FXCodeLocation("hxos", __func__, __LINE__)

std::shared_ptr<const std::string>& RootSlot() {
    static auto* slot = new std::shared_ptr<const std::string>(std::make_shared<std::string>());
    return *slot;
}

std::shared_ptr<const std::string> ConfinedRoot() {
    return std::atomic_load(&RootSlot());
}

// A file's name without the one suffix of a section's file that it may end in.
std::string_view WithoutSectionSuffix(std::string_view name) {
    for (std::string_view suffix :
         {hxpi::kLockSuffix, hxpi::kTemporarySuffix, hxpi::kSectionSuffix})
        if (hxpi::EndsWith(name, suffix)) return name.substr(0, name.size() - suffix.size());
    return name;
}

// Refuses what the registry refuses in a key: a "." or ".." component, and a
// directory named like a section's file, which would stand where another section
// keeps its files. The last component names a file unless lastIsDirectory: it may
// be a section's file itself, but not one of a section that no key can name.
CKoError CheckComponents(const std::string& path, size_t rootLength, bool lastIsDirectory) {
    std::string_view below = std::string_view(path).substr(rootLength);
    while (!below.empty()) {
        const size_t slash = below.find('/');
        std::string_view name = below.substr(0, slash);
        below.remove_prefix(slash == below.npos ? below.size() : slash + 1);
        const bool last = below.find_first_not_of('/') == below.npos;
        if (name == "." || name == "..")
            return FXErrorUtil::ErrorErrNo(
                HERE, EINVAL,
                "\"%s\": a \".\" or \"..\" component below the registry root is refused",
                path.c_str());
        if (last && !lastIsDirectory) name = WithoutSectionSuffix(name);
        if (hxpi::IsSectionFileName(name))
            return FXErrorUtil::ErrorErrNo(HERE, EINVAL,
                                           "\"%s\" refused: a component ends like a file the "
                                           "registry keeps",
                                           path.c_str());
    }
    return CKoError::Success();
}

const char* const kSpecialFile =
    "\"%s\" is not a regular file (a FIFO, socket or device is not used, and is left as it is)";

// Says why an open below the root failed where the system's text alone would puzzle:
// a link that is not followed, or a socket (or a device without a driver), which
// open(2) answers with ENXIO.
CKoError Explained(CKoError error, const std::string& path) {
    if (error.ErrNo() == ELOOP)
        error.Push(HERE, "a symbolic link below the registry root is not followed");
    else if (error.ErrNo() == ENXIO)
        error.Push(HERE, kSpecialFile, path.c_str());
    return error;
}

// The directory part of a path and its last component.
std::string DirectoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

CKoError OpenWithoutOpenat2(int root, const std::string& below, int flags, mode_t mode,
                            Descriptor* fd) {
    if ((flags & O_DIRECTORY) != 0) return OpenDirectories(root, below.c_str(), 0, fd);
    Descriptor dir;
    CKoError error = OpenDirectories(root, DirectoryOf(below).c_str(), 0, &dir);
    if (error.IsError()) return error;
    const size_t slash = below.rfind('/');
    const char* name = below.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return Open(dir.Get(), name, flags | O_NOFOLLOW, mode, Resolve::kFollow, fd);
}

// The open itself: the whole path first (one call where the root holds no link);
// a link on the way, which may be the root's own, sends it to the root's
// descriptor.
CKoError OpenResolvedBelowRoot(const std::string& path, size_t rootLength, int flags, mode_t mode,
                               Descriptor* fd) {
    CKoError error = Open(AT_FDCWD, path.c_str(), flags, mode, Resolve::kNoSymlinks, fd);
    if (error.ErrNo() != ELOOP && error.ErrNo() != ENOSYS) return error;
    const bool haveOpenat2 = error.ErrNo() == ELOOP;
    Descriptor root;
    error = Open(AT_FDCWD, path.substr(0, rootLength).c_str(), O_PATH | O_DIRECTORY, 0,
                 Resolve::kFollow, &root);
    if (error.IsError()) return error;
    const std::string below = path.substr(rootLength);
    if (haveOpenat2)
        return Open(root.Get(), below.c_str(), flags, mode, Resolve::kBeneathNoSymlinks, fd);
    return OpenWithoutOpenat2(root.Get(), below, flags, mode, fd);
}

}  // namespace

void SetConfinedRoot(const std::string& root) {
    std::string normalised = root;
    while (!normalised.empty() && normalised.back() == '/') normalised.pop_back();
    if (!root.empty()) normalised.push_back('/');
    std::atomic_store(
        &RootSlot(), std::shared_ptr<const std::string>(std::make_shared<std::string>(normalised)));
}

bool BelowConfinedRoot(const std::string& path, size_t* rootLength) {
    const std::shared_ptr<const std::string> root = ConfinedRoot();
    if (root->empty() || path.size() <= root->size() || path.compare(0, root->size(), *root) != 0)
        return false;
    // Slashes doubled after the root belong to it: what lies below starts at a name.
    const size_t below = path.find_first_not_of('/', root->size());
    if (below == std::string::npos) return false;
    *rootLength = below;
    return true;
}

CKoError OpenBelowRoot(const std::string& path, size_t rootLength, int flags, mode_t mode,
                       Descriptor* fd) {
    CKoError error = CheckComponents(path, rootLength, (flags & O_DIRECTORY) != 0);
    if (error.IsError()) return error;
    return Explained(OpenResolvedBelowRoot(path, rootLength, flags, mode, fd), path);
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
                     directory);
}

CKoError OpenOwnFileAt(const Descriptor& dir, const char* name, const std::string& path, int flags,
                       mode_t mode, bool allowUnlinked, Descriptor* fd, struct stat* st) {
    CKoError error = Explained(
        Open(dir.Get(), name, flags | O_NOFOLLOW | O_NONBLOCK, mode, Resolve::kFollow, fd), path);
    return error.IsError() ? error : CheckOpenFile(*fd, path, allowUnlinked, st);
}

CKoError CheckOwnFile(const struct stat& st, const std::string& path, bool allowUnlinked) {
    if (S_ISDIR(st.st_mode))
        return FXErrorUtil::ErrorErrNo(HERE, EISDIR, "\"%s\" is a directory", path.c_str());
    if (!S_ISREG(st.st_mode))
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL, kSpecialFile, path.c_str());
    if (st.st_nlink > 1 || (st.st_nlink == 0 && !allowUnlinked))
        return FXErrorUtil::ErrorErrNo(HERE, EMLINK,
                                       "\"%s\" has %lu hard links; a linked file is not used",
                                       path.c_str(), static_cast<unsigned long>(st.st_nlink));
    return CKoError::Success();
}

CKoError CheckOpenFile(const Descriptor& fd, const std::string& path, bool allowUnlinked,
                       struct stat* st) {
    CKoError error = Current().Stat(fd.Get(), "", 0, st);
    return error.IsError() ? error : CheckOwnFile(*st, path, allowUnlinked);
}

}  // namespace hxos
