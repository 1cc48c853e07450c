#include <fcntl.h>
#include <hxos/LogSettings.h>
#include <hxos/System.h>
#include <lreputils/EvDebug.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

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

    void Write(const char* line, size_t length) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A line that cannot be written has nowhere else to be reported.
        hxos::Current().Write(m_file.IsOpen() ? m_file.Get() : STDERR_FILENO, line, length);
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

// The process and thread ids that every line carries, asked of the kernel once per
// process and once per thread instead of on every line, so that a line costs its
// one write() alone. A child after fork() is another process whose one thread is
// another thread: the handler clears the process's id there, and a thread whose
// process changed asks for its own id afresh (ThreadStamp).
std::atomic<pid_t> g_pid{0};

void ForgetIdsInChild() {
    g_pid.store(0, std::memory_order_relaxed);
}

pid_t ProcessId() {
    // Registered before the first id is kept, so no child ever inherits one unseen.
    static const int forkHandled = pthread_atfork(nullptr, nullptr, ForgetIdsInChild);
    static_cast<void>(forkHandled);
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Writes the decimal digits of a magnitude, after a "-" where negative.
char* AppendDecimal(char* at, unsigned long long magnitude, bool negative) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *at++ = '-';
    while (count > 0) *at++ = digits[--count];
    return at;
}

char* AppendNumber(char* at, long long value) {
    return AppendDecimal(at,
                         value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                   : static_cast<unsigned long long>(value),
                         value < 0);
}

char* AppendText(char* at, const char* text) {
    const size_t length = std::strlen(text);
    std::memcpy(at, text, length);
    return at + length;
}

// What a thread's lines share: the local time of the second they fall in,
// "YYYY-MM-DD HH:MM:SS", and what follows the time, " pid=<p> tid=<t> job=<j>
// lvl=<l> ", each put together once (the time zone's rules are consulted once for
// the many lines a busy second writes, the ids once per thread and process, the
// rest once for each run of lines of one job at one level).
struct ThreadStamp {
    time_t second = -1;
    char time[32];
    size_t timeLength = 0;
    pid_t pid = 0;  // the process whose ids the text holds; 0: none
    char ids[64];   // " pid=<p> tid=<t> job="
    size_t idsLength = 0;
    long long job = 0;
    int level = 0;
    bool tailKept = false;  // whether tail holds the ids, job and level above
    char tail[112];
    size_t tailLength = 0;
};

void KeepIds(ThreadStamp* stamp, pid_t pid) {
    const long tid = syscall(SYS_gettid);
    const int length =
        snprintf(stamp->ids, sizeof stamp->ids, " pid=%d tid=%ld job=", static_cast<int>(pid), tid);
    stamp->idsLength = static_cast<size_t>(length);
    stamp->pid = pid;
    stamp->tailKept = false;
}

void KeepTail(ThreadStamp* stamp, long long jobId, int level) {
    std::memcpy(stamp->tail, stamp->ids, stamp->idsLength);
    char* at = AppendNumber(stamp->tail + stamp->idsLength, jobId);
    at = AppendNumber(AppendText(at, " lvl="), level);
    *at++ = ' ';
    stamp->tailLength = static_cast<size_t>(at - stamp->tail);
    stamp->job = jobId;
    stamp->level = level;
    stamp->tailKept = true;
}

const ThreadStamp& StampOf(time_t second, long long jobId, int level) {
    thread_local ThreadStamp stamp;
    if (second != stamp.second) {
        struct tm local;
        localtime_r(&second, &local);
        stamp.timeLength = strftime(stamp.time, sizeof stamp.time, "%Y-%m-%d %H:%M:%S", &local);
        stamp.second = second;
    }
    const pid_t pid = ProcessId();
    if (pid != stamp.pid) KeepIds(&stamp, pid);
    if (!stamp.tailKept || jobId != stamp.job || level != stamp.level)
        KeepTail(&stamp, jobId, level);
    return stamp;
}

// Writes ".uuuuuu", the microseconds of a time, two digits at a time.
char* AppendMicroseconds(char* at, long nanoseconds) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    unsigned long micros = static_cast<unsigned long>(nanoseconds) / 1000;
    *at = '.';
    for (int pair = 2; pair >= 0; --pair, micros /= 100)
        std::memcpy(at + 1 + 2 * pair, kPairs + 2 * (micros % 100), 2);
    return at + 7;
}

// What every line starts with: "<time> pid=<p> tid=<t> job=<j> lvl=<l> ", put
// together by hand (printf's machinery cost a third of a line's formatting), and
// the function named, for "[<function>] ".
struct Prefix {
    char text[160];  // the longest: 31 + 7 + 4 * 5 + 11 + 11 + 20 + 11 + 1 bytes
    size_t length;
    const char* function;  // null: none
};

Prefix PrefixOf(long long jobId, int level, const char* function) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const ThreadStamp& stamp = StampOf(now.tv_sec, jobId, level);
    Prefix prefix;
    std::memcpy(prefix.text, stamp.time, stamp.timeLength);
    char* at = AppendMicroseconds(prefix.text + stamp.timeLength, now.tv_nsec);
    std::memcpy(at, stamp.tail, stamp.tailLength);
    prefix.length = static_cast<size_t>(at + stamp.tailLength - prefix.text);
    prefix.function = function != nullptr && *function != '\0' ? function : nullptr;
    return prefix;
}

// A message's text, put into room bytes as far as they go, counting all it needs.
class Text {
  public:
    Text(char* out, size_t room) : m_out(out), m_room(room) {}
    void Put(const char* bytes, size_t count) {
        if (m_length < m_room)
            std::memcpy(m_out + m_length, bytes, std::min(count, m_room - m_length));
        m_length += count;
    }
    size_t Length() const { return m_length; }

  private:
    char* m_out;
    size_t m_room;
    size_t m_length = 0;
};

// One integer conversion ("d", "i" or "u" after no, one or two "l"s), its
// argument taken; false for any other.
bool PutInteger(const char* conversion, int longs, va_list* args, Text* text) {
    const bool isSigned = *conversion == 'd' || *conversion == 'i';
    if (!isSigned && *conversion != 'u') return false;
    unsigned long long magnitude = 0;
    bool negative = false;
    if (isSigned) {
        const long long value = longs == 0   ? va_arg(*args, int)
                                : longs == 1 ? va_arg(*args, long)
                                             : va_arg(*args, long long);
        negative = value < 0;
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
    } else {
        magnitude = longs == 0   ? va_arg(*args, unsigned)
                    : longs == 1 ? va_arg(*args, unsigned long)
                                 : va_arg(*args, unsigned long long);
    }
    char digits[24];
    text->Put(digits, static_cast<size_t>(AppendDecimal(digits, magnitude, negative) - digits));
    return true;
}

// Formats a message whose conversions are all "%s", "%d", "%i" or "%u" (with "l" or
// "ll") or "%%", as printf would, without printf's machinery, which cost more than
// the rest of a line; false at any other conversion, for vsnprintf to format it.
bool FormatPlain(char* out, size_t room, const char* fmt, va_list* args, size_t* length) {
    Text text(out, room);
    for (const char* at = fmt; *at != '\0';) {
        const char* const percent = std::strchr(at, '%');
        const char* const end = percent != nullptr ? percent : at + std::strlen(at);
        text.Put(at, static_cast<size_t>(end - at));
        if (percent == nullptr) break;
        const char* conversion = percent + 1;
        int longs = 0;
        while (*conversion == 'l' && longs < 2) ++conversion, ++longs;
        if (*conversion == '%' && longs == 0) {
            text.Put("%", 1);
        } else if (*conversion == 's' && longs == 0) {
            const char* const value = va_arg(*args, const char*);
            const char* const shown = value != nullptr ? value : "(null)";
            text.Put(shown, std::strlen(shown));
        } else if (!PutInteger(conversion, longs, args, &text)) {
            return false;
        }
        at = conversion + 1;
    }
    *length = text.Length();
    return true;
}

// The message formatted into room bytes at out; the length it needs.
size_t FormatMessage(char* out, size_t room, const char* fmt, va_list args) {
    va_list plain;
    va_copy(plain, args);
    size_t length = 0;
    const bool done = FormatPlain(out, room, fmt, &plain, &length);
    va_end(plain);
    if (done) return length;
    return static_cast<size_t>(std::max(std::vsnprintf(out, room, fmt, args), 0));
}

// Formats the whole line, its "\n" included, into room bytes at out; the length it
// needs (which may be more than room, and then out holds no line).
size_t FormatLine(char* out, size_t room, const Prefix& prefix, const char* fmt, va_list args) {
    const size_t tag = prefix.function != nullptr ? std::strlen(prefix.function) : 0;
    const size_t head = prefix.length + (tag != 0 ? tag + 3 : 0);
    if (head < room) {
        std::memcpy(out, prefix.text, prefix.length);
        if (tag != 0) {
            out[prefix.length] = '[';
            std::memcpy(out + prefix.length + 1, prefix.function, tag);
            std::memcpy(out + prefix.length + 1 + tag, "] ", 2);
        }
    }
    const size_t used = std::min(head, room);
    const size_t length =
        head + (fmt != nullptr ? FormatMessage(out + used, room - used, fmt, args) : 0);
    if (length + 1 < room) out[length] = '\n';
    return length + 1;
}

// The entry's line, its "\n" included, with kContinuation after each line break
// inside it, written with one write(): the marker is what keeps a message's
// second line, whatever it holds, from passing for an entry of its own.
void WriteEntry(const char* line, size_t length) {
    const char* const end = line + length - 1;  // at the entry's own "\n"
    if (std::memchr(line, '\n', length - 1) == nullptr) return Sink().Write(line, length);
    std::string marked;
    for (const char* at = line; at != end; ++at) {
        marked += *at;
        if (*at == '\n') marked += hxlog::kContinuation;
    }
    marked += '\n';
    Sink().Write(marked.data(), marked.size());
}

// A line is formatted on the stack and written with one write(): no allocation
// and no system call but that one, as a read at a high level writes several.
void WriteLine(long long jobId, int level, const char* function, const char* fmt, va_list args) {
    const Prefix prefix = PrefixOf(jobId, level, function);
    char line[1024];
    va_list again;
    va_copy(again, args);
    const size_t length = FormatLine(line, sizeof line, prefix, fmt, args);
    if (length < sizeof line) {
        WriteEntry(line, length);
    } else {
        std::string longer(length + 1, '\0');
        FormatLine(&longer[0], longer.size(), prefix, fmt, again);
        WriteEntry(longer.data(), length);
    }
    va_end(again);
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
