/*
 * Starts and watches processes on Linux through fork, exec, pipes and the /proc file system.
 * RunProgram runs a tool with piped standard streams and a deadline. SpawnSelf starts another copy
 * of this program in a chosen process group. The remaining functions read a process's start time,
 * state, group, descriptor count and resident memory from /proc. Children of both starters go
 * through DieWithParent, which asks for a SIGKILL when their parent dies.
 */
#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <hxos/System.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "Files.h"

namespace hostsim {
namespace {

// Makes the child die with its parent: no process of the host outlives it.
void DieWithParent(pid_t parent) {
    // The death signal is set in the child. If the parent died before that, the signal would never
    // come, so the check against the pid taken before fork ends the child at once.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
}

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings' buffers, so args must outlive the returned vector; execv
    // needs the trailing null.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Drains both pipes until they close or the deadline passes.
bool Collect(int outFd, int errFd, Nanos deadline, ToolRun* run) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&run->out, &run->err};
    int open = 2;
    char buffer[8192];
    while (open > 0) {
        const Nanos left = deadline - Now();
        if (left <= 0) return false;
        // The wait is rounded down to whole milliseconds plus one, so less than 1 ms left still
        // waits 1 ms instead of polling with a zero timeout.
        const int ready = poll(fds, 2, static_cast<int>(left / kMillisecond) + 1);
        // An interrupted poll just loops; any other poll error gives up as a missed deadline does.
        if (ready < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file or a real read error closes that stream, and a negative fd makes
                // poll skip the entry; the loop ends once both streams are closed.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

std::vector<std::string> StatFields(pid_t pid) {
    const std::string text = lreptest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name sits in parentheses and may hold spaces or ')', so the fields are split
    // only after the last ')'. fields[0] is then the state, which is field 3 of the file.
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

ToolRun RunProgram(const std::vector<std::string>& argv, Nanos timeout, const std::string& input) {
    ToolRun run;
    int in[2], out[2], err[2];
    // Every pipe end is close-on-exec; dup2 in the child makes copies without that flag, so after
    // exec the child keeps just its three standard streams. A failure here returns status -1 with
    // timedOut false.
    if (pipe2(in, O_CLOEXEC) != 0) return run;
    hxos::Descriptor inRead(in[0]), inWrite(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    hxos::Descriptor outRead(out[0]), outWrite(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) return run;
    hxos::Descriptor errRead(err[0]), errWrite(err[1]);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        DieWithParent(parent);
        dup2(inRead.Get(), STDIN_FILENO);
        dup2(outWrite.Get(), STDOUT_FILENO);
        dup2(errWrite.Get(), STDERR_FILENO);
        execv(argv[0].c_str(), ArgvOf(argv).data());
        _exit(127);
    }
    // The parent drops its copies of the child's ends; otherwise the output pipes would never
    // reach end of file and Collect would run to the deadline.
    inRead = hxos::Descriptor();
    outWrite = hxos::Descriptor();
    errWrite = hxos::Descriptor();
    // The inputs are a line or two: the pipe takes them without a reader.
    lreptest::WriteAll(inWrite.Get(), input);
    // Closing the write end gives the program end of file on its input.
    inWrite = hxos::Descriptor();
    run.timedOut = !Collect(outRead.Get(), errRead.Get(), Now() + timeout, &run);
    // A timed-out program is killed and then reaped like any other, so it leaves no zombie.
    if (run.timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // status stays -1 after a timeout or a death by signal.
    if (!run.timedOut && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

const std::string& SelfPath() {
    static const std::string path = [] {
        char buffer[4096];
        // readlink adds no terminator, so the returned length bounds the string; on failure the
        // path is empty. The lambda runs once per process.
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }();
    return path;
}

pid_t SpawnSelf(const std::vector<std::string>& args, pid_t group) {
    std::vector<std::string> argv = {SelfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0) {
        // Set on both sides, so that the group is right before either goes on.
        if (child > 0) setpgid(child, group);
        return child;
    }
    setpgid(0, group);
    DieWithParent(parent);
    execv(argv[0].c_str(), ArgvOf(argv).data());
    _exit(127);
}

long long StartTime(pid_t pid) {
    const std::vector<std::string> fields = StatFields(pid);
    // Field 22 of the file; the list starts at field 3, the state.
    return fields.size() > 19 ? std::stoll(fields[19]) : -1;
}

bool StateAndGroup(pid_t pid, char* state, pid_t* group) {
    const std::vector<std::string> fields = StatFields(pid);
    if (fields.size() < 3) return false;
    *state = fields[0][0];
    *group = static_cast<pid_t>(std::stol(fields[2]));
    return true;
}

std::vector<pid_t> ProcessesInGroup(pid_t group) {
    std::vector<pid_t> members;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return members;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        char state = 0;
        pid_t itsGroup = 0;
        // Names that are not wholly a number, such as "." or "self", are skipped. A process that
        // exits between listing and reading fails StateAndGroup and is left out.
        if (*end == '\0' && pid > 0 && StateAndGroup(static_cast<pid_t>(pid), &state, &itsGroup) &&
            itsGroup == group)
            members.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return members;
}

int DescriptorCount(pid_t pid) {
    DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (fds == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(fds))
        if (entry->d_name[0] != '.') ++count;
    closedir(fds);
    return count;
}

long ResidentKib(pid_t pid) {
    std::istringstream statm(lreptest::ReadFile("/proc/" + std::to_string(pid) + "/statm"));
    long size = 0, resident = -1;
    statm >> size >> resident;
    // The second field of statm counts resident pages. With 4096-byte pages each page is 4 KiB, so
    // 300 pages give 1200; an empty read leaves resident at -1.
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace hostsim
