#pragma once

// The host's jobs as metrics in the Prometheus text exposition format, for
// node_exporter's textfile collector, named as Prometheus names metrics (base
// units, "_total" for a counter): per job (labelled by section, client, copy, type,
// app and volume) the bytes sent, checkpoint, force-full flag, which values are
// stored, section modification time and block size with the level it came from;
// per host the number of jobs and the registry check's findings of each kind.

#include <lreputils/CKoError.h>

#include <string>
#include <vector>

#include "Json.h"

// What one job's samples are made of, kept per job until the text is written.
struct JobFigures {
    std::string labels;  // the job's own labels, which each of its samples carries
    Json sentBytes;      // as the agent's accessors read them; null: not stored
    Json checkpoint;
    Json forceFull;
    long long modified = 0;       // the section's, in seconds since the epoch
    Json blockSize;               // {"size", "level"}; null for a job with a problem
    std::string problem;          // empty: none
    std::vector<bool> valueRead;  // by RowValueNames(): whether the agent reads it
};

// What the metrics are made of, gathered from the registry.
struct HostMetrics {
    std::vector<JobFigures> jobs;   // from the rows of ListJobs
    Json findings = Json::array();  // the registry survey's (RegCheckResult)
    // What the survey had no right to read ("path: reason"): the registry could not
    // be read whole.
    std::vector<std::string> unreadable;
};

// The host as it stands: every job with its block size, and the survey's findings,
// in one pass that reads each section file once. Fails when the job tree cannot be
// listed or the survey cannot run.
CKoError GatherMetrics(HostMetrics* metrics);

// The exposition text; a job's value that is not stored has no sample, and a job
// with a problem has an lrep_job_problem sample naming it. Every kind of finding
// has a sample, 0 when there is none of it.
std::string MetricsText(const HostMetrics& metrics);

// The temporary beside an output file, "<file>.lreputil-tmp": a name that only this
// tool makes, which the collector does not read (it reads "*.prom"), and which the
// next run replaces when a killed one left it.
inline constexpr char kOutputTemporarySuffix[] = ".lreputil-tmp";

// Replaces `path` with `text` atomically through the platform's one file
// replacement (hxos::ReplaceFile): a temporary in the same directory, flushed,
// made readable by the collector (0644) and renamed over it, and the directory
// flushed. On failure the old file is left.
CKoError WriteFileAtomically(const std::string& path, const std::string& text);
