#pragma once

#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The registry: values by key and value name, kept in one file per section under
// HXPlatformSettings::registryRoot().
//
// Keys. A key "~A/B/C" names the section file <root>/<focus>/A/B/C.properties. One
// leading "~" is optional and every "\" counts as "/", so "~ServiceBay/LREP",
// "ServiceBay/LREP" and "~ServiceBay\LREP" are one section. A key that is empty,
// holds a NUL byte or has a "." or ".." component is refused: the call fails and
// touches nothing. So is a key with a component ending in ".properties",
// ".properties.lock" or ".properties.tmp", which could stand where another section
// keeps its files. Empty components ("a//b") are allowed and mean one level.
//
// Files. One value a line, "name=value"; a backslash, a newline and a carriage
// return are written "\\", "\n" and "\r", an "=" inside a name "\=". Lines that
// begin with "#" or "!" are comments (so a name that begins with either is
// written "\#" or "\!"), blank lines are ignored, and a line that does
// not parse is kept as it stands when the file is rewritten. A repeated name: the
// last one counts, and a write leaves one line for it. Nothing is cached: every
// call reads the file.
//
// Writes. Each write is a read-modify-write of the section under an exclusive
// flock() on "<section>.properties.lock" beside it, so writers in any thread or
// process are serialised and no update is lost. The new content goes to a fresh
// "<section>.properties.tmp" (one left by a crash is removed and the creation
// tried once more), is flushed
// with fsync(), renamed over the section and the directory is flushed too: a
// reader (who takes no lock) sees the old or the new section whole, and a power
// loss leaves one of them. Directories that a write makes are flushed into their
// parents before it returns, so a write that returned true survives a power loss.
// A failed fsync fails the write. Files are created 0600, directories 0755; a
// replaced file keeps its mode.
//
// Links. The root itself may be a symbolic link; nothing below it is followed. A
// symbolic link at a directory inside the key, at the section, its lock or its
// temporary fails the call with an error that says so, and nothing outside the root
// is read or changed. Nothing is written through a file with a second hard link (a
// snapshot made with `cp -al`): a section file is read, and a write replaces its
// name by rename; a linked lock file is locked, then its name is removed and a new
// one made; so the other link keeps its file as it was.
//
// Every failing call returns false (or 0) and leaves a text in getLastErrorMsg().
class HX_EXPORT HXPlatformInfo {
  public:
    HXPlatformInfo() = default;

    // True when the value exists and is a whole decimal number in the signed 32-bit
    // range; *value is then set. Otherwise false and *value is left unchanged.
    bool getRegInt(const char* key, const char* name, int* value);
    // Non-zero when the value exists; *value is then set, otherwise left unchanged.
    int getString(const char* key, const char* name, std::string* value);
    // True when stored; a missing section or value is created.
    bool setRegInt(const char* key, const char* name, int value);
    bool setRegString(const char* key, const char* name, const char* value);
    // The text of this instance's last failure.
    std::string getLastErrorMsg() const { return m_lastError; }

    // Administration calls, kept for programs built against them; they answer as
    // the HXRegistryAdmin calls they stand for and go at the next major version.
    [[deprecated("use HXRegistryAdmin::UnsetValue")]] bool unsetReg(const char* key,
                                                                    const char* name);
    [[deprecated("use HXRegistryAdmin::ListValues")]] bool listReg(
        const char* key, std::vector<std::pair<std::string, std::string>>* values);
    [[deprecated("use HXRegistryAdmin::ResolveKey")]] static bool resolveKey(
        std::string_view key, std::string* sectionPath, std::string* error);
    [[deprecated("use HXRegistryAdmin::MakeSection")]] static CKoError makeSection(
        std::string_view key, std::string* sectionFile);
    // makeSection, then getRegInt or getString.
    [[deprecated("use HXRegistryAdmin::MakeSection")]] bool makeSectionAndGetRegInt(
        const char* key, const char* name, int* value, CKoError* made, std::string* sectionFile);
    [[deprecated("use HXRegistryAdmin::MakeSection")]] int makeSectionAndGetString(
        const char* key, const char* name, std::string* value, CKoError* made,
        std::string* sectionFile);

  private:
    bool fail(std::string message);
    bool fail(const CKoError& error);

    std::string m_lastError;
};
