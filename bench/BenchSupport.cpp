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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Files.h"

// Without valgrind's headers the bench builds all the same: nothing runs under it.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LREP_BENCH_CALLGRIND 1
#endif

// The floors. Each makes, raw and with no more user-space work than it takes to
// hand the kernel its arguments, the system calls that the operation's steps
// require, on the same files, resolved as the stand-in must resolve them below the
// registry root (no link followed, a special file refused without waiting, a file
// of two links refused where it would be written through). Every call goes
// through Sys(), which counts it, so that the table's calls column is measured.
//
// A per-job read (GetForceFullSetting), seven calls:
//   - the job-section check: the existence test of the section's directory, one
//     fstatat(AT_SYMLINK_NOFOLLOW) (its answer only decides whether to make the
//     directory, and the mkdir and the open that follow are confined themselves);
//     the open of its ".properties" file with O_CREAT (openat2) and its close.
//     Nothing is read through that descriptor, so nothing needs its type;
//   - the registry's read: openat2, the fstat that is the type and link check (a
//     FIFO or device is refused; a file with no link left was replaced since it
//     was opened and is read whole) and gives the length, read(2) of that length,
//     close. No read is made to hear 0: the file is never changed in place.
// Without openat2 each open walks from the root instead: the first directory by
// its whole path with O_NOFOLLOW (the root itself may be a link), each later one
// openat(O_PATH | O_DIRECTORY | O_NOFOLLOW) from the one before, which is then
// closed.
//
// The same read with the log at level 9, nine calls: the read's seven and one
// write(2) for each of its two lines (the section it found, the value it got).
//
// GetLREPBlockSize with no level holding the value, eleven calls: the per-job read
// of the job's (empty) section, where the read(2) that answers 0 is the one that
// tells an empty file; one write(2) for the level-0 line of the per-job miss; and
// one openat2 for each upper level's section, which fails (a section that exists is
// read as above).
//
// A per-job durable write keeping the section's bytes, eighteen calls: the
// job-section check (3); the section's directory, openat2 (1); the lock file,
// openat(O_CREAT) and flock (2); the old section, openat, fstat, read, close (4);
// a new temporary with the old file's mode, openat(O_EXCL), write, fsync, close
// (4); renameat over the section (1); fsync of the directory (1); the closes of
// the directory and the lock file (2). The directories on the way were made
// durable by an earlier write of this process (the first-write row shows that).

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

// The row that runs now, for the labels of its instruction counts.
std::string g_currentRow;

unsigned long long g_floorCalls = 0;
unsigned long long g_floorSyncs = 0;

// One raw system call of a floor, counted.
template <typename Call>
auto Sys(Call call) {
    ++g_floorCalls;
    return call();
}

const char* LastName(const std::string& path) {
    return path.c_str() + path.rfind('/') + 1;
}

int Openat2(const char* path, int flags, mode_t mode) {
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return Sys(
        [&] { return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)); });
}

bool Close(int fd) {
    return Sys([fd] { return ::close(fd); }) == 0;
}

bool Flush(int fd) {
    ++g_floorSyncs;
    return Sys([fd] { return ::fsync(fd); }) == 0;
}

// fstat(2) itself, as the stand-in calls it (the C library's goes through fstatat).
bool OwnFile(int fd, struct stat* st) {
    return Sys([&] { return ::syscall(SYS_fstat, fd, st); }) == 0 && S_ISREG(st->st_mode) &&
           st->st_nlink <= 1;
}

// Reads the length that fstat gave (an empty file: until read(2) answers 0).
bool ReadWhole(int fd, const struct stat& st, std::string& buffer) {
    const size_t size = static_cast<size_t>(st.st_size);
    if (buffer.size() <= size) buffer.resize(size + 1);
    size_t length = 0;
    do {
        const ssize_t n = Sys([&] { return ::read(fd, &buffer[length], buffer.size() - length); });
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
    const int fd = Sys([&] {
        return ::openat(parent, LastName(paths.file), flags | O_NOFOLLOW | O_CLOEXEC, mode_t{0600});
    });
    Close(parent);
    return fd;
}

}  // namespace

ParentWalk::ParentWalk(const SectionPaths& paths) {
    m_names = ComponentsBelow(paths.root, paths.parent);
    m_first = paths.root + m_names.front();
}

int ParentWalk::Open() const {
    const int walk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int dir = Sys([&] { return ::openat(AT_FDCWD, m_first.c_str(), walk); });
    for (size_t i = 1; dir >= 0 && i < m_names.size(); ++i) {
        const int next = Sys([&] { return ::openat(dir, m_names[i].c_str(), walk); });
        Close(dir);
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
    for (bool inMemory : {true, false}) {
        std::unique_ptr<MemoryRoot> memory;
        if (inMemory) memory = std::make_unique<MemoryRoot>();
        Require(!m_job.SetupRegistryForReplication().IsError(), "cannot set up the job");
        Require(m_job.WriteRegInt(nullptr, "nLREPBlockSize", 131072), "cannot store a block size");
    }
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
    // As on a registry in use, every file and directory set up is older than a
    // timestamp granularity (a second) when the rows run: a writer takes what was
    // changed within one for changing still, and walks and flushes its path again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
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
// job's own section check makes the directory first. One write through the job
// context leaves the section's lock file, which the write rows then find a second
// old or more, as on a registry in use.
void World::Fill(LREPUtils& job, int values, Place place) const {
    job.GetRegSection(nullptr);
    lreptest::WriteFile(PathsOf(job).file, SectionText(values, place));
    Require(WriteForceFull(job), "cannot write a filled section");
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
    struct stat st;
    const bool found =
        Sys([&] {
            return ::fstatat(AT_FDCWD, m_paths.directory.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        }) == 0 &&
        S_ISDIR(st.st_mode);
    const int file =
        found ? OpenSectionFile(m_paths, m_walk.get(), O_RDONLY | O_CREAT | O_NONBLOCK) : -1;
    return file >= 0 && Close(file);
}

bool ReadFloor::ReadSection() {
    const int file = OpenSectionFile(m_paths, m_walk.get(), O_RDONLY | O_NONBLOCK);
    struct stat st;
    return file >= 0 && OwnFile(file, &st) && ReadWhole(file, st, m_buffer) && Close(file);
}

namespace {

// A line of the job's log at the level, its prefix as long as the log's.
std::string LogLine(int level, const std::string& message) {
    return "2026-01-01 00:00:00.000000 pid=12345 tid=12345 job=4712 lvl=" + std::to_string(level) +
           " " + message + "\n";
}

}  // namespace

LogLines::LogLines(std::vector<std::string> lines)
    : m_lines(std::move(lines)),
      m_log(::open(World::Get().LogFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {
    Require(m_log >= 0, "cannot open the log file");
}

LogLines::~LogLines() {
    ::close(m_log);
}

bool LogLines::Write() const {
    for (const std::string& line : m_lines)
        if (Sys([&] { return ::write(m_log, line.data(), line.size()); }) !=
            static_cast<ssize_t>(line.size()))
            return false;
    return true;
}

LoggedReadFloor::LoggedReadFloor(LREPUtils& job)
    : m_read(World::Get().PathsOf(job), Resolution::kOpenat2),
      m_lines({LogLine(7, "Got regsitry section :[" + job.GetRegSection(nullptr) + "]"),
               LogLine(7, "Got ForceFull:[TRUE] from Registry")}) {}

BlockSizeFloor::BlockSizeFloor(LREPUtils& job)
    : m_jobRead(World::Get().PathsOf(job), Resolution::kOpenat2),
      m_line({LogLine(0, "[LREPUtils::GetRegInt] Read registry:[" + job.GetRegSection(nullptr) +
                             "],[nLREPBlockSize], output[0]")}) {
    for (int level = 2; level <= 4; ++level)
        m_upperSections.push_back(World::Get().SectionFileOf(job.GetLREPBlockSizeLevelKey(level)));
}

bool BlockSizeFloor::operator()() {
    if (!m_jobRead() || !m_line.Write()) return false;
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
      m_lock(std::string(LastName(paths.file)) + ".lock"),
      m_temporary(std::string(LastName(paths.file)) + ".tmp"),
      m_content(SectionBytes(paths)),
      m_buffer(m_content.size() + 1, '\0') {}

bool WriteFloor::operator()() {
    if (!m_sectionCheck.SectionCheck()) return false;
    const int dir = Openat2(m_paths.parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (dir < 0) return false;
    const char* const name = LastName(m_paths.file);
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    const int lock =
        Sys([&] { return ::openat(dir, m_lock.c_str(), O_RDONLY | O_CREAT | flags, 0600); });
    bool ok = lock >= 0 && Sys([lock] { return ::flock(lock, LOCK_EX); }) == 0;
    const int old = ok ? Sys([&] { return ::openat(dir, name, O_RDONLY | flags); }) : -1;
    struct stat st;
    ok = old >= 0 && OwnFile(old, &st) && ReadWhole(old, st, m_buffer) && Close(old);
    const int file = ok ? Sys([&] {
        return ::openat(dir, m_temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    })
                        : -1;
    ok = file >= 0 &&
         Sys([&] { return ::write(file, m_content.data(), m_content.size()); }) ==
             static_cast<ssize_t>(m_content.size()) &&
         Flush(file) && Close(file) &&
         Sys([&] { return ::renameat(dir, m_temporary.c_str(), dir, name); }) == 0 && Flush(dir);
    Close(dir);
    if (lock >= 0) Close(lock);
    return ok;
}

bool RunFirstWrite(FirstWriteSample* sample) {
    // By the link's target, which valgrind gives as the program it runs (the link
    // itself leads to valgrind's own).
    char self[4096];
    const ssize_t named = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (named <= 0) return false;
    self[named] = '\0';
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const std::string log = World::Get().LogFile();
        ::execl(self, "lrep_bench", "--first-write", g_diskRoot.c_str(), log.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char text[128] = {};
    size_t length = 0;
    for (ssize_t n; length + 1 < sizeof text &&
                    (n = ::read(out[0], text + length, sizeof text - 1 - length)) > 0;)
        length += static_cast<size_t>(n);
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return false;
    return sscanf(text, "%lf %lf %lf", &sample->us, &sample->counts.calls, &sample->counts.syncs) ==
           3;
}

int FirstWriteChild(const char* root, const char* log) {
    HXPlatformSettings::setRegistryRoot(root);
    HXPlatformSettings::setFocus(kFocus);
    HXPlatformSettings::setFocusClientName(kClientName);
    HXPlatformSettings::setLogFile(log);
    HXPlatformSettings::setLogLevel(1);
    LREPUtils job(0, 33, 57, "/data/vol1", "", 4711, 0, "");  // the World's Job()
    using Clock = std::chrono::steady_clock;
    SeamCounter counter;
    const Clock::time_point start = Clock::now();
    const bool written = WriteForceFull(job);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const CallCounts counts = counter.PerRun(1);
    printf("%.3f %.0f %.0f\n", us, counts.calls, counts.syncs);
    return written ? 0 : 1;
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
            double allocations, const Counted& counted) {
    state.counters["time_us"] = operation.Median();
    if (floor != nullptr) state.counters["floor_us"] = floor->Median();
    state.counters["spread_pct"] = operation.SpreadPercent();
    state.counters["allocs"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
    state.counters["calls"] = counted.operation.calls;
    state.counters["syncs"] = counted.operation.syncs;
    state.counters["floor_calls"] = counted.floor.calls;
}

unsigned long long FloorCalls() {
    return g_floorCalls;
}

unsigned long long FloorSyncs() {
    return g_floorSyncs;
}

SeamCounter::SeamCounter() : hxos::SystemWrapper(hxos::Current()), m_scope(*this) {}

CallCounts SeamCounter::PerRun(int runs) const {
    return {static_cast<double>(m_calls) / runs, static_cast<double>(m_syncs) / runs};
}

CKoError SeamCounter::Open(int dir, const char* path, int flags, mode_t mode, hxos::Resolve resolve,
                           int* fd) {
    CKoError error = Target().Open(dir, path, flags, mode, resolve, fd);
    if (error.ErrNo() != ENOSYS) ++m_calls;
    return error;
}

CKoError SeamCounter::Read(int fd, void* buffer, size_t size, size_t* got) {
    ++m_calls;
    return Target().Read(fd, buffer, size, got);
}

// Writes all the bytes: one call unless the kernel takes fewer, which a regular
// file on a local disk does not.
CKoError SeamCounter::Write(int fd, const void* data, size_t size) {
    ++m_calls;
    return Target().Write(fd, data, size);
}

CKoError SeamCounter::Sync(int fd) {
    ++m_calls;
    ++m_syncs;
    return Target().Sync(fd);
}

CKoError SeamCounter::Rename(int fromDir, const char* from, int toDir, const char* to) {
    ++m_calls;
    return Target().Rename(fromDir, from, toDir, to);
}

CKoError SeamCounter::Unlink(int dir, const char* path) {
    ++m_calls;
    return Target().Unlink(dir, path);
}

CKoError SeamCounter::MakeDirectory(int dir, const char* path, mode_t mode) {
    ++m_calls;
    return Target().MakeDirectory(dir, path, mode);
}

CKoError SeamCounter::Lock(int fd) {
    ++m_calls;
    return Target().Lock(fd);
}

CKoError SeamCounter::Stat(int dir, const char* path, int flags, struct stat* st) {
    ++m_calls;
    return Target().Stat(dir, path, flags, st);
}

CKoError SeamCounter::ChangeMode(int fd, mode_t mode) {
    ++m_calls;
    return Target().ChangeMode(fd, mode);
}

CKoError SeamCounter::Close(int fd) {
    ++m_calls;
    return Target().Close(fd);
}

bool UnderValgrind() {
#ifdef LREP_BENCH_CALLGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

void SetCurrentRow(const std::string& name) {
    g_currentRow = name;
}

void DumpInstructionCount(const char* role, const std::function<void()>& runs) {
#ifdef LREP_BENCH_CALLGRIND
    if (!UnderValgrind()) return;
    const std::string label = g_currentRow + " " + role + " " + std::to_string(kCountedRuns);
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    runs();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(label.c_str());
    CALLGRIND_STOP_INSTRUMENTATION;
#else
    (void)role;
    (void)runs;
#endif
}

}  // namespace lrepbench
