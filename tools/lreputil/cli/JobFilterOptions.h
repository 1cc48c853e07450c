#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "JobFilter.h"

// --where and --missing, as `job list` and `job set` take them.
struct JobFilterOptions {
    std::vector<std::string> where;
    std::vector<std::string> missing;
    CLI::Option* whereOption = nullptr;
    CLI::Option* missingOption = nullptr;

    bool Given() const { return whereOption->count() + missingOption->count() > 0; }
    // The filter they make; throws UsageError for an unknown field.
    JobFilter Filter() const;
};

void AddJobFilterOptions(CLI::App& command, JobFilterOptions& options);
