/*
 * Gives the calling process a mount namespace of its own, then makes every mount under / private
 * so later mounts stay inside it.
 */
#include "PrivateMount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Files.h"

namespace lreptest {

bool EnterPrivateMountNamespace(std::string* why) {
    if (unshare(CLONE_NEWNS) != 0) {
        // Read before unsharing: inside the new user namespace the ids read as unmapped until the
        // maps are written.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *why = std::string("unshare: ") + strerror(errno);
            return false;
        }
        WriteFile("/proc/self/setgroups", "deny");
        WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("making / private: ") + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace lreptest
