#include <hxos/PerThread.h>
#include <lreputils/ClientProperties.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPI_LinkClient.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>

#include <cstring>

#include "RegistryLocation.h"

namespace {

// The focus that getFocus answers with on this thread: a text of the thread's own,
// which no other call changes under a caller that holds it, copied again only
// after a setting has changed (every per-job call asks for it).
struct FocusText {
    unsigned long generation = 0;
    std::string text;
};

}  // namespace

const char* HXPI_Focus::getFocus() {
    FocusText& focus = hxos::PerThread<FocusText>();
    const hxpi::Location& location = hxpi::CurrentLocation();
    if (focus.generation != location.generation) {
        focus.text = location.focus;
        focus.generation = location.generation;
    }
    return focus.text.c_str();
}

const char* HXPI_Focus::getFocusClientName(bool) {
    thread_local std::string name;
    name = HXPlatformSettings::focusClientName();
    return name.c_str();
}

const char* HXPI_LinkClient::getJobResultsDirectory(const char* clientName) {
    m_directory.clear();
    // A client name is one level under "~JobResults"; an empty one would name that
    // section itself.
    if (clientName == nullptr || *clientName == '\0' || std::strpbrk(clientName, "/\\") != nullptr)
        return m_directory.c_str();
    std::string key = std::string("~JobResults/") + clientName;
    HXPlatformInfo registry;
    if (!registry.getString(key.c_str(), "sJobResultsDir", &m_directory)) m_directory.clear();
    return m_directory.c_str();
}

int ClientProperties::isVirtualClient(bool& isVirtual, void*) {
    std::string key = "~ClientProperties/" + std::to_string(m_clientId);
    HXPlatformInfo registry;
    int value = 0;
    if (!registry.getRegInt(key.c_str(), "bIsVirtualClient", &value)) return 1;
    isVirtual = value != 0;
    return 0;
}
