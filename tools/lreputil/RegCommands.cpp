/*
 * Registers the `reg` subcommands, which read, write, list, remove and locate raw registry values,
 * and adds the check command. Each subcommand gets its own RegOptions, filled by CLI11 and handed
 * with the context's Output to its run function when the command is chosen. Results are printed as
 * one JSON object, and values whose names mark them as secret are passed through Output::Shown
 * before any output.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXRegistryAdmin.h>

#include <iostream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Numbers.h"
#include <hxos/SectionFileNames.h>

namespace {

struct RegOptions {
    std::string key;
    std::string name;
    std::string value;
    bool integer = false;
    bool valueFromStdin = false;
    bool create = false;
    ValueOptions print;
};

int Refused(const Output& output, const std::string& what, const HXPlatformInfo& registry) {
    // HXPlatformInfo reports its failures through getLastErrorMsg, so that text becomes the
    // failure message.
    return output.Fail(what + ": " + registry.getLastErrorMsg());
}

int Get(const RegOptions& options, const Output& output) {
    HXPlatformInfo registry;
    std::string value;
    // getString returns 0 on failure, for a missing value or key as well as any other error.
    if (registry.getString(options.key.c_str(), options.name.c_str(), &value) == 0)
        return Refused(output, "reg get", registry);
    // The masked form is used both in the report and for --value, so a secret is masked either
    // way.
    const Json shown = output.Shown(options.name, value);
    output.Print(Json{{"key", options.key}, {"name", options.name}, {"value", shown}}, shown,
                 options.print);
    return 0;
}

// The value to store: the operand, or standard input whole (one final newline
// dropped) so that a secret stays out of the process list.
std::string ValueToStore(const RegOptions& options) {
    // Input is read to end of file. For example, "secret\n" stores "secret", while "a\n\n" stores
    // "a\n".
    if (!options.valueFromStdin) return options.value;
    std::string value(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) throw std::runtime_error("reg set: cannot read standard input");
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

int Set(const RegOptions& options, const Output& output) {
    std::string problem;
    // Without --create, the command stops here when RegistryPresent fills problem.
    if (!options.create && !RegistryPresent(problem)) return output.Fail(problem);
    const std::string text = ValueToStore(options);
    // An integer is stored as the registry will read it back: its own 32-bit rule.
    const Json stored =
        options.integer ? Json(ParseDecimalOrThrow<int>(text, "reg set --int")) : Json(text);
    HXPlatformInfo registry;
    const bool done =
        options.integer
            ? registry.setRegInt(options.key.c_str(), options.name.c_str(), stored.get<int>())
            : registry.setRegString(options.key.c_str(), options.name.c_str(), text.c_str());
    if (!done) return Refused(output, "reg set", registry);
    output.Print(Json{{"key", options.key},
                      {"name", options.name},
                      {"value", output.Shown(options.name, stored)}});
    return 0;
}

int List(const RegOptions& options, const Output& output) {
    HXRegistryAdmin::Values values;
    bool exists = false;
    // Only the error is acted on; a missing section is left to ListValues to report.
    const CKoError error = HXRegistryAdmin::ListValues(options.key, &values, &exists);
    if (error.IsError()) return output.Fail("reg list: " + ErrorText(error));
    Json listed = Json::object();
    for (const auto& [name, value] : values) listed[name] = output.Shown(name, value);
    output.Print(Json{{"key", options.key}, {"values", listed}});
    return 0;
}

// A missing value is reported as missing; the registry writes nothing for it.
int Unset(const RegOptions& options, const Output& output) {
    HXPlatformInfo registry;
    std::string value;
    // This read makes a missing value fail with the registry's own message before UnsetValue is
    // called.
    if (registry.getString(options.key.c_str(), options.name.c_str(), &value) == 0)
        return Refused(output, "reg unset", registry);
    const CKoError error = HXRegistryAdmin::UnsetValue(options.key, options.name);
    if (error.IsError()) return output.Fail("reg unset: " + ErrorText(error));
    output.Print(Json{{"key", options.key}, {"name", options.name}, {"removed", true}});
    return 0;
}

int Path(const RegOptions& options, const Output& output) {
    std::string base;
    const CKoError error = HXRegistryAdmin::ResolveKey(options.key, &base);
    if (error.IsError()) return output.Fail("reg path: " + ErrorText(error));
    const std::string file = base + hxpi::kSectionSuffix;
    output.Print(Json{{"key", options.key}, {"file", file}}, file, options.print);
    return 0;
}

void AddName(CLI::App& command, RegOptions& options) {
    command.add_option("name", options.name, "Value name")->required();
}

void AddGetOperands(CLI::App& command, RegOptions& options) {
    AddName(command, options);
    AddValueOptions(command, options.print);
}

void AddSetOperands(CLI::App& command, RegOptions& options) {
    AddName(command, options);
    // The operand is optional so that --value-stdin can replace it; excludes forbids both, and the
    // callback below requires one.
    CLI::Option* value = command.add_option("value", options.value, "Value to store");
    command
        .add_flag("--value-stdin", options.valueFromStdin,
                  "Read the value from standard input (keeps a secret out of the process list)")
        ->excludes(value);
    command.add_flag("--int", options.integer, "Store as an integer (32-bit, decimal)");
    AddCreateFlag(command, options.create);
    // The options reference points into the RegOptions that the run closure's shared_ptr keeps
    // alive.
    command.callback([value, &options] {
        if (value->count() == 0 && !options.valueFromStdin)
            throw CLI::RequiredError("value (or --value-stdin)");
    });
}

void AddRegCommand(CLI::App& reg, Context& context, const char* name, const char* help,
                   int (*run)(const RegOptions&, const Output&),
                   void (*addOperands)(CLI::App&, RegOptions&)) {
    auto options = std::make_shared<RegOptions>();
    CLI::App* command = reg.add_subcommand(name, help);
    // Every reg subcommand takes a key; addOperands may be null when the command needs nothing
    // more, as with list.
    command->add_option("key", options->key, "Registry key, e.g. ~ServiceBay/LREP")->required();
    if (addOperands != nullptr) addOperands(*command, *options);
    context.Add(command, [options, run, &context] { return run(*options, context.output()); });
}

}  // namespace

void AddRegCommands(CLI::App& app, Context& context) {
    CLI::App* reg = app.add_subcommand("reg", "The raw registry, for operators and tests");
    // Exactly one subcommand must be given; "reg" alone is a usage error.
    reg->require_subcommand(1);
    AddRegCommand(*reg, context, "get", "Read one value as text", Get, AddGetOperands);
    AddRegCommand(*reg, context, "set", "Write one value", Set, AddSetOperands);
    AddRegCommand(*reg, context, "list", "Every value of a section, in file order", List, nullptr);
    AddRegCommand(*reg, context, "unset", "Remove one value", Unset, AddName);
    AddRegCommand(
        *reg, context, "path", "The file that holds a key's section", Path,
        [](CLI::App& command, RegOptions& options) { AddValueOptions(command, options.print); });
    AddRegCheckCommand(*reg, context);
}
