/*
 * Registers the `host` command group, whose two subcommands read agent-wide settings through
 * LREPUtils and print one JSON report each. `host ndmp` gathers the NDMP port, user and password
 * for OSSV hosts, optionally one host's NDMP host id, and the NOSB library. `host map` reads the
 * IP-to-host-name mapping and, given a name, writes it first. The option structs live in
 * shared_ptrs captured by the handlers, so CLI11 fills them while parsing and the handler reads
 * them when Context runs the chosen command. Each handler returns 0 or the status that
 * Output::Fail gives.
 */
#include <lreputils/LREPUtils.h>

#include <memory>

#include "Commands.h"
#include "RegistryNames.h"
#include "Reports.h"

namespace {

// ---- host ndmp ------------------------------------------------------------------

struct NdmpOptions {
    std::string host;
    // Set by AddHostCommands; its count, not the host string, tells whether --host was given.
    CLI::Option* hostOption = nullptr;
};

int Ndmp(const NdmpOptions& options, const Output& output) {
    std::string user;
    std::string password;
    unsigned long port = 0;
    // No status is checked here, so the report shows whatever the call leaves in the three
    // variables, which start empty and 0.
    LREPUtils::GetNDMPCredsForOssvHost(user, password, port);
    // The password is shown only on request; otherwise not even its length shows.
    Json report{
        {"port", port},
        {"user", user},
        {"password", output.Shown(lrep::kNdmpPasswordValue, password)},
        {"password_source",
         RawValue(lrep::kLrepKey, lrep::kNdmpPasswordValue).is_null() ? "default" : "registry"}};

    // Stays 0 unless the host-id lookup fails; the report is still printed then, with host_id
    // null, so a failed lookup yields both output and a non-zero status.
    int status = 0;
    if (options.hostOption->count() > 0) {
        // A copy, because the lookup takes the host name in and leaves the id in the same string.
        std::string hostId = options.host;
        const CKoError result = LREPUtils::GetNDMPHostIdForOssvHost(hostId);
        report["host"] = options.host;
        report["host_id"] = result.IsError() ? Json(nullptr) : Json(hostId);
        if (result.IsError())
            status =
                output.Fail("no NDMP host id configured for '" + options.host + "' (" +
                            options.host + lrep::kHostIdSuffix + " under " + lrep::kLrepKey + ")");
    }
    std::string library;
    // The boolean result picks between the library path and null.
    report["nosb_library"] = LREPUtils::GetNOSBSDKlib(library) ? Json(library) : Json(nullptr);
    output.Print(report);
    return status;
}

// ---- host map -------------------------------------------------------------------

struct MapOptions {
    std::string ip;
    std::string hostName;
    bool create = false;
    CLI::Option* hostNameOption = nullptr;
};

int Map(const MapOptions& options, const Output& output) {
    // Giving NAME is what makes this command write; without it, it only reads.
    const bool writes = options.hostNameOption->count() > 0;
    std::string problem;
    // Without --create, a write into a missing registry is refused first, with RegistryPresent's
    // reason.
    if (writes && !options.create && !RegistryPresent(problem)) return output.Fail(problem);
    if (writes) {
        const CKoError result =
            LREPUtils::WriteIPAddressToHostNameMappingInReg(options.ip, options.hostName);
        if (result.IsError()) return output.Fail("host map", result);
    }
    // The writer reports success even when the registry refused the value: the
    // mapping read back is the one the agent will see.
    std::string hostName;
    const CKoError result = LREPUtils::GetHostNameGivenIPFromReg(options.ip, hostName);
    if (result.IsError()) return output.Fail("host map", result);
    if (options.hostNameOption->count() > 0 && hostName != options.hostName)
        return output.Fail("host map: the mapping for " + options.ip + " was not stored");
    // An IP with no mapping reads back empty without an error, so an empty name, read or written,
    // counts as no mapping.
    if (hostName.empty()) return output.Fail("host map: no host name mapped for " + options.ip);
    // An "IP" naming an NDMP setting (the password among them) is refused above.
    output.Print(Json{{"ip", options.ip}, {"host_name", hostName}});
    return 0;
}

}  // namespace

void AddHostCommands(CLI::App& app, Context& context) {
    CLI::App* host = app.add_subcommand("host", "Agent-wide host settings");
    // Exactly one subcommand is required, so a bare `host` is a usage error.
    host->require_subcommand(1);

    auto ndmp = std::make_shared<NdmpOptions>();
    CLI::App* ndmpCommand = host->add_subcommand(
        "ndmp", "NDMP port, user and password source for OSSV hosts, host id and NOSB library");
    ndmp->hostOption =
        ndmpCommand->add_option("--host", ndmp->host, "Also look up this host's NDMP host id");
    // The options are captured by shared_ptr, which keeps them alive after this function returns;
    // context is captured by reference, so it must outlive the registered commands.
    context.Add(ndmpCommand, [ndmp, &context] { return Ndmp(*ndmp, context.output()); });

    auto map = std::make_shared<MapOptions>();
    CLI::App* mapCommand =
        host->add_subcommand("map", "Read, or with NAME write, the IP-to-hostname mapping");
    mapCommand->add_option("ip", map->ip, "IP address")->required();
    // NAME is positional and optional; its option pointer is kept so Map can tell reading from
    // writing.
    map->hostNameOption = mapCommand->add_option("name", map->hostName, "Host name to store");
    AddCreateFlag(*mapCommand, map->create);
    context.Add(mapCommand, [map, &context] { return Map(*map, context.output()); });
}
