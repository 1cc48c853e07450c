/*
 * Registers the "host" command group, whose two commands read or write agent-wide settings. "ndmp"
 * reports the NDMP port, user and password, and whether each came from the registry or from the
 * agent default. With --host it also looks up that host's NDMP host id, and it always reports the
 * NOSB library. "map" can write an IP-to-hostname mapping, then always reads the mapping back.
 * Each command keeps its options in a shared struct that the parser fills and the handler reads,
 * prints a JSON report through Output, and ends in Output::Fail when it found any problem.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Commands.h"
#include "RegistryNames.h"
#include "RegistryTree.h"
#include "ValueNames.h"

namespace {

// ---- host ndmp ------------------------------------------------------------------

struct NdmpOptions {
    std::string host;
    // Tells whether --host was given at all; count() > 0 is checked rather than an empty `host`.
    CLI::Option* hostOption = nullptr;
};

// Where a host-wide value came from: the registry, or the agent's default when it
// is not stored or not readable as an integer (a problem worth telling).
const char* Source(const SectionValues& section, const char* name,
                   std::vector<std::string>& problems) {
    // Three outcomes: no stored text gives "default"; a value that is not integer-typed, or one
    // getRegInt can parse, gives "registry"; an integer-typed value that getRegInt cannot parse
    // records a problem and gives "default".
    const std::optional<std::string> text = section.Find(name);
    if (!text) return "default";
    HXPlatformInfo registry;
    int number = 0;
    if (!IsIntegerValue(name) || registry.getRegInt(lrep::kLrepKey, name, &number))
        return "registry";
    // For example, a port stored as the text "abc" ends here: the report says "default" and the
    // command still exits through Fail.
    problems.push_back(std::string(name) + " under " + lrep::kLrepKey + ": the stored text [" +
                       *text + "] is not an integer; the agent uses its default");
    return "default";
}

// The sections the host-wide values live in, each read once; a section that cannot
// be read is a failure, not a default.
CKoError ReadHostSections(SectionValues& lrepSection, SectionValues& bay) {
    // Reads the LREP key first, then the service bay key; the first failure stops the loop and
    // returns with the key's name pushed as context.
    for (const auto& [key, section] :
         {std::pair<const char*, SectionValues*>{lrep::kLrepKey, &lrepSection},
          std::pair<const char*, SectionValues*>{lrep::kServiceBayKey, &bay}}) {
        CKoError error = ReadSection(key, section);
        if (error.IsError()) return error.Push(LREPUTIL_HERE, "cannot read %s", key);
    }
    return CKoError::Success();
}

int Ndmp(const NdmpOptions& options, const Output& output) {
    SectionValues lrepSection;
    SectionValues bay;
    // Both sections are read before anything else, so an unreadable one fails the command without
    // printing a report.
    const CKoError unreadable = ReadHostSections(lrepSection, bay);
    if (unreadable.IsError()) return output.Fail("host ndmp", unreadable);
    std::string user;
    std::string password;
    unsigned long port = 0;
    // Fills user, password and port from the library, while each *_source field is worked out
    // separately from the raw section text.
    LREPUtils::GetNDMPCredsForOssvHost(user, password, port);
    std::vector<std::string> problems;
    // The password is shown only on request; otherwise not even its length shows.
    Json report{{"port", port},
                {"port_source", Source(lrepSection, lrep::kNdmpPortValue, problems)},
                {"user", user},
                {"user_source", Source(lrepSection, lrep::kNdmpUserValue, problems)},
                {"password", output.Shown(lrep::kNdmpPasswordValue, password)},
                {"password_source", Source(lrepSection, lrep::kNdmpPasswordValue, problems)},
                {"host", nullptr},
                {"host_id", nullptr}};
    // The host id is looked up only when --host was given; otherwise "host" and "host_id" stay
    // null from the initial report.
    if (options.hostOption->count() > 0) {
        std::string hostId = options.host;
        // hostId is seeded with the host name, and its value after a successful call is what gets
        // reported as the id.
        const CKoError result = LREPUtils::GetNDMPHostIdForOssvHost(hostId);
        report["host"] = options.host;
        report["host_id"] = result.IsError() ? Json(nullptr) : Json(hostId);
        // The message names the value that was looked for: the host name followed by
        // kHostIdSuffix, under the LREP key.
        if (result.IsError())
            problems.push_back("no NDMP host id configured for '" + options.host + "' (" +
                               options.host + lrep::kHostIdSuffix + " under " + lrep::kLrepKey +
                               ")");
    }
    std::string library;
    // Null when GetNOSBSDKlib returns false.
    report["nosb_library"] = LREPUtils::GetNOSBSDKlib(library) ? Json(library) : Json(nullptr);
    // The report is printed even when problems were found, so the operator sees it before the
    // failure message.
    output.Print(report);
    if (problems.empty()) return 0;
    return output.Fail("host ndmp: " + CLI::detail::join(problems, "; "));
}

// ---- host map -------------------------------------------------------------------

struct MapOptions {
    std::string ip;
    std::string hostName;
    bool create = false;
    // Tells whether the optional positional name was given, which is what makes `map` a write.
    CLI::Option* hostNameOption = nullptr;
};

int Map(const MapOptions& options, const Output& output) {
    const bool writes = options.hostNameOption->count() > 0;
    SectionValues lrepSection;
    // The section is read first even for a plain lookup, so an unreadable key fails the command
    // before any write.
    CKoError unreadable = ReadSection(lrep::kLrepKey, &lrepSection);
    if (unreadable.IsError())
        return output.Fail("host map",
                           unreadable.Push(LREPUTIL_HERE, "cannot read %s", lrep::kLrepKey));
    if (writes) {
        const CKoError result =
            LREPUtils::WriteIPAddressToHostNameMappingInReg(options.ip, options.hostName);
        if (result.IsError()) return output.Fail("host map", result);
    }
    // The writer reports success even when the registry refused the value: the
    // mapping read back is the one the agent will see.
    std::string hostName;
    // The mapping is read back even right after a write, and that read-back value is what the
    // command reports.
    const CKoError result = LREPUtils::GetHostNameGivenIPFromReg(options.ip, hostName);
    if (result.IsError()) return output.Fail("host map", result);
    // Only a write is checked against the name given; a read accepts any stored name.
    if (options.hostNameOption->count() > 0 && hostName != options.hostName)
        return output.Fail("host map: the mapping for " + options.ip + " was not stored");
    // An empty name read back means no mapping exists for this IP.
    if (hostName.empty()) return output.Fail("host map: no host name mapped for " + options.ip);
    // An "IP" naming an NDMP setting (the password among them) is refused above.
    output.Print(Json{{"ip", options.ip}, {"host_name", hostName}});
    return 0;
}

}  // namespace

void AddHostCommands(CLI::App& app, Context& context) {
    CLI::App* host = app.add_subcommand("host", "Agent-wide host settings");
    // Exactly one of "ndmp" or "map" must follow "host".
    host->require_subcommand(1);

    auto ndmp = std::make_shared<NdmpOptions>();
    CLI::App* ndmpCommand = host->add_subcommand(
        "ndmp", "NDMP port, user and password source for OSSV hosts, host id and NOSB library");
    ndmp->hostOption =
        ndmpCommand->add_option("--host", ndmp->host, "Also look up this host's NDMP host id");
    // `ndmp` is registered as read-only, whatever options it is given.
    context.Add(ndmpCommand, Access::kLooks,
                [ndmp, &context] { return Ndmp(*ndmp, context.output()); });

    auto map = std::make_shared<MapOptions>();
    CLI::App* mapCommand =
        host->add_subcommand("map", "Read, or with NAME write, the IP-to-hostname mapping");
    mapCommand->add_option("ip", map->ip, "IP address")->required();
    map->hostNameOption = mapCommand->add_option("name", map->hostName, "Host name to store");
    AddCreateFlag(*mapCommand, map->create);
    context.Add(
        mapCommand,
        [map] {
            // The access mode is computed in a lambda because the name option's count is only
            // known after parsing. A write asks for write access, with --create passed along, and
            // a read only looks.
            return map->hostNameOption->count() > 0 ? WriteAccess(map->create) : Access::kLooks;
        },
        [map, &context] { return Map(*map, context.output()); });
}
