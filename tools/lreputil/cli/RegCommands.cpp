/*
 * Implements the `reg` subcommands get, set, list, unset and path, each a function that takes the
 * parsed RegOptions and the run's Output and returns the exit status. AddRegCommand gives each
 * subcommand its own RegOptions, which CLI11 fills during parsing. It hands the context an access
 * level computed from the parsed flags and a callback that runs the function. Reads go through
 * HXPlatformInfo or ReadSection. Writes go through HXPlatformInfo's setters or
 * HXRegistryAdmin::UnsetValue, and any value named as a secret passes through Output::Shown before
 * it is printed.
 */
#include <hxos/SectionFileNames.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXRegistryAdmin.h>

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "Commands.h"
#include "NumberOption.h"
#include "RegistryTree.h"
#include "SectionFile.h"
#include "ValueNames.h"

namespace {

// One struct serves every subcommand. Each subcommand only binds the fields its operand adder
// registers, and the others keep their defaults.
struct RegOptions {
    std::string key;
    std::string name;
    std::string value;
    bool integer = false;
    bool raw = false;
    bool valueFromStdin = false;
    bool create = false;
    bool dryRun = false;
    bool missingOk = false;
    bool namesOnly = false;
    ValueOptions print;
};

// Names the registry's own last error, so HXPlatformInfo must not be used again between the failed
// call and this one. The exit status is 1.
int Refused(const Output& output, const std::string& what, const HXPlatformInfo& registry) {
    return output.Fail(what + ": " + registry.getLastErrorMsg());
}

// A zero from getString is a failure, whatever the reason. A secret asked for with --value or -z
// is refused without --show-password rather than printed as the mask alone, where it could be
// taken for the stored text.
int Get(const RegOptions& options, const Output& output) {
    HXPlatformInfo registry;
    std::string value;
    if (registry.getString(options.key.c_str(), options.name.c_str(), &value) == 0)
        return Refused(output, "reg get", registry);
    if (options.print.Wanted() && IsSecretValue(options.name) && !output.ShowsSecrets())
        return output.Fail("reg get: " + options.name +
                           " holds a secret: give --show-password to print its value");
    const Json shown = output.Shown(options.name, value);
    output.Print(Json{{"key", options.key}, {"value_name", options.name}, {"value", shown}}, shown,
                 options.print);
    return 0;
}

// The value to store: the operand, or standard input whole with one final newline
// dropped, so that a secret stays out of the process list. Input is read no
// further than the limit.
CKoError ValueToStore(const RegOptions& options, std::string* value) {
    if (!options.valueFromStdin) {
        *value = options.value;
        return CKoError::Success();
    }
    // One byte over the limit plus a final newline is read, so an oversize value stays oversize
    // after the newline is dropped. For example, 1048576 bytes and a newline are read whole and
    // stored as 1048576 bytes, within the limit. A 1048577-byte value with a newline still gives
    // 1048577 bytes, which CheckSize refuses.
    value->assign(kMaxValueBytes + 2, '\0');
    std::cin.read(value->data(), static_cast<std::streamsize>(value->size()));
    // A short read sets eof and fail, which is the normal end of input; only bad() means the read
    // itself failed.
    if (std::cin.bad())
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "cannot read standard input");
    value->resize(static_cast<size_t>(std::cin.gcount()));
    // Only one newline is dropped: "a\n\n" is stored as "a\n".
    if (!value->empty() && value->back() == '\n') value->pop_back();
    return CKoError::Success();
}

// The value as it will be stored: an integer where the registry or the agent will
// read one (by the registry's own rule), unless --raw asks for the text as it
// stands.
Json StoredValue(const RegOptions& options, const std::string& text) {
    // With --int the parsed number is returned, so it is stored through setRegInt. For a name the
    // agent reads as an integer, without --raw, the text is only checked and then returned as
    // text: "42" passes and is stored as the string "42", while "4x" is a usage error (exit 2)
    // before anything is read or written.
    int number = 0;
    if (options.integer || (IsIntegerValue(options.name) && !options.raw)) {
        if (!hxpi::ParseRegInt(text, &number))
            throw UsageError("reg set: " + options.name + ": '" + text +
                             "' is not a decimal number within -2147483648..2147483647" +
                             (options.integer ? ""
                                              : " (the agent reads it as one; --raw stores it "
                                                "anyway)"));
        if (options.integer) return number;
    }
    return text;
}

// The value stored under the name now, typed as `stored` is: an integer as the
// registry reads one, where it reads as one; null when the value is not stored.
CKoError StoredBefore(const RegOptions& options, const Json& stored, Json* before) {
    // The old value is typed like the new one, so the dry run's `before == stored` compares like
    // with like. For example, an old "7" with `--int 7` gives 7 == 7, which is "unchanged". A
    // failed ReadSection fails the whole set before any write.
    SectionValues section;
    const CKoError error = ReadSection(options.key, &section);
    if (error.IsError()) return error;
    const std::string* text = section.Stored(options.name);
    int number = 0;
    if (text == nullptr)
        *before = nullptr;
    else if (stored.is_number() && hxpi::ParseRegInt(*text, &number))
        *before = number;
    else
        *before = *text;
    return CKoError::Success();
}

int Set(const RegOptions& options, const Output& output) {
    std::string text;
    const CKoError unread = ValueToStore(options, &text);
    if (unread.IsError()) return output.Fail("reg set", unread);
    // Hiding comes before CheckSize and StoredValue, since StoredValue's usage error quotes the
    // text itself.
    if (IsSecretValue(options.name)) HideInErrors(text);
    const CKoError tooLarge = CheckSize(options.name, text);
    if (tooLarge.IsError())
        throw UsageError("reg set: " + ErrorText(tooLarge) + "; nothing was written");
    const Json stored = StoredValue(options, text);
    Json before;
    const CKoError unreadable = StoredBefore(options, stored, &before);
    if (unreadable.IsError()) return output.Fail("reg set: " + ErrorText(unreadable));
    std::string result = "written";
    if (options.dryRun) {
        // Json equality is typed: a stored text "7" and a number 7 differ, so a change of type
        // reads as "would write". A real write always reports "written", even when the value was
        // already the same.
        result = before == stored ? "unchanged" : "would write";
    } else {
        HXPlatformInfo registry;
        const bool done =
            stored.is_number()
                ? registry.setRegInt(options.key.c_str(), options.name.c_str(), stored.get<int>())
                : registry.setRegString(options.key.c_str(), options.name.c_str(), text.c_str());
        if (!done) return Refused(output, "reg set", registry);
    }
    output.Print(Json{{"key", options.key},
                      {"value_name", options.name},
                      {"old_value", output.Shown(options.name, before)},
                      {"value", output.Shown(options.name, stored)},
                      {"result", result}});
    return 0;
}

// Built member by member in place: a lookup per value would make a large section
// quadratic.
Json ListedValues(const HXRegistryAdmin::Values& values, const Output& output, bool asObject) {
    Json listed = asObject ? Json::object() : Json::array();
    for (const auto& [name, value] : values) {
        const Json shown = output.Shown(name, value);
        if (asObject)
            listed.get_ref<Json::object_t&>().emplace_back(name, shown);
        else
            listed.push_back(Json{{"value_name", name}, {"value", shown}});
    }
    return listed;
}

int List(const RegOptions& options, const Output& output) {
    SectionValues section;
    const CKoError error = ReadSection(options.key, &section);
    if (error.IsError()) return output.Fail("reg list: " + ErrorText(error));
    // The expected file name is built from ResolveKey's output, which this branch does not check
    // for an error.
    if (!section.exists) {
        std::string base;
        HXRegistryAdmin::ResolveKey(options.key, &base);
        return output.Fail("reg list: no section \"" + options.key + "\" (no file " + base +
                           hxpi::kSectionSuffix + ")");
    }
    // --names prints plain lines even when --json is given. Each name passes through TerminalText,
    // so it cannot carry control bytes to the terminal.
    if (options.namesOnly) {
        for (const auto& [name, value] : section.values) std::cout << TerminalText(name) << '\n';
        std::cout << std::flush;
        return 0;
    }
    // Text shows "name: value" lines; JSON a list, since a name need not be UTF-8.
    output.Print(Json{{"key", options.key},
                      {"values", ListedValues(section.values, output, !output.IsJson())}});
    return 0;
}

// A missing value is reported as missing, unless --missing-ok; the registry writes
// nothing for it.
int Unset(const RegOptions& options, const Output& output) {
    // getString both tests whether the value is stored and fetches the old value to report.
    HXPlatformInfo registry;
    std::string value;
    const bool stored = registry.getString(options.key.c_str(), options.name.c_str(), &value) != 0;
    if (!stored) {
        if (!options.missingOk) return Refused(output, "reg unset", registry);
        // getString fails for a section it cannot read too: that stays a failure.
        SectionValues section;
        const CKoError unreadable = ReadSection(options.key, &section);
        if (unreadable.IsError()) return output.Fail("reg unset: " + ErrorText(unreadable));
    }
    // There are three outcomes: missing gives "not stored", --dry-run gives "would remove", and
    // otherwise "removed". Only "removed" calls UnsetValue, so the first two write nothing.
    const std::string result = !stored ? "not stored" : options.dryRun ? "would remove" : "removed";
    if (result == "removed") {
        const CKoError error = HXRegistryAdmin::UnsetValue(options.key, options.name);
        if (error.IsError()) return output.Fail("reg unset: " + ErrorText(error));
    }
    output.Print(Json{{"key", options.key},
                      {"value_name", options.name},
                      {"old_value", stored ? output.Shown(options.name, value) : Json(nullptr)},
                      {"removed", result == "removed"},
                      {"result", result}});
    return 0;
}

// Only the key's name is resolved: the path is printed whether or not the file exists. With
// --value or -z, the path is printed alone.
int Path(const RegOptions& options, const Output& output) {
    std::string base;
    const CKoError error = HXRegistryAdmin::ResolveKey(options.key, &base);
    if (error.IsError()) return output.Fail("reg path: " + ErrorText(error));
    const std::string file = base + hxpi::kSectionSuffix;
    output.Print(Json{{"key", options.key}, {"file", file}}, file, options.print);
    return 0;
}

void AddDryRunFlag(CLI::App& command, bool& dryRun) {
    command.add_flag("--dry-run", dryRun,
                     "Tell the value before and whether it would change, writing nothing");
}

void AddName(CLI::App& command, RegOptions& options) {
    command.add_option("name", options.name, "Value name")->required();
}

void AddGetOperands(CLI::App& command, RegOptions& options) {
    AddName(command, options);
    AddValueOptions(command, options.print);
}

// CLI11 sees the value operand as optional. The callback below demands it or --value-stdin, and
// `excludes` refuses both together, just as --raw and --int are refused together.
void AddSetOperands(CLI::App& command, RegOptions& options) {
    AddName(command, options);
    CLI::Option* value = command.add_option("value", options.value, "Value to store");
    command
        .add_flag("--value-stdin", options.valueFromStdin,
                  "Read the value from standard input, without its one final newline (keeps a "
                  "secret out of the process list)")
        ->excludes(value);
    CLI::Option* integer =
        command.add_flag("--int", options.integer, "Store as an integer (32-bit, decimal)");
    command
        .add_flag("--raw", options.raw,
                  "Store the text as it stands, even where the agent reads an integer")
        ->excludes(integer);
    AddCreateFlag(command, options.create);
    AddDryRunFlag(command, options.dryRun);
    // The callback runs once this subcommand is parsed. `options` is the RegOptions held by the
    // shared_ptr that AddRegCommand's lambdas keep, so the reference stays valid for the run.
    command.callback([value, &options] {
        if (value->count() == 0 && !options.valueFromStdin)
            throw CLI::RequiredError("value (or --value-stdin)");
    });
}

void AddUnsetOperands(CLI::App& command, RegOptions& options) {
    AddName(command, options);
    AddDryRunFlag(command, options.dryRun);
    command.add_flag("--missing-ok", options.missingOk,
                     "A value that is not stored is no failure: there is nothing to remove");
}

void AddListOperands(CLI::App& command, RegOptions& options) {
    command.add_flag("--names", options.namesOnly, "Print only the value names, one a line");
}

void AddRegCommand(CLI::App& reg, Context& context, const char* name, const char* help,
                   int (*run)(const RegOptions&, const Output&),
                   void (*addOperands)(CLI::App&, RegOptions&), bool writes) {
    // The shared_ptr keeps the options alive as long as the context holds the two lambdas. The
    // access lambda reads them only after parsing, so --dry-run turns a write command into one
    // that only looks, and --create is honoured as WriteAccess decides.
    auto options = std::make_shared<RegOptions>();
    CLI::App* command = reg.add_subcommand(name, help);
    command->add_option("key", options->key, "Registry key, e.g. ~ServiceBay/LREP")->required();
    if (addOperands != nullptr) addOperands(*command, *options);
    context.Add(
        command,
        [options, writes] {
            return writes && !options->dryRun ? WriteAccess(options->create) : Access::kLooks;
        },
        [options, run, &context] { return run(*options, context.output()); });
}

}  // namespace

// require_subcommand(1) makes a bare `reg` a usage error. `path` needs only the value-printing
// options, so it gets an inline adder.
void AddRegCommands(CLI::App& app, Context& context) {
    CLI::App* reg = app.add_subcommand("reg", "The raw registry, for operators and tests");
    reg->require_subcommand(1);
    AddRegCommand(*reg, context, "get", "Read one value as text", Get, AddGetOperands, false);
    AddRegCommand(*reg, context, "set",
                  "Write one value (at most 1 MiB); a name the agent reads as an integer takes "
                  "only one unless --raw",
                  Set, AddSetOperands, true);
    AddRegCommand(*reg, context, "list", "Every value of a section, in file order", List,
                  AddListOperands, false);
    AddRegCommand(*reg, context, "unset", "Remove one value", Unset, AddUnsetOperands, true);
    AddRegCommand(
        *reg, context, "path", "The file that holds a key's section", Path,
        [](CLI::App& command, RegOptions& options) { AddValueOptions(command, options.print); },
        false);
    AddRegCheckCommand(*reg, context);
}
