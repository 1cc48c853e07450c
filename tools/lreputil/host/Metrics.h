#pragma once

// The host's jobs as metrics in the Prometheus text exposition format, for
// node_exporter's textfile collector: per job (labelled by section, client, copy,
// type, app and volume) the bytes sent, checkpoint, force-full flag, section
// modification time and block size with the level it came from; per host the
// number of jobs and of registry check findings.

#include <string>

#include "Json.h"

// What the metrics are made of, gathered from the registry.
struct HostMetrics {
    Json jobs = Json::array();  // rows of ListJobs, each with "block_size" added
    size_t checkFindings = 0;   // problems the registry survey found
};

// The host as it stands: every job with its block size, and the survey's count.
HostMetrics GatherMetrics();

// The exposition text; a job's value that is not stored has no sample.
std::string MetricsText(const HostMetrics& metrics);

// Replaces `path` with `text` atomically: a temporary in the same directory,
// synced, made readable by the collector (0644) and renamed over it, and the
// directory synced. On failure the old file is left and the reason returned.
std::string WriteFileAtomically(const std::string& path, const std::string& text);
