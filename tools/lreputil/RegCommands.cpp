#include <lreputils/HXPlatformInfo.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "Commands.h"

namespace {

struct RegOptions {
    std::string key;
    std::string name;
    std::string value;
    bool integer = false;
};

int Refused(const Output& output, const std::string& what, const HXPlatformInfo& registry) {
    return output.Fail(what + ": " + registry.getLastErrorMsg());
}

int Get(const RegOptions& options, const Output& output) {
    HXPlatformInfo registry;
    std::string value;
    if (registry.getString(options.key.c_str(), options.name.c_str(), &value) == 0)
        return Refused(output, "reg get", registry);
    output.Print(Json{{"key", options.key}, {"name", options.name}, {"value", value}});
    return 0;
}

int ParseInt(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw UsageError("reg set --int: '" + text + "' is not a 32-bit whole number");
    return static_cast<int>(value);
}

int Set(const RegOptions& options, const Output& output) {
    HXPlatformInfo registry;
    Json stored;
    bool done = false;
    if (options.integer) {
        const int value = ParseInt(options.value);
        done = registry.setRegInt(options.key.c_str(), options.name.c_str(), value);
        stored = value;
    } else {
        done =
            registry.setRegString(options.key.c_str(), options.name.c_str(), options.value.c_str());
        stored = options.value;
    }
    if (!done) return Refused(output, "reg set", registry);
    output.Print(Json{{"key", options.key}, {"name", options.name}, {"value", stored}});
    return 0;
}

int List(const RegOptions& options, const Output& output) {
    HXPlatformInfo registry;
    std::vector<std::pair<std::string, std::string>> values;
    if (!registry.listReg(options.key.c_str(), &values))
        return Refused(output, "reg list", registry);
    Json listed = Json::object();
    for (const auto& [name, value] : values) listed[name] = value;
    output.Print(Json{{"key", options.key}, {"values", listed}});
    return 0;
}

int Unset(const RegOptions& options, const Output& output) {
    HXPlatformInfo registry;
    if (!registry.unsetReg(options.key.c_str(), options.name.c_str()))
        return Refused(output, "reg unset", registry);
    output.Print(Json{{"key", options.key}, {"name", options.name}, {"removed", true}});
    return 0;
}

void AddName(CLI::App& command, RegOptions& options) {
    command.add_option("name", options.name, "Value name")->required();
}

void AddNameAndValue(CLI::App& command, RegOptions& options) {
    AddName(command, options);
    command.add_option("value", options.value, "Value to store")->required();
    command.add_flag("--int", options.integer, "Store as an integer (32-bit, decimal)");
}

void AddRegCommand(CLI::App& reg, Context& context, const char* name, const char* help,
                   int (*run)(const RegOptions&, const Output&),
                   void (*addOperands)(CLI::App&, RegOptions&)) {
    auto options = std::make_shared<RegOptions>();
    CLI::App* command = reg.add_subcommand(name, help);
    command->add_option("key", options->key, "Registry key, e.g. ~ServiceBay/LREP")->required();
    if (addOperands != nullptr) addOperands(*command, *options);
    context.Add(command, [options, run, &context] { return run(*options, context.output()); });
}

}  // namespace

void AddRegCommands(CLI::App& app, Context& context) {
    CLI::App* reg = app.add_subcommand("reg", "The raw registry, for operators and tests");
    reg->require_subcommand(1);
    AddRegCommand(*reg, context, "get", "Read one value as text", Get, AddName);
    AddRegCommand(*reg, context, "set", "Write one value", Set, AddNameAndValue);
    AddRegCommand(*reg, context, "list", "Every value of a section, in file order", List, nullptr);
    AddRegCommand(*reg, context, "unset", "Remove one value", Unset, AddName);
}
