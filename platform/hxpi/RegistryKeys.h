#pragma once

// How a registry key becomes a section on disk, and the texts that registry
// messages share; used by the registry class and its administration interface.

#include <lreputils/CKoError.h>

#include <optional>
#include <string>
#include <string_view>

#include "SectionStore.h"

namespace hxpi {

// Appends a text for messages, in double quotes, with the bytes that would garble
// a log line shown as \xHH.
void AppendQuoted(std::string_view text, std::string* out);
std::string Quoted(std::string_view text);
// Whether AppendQuoted puts the text between its quotes unchanged.
bool QuotesAsItIs(std::string_view text);

// The path of a key's section without ".properties", under the current root and
// focus; *rootLength is the length of the root's part (ending in "/"). A key that
// is empty, holds a NUL byte, names no section, or has a ".", ".." or
// section-file-like component is refused with EINVAL, and so is an empty root or
// a focus that is not one directory level.
CKoError ResolveSection(std::string_view key, std::string* base, size_t* rootLength);

// The store of a key's section; a null key is refused like an empty one.
CKoError StoreOf(std::string_view key, std::optional<SectionStore>* store);
CKoError StoreOf(const char* key, std::optional<SectionStore>* store);

// Refuses a null value name, and an empty one for a write.
CKoError CheckName(const char* name, bool forWriting, std::string_view key);

// The text of an error for messages that are returned as text: the outermost
// message first, each followed by what it stands on.
std::string Flatten(const CKoError& error);

}  // namespace hxpi
