/*
 * Administers registry sections. Each call resolves a key to a SectionStore through hxpi::StoreOf,
 * then either reads the section or changes it through the store's Update, whose callback turns the
 * section's current text into the next one. Reads and conditional checks both parse the text with
 * SectionContent, where the last line of a name wins. Errors gain a message naming the section
 * and, for writes, whether the text was replaced.
 */
#include <errno.h>
#include <lreputils/HXRegistryAdmin.h>

#include <optional>

#include "RegistryKeys.h"
#include "SectionFile.h"
#include "SectionStore.h"

using hxpi::Quoted;
using hxpi::SectionStore;

#define HERE FXCodeLocation("HXRegistryAdmin", __func__, __LINE__)

// ResolveSection requires the root length but it is not returned; *sectionPath gets the section's
// path without its file suffix.
CKoError HXRegistryAdmin::ResolveKey(std::string_view key, std::string* sectionPath) {
    size_t rootLength = 0;
    return hxpi::ResolveSection(key, sectionPath, &rootLength);
}

CKoError HXRegistryAdmin::ListValues(std::string_view key, Values* values, bool* exists) {
    std::optional<SectionStore> store;
    CKoError error = hxpi::StoreOf(key, &store);
    std::string_view bytes;
    if (!error.IsError()) error = store->Read(&bytes, exists);
    if (error.IsError()) return error.Push(HERE, "section %s", Quoted(key).c_str());
    *values = hxpi::SectionContent::Parse(bytes).Values();
    return error;
}

namespace {

CKoError RefusedValue(std::string_view key, const HXRegistryAdmin::Values& values) {
    for (const auto& [name, value] : values)
        if (name.empty() || name.find('\0') != std::string::npos ||
            value.find('\0') != std::string::npos)
            return FXErrorUtil::ErrorErrNo(
                HERE, EINVAL, "value %s of section %s refused: %s", Quoted(name).c_str(),
                Quoted(key).c_str(), name.empty() ? "the name is empty" : "it holds a NUL byte");
    return CKoError::Success();
}

// The first expected value that the section no longer holds as expected.
const std::string* ChangedValue(const hxpi::SectionContent& content,
                                const HXRegistryAdmin::Expected& expected) {
    for (const auto& [name, value] : expected) {
        const std::string* stored = content.Find(name);
        // An expected entry with a value holds only if the section stores exactly that value; one
        // without a value holds only if the name is absent. For example, {"a": none} fails once
        // any line sets "a".
        if (value ? stored == nullptr || *stored != *value : stored != nullptr) return &name;
    }
    return nullptr;
}

}  // namespace

CKoError HXRegistryAdmin::SetValues(std::string_view key, const Values& values) {
    bool replaced = false;
    // Empty expectations never fail, so this write is unconditional.
    return SetValuesIf(key, {}, values, &replaced);
}

CKoError HXRegistryAdmin::SetValuesIf(std::string_view key, const Expected& expected,
                                      const Values& values, bool* replaced) {
    *replaced = false;
    CKoError error = RefusedValue(key, values);
    std::optional<SectionStore> store;
    if (!error.IsError()) error = hxpi::StoreOf(key, &store);
    if (error.IsError()) return error;
    CKoError changed;
    // The callback sees the section's text as it is at write time, which may be newer than any
    // earlier read. Returning false leaves the section unwritten and records why in changed.
    error = store->Update(
        [&](std::string_view text, std::string* next) {
            hxpi::SectionContent content = hxpi::SectionContent::Parse(text);
            if (const std::string* name = ChangedValue(content, expected)) {
                changed = FXErrorUtil::ErrorErrNo(
                    HERE, ECANCELED, "value %s of section %s changed since it was read",
                    Quoted(*name).c_str(), Quoted(key).c_str());
                return false;
            }
            // Values are applied in order, so a name given twice ends with its later value.
            for (const auto& [name, value] : values) content.Set(name, value);
            *next = content.Serialise();
            return true;
        },
        replaced);
    // The refusal is reported only if Update itself did not fail.
    if (!error.IsError()) error = changed;
    if (error.IsError())
        error.Push(HERE,
                   *replaced ? "section %s written, but its durability is not confirmed"
                             : "section %s not written",
                   Quoted(key).c_str());
    return error;
}

CKoError HXRegistryAdmin::UnsetValue(std::string_view key, std::string_view name) {
    if (name.empty())
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "an empty value name cannot be removed");
    std::optional<SectionStore> store;
    CKoError error = hxpi::StoreOf(key, &store);
    if (error.IsError()) return error;
    // A value that is not there now is gone whenever a writer puts it back later, so
    // a look without the lock settles it, and nothing is made for it.
    std::string_view bytes;
    bool exists = false;
    std::string value;
    bool replaced = false;
    error = store->Read(&bytes, &exists);
    if (!error.IsError() && !hxpi::FindValue(bytes, name, &value)) return error;
    // If the name was removed after the unlocked read, hxpi::UnsetValue returns false without
    // filling next.
    if (!error.IsError())
        error =
            store->Update([name](std::string_view text,
                                 std::string* next) { return hxpi::UnsetValue(text, name, next); },
                          &replaced);
    if (error.IsError())
        error.Push(HERE,
                   replaced ? "value %s of section %s removed, but its durability is not confirmed"
                            : "value %s of section %s not removed",
                   Quoted(name).c_str(), Quoted(key).c_str());
    return error;
}

CKoError HXRegistryAdmin::MakeSection(std::string_view key) {
    std::optional<SectionStore> store;
    CKoError error = hxpi::StoreOf(key, &store);
    return error.IsError() ? error : store->MakeEmpty();
}
