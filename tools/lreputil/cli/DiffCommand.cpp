// `lreputil diff A B`: what differs between two registries or exports, like diff(1):
// exit 0 when equal, 1 when they differ, 2 when a side cannot be read.

#include <lreputils/HXPlatformSettings.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>

#include "Commands.h"
#include "ExportFormat.h"
#include "RegistryTree.h"
#include "SnapshotDiff.h"

namespace {

struct DiffOptions {
    std::string a;
    std::string b;
};

// Every section of a registry root under the current focus.
CKoError SnapshotOfRoot(const std::string& root, Snapshot* snapshot) {
    const std::string saved = HXPlatformSettings::registryRoot();
    HXPlatformSettings::setRegistryRoot(root.back() == '/' ? root : root + "/");
    std::vector<std::string> keys;
    CKoError error = RegistryReadable(false);
    if (!error.IsError()) error = SectionKeys("", &keys);
    if (!error.IsError()) error = ReadSnapshot(keys, snapshot);
    HXPlatformSettings::setRegistryRoot(saved);
    if (error.IsError()) error.Push(LREPUTIL_HERE, "%s", root.c_str());
    return error;
}

// A directory is a registry root; anything else an export file.
CKoError LoadSide(const std::string& side, Snapshot* snapshot) {
    struct stat status {};
    if (stat(side.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return SnapshotOfRoot(side, snapshot);
    return ReadExportFile(side, snapshot);
}

// One line per value: "<key>: <name> added|removed|changed <a> -> <b>".
void PrintDiff(const Json& sections) {
    for (const Json& section : sections) {
        const std::string key = Scalar(section["key"]);
        if (section["change"] != "changed")
            std::cout << key << ": section " << section["change"].get<std::string>() << "\n";
        for (const Json& value : section["values"]) {
            const std::string change = value["change"];
            std::cout << key << ": " << Quoted(value["name"]) << " " << change << " "
                      << (change == "added"     ? Quoted(value["b"])
                          : change == "removed" ? Quoted(value["a"])
                                                : Quoted(value["a"]) + " -> " + Quoted(value["b"]))
                      << "\n";
        }
    }
    std::cout << std::flush;
}

// A secret's values masked unless --show-password; that it differs still shows.
void MaskSecrets(Json& sections, const Output& output) {
    for (Json& section : sections)
        for (Json& value : section["values"]) {
            value["a"] = output.Shown(value["name"], value["a"]);
            value["b"] = output.Shown(value["name"], value["b"]);
        }
}

int Diff(const DiffOptions& options, const Output& output) {
    Snapshot a;
    Snapshot b;
    CKoError error = LoadSide(options.a, &a);
    if (!error.IsError()) error = LoadSide(options.b, &b);
    // Trouble reading a side, as diff(1) reports it: exit 2.
    if (error.IsError()) return ReportFailure("diff: " + ErrorText(error), 2);
    Json sections = DiffSnapshots(a, b);
    MaskSecrets(sections, output);
    if (output.IsJson())
        output.Print(Json{{"equal", sections.empty()}, {"sections", sections}});
    else
        PrintDiff(sections);
    return sections.empty() ? 0 : 1;
}

}  // namespace

void AddDiffCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<DiffOptions>();
    CLI::App* command = app.add_subcommand(
        "diff",
        "What differs from A to B, per section and value; each a registry root (read under "
        "--focus) or an export file. Exit 0 equal, 1 different, 2 a side cannot be read");
    command->add_option("a", options->a, "Registry root or export file")->required();
    command->add_option("b", options->b, "Registry root or export file")->required();
    context.Add(command, Access::kLooksElsewhere,
                [options, &context] { return Diff(*options, context.output()); });
}
