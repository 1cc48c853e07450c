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
// columns line up on what is shown; a value not stored shows as "-". The widths
// wait for the last row: each row is kept as its cells' text only, one line each.
class JobTable {
  public:
    JobTable() : m_columns(Columns()), m_widths(m_columns.size(), 0) {
        std::vector<std::string> header;
        for (const std::string& column : m_columns) header.push_back(Header(column));
        Keep(header);
    }
    void Add(const Json& job) {
        std::vector<std::string> cells;
        for (const std::string& column : m_columns)
            cells.push_back(job[column].is_null() ? "-" : Scalar(job[column]));
        Keep(cells);
    }
    void Finish() const {
        for (const std::string& row : m_rows) {
            std::string text;
            size_t column = 0;
            for (size_t start = 0, end; start < row.size(); start = end + 1, ++column) {
                end = row.find('\n', start);
                const size_t size = end - start;
                text.append(row, start, size);
                if (column + 1 < m_widths.size()) text.append(m_widths[column] - size + 2, ' ');
            }
            std::cout << text << "\n";
        }
        std::cout << std::flush;
    }

  private:
    // A cell never spans lines (Scalar), so a line break ends each one.
    void Keep(const std::vector<std::string>& cells) {
        std::string row;
        for (size_t i = 0; i < cells.size(); ++i) {
            m_widths[i] = std::max(m_widths[i], cells[i].size());
            row += cells[i] + "\n";
        }
        m_rows.push_back(std::move(row));
    }

    std::vector<std::string> m_columns;
    std::vector<size_t> m_widths;
    std::vector<std::string> m_rows;
};

// A field for one tab-separated cell: a tab, a line break or a backslash in it
// escaped, so that each line is one job and each cell one field.
std::string TsvCell(const std::string& text) {
    return BackslashEscaped(text, "\t\n\r");
}

// A line of tab-separated cells, a value not stored an empty one.
std::string TsvLine(const Json& job, const std::vector<std::string>& fields) {
    std::vector<std::string> cells;
    for (const std::string& field : fields) {
        std::string value;
        cells.push_back(FieldText(job[field], &value) ? TsvCell(value) : "");
    }
    return Joined(cells, "\t") + "\n";
}

// json with --json, else the --format given, else the table.
std::string FormatOf(const ListOptions& options, const Output& output) {
    if (options.formatOption->count() == 0) return output.IsJson() ? "json" : "table";
    if (output.IsJson() && options.format != "json")
        throw UsageError("--json and --format " + options.format + " ask for two forms");
    return options.format;
}

// Each job printed in the form asked for as it is read: json as --json prints the
// list, jsonl one object a line, tsv a header line and then one line per job, else
// the aligned table, which waits for the last row's widths.
class JobPrinter {
  public:
    explicit JobPrinter(const std::string& format)
        : m_format(format), m_fields(JobFields()), m_json(Json::object(), "jobs") {}
    void Print(const Json& job) {
        if (m_format == "json") return m_json.Add(job);
        if (m_format == "jsonl") return void(std::cout << RenderJsonLine(job));
        if (m_format == "tsv") return void(std::cout << TsvHeader() << TsvLine(job, m_fields));
        m_table.Add(job);
    }
    void Finish() {
        if (m_format == "json") return m_json.Finish();
        if (m_format == "table") return m_table.Finish();
        std::cout << (m_format == "tsv" ? TsvHeader() : "") << std::flush;
    }

  private:
    // The header, before the first line only.
    std::string TsvHeader() {
        if (m_headed) return "";
        m_headed = true;
        return Joined(m_fields, "\t") + "\n";
    }

    std::string m_format;
    std::vector<std::string> m_fields;
    bool m_headed = false;
    JsonArrayStream m_json;
    JobTable m_table;
};

int List(const ListOptions& options, const Output& output) {
    const std::string format = FormatOf(options, output);
    const JobFilter filter = options.filters.Filter();
    JobPrinter printer(format);
    std::vector<std::string> problems;
    const CKoError error = ForEachJob([&](Json& job, const SectionValues&) {
        if (!filter.Matches(job)) return;
        printer.Print(job);
        if (!job["problem"].is_null())
            problems.push_back(job["section"].get<std::string>() + ": " +
                               job["problem"].get<std::string>());
    });
    if (error.IsError()) return output.Fail("job list", error);
    printer.Finish();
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
