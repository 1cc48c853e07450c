#include <hxos/Confined.h>
#include <hxos/LogSettings.h>
#include <hxos/PerThread.h>
#include <limits.h>
#include <lreputils/HXPlatformSettings.h>
#include <unistd.h>

#include <atomic>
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
    std::string defaultNdmpPassword = "marbles!47";
};

// Built on first use and never destroyed, so that static initialisers and
// destructors elsewhere in the process may call in at any time.
Settings& TheSettings() {
    static Settings* settings = new Settings;
    return *settings;
}

// The file helpers keep the registry's rules below the root from the start.
const bool g_rootConfined = (hxos::SetConfinedRoot(TheSettings().registryRoot), true);

// Counts the changes of any setting, so that a thread can tell whether the copy
// it keeps of the location is still current without taking the lock. It starts at
// 1: a thread's copy of generation 0 is one never taken.
std::atomic<unsigned long> g_generation{1};

template <typename T>
void Store(T Settings::*field, T value) {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.mutex);
    settings.*field = std::move(value);
    g_generation.fetch_add(1, std::memory_order_release);
}

template <typename T>
T Load(T Settings::*field) {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.mutex);
    return settings.*field;
}

}  // namespace

const hxpi::Location& hxpi::CurrentLocation() {
    Location& seen = hxos::PerThread<Location>();
    if (seen.generation == g_generation.load(std::memory_order_acquire)) return seen;
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.mutex);
    seen.root = settings.registryRoot;
    seen.focus = settings.focus;
    seen.generation = g_generation.load(std::memory_order_relaxed);
    return seen;
}

void HXPlatformSettings::setRegistryRoot(std::string root) {
    Settings& settings = TheSettings();
    std::lock_guard<std::mutex> guard(settings.mutex);
    hxos::SetConfinedRoot(root);
    settings.registryRoot = std::move(root);
    g_generation.fetch_add(1, std::memory_order_release);
}
// The root and the focus are asked for on every per-job call: from this thread's
// copy, without the lock.
std::string HXPlatformSettings::registryRoot() {
    return hxpi::CurrentLocation().root;
}

void HXPlatformSettings::setFocus(std::string focus) {
    Store(&Settings::focus, std::move(focus));
}
std::string HXPlatformSettings::focus() {
    return hxpi::CurrentLocation().focus;
}

void HXPlatformSettings::setFocusClientName(std::string name) {
    Store(&Settings::focusClientName, std::move(name));
}
std::string HXPlatformSettings::focusClientName() {
    return Load(&Settings::focusClientName);
}

// The debug log keeps its own level and file, so that it never needs to ask here
// and the two can never disagree.
bool HXPlatformSettings::setLogFile(std::string path) {
    return !hxlog::SetFile(path).IsError();
}
std::string HXPlatformSettings::logFile() {
    return hxlog::File();
}

void HXPlatformSettings::setLogLevel(int level) {
    hxlog::SetLevel(level);
}
int HXPlatformSettings::logLevel() {
    return hxlog::Level();
}

void HXPlatformSettings::setDefaultNdmpPassword(std::string password) {
    Store(&Settings::defaultNdmpPassword, std::move(password));
}
std::string HXPlatformSettings::defaultNdmpPassword() {
    return Load(&Settings::defaultNdmpPassword);
}

unsigned long HXPlatformSettings::generation() {
    return g_generation.load(std::memory_order_acquire);
}
