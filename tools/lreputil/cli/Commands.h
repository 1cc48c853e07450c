#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Output.h"

// The options that every command accepts, anywhere on the command line. Each one
// left out keeps the platform stand-in's own default.
struct GlobalOptions {
    std::string registryRoot;
    std::string focus;
    std::string clientName;
    std::string logFile;
    int logLevel = 1;
    bool verbose = false;
    bool json = false;
    bool showPassword = false;

    CLI::Option* registryRootOption = nullptr;
    CLI::Option* focusOption = nullptr;
    CLI::Option* clientNameOption = nullptr;
    CLI::Option* logFileOption = nullptr;
    CLI::Option* logLevelOption = nullptr;
};

// What a command does to the registry, which decides how it runs.
enum class Access {
    // Looks only: runs behind the read-only seam (ReadOnlySystem), and the registry
    // root and focus directory must exist and be readable.
    kLooks,
    // Writes: the registry root and focus directory must exist.
    kWrites,
    // Writes, and makes the registry root and focus directory when missing (--create).
    kCreates,
    // Looks only, at the registries its operands name: runs behind the read-only
    // seam, and checks each of them itself.
    kLooksElsewhere,
    // Makes a registry of its own (the demo).
    kOwnRegistry,
    // Looks at the registry as kLooks does, behind a read-only seam that the handler
    // puts up itself (ReadOnlyScope), and writes a file of its own outside the
    // registry (metrics -o) through the seam as it was.
    kLooksThenWritesOwnFile,
};

// What the command handlers share: the global options and, for each command, the
// handler to run when the command line selected it.
class Context {
  public:
    GlobalOptions global;

    Output output() const { return Output(global.json, global.showPassword); }

    // Registers the handler of a command: what it does to the registry, known once
    // its options are parsed, and the handler, which returns the exit status.
    void Add(CLI::App* command, std::function<Access()> access, std::function<int()> run);
    void Add(CLI::App* command, Access access, std::function<int()> run);
    // Runs the handler of the command that was parsed.
    int RunSelected() const;

  private:
    struct Handler {
        CLI::App* command;
        std::function<Access()> access;
        std::function<int()> run;
    };
    std::vector<Handler> m_handlers;
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& global);
// Hands the given global options to HXPlatformSettings.
void ApplyGlobalOptions(const GlobalOptions& global);

// The `--create` flag of a command that writes.
void AddCreateFlag(CLI::App& command, bool& create);
// kCreates with --create, else kWrites.
inline Access WriteAccess(bool create) {
    return create ? Access::kCreates : Access::kWrites;
}

void AddJobCommands(CLI::App& app, Context& context);
// `job list`, under the `job` command.
void AddJobListCommand(CLI::App& job, Context& context);
void AddHostCommands(CLI::App& app, Context& context);
void AddRegCommands(CLI::App& app, Context& context);
// `reg check`, under the `reg` command.
void AddRegCheckCommand(CLI::App& reg, Context& context);
void AddDemoCommand(CLI::App& app, Context& context);
void AddExportCommands(CLI::App& app, Context& context);
void AddDiffCommand(CLI::App& app, Context& context);
void AddMetricsCommand(CLI::App& app, Context& context);
void AddLogCommand(CLI::App& app, Context& context);
void AddFindCommand(CLI::App& app, Context& context);
// The hidden `__complete`, which the bash completion asks for the tool's own words.
void AddCompleteCommand(CLI::App& app, Context& context);
