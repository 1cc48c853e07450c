// `lreputil job list`: every job section under the LREP key, with the identity its
// key encodes and the state it holds.

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "Commands.h"
#include "JobFilterOptions.h"
#include "JobSections.h"

namespace {

struct ListOptions {
    JobFilterOptions filters;
    std::string format;
    CLI::Option* formatOption = nullptr;
};

// The table's columns: every field of a row but the problem, which is reported
// apart; a header named after the field.
std::vector<std::string> Columns() {
    std::vector<std::string> columns = JobFields();
    columns.erase(std::remove(columns.begin(), columns.end(), "problem"), columns.end());
    return columns;
}

std::string Header(const std::string& field) {
    std::string header = field;
    for (char& c : header) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return header;
}

// One row per job, each cell escaped so that the row stays one line and the
// columns line up on what is shown; a value not stored shows as "-".
std::string JobTable(const Json& jobs) {
    const std::vector<std::string> columns = Columns();
    std::vector<std::vector<std::string>> cells(1);
    for (const std::string& column : columns) cells[0].push_back(Header(column));
    for (const Json& job : jobs) {
        cells.emplace_back();
        for (const std::string& column : columns) {
            cells.back().push_back(job[column].is_null() ? "-" : Scalar(job[column]));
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

// A field for one tab-separated cell: a tab, a line break or a backslash in it
// escaped, so that each line is one job and each cell one field.
std::string TsvCell(const std::string& text) {
    return BackslashEscaped(text, "\t\n\r");
}

// A header line of the field names, then one line per job; a value not stored is
// an empty cell.
std::string JobTsv(const Json& jobs) {
    const std::vector<std::string> fields = JobFields();
    std::string text = Joined(fields, "\t") + "\n";
    for (const Json& job : jobs) {
        std::vector<std::string> cells;
        for (const std::string& field : fields) {
            std::string value;
            cells.push_back(FieldText(job[field], &value) ? TsvCell(value) : "");
        }
        text += Joined(cells, "\t") + "\n";
    }
    return text;
}

// json with --json, else the --format given, else the table.
std::string FormatOf(const ListOptions& options, const Output& output) {
    if (options.formatOption->count() == 0) return output.IsJson() ? "json" : "table";
    if (output.IsJson() && options.format != "json")
        throw UsageError("--json and --format " + options.format + " ask for two forms");
    return options.format;
}

void PrintJobs(const Json& jobs, const std::string& format, const Output& output) {
    if (format == "json") return Output(true, output.ShowsSecrets()).Print(Json{{"jobs", jobs}});
    if (format == "jsonl") {
        for (const Json& job : jobs) std::cout << RenderJsonLine(job);
    } else {
        std::cout << (format == "tsv" ? JobTsv(jobs) : JobTable(jobs));
    }
    std::cout << std::flush;
}

int List(const ListOptions& options, const Output& output) {
    const std::string format = FormatOf(options, output);
    Json all;
    const CKoError error = ListJobs(&all);
    if (error.IsError()) return output.Fail("job list", error);
    const Json jobs = options.filters.Filter().Select(all);
    PrintJobs(jobs, format, output);
    std::vector<std::string> problems;
    for (const Json& job : jobs)
        if (!job["problem"].is_null())
            problems.push_back(job["section"].get<std::string>() + ": " +
                               job["problem"].get<std::string>());
    if (problems.empty()) return 0;
    return output.Fail("job list: " + CLI::detail::join(problems, "; "));
}

}  // namespace

void AddJobListCommand(CLI::App& job, Context& context) {
    auto options = std::make_shared<ListOptions>();
    CLI::App* list = job.add_subcommand(
        "list",
        "Every job section on the host, or those the filters select: its key (for "
        "--section), identity, job id, last job id, force-full, checkpoint, bytes sent, "
        "snapshot GUID and path, checksum-database path, size and modification time");
    AddJobFilterOptions(*list, options->filters);
    options->formatOption =
        list->add_option("--format", options->format,
                         "table (the default), tsv (a header line, then one line per job), "
                         "json (as --json) or jsonl (one JSON object per job and line)")
            ->check(CLI::IsMember({"table", "tsv", "json", "jsonl"}));
    context.Add(list, Access::kLooks,
                [options, &context] { return List(*options, context.output()); });
}
