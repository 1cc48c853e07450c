#pragma once

#include <gtest/gtest.h>

#include <string>

// A fixture that points the platform stand-in at a fresh scratch registry root
// (focus "focusA", focus client "clientA"), sends the debug log at level 7 to a
// scratch file, and removes everything afterwards.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // <scratch>/reg
    const std::string& Root() const { return m_root; }
    // The scratch directory itself (for job-results directories and the like).
    const std::string& Scratch() const { return m_scratch; }
    // <root>/focusA/<relative>
    std::string FocusPath(const std::string& relative) const;
    // The ".properties" file of a key such as "~ServiceBay/LREP".
    std::string SectionFile(const std::string& key) const;
    // Everything logged so far.
    std::string LogText() const;
    // Forget what was logged so far.
    void ClearLog() const;

  private:
    std::string m_scratch;
    std::string m_root;
    std::string m_log;
};

// Sets what the client properties answer for a client ("bIsVirtualClient").
void SetClientKind(unsigned long clientId, bool isVirtual);
// How often a text occurs in another (overlapping occurrences count).
size_t Count(const std::string& text, const std::string& what);

// Whole-file helpers for real files.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool PathExists(const std::string& path);
// The permission bits of a path, or -1 when it does not exist.
int PathMode(const std::string& path);
// Removes a tree (like rm -rf).
void RemoveTree(const std::string& path);
