#include "BenchSupport.h"

#include <fcntl.h>
#include <hxos/System.h>
#include <linux/openat2.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Files.h"

// The floors. Each makes, raw and with no more user-space work than it takes to
// hand the kernel its arguments, the system calls that the operation's own steps
// cannot do without, on the same files, resolved as the stand-in must resolve
// them below the registry root (no link followed, a special file refused without
// waiting, a file of two links refused):
//
// A per-job read (GetForceFullSetting) has two steps that the platform's calls
// make one after the other, and the floor makes them the same way:
//   - the job-section check: the existence test of the section's directory
//     (openat2 O_PATH + close: a confined test has no one-call form), and the
//     opening and closing of its ".properties" file with O_CREAT (openat2 +
//     close), with the fstat that refuses a FIFO, device or linked file there;
//   - the registry's read: openat2, the fstat of the link check (a file of two
//     links is refused, one with none was replaced since it was opened and is
//     read whole), and read(2) of the length that fstat gave, then close. No
//     read is made to hear 0: the file is never changed in place.
// Nine calls. Without openat2 each path is walked from the root instead: the
// first directory by its whole path with O_NOFOLLOW (the root itself may be a
// link), each later one openat(O_PATH | O_DIRECTORY | O_NOFOLLOW) from the one
// before, which is then closed; the existence test is an fstatat(AT_SYMLINK_
// NOFOLLOW) of the last name in its parent, which needs no open.
//
// GetLREPBlockSize with no level holding the value: the per-job read of the job's
// (empty) section, where the read(2) that answers 0 is the one that tells an empty
// file; one write(2) for the level-0 line of the per-job miss; and one openat2 for
// each upper level's section, which fails (a section that exists is read as above).
//
// A per-job durable write keeping the section's bytes: the job-section check; the
// walk from the root to the section's directory with an fstat of each directory
// that holds the next one (a directory synced before and unchanged since need not
// be synced again; knowing that takes the fstat); the lock file (open with
// O_CREAT, fstat, flock); the old section (open, fstat, read, close); a new
// temporary (open O_EXCL, fchmod to the old mode, write, fsync, close); rename
// over the section and fsync of its directory; the closes.

namespace lrepbench {
namespace {

const char* const kFocus = "benchfocus";
const char* const kClientName = "benchclient";

World* g_world = nullptr;
// The two registry roots, known before the world is complete (it fills sections of
// both while it is built).
std::string g_diskRoot;
std::string g_memoryRoot;

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "lrep_bench: %s\n", what.c_str());
    exit(1);
}

void Require(bool condition, const std::string& what) {
    if (!condition) Fail(what);
}

// The platform points at a scratch root under parent before any job is built.
lreptest::ScratchOptions BenchScratch(const char* parent) {
    lreptest::ScratchOptions options;
    options.parent = parent;
    options.prefix = "lrepbench";
    options.focus = kFocus;
    options.focusClientName = kClientName;
    options.logLevel = 1;
    return options;
}

void Store(const char* key, const char* name, const std::string& value) {
    HXPlatformInfo registry;
    Require(registry.setRegString(key, name, value.c_str()),
            std::string("cannot prepare ") + key + ": " + registry.getLastErrorMsg());
}

// The section a request's job uses, with a job id in it, as after an earlier run.
void GiveJobId(LREPUtils job) {
    Require(!job.SetJobIdInReg("4711").IsError(), "cannot store a job id");
}

// A section of this many values (at least 2, no two with one name), "bFORCEFULL"
// at the place, and paths of a realistic length around it.
std::string SectionText(int values, Place place) {
    std::string text;
    if (place == Place::kStart) text += "bFORCEFULL=1\n";
    for (int i = 1; i < values; ++i) {
        if (place == Place::kMiddle && i == values / 2) text += "bFORCEFULL=1\n";
        const std::string n = std::to_string(i);
        text += "sVALUE_" + n + "=/vol/lrepvol/qt1/data-" + n + "/snapshot\n";
    }
    return text;
}

// The components of a path below the root, in order.
std::vector<std::string> ComponentsBelow(const std::string& root, const std::string& path) {
    std::vector<std::string> names;
    for (size_t at = root.size(); at < path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

const char* LastName(const std::string& path) {
    return path.c_str() + path.rfind('/') + 1;
}

int Openat2(const char* path, int flags, mode_t mode) {
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// fstat(2) itself, as the stand-in calls it (the C library's goes through fstatat).
bool OwnFile(int fd, struct stat* st) {
    return ::syscall(SYS_fstat, fd, st) == 0 && S_ISREG(st->st_mode) && st->st_nlink <= 1;
}

// Reads the length that fstat gave (an empty file: until read(2) answers 0).
bool ReadWhole(int fd, const struct stat& st, std::string& buffer) {
    const size_t size = static_cast<size_t>(st.st_size);
    if (buffer.size() <= size) buffer.resize(size + 1);
    size_t length = 0;
    do {
        const ssize_t n = ::read(fd, &buffer[length], buffer.size() - length);
        if (n <= 0) return n == 0;
        length += static_cast<size_t>(n);
    } while (length < size);
    return true;
}

// Opens a section's file as the stand-in must, by either resolution.
int OpenSectionFile(const SectionPaths& paths, const ParentWalk* walk, int flags) {
    if (walk == nullptr) return Openat2(paths.file.c_str(), flags, 0600);
    const int parent = walk->Open();
    if (parent < 0) return -1;
    const int fd =
        ::openat(parent, LastName(paths.file), flags | O_NOFOLLOW | O_CLOEXEC, mode_t{0600});
    ::close(parent);
    return fd;
}

bool Close(int fd) {
    return ::close(fd) == 0;
}

}  // namespace

ParentWalk::ParentWalk(const SectionPaths& paths) {
    m_names = ComponentsBelow(paths.root, paths.parent);
    m_first = paths.root + m_names.front();
}

int ParentWalk::Open() const {
    const int walk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int dir = ::openat(AT_FDCWD, m_first.c_str(), walk);
    for (size_t i = 1; dir >= 0 && i < m_names.size(); ++i) {
        const int next = ::openat(dir, m_names[i].c_str(), walk);
        ::close(dir);
        dir = next;
    }
    return dir;
}

World::World(bool plotSizes)
    // The memory root first, so that the disk root is the one in force afterwards.
    : m_memory(BenchScratch("/dev/shm")),
      m_registry(BenchScratch("/tmp")),
      m_job(0, 33, 57, "/data/vol1", "", 4711, 0, ""),
      m_unconfigured(0, 34, 58, "/data/vol2", "", 4712, 0, ""),
      m_sizes{10, 100, 1000, 10000} {
    g_diskRoot = m_registry.Root();
    g_memoryRoot = m_memory.Root();
    if (plotSizes) m_sizes.push_back(100000);
    m_job.m_sSnapDevicePath = "/dev/snapshots/vol1-0";
    m_job.m_ulBackupType = 1;
    Require(!m_job.SetupRegistryForReplication().IsError(), "cannot set up the job");
    Require(m_job.WriteRegInt(nullptr, "nLREPBlockSize", 131072), "cannot store a block size");
    Store("~JobResults/benchclient", "sJobResultsDir", Scratch() + "/jobresults");
    unsigned long long jobId = 4713;
    for (int count : m_sizes) {
        for (Place place : {Place::kMiddle, Place::kStart}) {
            // One application per place, one volume per size.
            auto job = std::make_unique<LREPUtils>(0, place == Place::kMiddle ? 35 : 36,
                                                   static_cast<unsigned long>(count), "/data/vol3",
                                                   "", jobId++, 0, "");
            Fill(*job, count, place);
            if (place == Place::kMiddle && (count == 1000 || count == 10000)) {
                MemoryRoot memory;
                Fill(*job, count, place);
            }
            m_withValues[{count, place}] = std::move(job);
        }
    }
    GiveJobId(LREPUtils(BackupRequest()));
    GiveJobId(LREPUtils(LunPath(), true));
}

World& World::Get() {
    return *g_world;
}

void World::Setup(bool plotSizes) {
    g_world = new World(plotSizes);
}

void World::Teardown() {
    delete g_world;
    g_world = nullptr;
}

MemoryRoot::MemoryRoot() {
    HXPlatformSettings::setRegistryRoot(g_memoryRoot);
}

MemoryRoot::~MemoryRoot() {
    HXPlatformSettings::setRegistryRoot(g_diskRoot);
}

// A kernel without openat2, as the seam shows it: every open that needs one
// answers ENOSYS at once, as the real seam does once the kernel has said so.
struct WithoutOpenat2::Scope : hxos::SystemWrapper {
    Scope() : hxos::SystemWrapper(hxos::Posix()), scope(*this) {}
    CKoError Open(int dir, const char* path, int flags, mode_t mode, hxos::Resolve resolve,
                  int* fd) override {
        if (resolve == hxos::Resolve::kFollow)
            return Target().Open(dir, path, flags, mode, resolve, fd);
        static const CKoError* const missing =
            new CKoError(hxos::SystemFailure("openat2", nullptr, ENOSYS));
        return *missing;
    }
    hxos::ScopedSystem scope;
};

WithoutOpenat2::WithoutOpenat2() : m_scope(std::make_unique<Scope>()) {}

WithoutOpenat2::~WithoutOpenat2() = default;

LREPUtils& World::JobWithValues(int count, Place place) {
    const auto found = m_withValues.find({count, place});
    if (found == m_withValues.end()) Fail("no section of " + std::to_string(count) + " values");
    return *found->second;
}

const char* World::BackupRequest() {
    return "App_12/13/27//mnt/data";
}

const char* World::LunPath() {
    return "/vol/lrepvol/qt1/SP_5x13x27xxmntxdata/lun0";
}

// Written straight into the file (a value at a time would take a sync each); the
// job's own section check makes the directory first.
void World::Fill(LREPUtils& job, int values, Place place) const {
    job.GetRegSection(nullptr);
    lreptest::WriteFile(PathsOf(job).file, SectionText(values, place));
}

SectionPaths World::PathsOf(LREPUtils& job) const {
    SectionPaths paths;
    paths.root = HXPlatformSettings::registryRoot();
    if (paths.root.back() != '/') paths.root += '/';
    paths.directory = paths.root + kFocus + "/" + job.GetRegSection(nullptr).substr(1);
    paths.file = paths.directory + ".properties";
    paths.parent = paths.directory.substr(0, paths.directory.rfind('/'));
    return paths;
}

std::string World::SectionFileOf(const std::string& key) const {
    std::string file = HXPlatformSettings::registryRoot();
    if (file.back() != '/') file += '/';
    file += kFocus;
    file += '/';
    for (char c : key.substr(key.front() == '~' ? 1 : 0)) {
        if (c == '\\') c = '/';
        if (c != '/' || file.back() != '/') file += c;
    }
    return file + ".properties";
}

ReadFloor::ReadFloor(const SectionPaths& paths, Resolution resolution)
    : m_paths(paths),
      m_walk(resolution == Resolution::kWalk ? std::make_unique<ParentWalk>(paths) : nullptr),
      m_buffer(SectionBytes(paths).size() + 1, '\0') {}

bool ReadFloor::operator()() {
    return SectionCheck() && ReadSection();
}

bool ReadFloor::SectionCheck() {
    if (!m_walk) {
        const int dir = Openat2(m_paths.directory.c_str(), O_PATH, 0);
        if (dir < 0 || !Close(dir)) return false;
    } else {
        const int parent = m_walk->Open();
        struct stat st;
        const bool found =
            parent >= 0 &&
            ::fstatat(parent, LastName(m_paths.directory), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode);
        if (parent < 0 || !Close(parent) || !found) return false;
    }
    const int file = OpenSectionFile(m_paths, m_walk.get(), O_RDONLY | O_CREAT | O_NONBLOCK);
    struct stat st;
    return file >= 0 && OwnFile(file, &st) && Close(file);
}

bool ReadFloor::ReadSection() {
    const int file = OpenSectionFile(m_paths, m_walk.get(), O_RDONLY | O_NONBLOCK);
    struct stat st;
    return file >= 0 && OwnFile(file, &st) && ReadWhole(file, st, m_buffer) && Close(file);
}

BlockSizeFloor::BlockSizeFloor(LREPUtils& job)
    : m_jobRead(World::Get().PathsOf(job), Resolution::kOpenat2),
      m_log(::open(World::Get().LogFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {
    Require(m_log >= 0, "cannot open the log file");
    for (int level = 2; level <= 4; ++level)
        m_upperSections.push_back(World::Get().SectionFileOf(job.GetLREPBlockSizeLevelKey(level)));
    // As long as the line the operation writes.
    m_logLine =
        "2026-01-01 00:00:00.000000 pid=12345 tid=12345 job=4712 lvl=0 "
        "[LREPUtils::GetRegInt] Read registry:[" +
        job.GetRegSection(nullptr) + "],[nLREPBlockSize], output[0]\n";
}

BlockSizeFloor::~BlockSizeFloor() {
    ::close(m_log);
}

bool BlockSizeFloor::operator()() {
    if (!m_jobRead()) return false;
    if (::write(m_log, m_logLine.data(), m_logLine.size()) !=
        static_cast<ssize_t>(m_logLine.size()))
        return false;
    for (const std::string& section : m_upperSections) {
        const int file = Openat2(section.c_str(), O_RDONLY | O_NONBLOCK, 0);
        if (file < 0 && errno != ENOENT) return false;
        struct stat st;
        if (file >= 0 && !(OwnFile(file, &st) && ReadWhole(file, st, m_buffer) && Close(file)))
            return false;
    }
    return true;
}

WriteFloor::WriteFloor(const SectionPaths& paths)
    : m_sectionCheck(paths, Resolution::kOpenat2),
      m_paths(paths),
      m_directories(ComponentsBelow(paths.root, paths.parent)),
      m_content(SectionBytes(paths)),
      m_buffer(m_content.size() + 1, '\0') {}

bool WriteFloor::operator()() {
    // The section check alone: ReadFloor's first step.
    if (!m_sectionCheck()) return false;
    int dir = ::open(m_paths.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : m_directories) {
        if (dir < 0) return false;
        const int next =
            ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        const bool seen = ::syscall(SYS_fstat, dir, &st) == 0;
        ::close(dir);
        dir = seen ? next : -1;
    }
    if (dir < 0) return false;
    const std::string base = LastName(m_paths.file);
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    struct stat st;
    const int lock = ::openat(dir, (base + ".lock").c_str(), O_RDWR | O_CREAT | flags, 0600);
    bool ok = lock >= 0 && OwnFile(lock, &st) && ::flock(lock, LOCK_EX) == 0;
    const int old = ok ? ::openat(dir, base.c_str(), O_RDONLY | flags) : -1;
    ok = old >= 0 && OwnFile(old, &st) && ReadWhole(old, st, m_buffer) && Close(old);
    const std::string temporary = base + ".tmp";
    const int file = ok ? ::openat(dir, temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                        : -1;
    ok = file >= 0 && ::fchmod(file, st.st_mode & 07777) == 0 &&
         ::write(file, m_content.data(), m_content.size()) ==
             static_cast<ssize_t>(m_content.size()) &&
         ::fsync(file) == 0 && Close(file) &&
         ::renameat(dir, temporary.c_str(), dir, base.c_str()) == 0 && ::fsync(dir) == 0;
    ::close(dir);
    if (lock >= 0) ::close(lock);
    return ok;
}

std::string SectionBytes(const SectionPaths& paths) {
    return lreptest::ReadFile(paths.file);
}

double Samples::Quantile(double q) const {
    if (m_us.empty()) return 0;
    std::vector<double> sorted = m_us;
    const size_t at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(at), sorted.end());
    return sorted[at];
}

double Samples::SpreadPercent() const {
    const double median = Median();
    return median > 0 ? 100 * (Quantile(0.75) - Quantile(0.25)) / median : 0;
}

void Report(benchmark::State& state, const Samples& operation, const Samples* floor,
            double allocations) {
    state.counters["time_us"] = operation.Median();
    if (floor != nullptr) state.counters["floor_us"] = floor->Median();
    state.counters["spread_pct"] = operation.SpreadPercent();
    state.counters["allocs"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}

}  // namespace lrepbench
