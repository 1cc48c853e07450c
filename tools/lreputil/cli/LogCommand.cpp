// `lreputil log [FILE]`: the library's debug log (LogReader.h), filtered, as text
// or JSON lines; with -f it goes on as the log grows, is truncated or rotated.

#include <unistd.h>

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
    CLI::Option* jobIdOption = nullptr;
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

// Shows each line whose entry the filter takes; a continuation goes with its entry.
class LogPrinter {
  public:
    LogPrinter(LogFilter filter, bool json) : m_filter(std::move(filter)), m_json(json) {}

    void Print(const std::string& line) {
        m_last = EntryOfLine(line, m_last);
        if (!m_last.continued) m_shown = m_filter.Matches(m_last);
        if (!m_shown) return;
        std::cout << (m_json ? RenderJsonLine(EntryJson(m_last))
                             : TerminalText(m_last.line) + "\n");
    }

  private:
    LogFilter m_filter;
    bool m_json;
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
            return 0;
        }
        std::cout << std::flush;
        if (!std::cout) return 1;
        bool reopened = false;
        error = reader.Reopened(&reopened);
        if (error.IsError()) return output.Fail("log", error);
        if (!reopened) usleep(100 * 1000);
    }
}

int ReadLog(const LogOptions& options, const Output& output) {
    LogPrinter printer(FilterOf(options), output.IsJson());
    if (options.file.empty() || options.file == "-") {
        if (options.follow) throw UsageError("-f needs a log file");
        for (std::string line; std::getline(std::cin, line);) printer.Print(line);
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
                        "From this local time on: YYYY-MM-DD[ HH[:MM[:SS]]]");
    command->add_option("--until", options->until, "Up to this local time, within its precision");
    options->functionOption = command->add_option("--function", options->function,
                                                  "Only lines tagged with this function");
    command->add_flag("-f,--follow", options->follow,
                      "Go on as the file grows, from its start when truncated, from the new "
                      "file when rotated, until interrupted");
    context.Add(command, Access::kLooksElsewhere,
                [options, &context] { return ReadLog(*options, context.output()); });
}
