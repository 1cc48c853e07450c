// `lreputil job list`: every job section under the LREP key, with the identity its
// key encodes and the state it holds.

#include <iostream>
#include <vector>

#include "Commands.h"
#include "JobSections.h"

namespace {

// One row per job; a value not stored shows as "-".
std::string JobTable(const Json& jobs) {
    // The row keys that ListJobs builds, paired with their headings; this order is the column
    // order.
    const std::vector<std::pair<const char*, const char*>> columns = {
        {"section", "SECTION"},     {"client_id", "CLIENT"},
        {"copy_id", "COPY"},        {"app_type_id", "TYPE"},
        {"app_id", "APP"},          {"mount_path", "MOUNT_PATH"},
        {"job_id", "JOB_ID"},       {"force_full", "FORCE_FULL"},
        {"snap_path", "SNAP_PATH"}, {"db_path", "DB_PATH"},
        {"size", "SIZE"},           {"modified", "MODIFIED"}};
    // Row 0 holds the headings, so the column widths account for them too.
    std::vector<std::vector<std::string>> cells(1);
    for (const auto& column : columns) cells[0].push_back(column.second);
    for (const Json& job : jobs) {
        cells.emplace_back();
        for (const auto& column : columns) {
            // A missing key yields null, which is then shown as "-".
            const Json value = job.value(column.first, Json());
            // A string prints as it stands and any other value as JSON, e.g. job id 42 as "42".
            cells.back().push_back(value.is_null()     ? "-"
                                   : value.is_string() ? value.get<std::string>()
                                                       : value.dump());
        }
    }
    std::vector<size_t> widths(columns.size(), 0);
    for (const auto& line : cells)
        for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    std::string table;
    for (const auto& line : cells) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i)
            text += line[i] +
                    (i + 1 < line.size() ? std::string(widths[i] - line[i].size() + 2, ' ') : "");
        table += text + "\n";
    }
    return table;
}

}  // namespace

void AddJobListCommand(CLI::App& job, Context& context) {
    CLI::App* list = job.add_subcommand(
        "list",
        "Every job section on the host: its key (for --section), identity, job id, "
        "force-full, snapshot and checksum-database paths, size and modification time");
    context.Add(list, Access::kLooks, [&context] {
        const Json jobs = ListJobs();
        const Output output = context.output();
        // JSON output wraps the rows in an object; otherwise the aligned table goes straight to
        // stdout.
        if (output.IsJson())
            output.Print(Json{{"jobs", jobs}});
        else
            std::cout << JobTable(jobs) << std::flush;
        // Rows with a problem have already been printed; they then make the command fail, with all
        // problems joined by "; ".
        std::vector<std::string> problems;
        for (const Json& job : jobs)
            if (!job["problem"].is_null())
                problems.push_back(job["section"].get<std::string>() + ": " +
                                   job["problem"].get<std::string>());
        if (problems.empty()) return 0;
        return output.Fail("job list: " + CLI::detail::join(problems, "; "));
    });
}
