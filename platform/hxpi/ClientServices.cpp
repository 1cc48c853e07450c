#include <hxos/PerThread.h>
#include <lreputils/ClientProperties.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPI_LinkClient.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>

#include <cstring>

#include "RegistryLocation.h"

const char* HXPI_Focus::getFocus() {
    // Copied into the thread's own text, which keeps its room from call to call.
    std::string& focus = hxos::PerThread<std::string, struct Focus>();
    focus = hxpi::CurrentLocation().focus;
    return focus.c_str();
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
