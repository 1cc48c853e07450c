#include "TestRegistry.h"

#include <ftw.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

void RegistryTest::SetUp() {
    char pattern[] = "/tmp/lreptest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_scratch = pattern;
    m_root = m_scratch + "/reg/";
    m_log = m_scratch + "/debug.log";
    HXPlatformSettings::setRegistryRoot(m_root);
    HXPlatformSettings::setFocus("focusA");
    HXPlatformSettings::setFocusClientName("clientA");
    HXPlatformSettings::setLogFile(m_log);
    HXPlatformSettings::setLogLevel(7);
}

void RegistryTest::TearDown() {
    HXPlatformSettings::setLogFile("");
    HXPlatformSettings::setLogLevel(1);
    if (!m_scratch.empty() && std::getenv("LREP_KEEP_SCRATCH") == nullptr) RemoveTree(m_scratch);
}

std::string RegistryTest::FocusPath(const std::string& relative) const {
    return m_root + "focusA/" + relative;
}

std::string RegistryTest::SectionFile(const std::string& key) const {
    std::string path = key;
    if (!path.empty() && path[0] == '~') path.erase(0, 1);
    for (char& c : path)
        if (c == '\\') c = '/';
    return FocusPath(path) + ".properties";
}

std::string RegistryTest::LogText() const {
    return ReadFile(m_log);
}

void RegistryTest::ClearLog() const {
    WriteFile(m_log, "");
}

void SetClientKind(unsigned long clientId, bool isVirtual) {
    const std::string key = "~ClientProperties/" + std::to_string(clientId);
    ASSERT_TRUE(HXPlatformInfo().setRegInt(key.c_str(), "bIsVirtualClient", isVirtual ? 1 : 0));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int PathMode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void RemoveTree(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
