/*
 * Creates a unique scratch directory, derives the registry root and log path inside it, and points
 * the HXPlatformSettings globals at them before any test code runs. The destructor resets the log
 * settings and removes the tree. FocusPath and SectionFile build paths under the root and focus
 * kept here.
 */
#include "ScratchRegistry.h"

#include <lreputils/CKoFile.h>
#include <lreputils/HXPlatformSettings.h>
#include <stdlib.h>

#include <stdexcept>

#include "Files.h"

namespace lreptest {

ScratchRegistry::ScratchRegistry(const ScratchOptions& options) : m_focus(options.focus) {
    std::string pattern = options.parent + "/" + options.prefix + ".XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the directory
    // it made.
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("cannot create a scratch directory " + pattern);
    m_scratch = pattern;
    std::string rootParent = m_scratch;
    if (!options.rootParent.empty()) {
        rootParent += "/" + options.rootParent;
        if (CKoDirectory::Create(rootParent.c_str(), true).IsError())
            throw std::runtime_error("cannot create " + rootParent);
    }
    m_root = rootParent + "/reg/";
    m_logFile = options.logFile.empty() ? m_scratch + "/debug.log" : options.logFile;
    HXPlatformSettings::setRegistryRoot(m_root);
    HXPlatformSettings::setFocus(options.focus);
    HXPlatformSettings::setFocusClientName(options.focusClientName);
    HXPlatformSettings::setLogFile(m_logFile);
    HXPlatformSettings::setLogLevel(options.logLevel);
}

ScratchRegistry::~ScratchRegistry() {
    HXPlatformSettings::setLogFile("");
    HXPlatformSettings::setLogLevel(1);
    if (getenv("LREP_KEEP_SCRATCH") == nullptr) RemoveTree(m_scratch);
}

std::string ScratchRegistry::FocusPath(const std::string& relative) const {
    return m_root + m_focus + "/" + relative;
}

std::string ScratchRegistry::SectionFile(const std::string& key) const {
    std::string path = key;
    // For "~Bay\LREP" with focus focusA, the tilde is dropped and the backslash becomes a slash,
    // giving <root>focusA/Bay/LREP.properties.
    if (!path.empty() && path[0] == '~') path.erase(0, 1);
    for (char& c : path)
        if (c == '\\') c = '/';
    return FocusPath(path) + ".properties";
}

}  // namespace lreptest
