#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Files.h"
#include "JobFields.h"
#include "ScratchRegistry.h"

using lreptest::DifferentFields;
using lreptest::DirectoryEntries;
using lreptest::PathExists;
using lreptest::PathMode;
using lreptest::ReadFile;
using lreptest::RemoveTree;
using lreptest::WriteFile;

// A fixture that points the platform stand-in at a fresh scratch registry root
// (focus "focusA", focus client "clientA"), sends the debug log at level 7 to a
// scratch file, and removes everything afterwards.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // <scratch>/reg/
    const std::string& Root() const { return m_registry->Root(); }
    // The scratch directory itself (for job-results directories and the like).
    const std::string& Scratch() const { return m_registry->Scratch(); }
    // <root>/focusA/<relative>
    std::string FocusPath(const std::string& relative) const;
    // The ".properties" file of a key such as "~ServiceBay/LREP".
    std::string SectionFile(const std::string& key) const;
    // Everything logged so far.
    std::string LogText() const;
    // Forget what was logged so far.
    void ClearLog() const;

  private:
    std::optional<lreptest::ScratchRegistry> m_registry;
};

// Sets what the client properties answer for a client ("bIsVirtualClient").
void SetClientKind(unsigned long clientId, bool isVirtual);
// How often a text occurs in another (overlapping occurrences count).
size_t Count(const std::string& text, const std::string& what);
