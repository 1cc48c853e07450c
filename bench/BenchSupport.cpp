#include "BenchSupport.h"

#include <fcntl.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files.h"

namespace lrepbench {
namespace {

const char* const kFocus = "benchfocus";
const char* const kClientName = "benchclient";

World* g_world = nullptr;
// The two registry roots, known before the world is complete (it fills sections of
// both while it is built).
std::string g_diskRoot;
std::string g_memoryRoot;

// A descriptor that is closed explicitly, as part of what is timed, or else on
// destruction.
class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

  private:
    int m_fd;
};

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "lrep_bench: %s\n", what.c_str());
    exit(1);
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

void Require(bool condition, const std::string& what) {
    if (!condition) Fail(what);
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
// in the middle and paths of a realistic length around it.
std::string SectionText(int values) {
    std::string text;
    for (int i = 1; i < values; ++i) {
        if (i == values / 2) text += "bFORCEFULL=1\n";
        const std::string n = std::to_string(i);
        text += "sVALUE_" + n + "=/vol/lrepvol/qt1/data-" + n + "/snapshot\n";
    }
    return text;
}

// The section check that every per-job call makes.
bool SectionCheck(const SectionPaths& paths) {
    struct stat st;
    if (::stat(paths.directory.c_str(), &st) != 0) return false;
    Descriptor file(::open(paths.file.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600));
    return file.Get() >= 0 && file.Close();
}

}  // namespace

World::World()
    // The memory root first, so that the disk root is the one in force afterwards.
    : m_memory(BenchScratch("/dev/shm")),
      m_registry(BenchScratch("/tmp")),
      m_job(0, 33, 57, "/data/vol1", "", 4711, 0, ""),
      m_unconfigured(0, 34, 58, "/data/vol2", "", 4712, 0, ""),
      m_with10(0, 35, 10, "/data/vol3", "", 4713, 0, ""),
      m_with100(0, 35, 100, "/data/vol3", "", 4714, 0, ""),
      m_with1000(0, 35, 1000, "/data/vol3", "", 4715, 0, ""),
      m_with10000(0, 35, 10000, "/data/vol3", "", 4716, 0, "") {
    g_diskRoot = m_registry.Root();
    g_memoryRoot = m_memory.Root();
    m_job.m_sSnapDevicePath = "/dev/snapshots/vol1-0";
    m_job.m_ulBackupType = 1;
    Require(!m_job.SetupRegistryForReplication().IsError(), "cannot set up the job");
    Require(m_job.WriteRegInt(nullptr, "nLREPBlockSize", 131072), "cannot store a block size");
    Store("~JobResults/benchclient", "sJobResultsDir", Scratch() + "/jobresults");
    Fill(m_with10, 10);
    Fill(m_with100, 100);
    Fill(m_with1000, 1000);
    Fill(m_with10000, 10000);
    {
        MemoryRoot memory;
        Fill(m_with1000, 1000);
        Fill(m_with10000, 10000);
    }
    GiveJobId(LREPUtils(BackupRequest()));
    GiveJobId(LREPUtils(LunPath(), true));
}

World& World::Get() {
    return *g_world;
}

void World::Setup() {
    g_world = new World();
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

LREPUtils& World::JobWithValues(int count) {
    switch (count) {
        case 10:
            return m_with10;
        case 100:
            return m_with100;
        case 1000:
            return m_with1000;
        default:
            return m_with10000;
    }
}

const char* World::BackupRequest() {
    return "App_12/13/27//mnt/data";
}

const char* World::LunPath() {
    return "/vol/lrepvol/qt1/SP_5x13x27xxmntxdata/lun0";
}

// Written straight into the file (a value at a time would take a sync each); the
// job's own section check makes the directory first.
void World::Fill(LREPUtils& job, int values) const {
    job.GetRegSection(nullptr);
    lreptest::WriteFile(PathsOf(job).file, SectionText(values));
}

SectionPaths World::PathsOf(LREPUtils& job) const {
    SectionPaths paths;
    paths.directory =
        HXPlatformSettings::registryRoot() + kFocus + "/" + job.GetRegSection(nullptr).substr(1);
    paths.file = paths.directory + ".properties";
    paths.parent = paths.directory.substr(0, paths.directory.rfind('/'));
    return paths;
}

bool ReadFloor(const SectionPaths& paths, std::string& buffer) {
    if (!SectionCheck(paths)) return false;
    Descriptor file(::open(paths.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) return false;
    const ssize_t n = ::read(file.Get(), &buffer[0], buffer.size());
    return n >= 0 && static_cast<size_t>(n) < buffer.size() && file.Close();
}

bool WriteFloor(const SectionPaths& paths, const std::string& content, std::string& buffer) {
    if (!SectionCheck(paths)) return false;
    const std::string lockFile = paths.file + ".lock";
    Descriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0 || ::flock(lock.Get(), LOCK_EX) != 0) return false;
    Descriptor old(::open(paths.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.Get() < 0) return false;
    const ssize_t n = ::read(old.Get(), &buffer[0], buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size() || !old.Close()) return false;
    const std::string temporary = paths.file + ".floor";
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.Get() < 0) return false;
    if (::write(file.Get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        return false;
    if (::fsync(file.Get()) != 0 || !file.Close()) return false;
    if (::rename(temporary.c_str(), paths.file.c_str()) != 0) return false;
    Descriptor directory(::open(paths.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.Get() >= 0 && ::fsync(directory.Get()) == 0 && directory.Close() &&
           lock.Close();
}

std::string SectionBytes(const SectionPaths& paths) {
    return lreptest::ReadFile(paths.file);
}

}  // namespace lrepbench
