// `lreputil find PATTERN`: section keys, value names and values under the focus
// that match a POSIX extended regular expression, each section read once through
// the registry's own read path.

#include <regex.h>

#include <iostream>
#include <memory>

#include "Commands.h"
#include "RegistryTree.h"

namespace {

struct FindOptions {
    std::string pattern;
    std::string prefix;
    bool ignoreCase = false;
};

// A compiled pattern, freed with its owner. glibc's matcher takes a value of any
// length without deep recursion, and REG_STARTEND lets a NUL byte be matched as any.
class Pattern {
  public:
    explicit Pattern(const FindOptions& options) {
        const int flags = REG_EXTENDED | REG_NOSUB | (options.ignoreCase ? REG_ICASE : 0);
        const int error = regcomp(&m_compiled, options.pattern.c_str(), flags);
        if (error == 0) return;
        char why[256];
        regerror(error, &m_compiled, why, sizeof why);
        throw UsageError("find: '" + options.pattern +
                         "' is no extended regular expression: " + why);
    }
    ~Pattern() { regfree(&m_compiled); }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    bool Found(const std::string& text) const {
        regmatch_t range{0, static_cast<regoff_t>(text.size())};
        return regexec(&m_compiled, text.c_str(), 1, &range, REG_STARTEND) == 0;
    }

  private:
    regex_t m_compiled{};
};

// A secret's value is matched only when it may be shown: otherwise the pattern
// could probe it one guess at a time.
bool Matches(const Pattern& pattern, const std::string& key, const std::string& name,
             const std::string& value, const Output& output) {
    if (pattern.Found(key) || pattern.Found(name)) return true;
    return (!IsSecretValue(name) || output.ShowsSecrets()) && pattern.Found(value);
}

void PrintMatches(const Json& matches, const Output& output) {
    if (output.IsJson()) return output.Print(Json{{"matches", matches}});
    for (const Json& match : matches)
        std::cout << Scalar(match["key"]) << " " << Quoted(match["value_name"]) << " "
                  << Quoted(match["value"]) << "\n";
    std::cout << std::flush;
}

int Find(const FindOptions& options, const Output& output) {
    const Pattern pattern(options);
    std::vector<std::string> keys;
    const CKoError listed = SectionKeys(options.prefix, &keys);
    if (listed.IsError()) throw UsageError("find: --key: " + ErrorText(listed));
    Json matches = Json::array();
    std::vector<std::string> unreadable;
    for (const std::string& key : keys) {
        SectionValues section;
        const CKoError error = ReadSection(key, &section);
        if (error.IsError()) {
            unreadable.push_back(key + ": " + ErrorText(error));
            continue;
        }
        for (const auto& [name, value] : section.values)
            if (Matches(pattern, key, name, value, output))
                matches.push_back(
                    Json{{"key", key}, {"value_name", name}, {"value", output.Shown(name, value)}});
    }
    PrintMatches(matches, output);
    if (unreadable.empty()) return 0;
    return output.Fail("find: sections not searched: " + CLI::detail::join(unreadable, "; "));
}

}  // namespace

void AddFindCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<FindOptions>();
    CLI::App* command = app.add_subcommand(
        "find",
        "Values whose section key, name or value matches a POSIX extended regular expression, "
        "one per line: key, name, value");
    command->add_option("pattern", options->pattern, "POSIX extended regular expression")
        ->required();
    command->add_option("--key", options->prefix,
                        "Search only the section of this key and those below it");
    command->add_flag("-i,--ignore-case", options->ignoreCase, "Ignore case in the pattern");
    context.Add(command, Access::kLooks,
                [options, &context] { return Find(*options, context.output()); });
}
