#pragma once

// The operator tool run as a process against a scratch registry, for the tool's
// tests: what it prints, what it leaves on disk and its exit status. Every JSON
// object it prints through ToolJson and ToolJsonError is checked against the
// command's schema (tools/lreputil/schema/) with Debian's python3-jsonschema when
// the test ends.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestRegistry.h"

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Where a run's standard streams come from and go, what it adds to the
// environment and whose rights it has. Empty paths: the scratch's own files.
struct ToolIo {
    std::string in = "/dev/null";
    std::string out;
    bool closeOut = false;    // standard output closed
    bool readerGone = false;  // standard output a pipe whose read end is closed
    std::string directory;    // the working directory; empty: the test's own
    std::vector<std::string> env;
    std::optional<uid_t> user;  // run as this user (and its group of the same id)

    static ToolIo Stdin(std::string path) {
        ToolIo io;
        io.in = std::move(path);
        return io;
    }
    static ToolIo Stdout(std::string path) {
        ToolIo io;
        io.out = std::move(path);
        return io;
    }
    static ToolIo Env(std::string entry) {
        ToolIo io;
        io.env.push_back(std::move(entry));
        return io;
    }
    static ToolIo As(uid_t user) {
        ToolIo io;
        io.user = user;
        return io;
    }
};

// A physical client's job without copy id: type 33, application 57, /data/vol1.
extern const std::vector<std::string> kJob;
extern const std::string kJobSection;

// Every entry under a directory with its type, inode, size, mode and modification
// time, one line each in path order: equal snapshots mean nothing was created,
// changed or removed.
std::string TreeSnapshot(const std::string& top);

// Whether a process waits for the flock of the file with this inode.
bool SomeoneWaitsForLock(ino_t inode);

// The words of a command line joined, for traces.
std::string Joined(const std::vector<std::string>& args);

// A program (the tool) running in a process of its own until the object goes,
// its standard output on a pipe, for the commands that run until interrupted.
class ToolProcess {
  public:
    explicit ToolProcess(const std::vector<std::string>& args);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    // Waiting ends at the awaited event; the limit only stops a test that fails, and
    // is generous so that a loaded machine never reaches it.
    static constexpr std::chrono::seconds kPatience{60};

    // What it printed so far, once `text` appeared after the end of the previous
    // wait's match (so an earlier line never answers a later wait), or after
    // kPatience.
    std::string WaitFor(const std::string& text, std::chrono::milliseconds within = kPatience);
    // For a process that tells of changes only once it has set up, which the caller
    // cannot see: calls write(0), write(1)... (each a change of its own) until the
    // process told of one, that is until it printed `text`, or for kPatience. What
    // it printed so far.
    std::string WriteUntilTold(const std::function<void(int)>& write, const std::string& text);
    // Its exit status once it ended, or -1 when it still runs after kPatience.
    int Exit();
    // Stops the process and returns once it is stopped; what happens until Resume
    // reaches it all at once, as on a loaded machine.
    void Pause();
    void Resume();

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_seen;
    size_t m_waitedUpTo = 0;
};

class ToolTest : public RegistryTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The tool with the fixture's registry root, focus, focus client and a log file
    // of its own, then the given arguments.
    ToolRun Tool(std::vector<std::string> args, const ToolIo& io = {}) const;
    // The same, with the log where the tool puts it by default.
    ToolRun ToolWithDefaultLog(std::vector<std::string> args, const ToolIo& io = {}) const;
    // The tool with no option but the given ones.
    ToolRun ToolAlone(std::vector<std::string> args, const ToolIo& io = {}) const;
    // The tool for the fixture's job (kJob).
    ToolRun ToolWithJob(std::vector<std::string> args) const;

    // Runs with --json, expects exit 0 and returns the one JSON object printed,
    // to be checked against its command's schema.
    nlohmann::json ToolJson(std::vector<std::string> args, int status = 0);
    // Runs with --json, expects the exit status and returns the JSON error object
    // on standard error, to be checked against the error schema.
    nlohmann::json ToolJsonError(std::vector<std::string> args, int status);

    std::string ToolLog() const { return Scratch() + "/tool.log"; }

    // Runs a program with the given arguments, as the tool is run.
    ToolRun Run(const std::vector<std::string>& args, const ToolIo& io = {}) const {
        return Spawn(args, io);
    }

    static void SetInt(const std::string& key, const char* name, int value);
    static void SetString(const std::string& key, const char* name, const std::string& value);
    static std::string GetString(const std::string& key, const char* name);

  private:
    ToolRun Spawn(const std::vector<std::string>& args, const ToolIo& io) const;
    nlohmann::json Checked(const std::string& text, const std::string& schema);

    // Each JSON object printed, with the schema it must meet.
    std::vector<std::pair<std::string, nlohmann::json>> m_printed;
};
