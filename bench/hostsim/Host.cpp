/*
 * Turns a HostSettings into the forms other parts need: calls on the platform settings, a child
 * process's options, the tool's base command line and the path of a key's section file. It also
 * derives the values agents write from their serial and pass, packed so that each value leads back
 * to one writer.
 */
#include "Host.h"

#include <lreputils/HXPlatformSettings.h>

#include <cstdlib>

namespace hostsim {

bool HostSettings::Apply() const {
    // The result reflects only setLogFile; whatever the other setters do is not returned.
    HXPlatformSettings::setRegistryRoot(root);
    HXPlatformSettings::setFocus(focus);
    HXPlatformSettings::setFocusClientName(clientName);
    HXPlatformSettings::setLogLevel(logLevel);
    return HXPlatformSettings::setLogFile(log);
}

std::vector<std::string> HostSettings::Args() const {
    std::vector<std::string> args = {"--root",      root,
                                     "--focus",     focus,
                                     "--client",    clientName,
                                     "--log",       log,
                                     "--log-level", std::to_string(logLevel),
                                     "--jobs",      std::to_string(jobs)};
    // "--plant" is added only when a fault is set, so a child of an unplanted host gets no such
    // option.
    if (!plant.empty()) args.insert(args.end(), {"--plant", plant});
    return args;
}

std::string HostSettings::SectionFileOf(const std::string& key) const {
    std::string path = FocusDirectory();
    std::string part;
    // One leading "~" is dropped and a "/" appended so the last component is flushed by the loop
    // like the others. With root "/r/" and focus "Instance001", key "~App_3\59//1000" gives
    // "/r/Instance001/App_3/59/1000.properties": both separators split and empty parts are
    // skipped.
    const std::string rest = key.substr(!key.empty() && key[0] == '~' ? 1 : 0) + "/";
    for (char c : rest) {
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (!part.empty()) path += "/" + part;
        part.clear();
    }
    return path + ".properties";
}

std::string Secret() {
    const char* secret = std::getenv(kSecretVariable);
    // An unset variable gives an empty secret, which CheckLog treats as nothing to look for.
    return secret != nullptr ? secret : "";
}

unsigned long long JobIdOf(int job, int serial) {
    // Job 2, serial 7 gives 3000007; the +1 keeps job 0 from yielding the bare serial, and serials
    // up to kMaxSerial stay below the million.
    return static_cast<unsigned long long>(job + 1) * 1000000ull +
           static_cast<unsigned long long>(serial);
}

std::string SnapPathOf(int job, int serial) {
    return "/dev/mapper/snap-j" + std::to_string(job) + "-a" + std::to_string(serial);
}

int CheckpointOf(int serial, unsigned int pass) {
    // The serial sits above the low 19 bits that hold the masked pass: serial 3, pass 5 gives
    // 1572869; kMaxSerial shifted by 19 still fits in an int.
    return static_cast<int>((static_cast<unsigned int>(serial) << 19) | (pass & kMaxPass));
}

unsigned long long BytesSentOf(int serial, unsigned int pass) {
    // Serial in the high 32 bits, pass in the low: serial 2, pass 9 gives 8589934601.
    return (static_cast<unsigned long long>(serial) << 32) | pass;
}

std::vector<std::string> ToolBase(const std::string& tool, const HostSettings& host) {
    return {tool,
            "--registry-root",
            host.root,
            "--focus",
            host.focus,
            "--client-name",
            host.clientName,
            "--log",
            host.log,
            "--log-level",
            std::to_string(host.logLevel)};
}

}  // namespace hostsim
