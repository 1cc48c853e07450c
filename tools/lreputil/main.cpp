// lreputil: the operator's window on a host's replication jobs. It answers with the
// library's own code, so what it shows is what the agent will do.
//
// Exit status: 0 success, 1 the operation failed or a value is missing, 2 a usage
// error. Results go to standard output, errors to standard error.

#include <lreputils/HXPlatformSettings.h>

#include <exception>
#include <iostream>
#include <new>

#include "Commands.h"

void Context::Add(CLI::App* command, std::function<int()> run) {
    m_handlers.emplace_back(command, std::move(run));
}

int Context::RunSelected() const {
    for (const auto& [command, run] : m_handlers)
        if (command->parsed()) return run();
    throw UsageError("no command given");
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
    // Given twice, the last one counts, as with most Unix tools.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    const char* group = "Global options (anywhere on the command line)";
    global.registryRootOption =
        app.add_option("--registry-root", global.registryRoot,
                       "Directory that holds the registry (default /etc/HarbinexRegistry/Velmora/)")
            ->group(group);
    global.focusOption =
        app.add_option("--focus", global.focus, "Focus name (default Instance001)")->group(group);
    global.clientNameOption = app.add_option("--client-name", global.clientName,
                                             "Name of the focus client (default: the host name)")
                                  ->group(group);
    global.logFileOption =
        app.add_option("--log", global.logFile, "Debug log file (default: standard error)")
            ->group(group);
    global.logLevelOption =
        app.add_option("--log-level", global.logLevel, "Highest log level written (default 1)")
            ->group(group);
    app.add_flag("--json", global.json, "Print one JSON object instead of text")->group(group);
}

void ApplyGlobalOptions(const GlobalOptions& global) {
    if (global.registryRootOption->count() > 0) {
        // The focus directory is appended to the root as it stands.
        std::string root = global.registryRoot;
        if (root.empty() || root.back() != '/') root += '/';
        HXPlatformSettings::setRegistryRoot(root);
    }
    if (global.focusOption->count() > 0) HXPlatformSettings::setFocus(global.focus);
    if (global.clientNameOption->count() > 0)
        HXPlatformSettings::setFocusClientName(global.clientName);
    if (global.logFileOption->count() > 0) HXPlatformSettings::setLogFile(global.logFile);
    if (global.logLevelOption->count() > 0) HXPlatformSettings::setLogLevel(global.logLevel);
}

namespace {

void Describe(CLI::App& app) {
    app.require_subcommand(1);
    // Global options may follow the command: each command hands what it does not
    // know to its parent.
    app.fallthrough();
    app.footer(
        "Global options (--registry-root, --focus, --client-name, --log, --log-level, --json)\n"
        "may be given anywhere on the command line; see lreputil --help.\n"
        "Exit status: 0 success, 1 the operation failed or a value is missing, 2 usage error.");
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return ParseFailure(app, error);
    }
    try {
        ApplyGlobalOptions(context.global);
        return context.RunSelected();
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
