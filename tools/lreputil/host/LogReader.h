#pragma once

// The library's debug log read back: each line is
//   <YYYY-MM-DD HH:MM:SS.uuuuuu> pid=<n> tid=<n> job=<id> lvl=<n> [<function>] <message>
// (local time; the "[function] " part only where one was given). A message that
// held a line break goes on in lines that start with the log's continuation marker
// (EvDebug.h), each the next line of the entry before it. A line that is neither
// (written by hand, or cut short) is kept with the entry before it as it stands:
// nothing but an entry line ever starts an entry.

#include <hxos/System.h>
#include <lreputils/CKoError.h>

#include <optional>
#include <string>

#include "Json.h"

struct LogEntry {
    std::string time;  // "YYYY-MM-DD HH:MM:SS.uuuuuu"
    long long pid = 0;
    long long tid = 0;
    long long jobId = 0;
    int level = 0;
    std::string function;  // empty when none was given
    std::string message;
    std::string line;        // the line as it stands in the file
    bool continued = false;  // a line that goes on the message of the entry before
};

// None for a line without the prefix (a continuation).
std::optional<LogEntry> ParseLogLine(const std::string& line);

// A line of the log as an entry: its own, or for a continuation the entry before
// it (`previous`) with this line, less its marker, as its message, marked continued.
LogEntry EntryOfLine(const std::string& line, const LogEntry& previous);

// The entry as one JSON object.
Json EntryJson(const LogEntry& entry);

// Which entries to show; every condition given must hold.
struct LogFilter {
    std::optional<long long> jobId;
    std::optional<int> maxLevel;
    std::string since;  // a time prefix: from this time on
    std::string until;  // a time prefix: up to this time, within its precision
    std::optional<std::string> function;

    bool Matches(const LogEntry& entry) const;
};

// A time as --since and --until take it: "YYYY-MM-DD", optionally followed by
// " HH", ":MM", ":SS" (or "T" for the blank), or a local time before now: "-30m",
// "30 min ago", "1 hour ago", "-2d" (s, sec, second, m, min, minute, h, hour, d,
// day, each with or without a plural s); throws UsageError otherwise. Returns it
// with a blank.
std::string LogTime(const std::string& text, const std::string& option);

// Reads a log file line by line and, when following, goes on as it grows, from its
// start when it was truncated and from the new file's start when it was replaced
// (rotated): the rest of the old file is read first.
class LogReader {
  public:
    // Fails when the file cannot be opened or is not a regular file (a FIFO would
    // block every read, a directory read as empty).
    CKoError Open(const std::string& path);
    // The next whole line, or none at the end of what is there now; fails when the
    // file cannot be read. A line still being written (no line break yet) waits for
    // its end.
    CKoError Next(std::optional<std::string>* line);
    // Once reading ends: the file's last line when no line break ends it.
    std::optional<std::string> Unended();
    // After Next() found the end: whether the file was truncated or replaced, in
    // which case reading starts afresh (from the start, or from the new file).
    CKoError Reopened(bool* reopened);

  private:
    // Appends what the file holds past what was read; *more says whether it held any.
    CKoError Fill(bool* more);
    CKoError ReadFromNewFile(bool* reopened);

    std::string m_path;
    hxos::Descriptor m_file;
    off_t m_offset = 0;
    std::string m_buffer;
};
