// `lreputil reg check`: the registry survey (RegCheck.h), one finding per line.

#include <iostream>
#include <memory>

#include "Commands.h"
#include "RegCheck.h"

namespace {

// Held through a shared_ptr: CLI11 writes the parsed operand and flag into it, and the run lambda
// reads them afterwards.
struct CheckOptions {
    std::string key;
    bool fix = false;
};

// In JSON, the whole array is printed under "findings". In text, each finding is one line, "path:
// problem", with "information: " before the problem for that severity and " (repaired: ...)" after
// it when the repaired field is not null.
void PrintFindings(const Json& findings, const Output& output) {
    if (output.IsJson()) return output.Print(Json{{"findings", findings}});
    for (const Json& finding : findings)
        std::cout << Scalar(finding["path"]) << ": "
                  << (finding["severity"] == "information" ? "information: " : "")
                  << Scalar(finding["problem"])
                  << (finding["repaired"].is_null()
                          ? ""
                          : " (repaired: " + Scalar(finding["repaired"]) + ")")
                  << "\n";
    // Flushing here sends the findings out before any failure message that Check then writes on
    // standard error.
    std::cout << std::flush;
}

// A failed survey prints nothing and exits 1. Otherwise the findings are always printed first, and
// then the status is decided. Unreadable parts fail first, then any unrepaired finding fails:
// three findings with one left unrepaired end with "reg check: 3 finding(s), not every one
// repaired" and status 1.
int Check(const CheckOptions& options, const Output& output) {
    RegCheckResult result;
    const CKoError error = CheckRegistry(options.key, options.fix, &result);
    if (error.IsError()) return output.Fail("reg check", error);
    PrintFindings(result.findings, output);
    if (!result.unreadable.empty())
        return output.Fail("reg check: cannot survey what the lack of a right hides: " +
                           CLI::detail::join(result.unreadable, "; "));
    if (result.allRepaired) return 0;
    return output.Fail("reg check: " + std::to_string(result.findings.size()) +
                       " finding(s), not every one repaired");
}

}  // namespace

// The access level is asked for after parsing, so --fix turns a survey that only looks into one
// that writes.
void AddRegCheckCommand(CLI::App& reg, Context& context) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App* command = reg.add_subcommand(
        "check",
        "Survey the registry (or one key's subtree): lines the agent misreads (integers that "
        "do not parse, CRLF ends, blanks around a name, repeated names, NUL bytes, lines that "
        "do not parse), wide modes, temporaries left by a crash, links, paths no key can "
        "name; a section or lock file with a second hard link (a snapshot's) is listed as "
        "information");
    command->add_option("key", options->key, "Check only this key's section and those below it");
    command->add_flag("--fix", options->fix,
                      "Narrow wide modes of registry files, remove temporaries that no writer "
                      "holds and strip the carriage return of CRLF line ends from values, "
                      "listing each repair; linked files are never touched");
    // A repair of a value is a write of its section, through the registry.
    context.Add(
        command, [options] { return options->fix ? Access::kWrites : Access::kLooks; },
        [options, &context] { return Check(*options, context.output()); });
}
