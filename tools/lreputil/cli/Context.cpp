// The command line's shared wiring: the context that runs the selected command
// behind the seam its access needs, and the global options. Apart from main() so
// that the tests link the same code the tool runs.

#include <lreputils/HXPlatformSettings.h>

#include "Commands.h"
#include "NumberOption.h"
#include "ReadOnlySystem.h"
#include "RegistryTree.h"

void Context::Add(CLI::App* command, std::function<Access()> access, std::function<int()> run) {
    m_handlers.push_back({command, std::move(access), std::move(run)});
}

void Context::Add(CLI::App* command, Access access, std::function<int()> run) {
    Add(
        command, [access] { return access; }, std::move(run));
}

int Context::RunSelected() const {
    for (const Handler& handler : m_handlers) {
        if (!handler.command->parsed()) continue;
        const Access access = handler.access();
        if (access == Access::kOwnRegistry || access == Access::kCreates) return handler.run();
        if (access == Access::kLooksElsewhere) {
            const ReadOnlyScope looking;
            return handler.run();
        }
        const CKoError unusable = RegistryReadable(access == Access::kWrites);
        if (unusable.IsError()) return ReportFailure(ErrorText(unusable), 1);
        if (access == Access::kWrites || access == Access::kLooksThenWritesOwnFile)
            return handler.run();
        const ReadOnlyScope looking;
        return handler.run();
    }
    throw UsageError("no command given");
}

namespace {

// An empty root would put the registry under "/", an empty focus beside the foci.
CLI::Validator NotEmpty() {
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? std::string("must not be empty") : ""; }, "");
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
    const bool logged = global.logFileOption->count() > 0 || global.verbose;
    HXPlatformSettings::setLogFile(global.logFileOption->count() > 0 ? global.logFile
                                   : global.verbose                  ? std::string()
                                                                     : "/dev/null");
    if (global.logLevelOption->count() > 0)
        HXPlatformSettings::setLogLevel(global.logLevel);
    else if (!logged)  // no line put together for nowhere but the errors, always written
        HXPlatformSettings::setLogLevel(-1);
}

void AddCreateFlag(CLI::App& command, bool& create) {
    command.add_flag("--create", create,
                     "Create the registry root and focus directory when they are missing");
}
