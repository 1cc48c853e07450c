#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Clock.h"

namespace hostsim {

// What every process of the host shares: the platform stand-in's settings and the
// number of jobs (which fixes the jobs themselves, see MakeJobs).
struct HostSettings {
    std::string root;  // the registry root, with a trailing "/"
    std::string focus = "Instance001";
    std::string clientName = "simhost";
    std::string log;  // the shared debug log
    int logLevel = 7;
    int jobs = 60;
    std::string plant;  // a fault planted in the agents (see Plant.h); empty for none

    // Points the platform stand-in at this host; false when the log cannot be opened.
    bool Apply() const;
    // The options that give a child process the same settings.
    std::vector<std::string> Args() const;
    std::string FocusDirectory() const { return root + focus; }
    // The file that holds a key's section, as the registry names it.
    std::string SectionFileOf(const std::string& key) const;
};

// The NDMP password stored for the host, handed to its processes in the
// environment (never on a command line): no log line may show it.
constexpr const char* kSecretVariable = "LREP_HOST_SECRET";
std::string Secret();

// The registry values that the agents read and write in their job's section.
namespace value {
constexpr const char* kForceFull = "bFORCEFULL";
constexpr const char* kCheckpoint = "nCHKPTNUM";
constexpr const char* kBytesSent = "sTotalBytesSent";
constexpr const char* kSnapPath = "sSNAP_PATH";
constexpr const char* kJobId = "sJOBID";
constexpr const char* kDbPath = "sDB_PATH";
constexpr const char* kBlockSize = "nLREPBlockSize";
}  // namespace value

// Every value an agent writes names the agent (its serial) and the pass, so that a
// value read or stored leads back to the one write that meant it. Serial 0 is the
// conductor, which sets every job up before the agents start.
constexpr int kMaxSerial = 4095;
constexpr unsigned int kMaxPass = (1u << 19) - 1;
unsigned long long JobIdOf(int job, int serial);
std::string SnapPathOf(int job, int serial);
int CheckpointOf(int serial, unsigned int pass);
unsigned long long BytesSentOf(int serial, unsigned int pass);

struct AgentOptions {
    int job = 0;
    int serial = 1;
    Nanos deadline = 0;
    unsigned int passes = 0;  // 0: until the deadline
    bool watch = false;       // with a thread that watches the job (see Agent.cpp)
    std::string journal;
};
int RunAgent(const HostSettings& host, const AgentOptions& options);

struct OperatorOptions {
    std::string tool;
    Nanos deadline = 0;
    std::string journal;
    unsigned int seed = 1;
};
int RunOperator(const HostSettings& host, const OperatorOptions& options);

struct ChaosOptions {
    std::string roster;  // "pid starttime" lines of the agents that may be killed
    Nanos deadline = 0;
    Nanos minGap = 500 * kMillisecond;
    Nanos maxGap = 2 * kSecond;
    std::string journal;
    unsigned int seed = 1;
};
int RunChaos(const ChaosOptions& options);

// The tool's command line up to the command, for this host.
std::vector<std::string> ToolBase(const std::string& tool, const HostSettings& host);

}  // namespace hostsim
