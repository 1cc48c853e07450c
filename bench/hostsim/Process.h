#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Clock.h"

namespace hostsim {

struct ToolRun {
    int status = -1;  // the exit status; -1 when the tool did not exit by itself
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs a program with the text on its standard input and waits for it, at most
// for the timeout, after which it is killed. The program dies with its caller.
ToolRun RunProgram(const std::vector<std::string>& argv, Nanos timeout,
                   const std::string& input = "");

// Starts this program again with the arguments, in the process group (0: a new
// group of its own), dying with its parent. Returns the child's pid, -1 on failure.
pid_t SpawnSelf(const std::vector<std::string>& args, pid_t group);

// The path of this program, for SpawnSelf.
const std::string& SelfPath();

// When the process started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat); -1 when there is no such process. With the pid it names one
// process for good.
long long StartTime(pid_t pid);
// The process's state letter and group, from /proc/<pid>/stat; false when gone.
bool StateAndGroup(pid_t pid, char* state, pid_t* group);
// The pids of the processes in a process group.
std::vector<pid_t> ProcessesInGroup(pid_t group);
// Open descriptors and resident memory of a process; -1 when unknown.
int DescriptorCount(pid_t pid);
long ResidentKib(pid_t pid);

}  // namespace hostsim
