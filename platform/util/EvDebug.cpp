#include <fcntl.h>
#include <lreputils/EvDebug.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "Format.h"

namespace {

std::atomic<int> g_maxLevel{1};

// The process-wide sink. The descriptor is replaced under the mutex; a line is
// written with a single write() so that processes appending to one file do not
// interleave inside a line.
class LogSink {
  public:
    ~LogSink() { CloseFile(); }

    bool SetFile(const std::string& path) {
        std::lock_guard<std::mutex> guard(m_mutex);
        CloseFile();
        if (path.empty()) return true;
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return m_fd >= 0;
    }

    void Write(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const int fd = m_fd >= 0 ? m_fd : STDERR_FILENO;
        const char* data = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            data += written;
            left -= static_cast<size_t>(written);
        }
    }

  private:
    void CloseFile() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    std::mutex m_mutex;
    int m_fd = -1;
};

LogSink& Sink() {
    static LogSink* sink =
        new LogSink();  // never destroyed: lines may come from static destructors
    return *sink;
}

std::string LinePrefix(long long jobId, int level, const char* function) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s.%06ld pid=%d tid=%ld job=%lld lvl=%d ", stamp,
                  now.tv_nsec / 1000, static_cast<int>(getpid()),
                  static_cast<long>(syscall(SYS_gettid)), jobId, level);
    std::string text(prefix);
    if (function != nullptr && *function != '\0') {
        text += '[';
        text += function;
        text += "] ";
    }
    return text;
}

void WriteLine(long long jobId, int level, const char* function, const char* fmt, va_list args) {
    std::string line = LinePrefix(jobId, level, function);
    line += hxutil::FormatV(fmt, args);
    line += '\n';
    Sink().Write(line);
}

}  // namespace

EvDebug::EvDebug(EvDebugFileInstance*) {}

void EvDebug::debugLvl(int level, long long jobId, const char* fmt, ...) const {
    if (!Enabled(level)) return;
    va_list args;
    va_start(args, fmt);
    WriteLine(jobId, level, nullptr, fmt, args);
    va_end(args);
}

void EvDebug::DebugLvl(const char* function, int level, long long jobId, const char* fmt,
                       ...) const {
    if (!Enabled(level)) return;
    va_list args;
    va_start(args, fmt);
    WriteLine(jobId, level, function, fmt, args);
    va_end(args);
}

void EvDebug::DebugLvl(const char* function, int level, const char* fmt, ...) const {
    if (!Enabled(level)) return;
    va_list args;
    va_start(args, fmt);
    WriteLine(m_jobId, level, function, fmt, args);
    va_end(args);
}

void EvDebug::Debug(const char* function, const char* fmt, ...) const {
    if (!Enabled(kDebugLevel)) return;
    va_list args;
    va_start(args, fmt);
    WriteLine(m_jobId, kDebugLevel, function, fmt, args);
    va_end(args);
}

bool EvDebug::SetSinkFile(const std::string& path) {
    return Sink().SetFile(path);
}

void EvDebug::SetMaxLevel(int level) {
    g_maxLevel.store(level, std::memory_order_relaxed);
}

int EvDebug::MaxLevel() {
    return g_maxLevel.load(std::memory_order_relaxed);
}

bool EvDebug::Enabled(int level) {
    return level <= -1 || level <= g_maxLevel.load(std::memory_order_relaxed);
}
