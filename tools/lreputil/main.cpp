// lreputil: the operator's window on a host's replication jobs. It answers with the
// library's own code, so what it shows is what the agent will do.
//
// Exit status: 0 success, 1 the operation failed or a value is missing, 2 a usage
// error. Results go to standard output, errors to standard error.

#include <lreputils/HXPlatformSettings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "Commands.h"
#include "Numbers.h"

void Context::Add(CLI::App* command, std::function<int()> run) {
    m_handlers.emplace_back(command, std::move(run));
}

int Context::RunSelected() const {
    for (const auto& [command, run] : m_handlers)
        if (command->parsed()) return run();
    throw UsageError("no command given");
}

namespace {

// An empty root would put the registry under "/", an empty focus beside the foci.
CLI::Validator NotEmpty() {
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? std::string("must not be empty") : ""; }, "");
}

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
    // Given twice, the last one counts, as with most Unix tools.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    const char* group = "Global options (anywhere on the command line)";
    // The defaults shown are the platform's own, read before anything is set.
    global.registryRootOption = app.add_option("--registry-root", global.registryRoot,
                                               "Directory that holds the registry (default " +
                                                   HXPlatformSettings::registryRoot() + ")")
                                    ->check(NotEmpty())
                                    ->group(group);
    global.focusOption = app.add_option("--focus", global.focus,
                                        "Focus name (default " + HXPlatformSettings::focus() + ")")
                             ->check(NotEmpty())
                             ->group(group);
    global.clientNameOption = app.add_option("--client-name", global.clientName,
                                             "Name of the focus client (default: the host name)")
                                  ->group(group);
    global.logFileOption =
        app.add_option("--log", global.logFile, "Write the library's debug log to this file")
            ->check(NotEmpty())
            ->group(group);
    app.add_flag("-v,--verbose", global.verbose,
                 "Write the library's debug log to standard error (default: nowhere)")
        ->excludes(global.logFileOption)
        ->group(group);
    global.logLevelOption =
        AddNumberOption(app, "--log-level", global.logLevel,
                        "Highest debug log level written (default " +
                            std::to_string(HXPlatformSettings::logLevel()) + ")")
            ->group(group);
    app.add_flag("--json", global.json, "Print one JSON object instead of text")->group(group);
    app.add_flag("--show-password", global.showPassword,
                 "Show passwords instead of " + std::string(kMask))
        ->group(group);
}

void ApplyGlobalOptions(const GlobalOptions& global) {
    if (global.registryRootOption->count() > 0) {
        // The focus directory is appended to the root as it stands.
        std::string root = global.registryRoot;
        if (root.back() != '/') root += '/';
        HXPlatformSettings::setRegistryRoot(root);
    }
    if (global.focusOption->count() > 0) HXPlatformSettings::setFocus(global.focus);
    if (global.clientNameOption->count() > 0)
        HXPlatformSettings::setFocusClientName(global.clientName);
    // The tool's own output is what an operator reads; the library's log lines only
    // when asked for.
    HXPlatformSettings::setLogFile(global.logFileOption->count() > 0 ? global.logFile
                                   : global.verbose                  ? std::string()
                                                                     : "/dev/null");
    if (global.logLevelOption->count() > 0) HXPlatformSettings::setLogLevel(global.logLevel);
}

void AddCreateFlag(CLI::App& command, bool& create) {
    command.add_flag("--create", create,
                     "Create the registry root and focus directory when they are missing");
}

bool RegistryPresent(std::string& problem) {
    const std::string root = HXPlatformSettings::registryRoot();
    const std::string focus = root + HXPlatformSettings::focus();
    if (!IsDirectory(root))
        problem = "the registry root " + root +
                  " does not exist (check --registry-root, or give --create to make it)";
    else if (!IsDirectory(focus))
        problem = "the focus directory " + focus +
                  " does not exist (check --focus, or give --create to make it)";
    else
        return true;
    return false;
}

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
        "Exit status: 0 success, 1 the operation failed, a value is missing or a check found\n"
        "something, 2 usage error.");
    // Words that matched no command are named, so that a typo in a command name
    // does not read as a missing command.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        std::string text = "lreputil: " + std::string(error.what()) + "\n";
        const std::vector<std::string> unknown = failed->remaining(true);
        if (!unknown.empty() && dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr)
            text += "lreputil: not understood: " + CLI::detail::join(unknown, " ") + "\n";
        return text + "Run with --help for more information.\n";
    });
}

// A result that did not reach standard output (a full disk, a closed pipe) is a
// failed run, whatever the command did.
int Finish(int status) {
    if (std::cout.flush()) return status;
    std::cerr << "lreputil: cannot write the output: " << std::strerror(errno) << std::endl;
    return 1;
}

// CLI11's own failures are usage errors (2); a request for help succeeds (0).
int ParseFailure(const CLI::App& app, const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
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
    AddDemoCommand(app, context);
    app.set_version_flag("--version", std::string("lreputil ") + LREPUTIL_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ParseFailure(app, error);
    }
    try {
        ApplyGlobalOptions(context.global);
        return Finish(context.RunSelected());
    } catch (const UsageError& error) {
        std::cerr << "lreputil: " << error.what() << "\nRun with --help for more information."
                  << std::endl;
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "lreputil: out of memory" << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "lreputil: " << error.what() << std::endl;
        return 1;
    }
}
