/*
 * Registers the repeatable --where and --missing options on a command and turns what they
 * collected into one JobFilter. AddJobFilterOptions must run before parsing so that the vectors
 * and option pointers are set; Filter and Given are meant for after parsing.
 */
#include "JobFilterOptions.h"

JobFilter JobFilterOptions::Filter() const {
    JobFilter filter;
    // Conditions are added in the order given, all of them, and every one must hold for a job to
    // match.
    for (const std::string& condition : where) filter.AddWhere(condition);
    for (const std::string& field : missing) filter.AddMissing(field);
    return filter;
}

void AddJobFilterOptions(CLI::App& command, JobFilterOptions& options) {
    const char* group = "Job filters (repeatable; every one must hold)";
    // Each occurrence is a condition of its own, not a replacement of the last.
    options.whereOption =
        command
            .add_option("--where", options.where,
                        "FIELD=VALUE: the field is stored and reads VALUE; FIELD!=VALUE: it is "
                        "not stored or reads otherwise (fields as in `job list --format json`)")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false)
            ->type_name("F=V")
            ->group(group);
    // TakeAll keeps each occurrence, so "--missing a --missing b" yields two conditions;
    // allow_extra_args(false) makes each occurrence take exactly one value.
    options.missingOption = command.add_option("--missing", options.missing, "FIELD is not stored")
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                                ->allow_extra_args(false)
                                ->type_name("FIELD")
                                ->group(group);
}
