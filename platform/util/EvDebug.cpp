#include <fcntl.h>
#include <hxos/LogSettings.h>
#include <hxos/System.h>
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
    CKoError SetFile(const std::string& path) {
        std::lock_guard<std::mutex> guard(m_mutex);
        hxos::Descriptor file;
        if (!path.empty()) {
            CKoError opened = hxos::Open(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600, hxos::Resolve::kFollow, &file);
            if (opened.IsError()) return opened;
        }
        m_file = std::move(file);
        m_path = path;
        return CKoError::Success();
    }

    std::string Path() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_path;
    }

    void Write(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A line that cannot be written has nowhere else to be reported.
        hxos::Current().Write(m_file.IsOpen() ? m_file.Get() : STDERR_FILENO, line.data(),
                              line.size());
    }

  private:
    std::mutex m_mutex;
    hxos::Descriptor m_file;
    std::string m_path;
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

void hxlog::SetLevel(int level) {
    g_maxLevel.store(level, std::memory_order_relaxed);
}

int hxlog::Level() {
    return g_maxLevel.load(std::memory_order_relaxed);
}

CKoError hxlog::SetFile(const std::string& path) {
    CKoError error = Sink().SetFile(path);
    if (error.IsError()) {
        const std::string current = Sink().Path();
        error.Push(
            FXCodeLocation("EvDebug", "CKoError hxlog::SetFile(const std::string&)", __LINE__),
            "cannot send the debug log to \"%s\"; it stays on %s", path.c_str(),
            current.empty() ? "standard error" : ("\"" + current + "\"").c_str());
        EvDebug().debugLvl(-1, 0, "%s", error.AsString().c_str());
    }
    return error;
}

std::string hxlog::File() {
    return Sink().Path();
}

bool EvDebug::Enabled(int level) {
    return level <= -1 || level <= g_maxLevel.load(std::memory_order_relaxed);
}
