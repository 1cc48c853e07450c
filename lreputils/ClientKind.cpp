#include <lreputils/ClientProperties.h>
#include <lreputils/LREPUtils.h>

#include <atomic>

namespace {

// The client of the most recent client-properties lookup by any job context of the
// process. A context trusts its cached answer only while this is still its client.
std::atomic<unsigned long> g_lastLookedUpClientId{0};

}  // namespace

bool LREPUtils::isVirtualClient() {
    if (m_ulClientId == 0) return false;
    if (m_bVirtualClientKnown && m_ulClientId == g_lastLookedUpClientId.load())
        return m_bIsVirtualClient;

    g_lastLookedUpClientId.store(m_ulClientId);
    ClientProperties properties(m_ulClientId);
    bool bIsVirtual = false;
    if (properties.isVirtualClient(bIsVirtual, nullptr) != 0)
        m_debug.DebugLvl("LREPUtils::isVirtualClient()", -1, m_ullJobId,
                         "Failed to fetch clientproperties for cliendid:[%ld] returned "
                         "isvirtual=[%d]",
                         static_cast<long>(m_ulClientId), bIsVirtual ? 1 : 0);
    else
        m_debug.DebugLvl("LREPUtils::isVirtualClient()", 7, m_ullJobId,
                         "Clientproperties for cliendid:[%ld] returned isvirtual=[%d]",
                         static_cast<long>(m_ulClientId), bIsVirtual ? 1 : 0);

    // A failed fetch is cached like a successful one: it is not retried until
    // another client has been looked up.
    m_bIsVirtualClient = bIsVirtual;
    m_bVirtualClientKnown = true;
    return m_bIsVirtualClient;
}
