// `lreputil metrics --output FILE`: the host's jobs for node_exporter's textfile
// collector (Metrics.h).

#include <iostream>
#include <memory>

#include "Commands.h"
#include "Metrics.h"
#include "ReadOnlySystem.h"

namespace {

struct MetricsOptions {
    std::string output;
};

// A registry that could not be read whole fails the command, and an output file
// keeps what it held: a partial picture must not pass for the host's.
int WriteMetrics(const MetricsOptions& options, const Output& output) {
    HostMetrics metrics;
    {
        const ReadOnlyScope looking;
        const CKoError error = GatherMetrics(&metrics);
        if (error.IsError()) return output.Fail("metrics", error);
    }
    const std::string text = MetricsText(metrics);
    const std::string unread = metrics.unreadable.empty()
                                   ? ""
                                   : "metrics: the registry could not be read whole: " +
                                         CLI::detail::join(metrics.unreadable, "; ");
    if (options.output.empty() || options.output == "-") {
        std::cout << text << std::flush;
        return unread.empty() ? 0 : output.Fail(unread);
    }
    if (!unread.empty()) return output.Fail(unread + "; " + options.output + " is left as it was");
    const CKoError error = WriteFileAtomically(options.output, text);
    if (error.IsError()) return output.Fail("metrics", error);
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
    context.Add(command, Access::kLooksThenWritesOwnFile,
                [options, &context] { return WriteMetrics(*options, context.output()); });
}
