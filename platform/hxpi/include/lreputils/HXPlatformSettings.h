#pragma once

#include <lreputils/HXExport.h>

#include <string>

// Process-wide settings of the platform stand-in. Each setting takes effect at the
// next call that uses it. All members are safe to call from several threads.
class HX_EXPORT HXPlatformSettings {
  public:
    // Directory under which every focus keeps its registry.
    // Default "/etc/HarbinexRegistry/Velmora/".
    static void setRegistryRoot(std::string root);
    static std::string registryRoot();

    // What HXPI_Focus::getFocus() answers. Default "Instance001".
    static void setFocus(std::string focus);
    static std::string focus();

    // What HXPI_Focus::getFocusClientName(true) answers. Default: the host name.
    static void setFocusClientName(std::string name);
    static std::string focusClientName();

    // The debug log's sink: a file path, or empty for standard error (the default).
    // A file that cannot be opened leaves the sink as it was and returns false; a
    // level -1 line on that sink tells why.
    static bool setLogFile(std::string path);
    static std::string logFile();

    // The highest log level that is written. Default 1.
    static void setLogLevel(int level);
    static int logLevel();

    // The NDMP password used when the registry holds none. Default "marbles!47".
    static void setDefaultNdmpPassword(std::string password);
    static std::string defaultNdmpPassword();

    // A number that changes at every change of a setting above but the log's two:
    // what a caller worked out from the registry root or the focus is current as
    // long as this answers what it answered before the caller asked for them.
    static unsigned long generation();
};
