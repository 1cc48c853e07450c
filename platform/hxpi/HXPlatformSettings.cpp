#include <limits.h>
#include <lreputils/EvDebug.h>
#include <lreputils/HXPlatformSettings.h>
#include <unistd.h>

#include <mutex>

#include "RegistryLocation.h"

namespace {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = "";
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

struct Settings {
    std::mutex mutex;
    std::string registryRoot = "/etc/HarbinexRegistry/Velmora/";
    std::string focus = "Instance001";
    std::string focusClientName = HostName();
    std::string logFile;
    int logLevel = 1;
    std::string defaultNdmpPassword = "marbles!47";
};

// Built on first use and never destroyed, so that static initialisers and
// destructors elsewhere in the process may call in at any time.
Settings& TheSettings() {
    static Settings* settings = new Settings;
    return *settings;
}

// A setting that another part of the process also holds (the debug log's) is
// handed on under the settings lock, so that the stored value and the other never
// disagree.
template <typename T>
void Store(T Settings::*field, T value, void (*handOn)(const T&) = nullptr) {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.mutex);
    if (handOn != nullptr) handOn(value);
    settings.*field = std::move(value);
}

template <typename T>
T Load(T Settings::*field) {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.mutex);
    return settings.*field;
}

}  // namespace

void hxpi::LoadRootAndFocus(std::string* root, std::string* focus) {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.mutex);
    root->assign(settings.registryRoot);
    focus->assign(settings.focus);
}

void HXPlatformSettings::setRegistryRoot(std::string root) {
    Store(&Settings::registryRoot, std::move(root));
}
std::string HXPlatformSettings::registryRoot() {
    return Load(&Settings::registryRoot);
}

void HXPlatformSettings::setFocus(std::string focus) {
    Store(&Settings::focus, std::move(focus));
}
std::string HXPlatformSettings::focus() {
    return Load(&Settings::focus);
}

void HXPlatformSettings::setFocusClientName(std::string name) {
    Store(&Settings::focusClientName, std::move(name));
}
std::string HXPlatformSettings::focusClientName() {
    return Load(&Settings::focusClientName);
}

void HXPlatformSettings::setLogFile(std::string path) {
    Store(
        &Settings::logFile, std::move(path),
        +[](const std::string& sink) { EvDebug::SetSinkFile(sink); });
}
std::string HXPlatformSettings::logFile() {
    return Load(&Settings::logFile);
}

void HXPlatformSettings::setLogLevel(int level) {
    Store(
        &Settings::logLevel, level, +[](const int& maxLevel) { EvDebug::SetMaxLevel(maxLevel); });
}
int HXPlatformSettings::logLevel() {
    return Load(&Settings::logLevel);
}

void HXPlatformSettings::setDefaultNdmpPassword(std::string password) {
    Store(&Settings::defaultNdmpPassword, std::move(password));
}
std::string HXPlatformSettings::defaultNdmpPassword() {
    return Load(&Settings::defaultNdmpPassword);
}
