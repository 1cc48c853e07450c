// Preloaded by bench/instructions into the benchmark that it runs under callgrind.
// Valgrind does not know openat2(2) and answers ENOSYS, which would send the
// registry down the walk that stands in for it on old kernels, and fail the floors
// that call it. This syscall(2) answers openat2 in user space instead, resolving
// the path one component at a time with O_NOFOLLOW, as the kernel does with
// RESOLVE_NO_SYMLINKS (and RESOLVE_BENEATH); it passes every other call on. The
// script leaves the instructions of lrep_emulated_openat2 and
// lrep_forwarded_syscall out of the counts (--toggle-collect), so that a call
// counts as little in user space as the C library's own syscall(2).

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Closes fd and gives back -1 with the errno value that the caller saw.
long CloseFailing(int fd, int error) {
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
}

// The directory a walk starts from: "/" for an absolute path (refused beneath),
// else dir itself.
int StartOf(int dir, const char* path, bool beneath) {
    if (*path == '/' && beneath) return static_cast<int>(CloseFailing(-1, EXDEV));
    return openat(*path == '/' ? AT_FDCWD : dir, *path == '/' ? "/" : ".", kWalk);
}

}  // namespace

extern "C" {

[[gnu::visibility("default"), gnu::noinline]] long lrep_emulated_openat2(int dir, const char* path,
                                                                         const open_how* how) {
    const bool beneath = (how->resolve & RESOLVE_BENEATH) != 0;
    int current = StartOf(dir, path, beneath);
    if (current < 0) return -1;
    char name[256];
    for (const char* at = path;;) {
        while (*at == '/') ++at;
        const size_t length = strcspn(at, "/");
        if (length >= sizeof name) return CloseFailing(current, ENAMETOOLONG);
        memcpy(name, length > 0 ? at : ".", length > 0 ? length : 1);
        name[length > 0 ? length : 1] = '\0';
        at += length;
        while (*at == '/') ++at;
        if (beneath && strcmp(name, "..") == 0) return CloseFailing(current, EXDEV);
        const bool last = *at == '\0';
        const int next = last ? openat(current, name, static_cast<int>(how->flags) | O_NOFOLLOW,
                                       static_cast<mode_t>(how->mode))
                              : openat(current, name, kWalk);
        const int error = errno;
        close(current);
        if (next < 0) return CloseFailing(-1, error);
        if (last) return next;
        current = next;
    }
}

[[gnu::visibility("default"), gnu::noinline]] long lrep_forwarded_syscall(long number,
                                                                          const long* args) {
    using Syscall = long (*)(long, ...);
    static const Syscall real = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

[[gnu::visibility("default")]] long syscall(long number, ...) noexcept {
    long args[6];
    va_list list;
    va_start(list, number);
    for (long& arg : args) arg = va_arg(list, long);
    va_end(list);
    if (number == SYS_openat2)
        return lrep_emulated_openat2(static_cast<int>(args[0]),
                                     reinterpret_cast<const char*>(args[1]),
                                     reinterpret_cast<const open_how*>(args[2]));
    return lrep_forwarded_syscall(number, args);
}

}  // extern "C"
