/*
 * Runs the built tool as a child process for tests and checks what it prints. Spawn forks, sends
 * the child's stdin, stdout and stderr to files, optionally changes its directory, user or stdout,
 * execs it, waits, and reads the files back into a ToolRun; the Tool helpers prepend the standard
 * options first. JSON output goes through Checked, which keeps each object with its schema name so
 * that TearDown can validate them all in one Python run. ToolProcess instead keeps a long-running
 * child whose stdout is a pipe, read bit by bit by WaitFor and controlled with stop, continue and
 * terminate signals.
 */
#include "ToolTest.h"

#include <fcntl.h>
#include <grp.h>
#include <lreputils/HXPlatformInfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

extern char** environ;

using nlohmann::json;

const std::vector<std::string> kJob = {"--ids", "--type-id", "33",        "--app-id",
                                       "57",    "--mount",   "/data/vol1"};
const std::string kJobSection = "~ServiceBay/LREP/App_33/57/datavol1";

// Lists each path with inode, mode, size and nanosecond mtime, sorted so that iteration order does
// not matter; a rewrite, replacement or touch changes the string, so two snapshots compare equal
// only if nothing changed. An iteration error ends the listing quietly.
std::string TreeSnapshot(const std::string& top) {
    std::vector<std::string> lines;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(top, error), end; !error && it != end;
         it.increment(error)) {
        struct stat status {};
        if (lstat(it->path().c_str(), &status) != 0) continue;
        lines.push_back(it->path().string() + " ino=" + std::to_string(status.st_ino) + " mode=" +
                        std::to_string(status.st_mode) + " size=" + std::to_string(status.st_size) +
                        " mtime=" + std::to_string(status.st_mtim.tv_sec) + "." +
                        std::to_string(status.st_mtim.tv_nsec));
    }
    std::sort(lines.begin(), lines.end());
    std::string snapshot;
    for (const std::string& line : lines) snapshot += line + "\n";
    return snapshot;
}

// Whether a process waits for the flock of the file with this inode.
bool SomeoneWaitsForLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    // Waiting entries in /proc/locks carry "->"; the colon before and the space after make inode
    // 12 match neither 123 nor 312.
    const std::string mark = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(mark) != std::string::npos)
            return true;
    return false;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string joined;
    // Joins with single spaces and no quoting, for failure messages only.
    for (const std::string& arg : args) joined += (joined.empty() ? "" : " ") + arg;
    return joined;
}

void ToolTest::SetUp() {
    RegistryTest::SetUp();
    // A registry in use: its root and focus directory exist.
    std::filesystem::create_directories(FocusPath(""));
}

// Every JSON object printed meets its command's schema.
void ToolTest::TearDown() {
    if (!m_printed.empty()) {
        // Every case is written to one file and checked by a single validator run rather than one
        // run per output.
        json cases = json::array();
        for (const auto& [schema, instance] : m_printed)
            cases.push_back({{"schema", schema}, {"instance", instance}});
        const std::string input = Scratch() + "/printed.json";
        WriteFile(input, cases.dump());
        const ToolRun run =
            Spawn({"/usr/bin/python3", LREPUTIL_SOURCE_DIR "/tests/validate_json.py",
                   LREPUTIL_SOURCE_DIR "/tools/lreputil/schema"},
                  ToolIo::Stdin(input));
        // The validator's exit status is 0 only when it accepts every case; its output goes into
        // the failure message.
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    RegistryTest::TearDown();
}

ToolRun ToolTest::Tool(std::vector<std::string> args, const ToolIo& io) const {
    // Each helper inserts at the front, so the final command line is: tool path, registry options,
    // --log, then the caller's arguments.
    args.insert(args.begin(), {"--log", ToolLog()});
    return ToolWithDefaultLog(args, io);
}

ToolRun ToolTest::ToolWithDefaultLog(std::vector<std::string> args, const ToolIo& io) const {
    args.insert(args.begin(),
                {"--registry-root", Root(), "--focus", "focusA", "--client-name", "clientA"});
    return ToolAlone(args, io);
}

ToolRun ToolTest::ToolAlone(std::vector<std::string> args, const ToolIo& io) const {
    args.insert(args.begin(), LREPUTIL_PATH);
    return Spawn(args, io);
}

ToolRun ToolTest::ToolWithJob(std::vector<std::string> args) const {
    args.insert(args.end(), kJob.begin(), kJob.end());
    return Tool(args);
}

namespace {

// The schema of a command line's output: its command words, e.g. "job-show".
std::string SchemaOf(const std::vector<std::string>& args) {
    // Returns the first match scanning left to right: {"job", "show", "--json"} gives "job-show",
    // {"export", "x"} gives "export", and a line with no command words gives "".
    for (size_t i = 0; i < args.size(); ++i) {
        for (const char* alone : {"demo", "export", "import", "diff", "metrics", "find"})
            if (args[i] == alone) return alone;
        if ((args[i] == "job" || args[i] == "host" || args[i] == "reg") && i + 1 < args.size())
            return args[i] + "-" + args[i + 1];
    }
    return "";
}

}  // namespace

json ToolTest::Checked(const std::string& text, const std::string& schema) {
    // Parsing without exceptions turns invalid text into a discarded value, which is not an object
    // and so fails the check instead of throwing.
    json parsed = json::parse(text, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << text;
    // Only objects are kept for schema validation in TearDown.
    if (parsed.is_object()) m_printed.emplace_back(schema, parsed);
    return parsed;
}

json ToolTest::ToolJson(std::vector<std::string> args, int status) {
    args.push_back("--json");
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, status) << Joined(args) << "\n" << run.err;
    return Checked(run.out, SchemaOf(args));
}

json ToolTest::ToolJsonError(std::vector<std::string> args, int status) {
    args.push_back("--json");
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, status) << Joined(args) << "\n" << run.err;
    // Errors are printed as JSON on stderr and checked against the "error" schema.
    const json error = Checked(run.err, "error");
    EXPECT_EQ(error["error"]["exit_status"], status) << run.err;
    return error;
}

void ToolTest::SetInt(const std::string& key, const char* name, int value) {
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.setRegInt(key.c_str(), name, value)) << registry.getLastErrorMsg();
}

void ToolTest::SetString(const std::string& key, const char* name, const std::string& value) {
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.setRegString(key.c_str(), name, value.c_str()))
        << registry.getLastErrorMsg();
}

std::string ToolTest::GetString(const std::string& key, const char* name) {
    HXPlatformInfo registry;
    std::string value;
    // A missing value comes back as "(missing)", so tests can compare it like any other string.
    return registry.getString(key.c_str(), name, &value) != 0 ? value : "(missing)";
}

ToolRun ToolTest::Spawn(const std::vector<std::string>& args, const ToolIo& io) const {
    const std::string outPath = io.out.empty() ? Scratch() + "/stdout" : io.out;
    const std::string errPath = Scratch() + "/stderr";
    std::vector<char*> env;
    // The run's own variables go first; inherited ones are added only when the run does not set
    // them.
    for (const std::string& entry : io.env) env.push_back(const_cast<char*>(entry.c_str()));
    // An inherited variable that the run sets is left out.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The name keeps its '=', so "PATH=" does not match a variable such as "PATHX=".
        const std::string name = std::string(*entry).substr(0, std::string(*entry).find('=') + 1);
        if (std::none_of(io.env.begin(), io.env.end(),
                         [&](const std::string& set) { return set.rfind(name, 0) == 0; }))
            env.push_back(*entry);
    }
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Both vectors are built before fork because the child must stick to async-signal-safe calls.
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int in = open(io.in.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // Closing stdout after the redirection makes the tool's writes to it fail.
        if (io.closeOut) close(1);
        int pipeEnds[2];
        // Stdout becomes a pipe whose read end is already closed, so writing to it gives EPIPE or
        // SIGPIPE.
        if (io.readerGone && (pipe(pipeEnds) != 0 || close(pipeEnds[0]) != 0 ||
                              dup2(pipeEnds[1], 1) < 0 || close(pipeEnds[1]) != 0))
            _exit(126);
        if (!io.directory.empty() && chdir(io.directory.c_str()) != 0) _exit(126);
        // Supplementary groups and the group must be changed before the user, since after setuid
        // the process may no longer change them.
        if (io.user &&
            (setgroups(0, nullptr) != 0 || setgid(*io.user) != 0 || setuid(*io.user) != 0))
            _exit(126);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    ToolRun run;
    if (pid < 0) {
        ADD_FAILURE() << "cannot run " << args[0];
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Stdout is read back only when it went to the default scratch file; a caller-chosen file is
    // left for the test to read.
    run.out = io.out.empty() && !io.readerGone ? ReadFile(outPath) : "";
    run.err = ReadFile(errPath);
    return run;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        // The child's stdout goes into the pipe; the parent closes the write end and keeps the
        // read end in m_out.
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];
}

ToolProcess::~ToolProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // SIGCONT follows SIGTERM so that a child stopped by Pause can act on the termination;
        // waitpid then reaps it.
        kill(m_pid, SIGCONT);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
}

std::string ToolProcess::WriteUntilTold(const std::function<void(int)>& write,
                                        const std::string& text) {
    // Calls write with the attempt number, then waits up to 200 ms for text after the last point
    // waited for, repeating until it appears or kPatience runs out; returns all output seen either
    // way.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    size_t told = std::string::npos;
    for (int attempt = 0; told == std::string::npos && std::chrono::steady_clock::now() < deadline;
         ++attempt) {
        const size_t from = m_waitedUpTo;
        write(attempt);
        WaitFor(text, std::chrono::milliseconds(200));
        if (m_waitedUpTo != from) told = m_waitedUpTo;
    }
    return m_seen;
}

int ToolProcess::Exit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Polls every 10 ms without blocking; after a reap m_pid becomes -1 so the destructor sends no
    // signals. Returns -1 on a signal death or when kPatience passes first.
    for (int status = 0; std::chrono::steady_clock::now() < deadline; usleep(10 * 1000)) {
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) continue;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return -1;
}

void ToolProcess::Pause() {
    int status = 0;
    ASSERT_EQ(kill(m_pid, SIGSTOP), 0);
    // WUNTRACED makes waitpid return once the child has actually stopped, so the test sees it
    // frozen.
    ASSERT_EQ(waitpid(m_pid, &status, WUNTRACED), m_pid);
    ASSERT_TRUE(WIFSTOPPED(status));
}

void ToolProcess::Resume() {
    ASSERT_EQ(kill(m_pid, SIGCONT), 0);
}

std::string ToolProcess::WaitFor(const std::string& text, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    size_t found = std::string::npos;
    // The search starts at m_waitedUpTo, so each call finds only output after the previous match;
    // each poll waits at most 100 ms before the deadline is checked again.
    while ((found = m_seen.find(text, m_waitedUpTo)) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{m_out, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(m_out, chunk, sizeof chunk);
        // End of file or a read error stops waiting early, before the deadline.
        if (got <= 0) break;
        m_seen.append(chunk, static_cast<size_t>(got));
    }
    // Moves the mark past the match, so the same text must be printed again to be found again.
    if (found != std::string::npos) m_waitedUpTo = found + text.size();
    return m_seen;
}
