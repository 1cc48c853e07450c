// `lreputil log [FILE]`: the library's debug log (LogReader.h), filtered, as text
// or JSON lines, all of them or the last -n; with -f it goes on as the log grows, is truncated or
// rotated.

#include <unistd.h>

#include <deque>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "LogReader.h"
#include "NumberOption.h"

namespace {

struct LogOptions {
    std::string file;
    long long jobId = 0;
    int level = 0;
    std::string since;
    std::string until;
    std::string function;
    bool follow = false;
    size_t last = 0;
    CLI::Option* jobIdOption = nullptr;
    CLI::Option* lastOption = nullptr;
    CLI::Option* levelOption = nullptr;
    CLI::Option* functionOption = nullptr;
};

LogFilter FilterOf(const LogOptions& options) {
    LogFilter filter;
    if (options.jobIdOption->count() > 0) filter.jobId = options.jobId;
    if (options.levelOption->count() > 0) filter.maxLevel = options.level;
    if (options.functionOption->count() > 0) filter.function = options.function;
    if (!options.since.empty()) filter.since = LogTime(options.since, "--since");
    if (!options.until.empty()) filter.until = LogTime(options.until, "--until");
    return filter;
}

// How many of the entries already there to show: with -n that many, with -f alone
// the last 10 (as tail -f), else all of them.
std::optional<size_t> Tail(const LogOptions& options) {
    if (options.lastOption->count() > 0) return options.last;
    if (options.follow) return 10;
    return std::nullopt;
}

// Shows each line whose entry the filter takes; a continuation goes with its entry.
// With a tail, the last entries taken are held (each with its continuations) until
// Release, and every line after that is shown as it comes.
class LogPrinter {
  public:
    LogPrinter(LogFilter filter, bool json, std::optional<size_t> tail)
        : m_filter(std::move(filter)), m_json(json), m_tail(tail) {}

    void Print(const std::string& line) {
        m_last = EntryOfLine(line, m_last);
        if (!m_last.continued) {
            m_shown = m_filter.Matches(m_last);
            if (m_shown && m_tail) Hold();
        }
        if (!m_shown) return;
        const std::string shown =
            m_json ? RenderJsonLine(EntryJson(m_last)) : TerminalText(m_last.line) + "\n";
        if (!m_tail)
            std::cout << shown;
        else if (!m_held.empty())
            m_held.back() += shown;
    }

    void Release() {
        for (const std::string& entry : m_held) std::cout << entry;
        m_held.clear();
        m_tail.reset();
    }

  private:
    // A new entry's place among the held ones, the oldest dropped past the tail.
    void Hold() {
        m_held.emplace_back();
        if (m_held.size() > *m_tail) m_held.pop_front();
    }

    LogFilter m_filter;
    bool m_json;
    std::optional<size_t> m_tail;
    std::deque<std::string> m_held;
    LogEntry m_last;
    bool m_shown = false;
};

// Every line there is now; fails when the file cannot be read.
CKoError PrintLines(LogReader& reader, LogPrinter& printer) {
    std::optional<std::string> line;
    CKoError error;
    while (!(error = reader.Next(&line)).IsError() && line) printer.Print(*line);
    return error;
}

int FollowFile(LogReader& reader, LogPrinter& printer, bool follow, const Output& output) {
    for (;;) {
        CKoError error = PrintLines(reader, printer);
        if (error.IsError()) return output.Fail("log", error);
        if (!follow) {
            if (std::optional<std::string> last = reader.Unended()) printer.Print(*last);
            printer.Release();
            return 0;
        }
        printer.Release();
        std::cout << std::flush;
        if (!std::cout) return 1;
        bool reopened = false;
        error = reader.Reopened(&reopened);
        if (error.IsError()) return output.Fail("log", error);
        if (!reopened) usleep(100 * 1000);
    }
}

int ReadLog(const LogOptions& options, const Output& output) {
    LogPrinter printer(FilterOf(options), output.IsJson(), Tail(options));
    if (options.file.empty() || options.file == "-") {
        if (options.follow) throw UsageError("-f needs a log file");
        for (std::string line; std::getline(std::cin, line);) printer.Print(line);
        printer.Release();
        return 0;
    }
    LogReader reader;
    const CKoError error = reader.Open(options.file);
    if (error.IsError()) return output.Fail("log", error);
    return FollowFile(reader, printer, options.follow, output);
}

}  // namespace

void AddLogCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<LogOptions>();
    CLI::App* command = app.add_subcommand(
        "log",
        "The library's debug log, filtered, as its lines or (--json) one JSON object per "
        "line; -f follows it across truncation and rotation");
    command->add_option("file", options->file, "The log file (default, or -: standard input)");
    options->jobIdOption =
        AddNumberOption(*command, "--job-id", options->jobId, "Only this job id's lines");
    options->levelOption =
        AddNumberOption(*command, "--level", options->level, "Only lines of this level or below");
    command->add_option("--since", options->since,
                        "From this local time on: YYYY-MM-DD[ HH[:MM[:SS]]], or before now: "
                        "-30m, \"1 hour ago\" (s, m, h, d)");
    command->add_option("--until", options->until,
                        "Up to this local time, within its precision (forms as --since)");
    options->lastOption = AddNumberOption(*command, "-n,--lines", options->last,
                                          "Only the last N entries that pass the filters (with "
                                          "-f, those already there; default 10)");
    options->functionOption = command->add_option("--function", options->function,
                                                  "Only lines tagged with this function");
    command->add_flag("-f,--follow", options->follow,
                      "Show the last entries (-n, default 10), then go on as the file grows, from "
                      "its start when truncated, from the new "
                      "file when rotated, until interrupted");
    context.Add(command, Access::kLooksElsewhere,
                [options, &context] { return ReadLog(*options, context.output()); });
}
