#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

// Appends what the descriptor gives until its end; false, with errno set, at a
// read that fails (what came before it is kept).
inline bool ReadAll(int fd, std::string* bytes) {
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        bytes->append(buffer, static_cast<size_t>(got));
    }
    return true;
}
