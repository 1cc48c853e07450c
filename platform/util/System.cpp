#include <errno.h>
#include <fcntl.h>
#include <hxos/System.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "Format.h"

namespace hxos {
namespace {

template <typename Call>
auto RetryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// 0 or the errno value of a call that answered -1.
template <typename Result>
CKoError Checked(Result result, const char* call, const char* path) {
    return result == -1 ? SystemFailure(call, path, errno) : CKoError::Success();
}

int OpenResolved(int dir, const char* path, int flags, mode_t mode, Resolve resolve) {
    if (resolve == Resolve::kFollow) return ::openat(dir, path, flags, mode);
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags);
    // openat2 refuses a mode where nothing is created.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    if (resolve == Resolve::kBeneathNoSymlinks) how.resolve |= RESOLVE_BENEATH;
    return static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
}

// The C library's fstat() goes through fstatat() with an empty path, which the
// kernel must first copy in from user memory: about 40 % dearer than fstat(2)
// itself, and every section read makes one.
int Fstat(int fd, struct stat* st) {
#if defined(__x86_64__)
    return static_cast<int>(::syscall(SYS_fstat, fd, st));
#else
    return ::fstat(fd, st);
#endif
}

// A kernel without openat2 (before 5.6, or behind a seccomp filter that refuses
// it) does not gain one while the process runs: once it has answered ENOSYS, every
// later open that needs it answers at once, with one error built once, so that the
// walk that replaces it pays neither a system call nor an error's formatting.
std::atomic<bool> g_withoutOpenat2{false};

CKoError WithoutOpenat2() {
    static const CKoError* const error =  // never destroyed: used by static destructors
        new CKoError(SystemFailure("openat2", nullptr, ENOSYS));
    return *error;
}

thread_local bool t_missingIsAnAnswer = false;

CKoError MissingFile() {
    static const CKoError* const error =  // never destroyed: used by static destructors
        new CKoError(SystemFailure("open", nullptr, ENOENT));
    return *error;
}

class PosixSystem final : public System {
  public:
    CKoError Open(int dir, const char* path, int flags, mode_t mode, Resolve resolve,
                  int* fd) override {
        const bool openat2 = resolve != Resolve::kFollow;
        if (openat2 && g_withoutOpenat2.load(std::memory_order_relaxed)) return WithoutOpenat2();
        const int opened = RetryOnInterrupt(
            [&] { return OpenResolved(dir, path, flags | O_CLOEXEC, mode, resolve); });
        if (opened < 0 && openat2 && errno == ENOSYS) {
            g_withoutOpenat2.store(true, std::memory_order_relaxed);
            return WithoutOpenat2();
        }
        if (opened < 0 && errno == ENOENT && t_missingIsAnAnswer) return MissingFile();
        if (opened < 0) return SystemFailure("open", path, errno);
        *fd = opened;
        return CKoError::Success();
    }

    CKoError Read(int fd, void* buffer, size_t size, size_t* got) override {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, buffer, size); });
        if (n < 0) return SystemFailure("read", nullptr, errno);
        *got = static_cast<size_t>(n);
        return CKoError::Success();
    }

    CKoError Write(int fd, const void* data, size_t size) override {
        const char* next = static_cast<const char*>(data);
        for (size_t left = size; left > 0;) {
            const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, next, left); });
            if (n < 0) return SystemFailure("write", nullptr, errno);
            next += n;
            left -= static_cast<size_t>(n);
        }
        return CKoError::Success();
    }

    CKoError Sync(int fd) override {
        return Checked(RetryOnInterrupt([&] { return ::fsync(fd); }), "fsync", nullptr);
    }

    CKoError Rename(int fromDir, const char* from, int toDir, const char* to) override {
        return Checked(RetryOnInterrupt([&] { return ::renameat(fromDir, from, toDir, to); }),
                       "rename", from);
    }

    CKoError Unlink(int dir, const char* path) override {
        return Checked(RetryOnInterrupt([&] { return ::unlinkat(dir, path, 0); }), "unlink", path);
    }

    CKoError MakeDirectory(int dir, const char* path, mode_t mode) override {
        return Checked(RetryOnInterrupt([&] { return ::mkdirat(dir, path, mode); }), "mkdir", path);
    }

    CKoError Lock(int fd) override {
        return Checked(RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }), "flock", nullptr);
    }

    CKoError Stat(int dir, const char* path, int flags, struct stat* st) override {
        if (*path == '\0')
            return Checked(RetryOnInterrupt([&] { return Fstat(dir, st); }), "fstat", nullptr);
        return Checked(RetryOnInterrupt([&] { return ::fstatat(dir, path, st, flags); }), "stat",
                       path);
    }

    CKoError ChangeMode(int fd, mode_t mode) override {
        return Checked(RetryOnInterrupt([&] { return ::fchmod(fd, mode); }), "fchmod", nullptr);
    }

    CKoError Close(int fd) override { return Checked(::close(fd), "close", nullptr); }

    struct timespec Now() override {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return now;
    }
};

std::atomic<System*>& Installed() {
    static std::atomic<System*> installed{&Posix()};
    return installed;
}

CKoError OpenDirectory(int dir, const char* path, int walkFlags, Descriptor* fd) {
    return Open(dir, path, O_RDONLY | O_DIRECTORY | ((walkFlags & kFollowLinks) ? 0 : O_NOFOLLOW),
                0, Resolve::kFollow, fd);
}

long long Nanoseconds(const struct timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

constexpr long long kTimestampGranularityNs = 1000000000;

// The directories this process synced, each with what it looked like then: one
// that still has the same modification and change times and the same number of
// subdirectories has gained or lost no entry since, so its entries are still
// durable and a walk need not flush it again (on a virtual disk every flush costs
// milliseconds, even of a clean directory). A look taken within a timestamp
// granularity of the directory's last change is not kept (UnchangedSince). The
// files whose paths a walk made durable are kept here too, by the same rule.
class SyncedDirectories {
  public:
    bool Holds(const struct stat& st) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_seen.find({st.st_dev, st.st_ino});
        return found != m_seen.end() && found->second == Seen(st);
    }
    // st: the directory as it was looked at before its flush; now: read after that
    // look.
    void Add(const struct stat& st, const struct timespec& now) {
        if (!UnchangedSince(st, now)) return;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen[{st.st_dev, st.st_ino}] = Seen(st);
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.clear();
    }

  private:
    using State = std::tuple<long, long, long, long, nlink_t>;
    static State Seen(const struct stat& st) {
        return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec,
                st.st_nlink};
    }

    std::mutex m_mutex;
    std::map<std::pair<dev_t, ino_t>, State> m_seen;
};

SyncedDirectories& Synced() {
    static auto* synced = new SyncedDirectories;  // never destroyed: used by static destructors
    return *synced;
}

// Flushes a directory that holds the next one of a walk, unless this process has
// flushed it before and it has not changed since.
CKoError SyncUnlessDurable(const Descriptor& dir, const std::string& next) {
    struct stat st;
    CKoError error = Current().Stat(dir.Get(), "", 0, &st);
    const struct timespec now = Current().Now();
    if (!error.IsError() && Synced().Holds(st)) return error;
    if (!error.IsError()) error = Current().Sync(dir.Get());
    if (error.IsError())
        return error.Push(FXCodeLocation("hxos", __func__, __LINE__),
                          "cannot flush the directory that holds \"%s\"", next.c_str());
    Synced().Add(st, now);
    return error;
}

// Opens the next directory of a chain, making it (and syncing its parent, whose
// entries changed) when it is missing.
CKoError OpenNextDirectory(const Descriptor& parent, const std::string& name, int walkFlags,
                           Descriptor* next, bool* made) {
    CKoError opened = OpenDirectory(parent.Get(), name.c_str(), walkFlags, next);
    struct stat st;
    // O_DIRECTORY answers ENOTDIR for a link it may not follow; say what it is.
    if (opened.ErrNo() == ENOTDIR && !(walkFlags & kFollowLinks) &&
        !Current().Stat(parent.Get(), name.c_str(), AT_SYMLINK_NOFOLLOW, &st).IsError() &&
        S_ISLNK(st.st_mode))
        return SystemFailure("open", name.c_str(), ELOOP);
    if (opened.ErrNo() != ENOENT || !(walkFlags & kMakeMissing)) return opened;
    CKoError making = Current().MakeDirectory(parent.Get(), name.c_str(), 0755);
    if (making.IsError() && making.ErrNo() != EEXIST) return making;
    *made = !making.IsError();
    if (*made)
        if (CKoError synced = Current().Sync(parent.Get()); synced.IsError())
            return synced.Push(FXCodeLocation("hxos", __func__, __LINE__),
                               "cannot flush the directory that holds the new \"%s\"",
                               name.c_str());
    return OpenDirectory(parent.Get(), name.c_str(), walkFlags, next);
}

}  // namespace

System::~System() = default;

System& Posix() {
    static PosixSystem* posix = new PosixSystem;  // never destroyed: used by static destructors
    return *posix;
}

System& Current() {
    return *Installed().load(std::memory_order_acquire);
}

ScopedSystem::ScopedSystem(System& replacement)
    : m_previous(Installed().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedSystem::~ScopedSystem() {
    Installed().store(m_previous, std::memory_order_release);
}

MissingIsAnAnswer::MissingIsAnAnswer() : m_previous(t_missingIsAnAnswer) {
    t_missingIsAnAnswer = true;
}

MissingIsAnAnswer::~MissingIsAnAnswer() {
    t_missingIsAnAnswer = m_previous;
}

CKoError SystemFailure(const char* call, const char* path, int errnoValue) {
    char spare[32];
    const char* text = hxutil::ErrnoText(errnoValue, spare);
    // A name short enough to be kept without an allocation: a failed open of a
    // missing section is met on every level that a lookup passes.
    const FXCodeLocation location("hxos", "SystemFailure", __LINE__);
    if (path == nullptr) return FXErrorUtil::ErrorErrNo(location, errnoValue, "%s: %s", call, text);
    return FXErrorUtil::ErrorErrNo(location, errnoValue, "%s \"%s\": %s", call, path, text);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

int* Descriptor::Receive() {
    Reset();
    return &m_fd;
}

CKoError Descriptor::Close() {
    const int fd = m_fd;
    m_fd = -1;
    return Current().Close(fd);
}

void Descriptor::Reset() {
    if (m_fd >= 0) Close();
}

void ForgetSyncedDirectories() {
    Synced().Clear();
}

// Whether the times lie at least one granularity before the moment (never when they
// lie after it, where the clock stepped back).
bool UnchangedSince(const struct stat& st, const struct timespec& moment) {
    const long long latest = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
    return Nanoseconds(moment) - latest >= kTimestampGranularityNs;
}

bool PathKnownDurable(const struct stat& st) {
    return Synced().Holds(st);
}

void RememberPathDurable(const struct stat& st, const struct timespec& now) {
    Synced().Add(st, now);
}

CKoError OpenDirectories(int dir, const char* path, int walkFlags, Descriptor* last) {
    std::string_view rest = path;
    Descriptor current;
    const bool absolute = !rest.empty() && rest.front() == '/';
    CKoError error =
        OpenDirectory(absolute ? AT_FDCWD : dir, absolute ? "/" : ".", kFollowLinks, &current);
    std::string done = absolute ? "/" : "";
    while (!error.IsError() && !rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (name.empty()) continue;
        done.append(done.empty() || done.back() == '/' ? "" : "/").append(name);
        Descriptor next;
        bool made = false;
        error = OpenNextDirectory(current, name, walkFlags, &next, &made);
        if (!error.IsError() && !made && (walkFlags & kSyncEach))
            error = SyncUnlessDurable(current, name);
        // As mkdir -p: a file where the last directory should be is "File exists".
        if ((walkFlags & kMakeMissing) && rest.find_first_not_of('/') == std::string_view::npos &&
            error.ErrNo() == ENOTDIR)
            error = SystemFailure("mkdir", name.c_str(), EEXIST);
        current = std::move(next);
    }
    if (error.IsError())
        return error.Push(
            FXCodeLocation("hxos",
                           "CKoError hxos::OpenDirectories(int, const char*, int, Descriptor*)",
                           __LINE__),
            "cannot open directory \"%s\"", done.c_str());
    if (last != nullptr) *last = std::move(current);
    return error;
}

}  // namespace hxos
