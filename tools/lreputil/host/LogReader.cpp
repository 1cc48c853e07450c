/*
 * Turns the library's debug log into entries, filters them, and reads the log file while it grows.
 * ParseLogLine reads a line's fixed prefix, and EntryOfLine falls back on the entry before it when
 * that fails. LogTime and LogFilter take --since and --until as prefixes that are compared as
 * text. LogReader keeps a byte offset and a buffer of unended text between calls: Next hands out
 * whole lines, and once Next has met the end, Reopened says whether the file was truncated or
 * replaced.
 */
#include "LogReader.h"

#include <fcntl.h>
#include <hxos/LogSettings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "Numbers.h"
#include "Text.h"

namespace {

// "<name>=<number> " at `at`, moving past it.
template <typename T>
bool Field(const std::string& line, size_t& at, const char* name, T& value) {
    // The prefix must stand exactly at `at`, and the value runs up to the next blank. For "pid=42
    // tid=..." with `at` on the 'p', value becomes 42 and `at` moves onto 't'. A field with no
    // blank after it fails.
    const std::string prefix = std::string(name) + "=";
    if (line.compare(at, prefix.size(), prefix) != 0) return false;
    const size_t end = line.find(' ', at + prefix.size());
    if (end == std::string::npos) return false;
    if (!ParseDecimal(line.substr(at + prefix.size(), end - at - prefix.size()), value))
        return false;
    at = end + 1;
    return true;
}

// Whether `text` has digits where `pattern` has '9' and the same other characters.
bool Fits(const std::string& text, const std::string& pattern) {
    // The lengths must be equal, so "2024-01-0" does not fit "9999-99-99".
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                              : text[i] != pattern[i])
            return false;
    return true;
}

constexpr size_t kTimeLength = 26;  // "YYYY-MM-DD HH:MM:SS.uuuuuu"

}  // namespace

std::optional<LogEntry> ParseLogLine(const std::string& line) {
    LogEntry entry;
    if (line.size() < kTimeLength + 1 ||
        !Fits(line.substr(0, kTimeLength + 1), "9999-99-99 99:99:99.999999 "))
        return std::nullopt;
    entry.time = line.substr(0, kTimeLength);
    size_t at = kTimeLength + 1;
    // The fields must come in this order. When one is missing the whole line is no entry line, and
    // EntryOfLine treats it as a continuation.
    if (!Field(line, at, "pid", entry.pid) || !Field(line, at, "tid", entry.tid) ||
        !Field(line, at, "job", entry.jobId) || !Field(line, at, "lvl", entry.level))
        return std::nullopt;
    // A '[' without a later "] " leaves the function empty and keeps the bracket in the message.
    if (line.compare(at, 1, "[") == 0) {
        const size_t close = line.find("] ", at);
        if (close != std::string::npos) {
            entry.function = line.substr(at + 1, close - at - 1);
            at = close + 2;
        }
    }
    entry.message = line.substr(at);
    entry.line = line;
    return entry;
}

LogEntry EntryOfLine(const std::string& line, const LogEntry& previous) {
    if (std::optional<LogEntry> entry = ParseLogLine(line)) return *entry;
    // The copy keeps the previous entry's time, pid, job and level, so a filter keeps or drops a
    // continuation just as it does the entry it continues.
    LogEntry continued = previous;
    const size_t marker = std::strlen(hxlog::kContinuation);
    // The marker is removed only at the start of the line; a stray line without it is kept whole
    // as the message.
    const bool marked = line.compare(0, marker, hxlog::kContinuation) == 0;
    continued.message = marked ? line.substr(marker) : line;
    continued.line = line;
    continued.continued = true;
    return continued;
}

Json EntryJson(const LogEntry& entry) {
    return Json{{"time", entry.time},
                {"pid", entry.pid},
                {"tid", entry.tid},
                {"job_id", entry.jobId},
                {"level", entry.level},
                {"function", entry.function.empty() ? Json(nullptr) : Json(entry.function)},
                {"message", entry.message},
                {"continued", entry.continued}};
}

bool LogFilter::Matches(const LogEntry& entry) const {
    if (jobId && entry.jobId != *jobId) return false;
    if (maxLevel && entry.level > *maxLevel) return false;
    if (function && entry.function != *function) return false;
    // Times are fixed-width, so text order is time order. With since "2024-01-02 10", an entry at
    // "2024-01-02 09:59:..." sorts before it and is dropped, and one at "2024-01-02 10:00:..." is
    // kept.
    if (!since.empty() && entry.time < since) return false;
    // Only the entry's first until.size() characters are compared. With until "2024-01-02 10", an
    // entry at "2024-01-02 10:59:59.9" compares equal and is kept.
    if (!until.empty() && entry.time.compare(0, until.size(), until) > 0) return false;
    return true;
}

namespace {

constexpr struct {
    const char* names[3];
    long long seconds;
} kUnits[] = {{{"s", "sec", "second"}, 1},
              {{"m", "min", "minute"}, 60},
              {{"h", "hour", ""}, 3600},
              {{"d", "day", ""}, 86400}};

// The seconds in "<count><unit>" ("30m", "30 min", "2 hours"); none otherwise.
std::optional<long long> Span(const std::string& text) {
    // Capping the count at a century of the unit keeps count * seconds from overflowing; for days
    // the cap is 36500.
    constexpr long long kCentury = 100LL * 365 * 86400;
    const size_t digits = text.find_first_not_of("0123456789");
    long long count = 0;
    if (digits == std::string::npos || !ParseDecimal(text.substr(0, digits), count)) return {};
    const size_t unitStart = text.find_first_not_of(' ', digits);
    std::string unit = unitStart == std::string::npos ? "" : text.substr(unitStart);
    // A plural ("hours"); a one-letter unit stays as it is, so "ms" is no minute.
    if (unit.size() > 2 && unit.back() == 's') unit.pop_back();
    for (const auto& known : kUnits)
        for (const char* name : known.names)
            if (*name != '\0' && unit == name && count <= kCentury / known.seconds)
                return count * known.seconds;
    return {};
}

// "-30m" or "30 min ago" as the local time that long before now, to the second.
std::optional<std::string> RelativeTime(const std::string& text) {
    const std::string ago = " ago";
    std::optional<long long> span;
    if (!text.empty() && text[0] == '-')
        span = Span(text.substr(1));
    else if (text.size() > ago.size() &&
             text.compare(text.size() - ago.size(), ago.size(), ago) == 0)
        span = Span(text.substr(0, text.size() - ago.size()));
    if (!span) return std::nullopt;
    // The result is whole seconds with no fraction, so as a since prefix it keeps every entry of
    // that second.
    const time_t then = time(nullptr) - static_cast<time_t>(*span);
    struct tm local {};
    char formatted[32];
    if (localtime_r(&then, &local) == nullptr ||
        strftime(formatted, sizeof formatted, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return std::nullopt;
    return std::string(formatted);
}

}  // namespace

std::string LogTime(const std::string& text, const std::string& option) {
    if (std::optional<std::string> relative = RelativeTime(text)) return *relative;
    std::string time = text;
    // "2024-01-02T10" becomes "2024-01-02 10" before the patterns are tried.
    if (time.size() > 10 && time[10] == 'T') time[10] = ' ';
    for (const char* pattern :
         {"9999-99-99", "9999-99-99 99", "9999-99-99 99:99", "9999-99-99 99:99:99"})
        if (Fits(time, pattern)) return time;
    throw UsageError(option + ": '" + text +
                     "' is no time of the form YYYY-MM-DD[ HH[:MM[:SS]]] (local time), -30m or "
                     "'30 min ago' (s, m, h, d)");
}

namespace {

// The log file opened for reading: a regular file only (a FIFO would block every
// read, a directory read as empty).
CKoError OpenLogFile(const std::string& path, hxos::Descriptor* file) {
    // O_NONBLOCK lets the open return at once when the path is a FIFO with no writer, rather than
    // waiting.
    hxos::Descriptor opened(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!opened.IsOpen() || fstat(opened.Get(), &status) != 0)
        return hxos::SystemFailure(("cannot open " + path).c_str(), nullptr, errno);
    // The type is checked with fstat on the descriptor already opened, so the object checked is
    // the one that is read.
    if (!S_ISREG(status.st_mode))
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "%s is not a regular file", path.c_str());
    *file = std::move(opened);
    return CKoError::Success();
}

}  // namespace

CKoError LogReader::Open(const std::string& path) {
    m_path = path;
    m_offset = 0;
    m_buffer.clear();
    // Reopening starts reading from the beginning with an empty buffer.
    return OpenLogFile(path, &m_file);
}

CKoError LogReader::Fill(bool* more) {
    char chunk[65536];
    // pread reads at m_offset, never at the descriptor's own position, taking at most 64 KiB per
    // call.
    const ssize_t got = pread(m_file.Get(), chunk, sizeof chunk, m_offset);
    *more = got > 0;
    if (got < 0) return hxos::SystemFailure(("cannot read " + m_path).c_str(), nullptr, errno);
    if (got == 0) return CKoError::Success();
    m_offset += got;
    m_buffer.append(chunk, static_cast<size_t>(got));
    return CKoError::Success();
}

CKoError LogReader::Next(std::optional<std::string>* line) {
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            *line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return CKoError::Success();
        }
        bool more = false;
        const CKoError error = Fill(&more);
        // A partial line stays in m_buffer, to be completed by a later Fill or handed out by
        // Unended.
        if (error.IsError() || !more) {
            line->reset();
            return error;
        }
    }
}

std::optional<std::string> LogReader::Unended() {
    if (m_buffer.empty()) return std::nullopt;
    std::string line;
    // The swap empties the buffer, so a second call returns none.
    line.swap(m_buffer);
    return line;
}

CKoError LogReader::Reopened(bool* reopened) {
    *reopened = false;
    struct stat open {};
    struct stat named {};
    if (fstat(m_file.Get(), &open) != 0)
        return hxos::SystemFailure(("cannot look at " + m_path).c_str(), nullptr, errno);
    // The file counts as replaced only when the name now leads to another inode or device. If the
    // name cannot be stat'ed, the old file is kept.
    const bool replaced = stat(m_path.c_str(), &named) == 0 &&
                          (named.st_ino != open.st_ino || named.st_dev != open.st_dev);
    if (replaced) return ReadFromNewFile(reopened);
    // Having read past the current size means the file was truncated. For example, offset 5000 and
    // size 1200 restart reading at 0.
    if (open.st_size >= m_offset) return CKoError::Success();
    // Truncated: what is there now was written since.
    m_offset = 0;
    // Any unended text from before the truncation is dropped.
    m_buffer.clear();
    *reopened = true;
    return CKoError::Success();
}

CKoError LogReader::ReadFromNewFile(bool* reopened) {
    // What the old file gained since the end was last met comes first; the new
    // file is taken only once the old one has nothing more.
    const CKoError error = Fill(reopened);
    if (error.IsError() || *reopened) return error;
    hxos::Descriptor next;
    // Not there yet, or not readable now: the old file is kept and the next look
    // tries again.
    if (OpenLogFile(m_path, &next).IsError()) return CKoError::Success();
    m_file = std::move(next);
    m_offset = 0;
    // The old file's last line, unended, is a line of its own.
    if (!m_buffer.empty()) m_buffer += '\n';
    *reopened = true;
    return CKoError::Success();
}
