#pragma once

#include <lreputils/HXExport.h>

#include <string>

class EvDebugFileInstance;

// The debug log. All EvDebug objects of a process write to one sink: a file,
// appended with one write() per line so that processes can share it, or standard
// error. A line reads
//   2026-12-12 17:30:01.123456 pid=412 tid=415 job=4711 lvl=7 [function] message
// with the function tag only where one is given. A line break inside a message is
// written as a line break followed by "  | " (two blanks, a bar, a blank), so the
// message goes on in lines that start with that marker: an entry line starts with a
// digit, never a blank, so no text a message holds can pass for an entry of its
// own. A reader takes a line that starts with the marker as the next line of the
// entry before it, the marker dropped. A line is formatted only when its level is
// at or below the configured maximum; level -1 always passes.
class HX_EXPORT EvDebug {
  public:
    // The stand-in has no file instances of its own: every object writes to the
    // process-wide sink, whatever it is given.
    explicit EvDebug(EvDebugFileInstance* instance = nullptr);

    // Tags the lines written through Debug() with a job id.
    void setJobId(long long jobId) { m_jobId = jobId; }
    long long jobId() const { return m_jobId; }

    void debugLvl(int level, long long jobId, const char* fmt, ...) const HX_PRINTF_LIKE(4, 5);
    void DebugLvl(const char* function, int level, long long jobId, const char* fmt, ...) const
        HX_PRINTF_LIKE(5, 6);
    // Without a job id: the object's own tag is used.
    void DebugLvl(const char* function, int level, const char* fmt, ...) const HX_PRINTF_LIKE(4, 5);
    // A line without a level of its own; it is written at level kDebugLevel.
    void Debug(const char* function, const char* fmt, ...) const HX_PRINTF_LIKE(3, 4);

    static constexpr int kDebugLevel = 1;

    // The sink and the highest level written are HXPlatformSettings's (log file and
    // log level).
    // Whether a line of this level would be written.
    static bool Enabled(int level);

  private:
    long long m_jobId = 0;
};
