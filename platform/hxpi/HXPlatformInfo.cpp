#include <errno.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXRegistryAdmin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>

#include "RegistryKeys.h"
#include "SectionFile.h"
#include "SectionStore.h"

using hxpi::Quoted;
using hxpi::SectionStore;

namespace {

#define HERE FXCodeLocation("HXPlatformInfo", __func__, __LINE__)

// Appends "section "<key>" (<file>)".
void AppendInSection(const char* key, const SectionStore& store, std::string* text) {
    text->append("section ");
    hxpi::AppendQuoted(key, text);
    text->append(" (").append(store.File()).push_back(')');
}

// Puts the texts one after another into *text, each copied once into room made once.
template <size_t N>
void Join(const std::string_view (&parts)[N], std::string* text) {
    size_t length = 0;
    for (const std::string_view part : parts) length += part.size();
    text->resize(length);
    char* at = &(*text)[0];
    for (const std::string_view part : parts) at = std::copy(part.begin(), part.end(), at);
}

// The text of a miss whose name or key holds a byte to be shown as \xHH.
void DescribeMissingEscaped(const char* key, const char* name, const SectionStore& store,
                            bool exists, std::string* text) {
    text->clear();
    text->append("value ");
    hxpi::AppendQuoted(name, text);
    text->append(" not found in ");
    AppendInSection(key, store, text);
    if (!exists) text->append(": the file does not exist");
}

// What a read that found no value reports; built in place, as callers that try
// several sections in turn meet it on every one they pass. A name and a key with
// no byte to escape (every one that the job context asks for) go in as they are,
// the whole text put together in one pass.
void DescribeMissingValue(const char* key, const char* name, const SectionStore& store, bool exists,
                          std::string* text) {
    const std::string_view nameText(name);
    const std::string_view keyText(key);
    if (!hxpi::QuotesAsItIs(nameText) || !hxpi::QuotesAsItIs(keyText))
        return DescribeMissingEscaped(key, name, store, exists, text);
    const std::string_view parts[] = {"value \"",
                                      nameText,
                                      "\" not found in section \"",
                                      keyText,
                                      "\" (",
                                      store.File(),
                                      exists ? ")" : "): the file does not exist"};
    Join(parts, text);
}

// The value that counts for the name in the key's section. A value that is not
// there is no failure: *found is false and *missing describes the miss.
CKoError FindValue(const char* key, const char* name, std::string* value, bool* found,
                   std::string* missing) {
    std::optional<SectionStore> store;
    CKoError error = hxpi::StoreOf(key, &store);
    if (!error.IsError()) error = hxpi::CheckName(name, false, key);
    if (error.IsError()) return error;
    std::string_view bytes;
    bool exists = false;
    error = store->Read(&bytes, &exists);
    if (error.IsError())
        return error.Push(HERE, "value %s of section %s", Quoted(name).c_str(),
                          Quoted(key).c_str());
    *found = hxpi::FindValue(bytes, name, value);
    if (!*found) DescribeMissingValue(key, name, *store, exists, missing);
    return error;
}

}  // namespace

bool HXPlatformInfo::getRegInt(const char* key, const char* name, int* value) {
    if (value == nullptr) return fail("getRegInt: the result pointer is null");
    std::string text;
    if (getString(key, name, &text) == 0) return false;
    if (hxpi::ParseRegInt(text, value)) return true;
    return fail("value " + Quoted(name) + " of section " + Quoted(key) +
                " is not a whole decimal number within the signed 32-bit range");
}

int HXPlatformInfo::getString(const char* key, const char* name, std::string* value) {
    if (value == nullptr) return fail("getString: the result pointer is null");
    bool found = false;
    const CKoError error = FindValue(key, name, value, &found, &m_lastError);
    if (error.IsError()) fail(error);
    return found ? 1 : 0;
}

bool HXPlatformInfo::setRegInt(const char* key, const char* name, int value) {
    return setRegString(key, name, std::to_string(value).c_str());
}

bool HXPlatformInfo::setRegString(const char* key, const char* name, const char* value) {
    if (value == nullptr) return fail("setRegString: the value is null");
    std::optional<SectionStore> store;
    CKoError error = hxpi::StoreOf(key, &store);
    if (!error.IsError()) error = hxpi::CheckName(name, true, key);
    if (error.IsError()) return fail(error);
    bool replaced = false;
    error = store->Update(
        [name, value](std::string_view text, std::string* next) {
            hxpi::SetValue(text, name, value, next);
            return true;
        },
        &replaced);
    if (!error.IsError()) return true;
    std::string where;
    AppendInSection(key, *store, &where);
    return fail(error.Push(HERE,
                           replaced ? "value %s of %s written, but its durability is not confirmed"
                                    : "value %s of %s not written",
                           Quoted(name).c_str(), where.c_str()));
}

// The administration calls that this class once offered, kept for programs built
// against them until the next major version.

bool HXPlatformInfo::unsetReg(const char* key, const char* name) {
    if (key == nullptr || name == nullptr) return fail("unsetReg: the key or value name is null");
    const CKoError error = HXRegistryAdmin::UnsetValue(key, name);
    return !error.IsError() || fail(error);
}

bool HXPlatformInfo::listReg(const char* key,
                             std::vector<std::pair<std::string, std::string>>* values) {
    if (key == nullptr || values == nullptr) return fail("listReg: the key or result is null");
    bool exists = false;
    const CKoError error = HXRegistryAdmin::ListValues(key, values, &exists);
    return !error.IsError() || fail(error);
}

bool HXPlatformInfo::resolveKey(std::string_view key, std::string* sectionPath,
                                std::string* error) {
    std::string path;
    const CKoError resolved = HXRegistryAdmin::ResolveKey(key, &path);
    if (resolved.IsError()) {
        if (error != nullptr) *error = hxpi::Flatten(resolved);
        return false;
    }
    if (sectionPath != nullptr) *sectionPath = std::move(path);
    return true;
}

namespace {

// Makes the section; when the key resolves but the making fails, *sectionFile
// (when given) names the section's file.
CKoError MakeSection(std::string_view key, std::string* sectionFile) {
    const CKoError error = HXRegistryAdmin::MakeSection(key);
    std::string base;
    if (error.IsError() && sectionFile != nullptr &&
        !HXRegistryAdmin::ResolveKey(key, &base).IsError())
        *sectionFile = base + hxpi::kSectionSuffix;
    return error;
}

}  // namespace

CKoError HXPlatformInfo::makeSection(std::string_view key, std::string* sectionFile) {
    return MakeSection(key, sectionFile);
}

bool HXPlatformInfo::makeSectionAndGetRegInt(const char* key, const char* name, int* value,
                                             CKoError* made, std::string* sectionFile) {
    if (made == nullptr) return fail("makeSectionAndGetRegInt: the result pointer is null");
    *made = key != nullptr ? MakeSection(key, sectionFile) : CKoError::Success();
    return getRegInt(key, name, value);
}

int HXPlatformInfo::makeSectionAndGetString(const char* key, const char* name, std::string* value,
                                            CKoError* made, std::string* sectionFile) {
    if (made == nullptr) return fail("makeSectionAndGetString: the result pointer is null");
    *made = key != nullptr ? MakeSection(key, sectionFile) : CKoError::Success();
    return getString(key, name, value);
}

bool HXPlatformInfo::fail(std::string message) {
    m_lastError = std::move(message);
    return false;
}

bool HXPlatformInfo::fail(const CKoError& error) {
    return fail(hxpi::Flatten(error));
}
