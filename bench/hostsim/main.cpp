// lrep_host: a replication host in a box. Without a command it runs the host (see
// Run.h); the commands are the roles of its processes, which it starts itself.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "Host.h"
#include "Plant.h"
#include "Run.h"

namespace {

using hostsim::Nanos;

// Every role registers the same host options into the one shared HostSettings, so whichever
// subcommand is parsed fills it.
void AddHostOptions(CLI::App* role, hostsim::HostSettings& host) {
    role->add_option("--root", host.root)->required();
    role->add_option("--focus", host.focus);
    role->add_option("--client", host.clientName);
    role->add_option("--log", host.log)->required();
    role->add_option("--log-level", host.logLevel);
    role->add_option("--jobs", host.jobs);
    role->add_option("--plant", host.plant);
}

// TMPDIR when it is set and not empty, otherwise /tmp.
std::string DefaultWorkDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "A replication host in a box: agents, an operator and a chaos process on one registry, "
        "checked against the agents' journals."};
    hostsim::RunOptions run;
    // These defaults are set before parsing so that --work-dir and --seed can override them; the
    // process id makes the seed differ from run to run.
    run.workDirectory = DefaultWorkDirectory();
    run.seed = static_cast<unsigned int>(getpid());
    int seconds = 0;
    int minutes = 0;
    // --seconds and --minutes are both left at 0 when they are not given, which the duration below
    // relies on.
    auto* secondsOption =
        app.add_option("--seconds", seconds, "How long the host runs (default 60)")
            ->check(CLI::Range(20, 86400));
    app.add_option("--minutes", minutes, "How long the host runs, in minutes")
        ->check(CLI::Range(1, 1440))
        ->excludes(secondsOption);
    app.add_option("--jobs", run.jobs, "Replication jobs on the host")->check(CLI::Range(8, 10000));
    app.add_option("--agents", run.agents, "Agents at work at a time")->check(CLI::Range(2, 64));
    app.add_option("--tool", run.tool, "The lreputil program the operator runs")
        ->check(CLI::ExistingFile);
    app.add_option("--plot-data", run.plotData, "Write the latency distribution here");
    app.add_option("--work-dir", run.workDirectory, "Where the scratch registry is made")
        ->check(CLI::ExistingDirectory);
    app.add_option("--seed", run.seed, "Seed of the random choices");
    app.add_flag("--keep", run.keep, "Keep the scratch registry, journals and log");
    // Only the names PlantNames lists are accepted, the same ones --list-plants prints.
    app.add_option("--plant", run.plant,
                   "Plant a fault in the agents, which the checks must catch (the disk-full "
                   "scenario is left out)")
        ->check(CLI::IsMember(hostsim::PlantNames()));

    hostsim::HostSettings host;
    Nanos deadline = 0;
    std::string journal;
    // Each role is a subcommand with an empty description and group, which keeps it out of the
    // help. Its required --deadline and --journal are written into locals shared by every role,
    // and they are copied into that role's options after parsing.
    const auto roleCommand = [&](const char* name) {
        CLI::App* role = app.add_subcommand(name, "")->group("");
        role->add_option("--deadline", deadline)->required();
        role->add_option("--journal", journal)->required();
        return role;
    };
    hostsim::AgentOptions agent;
    CLI::App* agentRole = roleCommand("agent");
    AddHostOptions(agentRole, host);
    agentRole->add_option("--job", agent.job)->required();
    agentRole->add_option("--serial", agent.serial)->required();
    agentRole->add_option("--passes", agent.passes);
    agentRole->add_flag("--watch", agent.watch);
    hostsim::OperatorOptions operatorOptions;
    CLI::App* operatorRole = roleCommand("operator");
    AddHostOptions(operatorRole, host);
    operatorRole->add_option("--tool", operatorOptions.tool)->required();
    operatorRole->add_option("--seed", operatorOptions.seed);
    hostsim::ChaosOptions chaos;
    CLI::App* chaosRole = roleCommand("chaos");
    AddHostOptions(chaosRole, host);
    chaosRole->add_option("--roster", chaos.roster)->required();
    chaosRole->add_option("--seed", chaos.seed);
    // The anchor role takes no options and only waits.
    CLI::App* anchorRole = app.add_subcommand("anchor", "")->group("");

    bool listPlants = false;
    app.add_flag("--list-plants", listPlants, "Print the names --plant takes and end");

    // On a parse error or a help request, this returns from main.
    CLI11_PARSE(app, argc, argv);

    if (listPlants) {
        for (const std::string& name : hostsim::PlantNames()) std::printf("%s\n", name.c_str());
        return 0;
    }

    // At most one role subcommand is parsed, and it is checked before the host run, which needs
    // --tool.
    if (*agentRole) {
        agent.deadline = deadline;
        agent.journal = journal;
        return hostsim::RunAgent(host, agent);
    }
    if (*operatorRole) {
        operatorOptions.deadline = deadline;
        operatorOptions.journal = journal;
        return hostsim::RunOperator(host, operatorOptions);
    }
    if (*chaosRole) {
        chaos.deadline = deadline;
        chaos.journal = journal;
        // Chaos is given only its own options; the host settings parsed for it are not passed on.
        return hostsim::RunChaos(chaos);
    }
    if (*anchorRole) {
        // Keeps the host's process group alive until the conductor ends it.
        for (;;) pause();
    }
    // --tool is not marked required because the role subcommands run without it, so it is checked
    // here by hand.
    if (run.tool.empty()) {
        std::fprintf(stderr, "lrep_host: --tool is required\n");
        return 2;
    }
    // --minutes wins when it is given: 2 gives 120 seconds. When neither option is given, seconds
    // stays 0 and 60 seconds is used.
    run.duration = minutes > 0 ? minutes * 60 * hostsim::kSecond
                               : (seconds > 0 ? seconds : 60) * hostsim::kSecond;
    return hostsim::RunHost(run);
}
