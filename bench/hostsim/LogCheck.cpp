/*
 * Scans the shared debug log line by line and counts what the bench forbids: cut lines or lines
 * without the log's prefix, any occurrence of the host's secret, and level -1 lines whose stamps
 * fall outside every fault window. LogStamp formats the current local time in the prefix's layout,
 * so fault windows can be compared with a line's first 26 characters as plain strings. The
 * findings keep counts and at most six examples.
 */
#include "LogCheck.h"

#include <hxos/LogSettings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <fstream>

namespace hostsim {
namespace {

// The length of "YYYY-MM-DD HH:MM:SS.uuuuuu", the stamp that starts each prefixed line.
constexpr size_t kStampLength = 26;

bool MatchesShape(const std::string& text, size_t at, const char* shape) {
    for (size_t i = 0; shape[i] != '\0'; ++i) {
        // Past the end of the text '\0' is used, which neither a digit nor a shape character
        // matches, so a short text fails instead of being read beyond.
        const char c = at + i < text.size() ? text[at + i] : '\0';
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
            return false;
    }
    return true;
}

// " <key>=<decimal>" at the position, which moves past it.
bool TakeNumber(const std::string& line, const std::string& key, size_t* at, long long* number) {
    // ParsePrefix calls this first with kStampLength, which the matched shape places within the
    // line; a position at the very end compares as empty and fails.
    if (line.compare(*at, key.size(), key) != 0) return false;
    size_t i = *at + key.size();
    const bool negative = i < line.size() && line[i] == '-';
    if (negative) ++i;
    const size_t digits = i;
    long long value = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        value = value * 10 + (line[i++] - '0');
    // At least one digit must follow the key and an optional minus, so " lvl=-" alone fails. "
    // lvl=-1 " gives -1 and leaves the position on the space.
    if (i == digits) return false;
    *number = negative ? -value : value;
    *at = i;
    return true;
}

// The line's pid and level when it has the log's prefix:
// "YYYY-MM-DD HH:MM:SS.uuuuuu pid=N tid=N job=N lvl=N ".
bool ParsePrefix(const std::string& line, long long* pid, long long* level) {
    if (!MatchesShape(line, 0, "dddd-dd-dd dd:dd:dd.dddddd")) return false;
    size_t at = kStampLength;
    long long unused = 0;
    // The fields must come in the order pid, tid, job, lvl, each right after the last, and a space
    // must follow the level, so "lvl=7x" fails.
    return TakeNumber(line, " pid=", &at, pid) && TakeNumber(line, " tid=", &at, &unused) &&
           TakeNumber(line, " job=", &at, &unused) && TakeNumber(line, " lvl=", &at, level) &&
           at < line.size() && line[at] == ' ';
}

bool InsideAWindow(const std::string& stamp,
                   const std::vector<std::pair<std::string, std::string>>& windows) {
    // Windows are inclusive pairs of stamps; comparing them as strings orders them only because
    // every stamp has the same fixed-width layout.
    for (const auto& window : windows)
        if (stamp >= window.first && stamp <= window.second) return true;
    return false;
}

}  // namespace

std::string LogStamp() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char seconds[32];
    strftime(seconds, sizeof seconds, "%Y-%m-%d %H:%M:%S", &local);
    char stamp[64];
    // tv_nsec / 1000 gives microseconds padded to six digits, matching kStampLength; the seconds
    // are local time, so the windows match the log only if it is stamped in local time too.
    std::snprintf(stamp, sizeof stamp, "%s.%06ld", seconds, now.tv_nsec / 1000);
    return stamp;
}

LogFindings CheckLog(const std::string& path, const std::string& secret,
                     const std::vector<std::pair<std::string, std::string>>& faultWindows,
                     const std::set<pid_t>& agents) {
    LogFindings findings;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        ++findings.lines;
        long long pid = 0;
        long long level = 0;
        // The last line lacks its "\n" when getline stopped at the end of the file.
        const bool ended = !in.eof();
        // A message's further lines carry the log's marker and belong to the entry
        // before them, whose level they share.
        const bool continuation =
            ended && findings.lines > 1 &&
            line.compare(0, sizeof hxlog::kContinuation - 1, hxlog::kContinuation) == 0;
        // A last line without its "\n" counts as broken even with a whole prefix, and so does a
        // continuation marker on the first line.
        const bool whole = ended && (continuation || ParsePrefix(line, &pid, &level));
        const auto example = [&](const std::string& what, bool showLine) {
            // Examples stop at six, while the counts keep going.
            if (findings.examples.size() >= 6) return;
            findings.examples.push_back(what + " (line " + std::to_string(findings.lines) + ")" +
                                        (showLine ? ": " + line.substr(0, 200) : ""));
        };
        if (!whole) {
            ++findings.broken;
            example("broken line", true);
            continue;
        }
        // An empty secret would be found in every line, so the search is skipped then.
        if (!secret.empty() && line.find(secret) != std::string::npos) {
            ++findings.secret;
            example("the NDMP password", false);
        }
        // Continuations were checked for the secret but take their entry's level, which was judged
        // on the entry's own line, so only prefixed lines at level -1 go on.
        if (continuation || level != -1) continue;
        ++findings.failureLines;
        // A failure stamped inside a fault window is put down to that fault and not reported.
        if (InsideAWindow(line.substr(0, kStampLength), faultWindows)) continue;
        ++findings.unexplainedFailures;
        // The pid comes from the prefix; a failure from a process outside the agents set is
        // counted separately as well.
        if (agents.count(static_cast<pid_t>(pid)) == 0) ++findings.unexplainedFromOthers;
        example("level -1 line that no fault caused", true);
    }
    return findings;
}

}  // namespace hostsim
