// A FIFO, socket or device planted where a section, its lock file or its temporary
// should be is refused at once, by the registry and by the job context, and left as
// it stands; with openat2 and with the walk that replaces it on kernels without
// one. Each call runs in a child process with a deadline, so that a call that
// waits on a FIFO fails the test instead of hanging it.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "FaultSystem.h"
#include "TestRegistry.h"

namespace {

using testing::HasSubstr;

const char* const kRefused = "is not a regular file";

// Runs the work in a child process and gives its answer, or "hung" when it has not
// answered within the deadline.
std::string InChildWithin(std::chrono::seconds deadline, const std::function<std::string()>& work) {
    int answer[2];
    if (pipe(answer) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        const std::string text = work();
        const ssize_t written = write(answer[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(answer[1]);
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(answer[0]);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(answer[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child died";
}

struct Kind {
    const char* name;
    mode_t type;
    // Makes the special file; false where this host does not allow it.
    std::function<bool(const std::string& path)> make;
};

bool MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

const Kind kKinds[] = {
    {"a FIFO", S_IFIFO, [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
    {"a socket", S_IFSOCK, MakeSocket},
    {"a character device", S_IFCHR,
     [](const std::string& path) {
         return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
     }},
};

struct Place {
    const char* name;
    const char* suffix;  // after the section's path without ".properties"
    bool readable;       // whether a read of the section still answers
};

const Place kPlaces[] = {
    {"the section", ".properties", false},
    {"the lock file", ".properties.lock", true},
    {"the temporary", ".properties.tmp", true},
};

class RegistrySpecialFiles : public RegistryTest, public testing::WithParamInterface<bool> {};

TEST_P(RegistrySpecialFiles, ASpecialFileIsRefusedAtOnceAndLeftAsItIs) {
    ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
    std::optional<OldKernel> oldKernel;
    if (!GetParam()) oldKernel.emplace(Root());
    LREPUtils job(0, 33, 57, "/data/vol1", "", 4711, 0, "");
    const std::string key = job.GetRegSection(nullptr);
    const std::string base = FocusPath("ServiceBay/LREP/App_33/57/datavol1");
    for (const Kind& kind : kKinds) {
        for (const Place& place : kPlaces) {
            SCOPED_TRACE(std::string(kind.name) + " at " + place.name);
            const std::string path = base + place.suffix;
            ASSERT_TRUE(HXPlatformInfo().setRegString(key.c_str(), "sValue", "before"));
            unlink(path.c_str());
            if (!kind.make(path)) {
                std::printf("skipped %s at %s: %s\n", kind.name, place.name, strerror(errno));
                continue;
            }

            const std::string read = InChildWithin(std::chrono::seconds(5), [&] {
                HXPlatformInfo registry;
                std::string value;
                const bool found = registry.getString(key.c_str(), "sValue", &value) != 0;
                std::string jobValue;
                const bool jobFound = job.GetRegStr(nullptr, "sValue", jobValue);
                if (found != place.readable || jobFound != place.readable)
                    return "a read answered " + std::to_string(found) + ", the job's " +
                           std::to_string(jobFound) + ": " + registry.getLastErrorMsg();
                return found ? value + " " + jobValue : registry.getLastErrorMsg();
            });
            if (place.readable)
                EXPECT_EQ(read, "before before");
            else
                EXPECT_THAT(read, HasSubstr(kRefused));

            const std::string written = InChildWithin(std::chrono::seconds(5), [&] {
                HXPlatformInfo registry;
                if (registry.setRegString(key.c_str(), "sValue", "after"))
                    return std::string("the write succeeded");
                return registry.getLastErrorMsg();
            });
            EXPECT_THAT(written, HasSubstr(kRefused));
            EXPECT_THAT(written, HasSubstr(path));

            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, kind.type);
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Resolution, RegistrySpecialFiles, testing::Bool(), ResolutionName);

}  // namespace
