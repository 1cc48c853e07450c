// `lreputil metrics --output FILE`: the host's jobs for node_exporter's textfile
// collector (Metrics.h).

#include <iostream>
#include <memory>

#include "Commands.h"
#include "Metrics.h"

namespace {

struct MetricsOptions {
    std::string output;
};

int WriteMetrics(const MetricsOptions& options, const Output& output) {
    const std::string text = MetricsText(GatherMetrics());
    if (options.output.empty() || options.output == "-") {
        std::cout << text << std::flush;
        return 0;
    }
    const std::string problem = WriteFileAtomically(options.output, text);
    if (!problem.empty()) return output.Fail("metrics: " + problem);
    return 0;
}

}  // namespace

void AddMetricsCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<MetricsOptions>();
    CLI::App* command = app.add_subcommand(
        "metrics",
        "The host's jobs in the Prometheus text format, for node_exporter's textfile "
        "collector: per job bytes sent, checkpoint, force-full, section time and block size; "
        "per host the jobs and the reg check findings");
    command->add_option("-o,--output", options->output,
                        "Replace this file atomically (a temporary in its directory, then a "
                        "rename); without it, or with -, standard output");
    context.Add(command, Access::kLooks,
                [options, &context] { return WriteMetrics(*options, context.output()); });
}
