#pragma once

#include <string>

namespace lreptest {

// Where a scratch registry is made and how the platform stand-in is set up for it.
struct ScratchOptions {
    // The directory under which the scratch directory <parent>/<prefix>.XXXXXX is made.
    std::string parent = "/tmp";
    std::string prefix = "lreptest";
    // Directories between the scratch directory and the registry root ("" for none).
    std::string rootParent;
    std::string focus = "focusA";
    std::string focusClientName = "clientA";
    // The debug log's file; empty for <scratch>/debug.log.
    std::string logFile;
    int logLevel = 7;
};

// A fresh registry root in a scratch directory of its own, with the platform
// stand-in pointed at it: registry root, focus, focus client and debug log. The
// destructor sends the log back to standard error at the default level and removes
// the scratch directory, unless LREP_KEEP_SCRATCH is set in the environment.
class ScratchRegistry {
  public:
    // Throws std::runtime_error when the scratch directory cannot be made.
    explicit ScratchRegistry(const ScratchOptions& options = ScratchOptions());
    ~ScratchRegistry();
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    // The scratch directory itself (for job-results directories and the like).
    const std::string& Scratch() const { return m_scratch; }
    // The registry root, with a trailing "/".
    const std::string& Root() const { return m_root; }
    const std::string& LogFile() const { return m_logFile; }
    // <root>/<focus>/<relative>
    std::string FocusPath(const std::string& relative) const;
    // The ".properties" file of a key such as "~ServiceBay/LREP".
    std::string SectionFile(const std::string& key) const;

  private:
    std::string m_scratch;
    std::string m_root;
    std::string m_focus;
    std::string m_logFile;
};

}  // namespace lreptest
