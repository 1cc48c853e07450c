#pragma once

#include <hxos/System.h>

#include <cerrno>
#include <string>

// Appends what the descriptor gives until its end, through the system seam (so that
// a test can fail a read); false, with errno set, at a read that fails (what came
// before it is kept).
inline bool ReadAll(int fd, std::string* bytes) {
    char buffer[65536];
    for (size_t got = 0;; bytes->append(buffer, got)) {
        const CKoError error = hxos::Current().Read(fd, buffer, sizeof buffer, &got);
        if (error.IsError()) {
            errno = error.ErrNo();
            return false;
        }
        if (got == 0) return true;
    }
}
