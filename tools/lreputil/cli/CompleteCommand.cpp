// `lreputil __complete WHAT`: the words the bash completion offers that only the
// tool knows, one a line, so that the completion keeps no list of its own.

#include <iostream>
#include <memory>

#include "Commands.h"
#include "JobSections.h"
#include "SettingsTable.h"

namespace {

std::vector<std::string> Words(const std::string& what) {
    if (what == "fields") return JobFields();
    std::vector<std::string> names;
    for (const Setting& setting : Settings())
        if (what == "settings" || setting.set != nullptr) names.push_back(setting.name);
    return names;
}

int PrintWords(const std::string& what) {
    for (const std::string& word : Words(what)) std::cout << word << '\n';
    std::cout << std::flush;
    return 0;
}

}  // namespace

void AddCompleteCommand(CLI::App& app, Context& context) {
    auto what = std::make_shared<std::string>();
    // Hidden: it serves the completion script, not the operator.
    CLI::App* command = app.add_subcommand("__complete", "")->group("");
    command->add_option("what", *what, "fields, settings or writable-settings")
        ->required()
        ->check(CLI::IsMember({"fields", "settings", "writable-settings"}));
    context.Add(command, Access::kLooksElsewhere, [what] { return PrintWords(*what); });
}
