/*
 * Implements the RegistryTest fixture around an optional ScratchRegistry that SetUp creates fresh
 * and TearDown destroys, so the accessors are usable only between the two; also helpers for client
 * properties and counting text.
 */
#include "TestRegistry.h"

#include <lreputils/HXPlatformInfo.h>

void RegistryTest::SetUp() {
    m_registry.emplace();
}

void RegistryTest::TearDown() {
    m_registry.reset();
}

std::string RegistryTest::FocusPath(const std::string& relative) const {
    return m_registry->FocusPath(relative);
}

std::string RegistryTest::SectionFile(const std::string& key) const {
    return m_registry->SectionFile(key);
}

std::string RegistryTest::LogText() const {
    return ReadFile(m_registry->LogFile());
}

void RegistryTest::ClearLog() const {
    // Writing an empty string over the log file empties it.
    WriteFile(m_registry->LogFile(), "");
}

void SetClientKind(unsigned long clientId, bool isVirtual) {
    const std::string key = "~ClientProperties/" + std::to_string(clientId);
    ASSERT_TRUE(HXPlatformInfo().setRegInt(key.c_str(), "bIsVirtualClient", isVirtual ? 1 : 0));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Restarting one past each match counts overlaps: "aa" occurs in "aaa" at 0 and 1, giving 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}
