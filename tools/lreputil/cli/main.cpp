// lreputil: the operator's window on a host's replication jobs. It answers with the
// library's own code, so what it shows is what the agent will do.
//
// Exit status: 0 success, 1 the operation failed, a value is missing or unreadable,
// or the output could not be written, 2 a usage error. Results go to standard
// output, errors to standard error.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>

#include "Commands.h"
#include "StandardOutput.h"

namespace {

void Describe(CLI::App& app) {
    app.require_subcommand(1);
    // Global options may follow the command: each command hands what it does not
    // know to its parent.
    app.fallthrough();
    app.footer(
        "Global options (--registry-root, --focus, --client-name, --log, -v, --log-level, "
        "--json,\n--show-password) may be given anywhere on the command line; see lreputil "
        "--help.\n"
        "Exit status: 0 success; 1 the operation failed, a value is missing or unreadable, the\n"
        "job has no stored state, the registry cannot be read, a check found something it did\n"
        "not repair, or the output could not be written; 2 a usage error. See man lreputil.");
    // Words that matched no command are named, so that a typo in a command name
    // does not read as a missing command.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        std::string text = error.what();
        const std::vector<std::string> unknown = failed->remaining(true);
        if (!unknown.empty() && dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr)
            text += "\nnot understood: " + CLI::detail::join(unknown, " ");
        return text;
    });
}

// A result that did not reach standard output (a full disk, a closed pipe) is a
// failed run, whatever the command did. A reader that went away (`| head -1`) took
// what it wanted: the run ends with 1, as any failed one, but says nothing.
int Finish(int status, StandardOutput& output) {
    const int error = output.Flush();
    if (error == 0) return status;
    if (error == EPIPE) return 1;
    return ReportFailure(std::string("cannot write the output: ") + std::strerror(error), 1);
}

// A request for help or the version is answered on standard output (0, unless it
// could not be written); CLI11's own failures are usage errors (2).
int ParseFailure(const CLI::App& app, const CLI::ParseError& error, StandardOutput& output) {
    if (error.get_exit_code() == 0) {
        std::ostringstream ignored;
        app.exit(error, std::cout, ignored);
        return Finish(0, output);
    }
    std::ostringstream message;
    app.exit(error, message, message);
    return ReportFailure(message.str(), 2);
}

// The operands after a secret's value name (`reg set KEY sPassword VALUE`) are kept
// out of every error message, those of a command line that does not parse included.
void HideSecretOperands(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (IsSecretValue(argv[i]))
            for (int operand = i + 1; operand < argc; ++operand)
                if (argv[operand][0] != '-') HideInErrors(argv[operand]);
}

// A standard stream closed at start would be taken by the first file the process
// opens (the debug log, a section): each one closed is held on /dev/null instead.
// False when standard output was closed, where no result can go.
bool HoldStandardStreams() {
    bool outputOpen = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        if (fd == STDOUT_FILENO) outputOpen = false;
        // The lowest free descriptor is this one.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return outputOpen;
}

// Whether --json was asked for, before the command line is parsed: a usage error
// is then reported as JSON too.
bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    UseJsonErrors(AsksForJson(argc, argv));
    HideSecretOperands(argc, argv);
    if (!HoldStandardStreams()) return ReportFailure("standard output is closed", 1);
    // A write to a pipe whose reader has gone fails with EPIPE instead of killing
    // the process, so that the run ends with its documented status.
    signal(SIGPIPE, SIG_IGN);
    StandardOutput output;
    CLI::App app{
        "Inspect, set up and edit LREP replication jobs with the library's own code.\n"
        "Start with `lreputil demo`: one replication job's life in a scratch registry.",
        "lreputil"};
    Context context;
    Describe(app);
    AddGlobalOptions(app, context.global);
    AddJobCommands(app, context);
    AddHostCommands(app, context);
    AddRegCommands(app, context);
    AddExportCommands(app, context);
    AddDiffCommand(app, context);
    AddMetricsCommand(app, context);
    AddLogCommand(app, context);
    AddDemoCommand(app, context);
    AddFindCommand(app, context);
    AddCompleteCommand(app, context);
    app.set_version_flag("--version", std::string("lreputil ") + LREPUTIL_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ParseFailure(app, error, output);
    }
    try {
        ApplyGlobalOptions(context.global);
        return Finish(context.RunSelected(), output);
    } catch (const UsageError& error) {
        return ReportFailure(error.what(), 2);
    } catch (const std::bad_alloc&) {
        return ReportFailure("out of memory", 1);
    } catch (const std::exception& error) {
        return ReportFailure(error.what(), 1);
    }
}
