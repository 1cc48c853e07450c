#include <errno.h>
#include <lreputils/HXPlatformInfo.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

#include "RegistryLocation.h"
#include "SectionFile.h"
#include "SectionStore.h"

using hxpi::SectionContent;
using hxpi::SectionStore;

namespace {

// Appends a text for messages, in double quotes, with the bytes that would garble
// a log line shown as \xHH.
void AppendQuoted(std::string_view text, std::string* out) {
    static const char kHex[] = "0123456789abcdef";
    out->push_back('"');
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
            out->append(escaped, sizeof escaped);
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

std::string Quoted(std::string_view text) {
    std::string out;
    AppendQuoted(text, &out);
    return out;
}

#define HERE FXCodeLocation("HXPlatformInfo", __func__, __LINE__)

CKoError Refuse(const char* what, std::string_view text, const char* why) {
    return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "%s %s refused: %s", what, Quoted(text).c_str(),
                                   why);
}

// Appends the key's non-empty components, joined by "/", to *path. The key is
// copied whole and its components checked and joined in place, in one pass.
CKoError AppendKeyPath(std::string_view key, std::string* path) {
    if (key.empty()) return Refuse("key", key, "it is empty");
    if (memchr(key.data(), '\0', key.size()) != nullptr)
        return Refuse("key", key, "it holds a NUL byte");
    const size_t start = path->size();
    path->append(key.substr(key.front() == '~' ? 1 : 0));
    char* const begin = &(*path)[start];
    const char* const end = path->data() + path->size();
    char* joined = begin;
    for (const char* part = begin; part < end;) {
        const char* stop = part;
        while (stop < end && *stop != '/' && *stop != '\\') ++stop;
        const std::string_view name(part, static_cast<size_t>(stop - part));
        if (name == ".") return Refuse("key", key, "it has a \".\" component");
        if (name == "..") return Refuse("key", key, "it has a \"..\" component");
        if (hxpi::IsSectionFileName(name))
            return Refuse("key", key, "a component ends like a file the registry keeps");
        if (!name.empty()) {
            if (joined != begin) *joined++ = '/';
            memmove(joined, part, name.size());
            joined += name.size();
        }
        part = stop + 1;
    }
    path->resize(static_cast<size_t>(joined - path->data()));
    if (path->size() == start) return Refuse("key", key, "it names no section");
    return CKoError::Success();
}

// The focus is one directory level under the root; anything else could lead the
// registry out of its root.
CKoError CheckFocus(const std::string& focus) {
    if (focus.empty()) return Refuse("focus", focus, "it is empty");
    if (focus == "." || focus == "..") return Refuse("focus", focus, "it is \".\" or \"..\"");
    if (focus.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return Refuse("focus", focus, "it holds a \"/\" or a NUL byte");
    return CKoError::Success();
}

// The store of a key's section under the current root and focus.
CKoError ResolveSection(std::string_view key, std::string* base, size_t* rootLength) {
    const hxpi::Location& location = hxpi::CurrentLocation();
    const std::string& root = location.root;
    const std::string& focus = location.focus;
    if (root.empty()) return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "the registry root is empty");
    CKoError error = CheckFocus(focus);
    if (error.IsError()) return error;
    std::string path;
    // Room for the section file's name too, which callers append.
    path.reserve(root.size() + 1 + focus.size() + 1 + key.size() + sizeof hxpi::kLockSuffix);
    path.append(root);
    if (path.back() != '/') path.push_back('/');
    *rootLength = path.size();
    path.append(focus).push_back('/');
    error = AppendKeyPath(key, &path);
    if (!error.IsError()) *base = std::move(path);
    return error;
}

CKoError StoreOf(const char* key, std::optional<SectionStore>* store) {
    if (key == nullptr) return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "key is null");
    std::string base;
    size_t rootLength = 0;
    CKoError error = ResolveSection(key, &base, &rootLength);
    if (!error.IsError()) store->emplace(std::move(base), rootLength);
    return error;
}

CKoError CheckName(const char* name, bool forWriting, const char* key) {
    if (name == nullptr)
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "value name is null (section %s)",
                                       Quoted(key).c_str());
    if (forWriting && *name == '\0')
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL,
                                       "an empty value name cannot be written (section %s)",
                                       Quoted(key).c_str());
    return CKoError::Success();
}

// Appends "section "<key>" (<file>)".
void AppendInSection(const char* key, const SectionStore& store, std::string* text) {
    text->append("section ");
    AppendQuoted(key, text);
    text->append(" (").append(store.File()).push_back(')');
}

std::string InSection(const char* key, const SectionStore& store) {
    std::string text;
    AppendInSection(key, store, &text);
    return text;
}

// What a read that found no value reports; built in place, as callers that try
// several sections in turn meet it on every one they pass.
void DescribeMissingValue(const char* key, const char* name, const SectionStore& store, bool exists,
                          std::string* text) {
    text->assign("value ");
    AppendQuoted(name, text);
    text->append(" not found in ");
    AppendInSection(key, store, text);
    if (!exists) text->append(": the file does not exist");
}

// Where a read is to make the section first (HXPlatformInfo::makeSection), and
// where the making's answer goes.
struct Making {
    CKoError* made;
    std::string* sectionFile;

    void Report(const SectionStore& store) const {
        if (made->IsError() && sectionFile != nullptr) *sectionFile = store.File();
    }
    // The making alone, for a read that stops before it reads.
    void MakeOnly(const SectionStore& store) const {
        *made = store.MakeEmpty();
        Report(store);
    }
};

// The section's text; with making, the section is made first and read through
// the file that the making opened.
CKoError ReadSection(const SectionStore& store, const Making* making, std::string_view* bytes,
                     bool* exists) {
    if (making == nullptr) return store.Read(bytes, exists);
    CKoError error = store.MakeEmptyAndRead(bytes, exists, making->made);
    making->Report(store);
    return error;
}

// The value that counts for the name in the key's section, after making the
// section when asked. A value that is not there is no failure: *found is false
// and *missing describes the miss.
CKoError FindValue(const char* key, const char* name, const Making* making, std::string* value,
                   bool* found, std::string* missing) {
    std::optional<SectionStore> store;
    CKoError error = StoreOf(key, &store);
    if (making != nullptr) *making->made = error;
    if (error.IsError()) return error;
    error = CheckName(name, false, key);
    if (error.IsError()) {
        if (making != nullptr) making->MakeOnly(*store);
        return error;
    }
    std::string_view bytes;
    bool exists = false;
    error = ReadSection(*store, making, &bytes, &exists);
    if (error.IsError())
        return error.Push(HERE, "value %s of section %s", Quoted(name).c_str(),
                          Quoted(key).c_str());
    *found = hxpi::FindValue(bytes, name, value);
    if (!*found) DescribeMissingValue(key, name, *store, exists, missing);
    return error;
}

CKoError ChangeValue(const char* key, const char* name,
                     const std::function<bool(std::string_view, std::string*)>& change) {
    std::optional<SectionStore> store;
    CKoError error = StoreOf(key, &store);
    if (!error.IsError()) error = CheckName(name, true, key);
    if (error.IsError()) return error;
    error = store->Update(change);
    if (error.IsError())
        error.Push(HERE, "value %s of %s not written", Quoted(name).c_str(),
                   InSection(key, *store).c_str());
    return error;
}

// The text of an error for getLastErrorMsg(): the outermost message first, each
// followed by what it stands on.
std::string Flatten(const CKoError& error) {
    const std::vector<std::string> messages = error.Messages();
    std::string text;
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (!text.empty()) text += ": ";
        text += *message;
    }
    return text;
}

// A whole decimal number (optional sign, digits only) within the signed 32-bit range.
bool ParseInt32(const std::string& text, int* value) {
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size()) return false;
    bool negative = text[0] == '-';
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return false;
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// A failed read of a null result pointer still makes the section when asked.
bool NullResult(const char* key, const Making* making, const char* what, std::string* failure) {
    if (making != nullptr) {
        std::optional<SectionStore> store;
        *making->made = StoreOf(key, &store);
        if (store) making->MakeOnly(*store);
    }
    *failure = what;
    return false;
}

// getString, after making the section when asked; a failure's text goes to
// *failure.
bool ReadString(const char* key, const char* name, std::string* value, const Making* making,
                std::string* failure) {
    if (value == nullptr)
        return NullResult(key, making, "getString: the result pointer is null", failure);
    bool found = false;
    const CKoError error = FindValue(key, name, making, value, &found, failure);
    if (error.IsError()) *failure = Flatten(error);
    return found;
}

// getRegInt: getString and a whole decimal number in the text.
bool ReadInt(const char* key, const char* name, int* value, const Making* making,
             std::string* failure) {
    if (value == nullptr)
        return NullResult(key, making, "getRegInt: the result pointer is null", failure);
    std::string text;
    if (!ReadString(key, name, &text, making, failure)) return false;
    if (ParseInt32(text, value)) return true;
    *failure = "value " + Quoted(name) + " of section " + Quoted(key) +
               " is not a whole decimal number within the signed 32-bit range";
    return false;
}

}  // namespace

bool HXPlatformInfo::resolveKey(std::string_view key, std::string* sectionPath,
                                std::string* error) {
    std::string base;
    size_t rootLength = 0;
    CKoError resolved = ResolveSection(key, &base, &rootLength);
    if (resolved.IsError()) {
        if (error != nullptr) *error = Flatten(resolved);
        return false;
    }
    if (sectionPath != nullptr) *sectionPath = std::move(base);
    return true;
}

CKoError HXPlatformInfo::makeSection(std::string_view key, std::string* sectionFile) {
    std::string base;
    size_t rootLength = 0;
    CKoError error = ResolveSection(key, &base, &rootLength);
    if (error.IsError()) return error;
    SectionStore store(std::move(base), rootLength);
    error = store.MakeEmpty();
    if (error.IsError() && sectionFile != nullptr) *sectionFile = store.File();
    return error;
}

bool HXPlatformInfo::getRegInt(const char* key, const char* name, int* value) {
    return ReadInt(key, name, value, nullptr, &m_lastError);
}

int HXPlatformInfo::getString(const char* key, const char* name, std::string* value) {
    return ReadString(key, name, value, nullptr, &m_lastError) ? 1 : 0;
}

bool HXPlatformInfo::makeSectionAndGetRegInt(const char* key, const char* name, int* value,
                                             CKoError* made, std::string* sectionFile) {
    if (made == nullptr) return fail("makeSectionAndGetRegInt: the result pointer is null");
    const Making making{made, sectionFile};
    return ReadInt(key, name, value, &making, &m_lastError);
}

int HXPlatformInfo::makeSectionAndGetString(const char* key, const char* name, std::string* value,
                                            CKoError* made, std::string* sectionFile) {
    if (made == nullptr) return fail("makeSectionAndGetString: the result pointer is null");
    const Making making{made, sectionFile};
    return ReadString(key, name, value, &making, &m_lastError) ? 1 : 0;
}

bool HXPlatformInfo::setRegInt(const char* key, const char* name, int value) {
    return setRegString(key, name, std::to_string(value).c_str());
}

bool HXPlatformInfo::setRegString(const char* key, const char* name, const char* value) {
    if (value == nullptr) return fail("setRegString: the value is null");
    auto set = [name, value](std::string_view text, std::string* next) {
        hxpi::SetValue(text, name, value, next);
        return true;
    };
    CKoError error = ChangeValue(key, name, set);
    return !error.IsError() || fail(error);
}

bool HXPlatformInfo::unsetReg(const char* key, const char* name) {
    auto unset = [name](std::string_view text, std::string* next) {
        return hxpi::UnsetValue(text, name, next);
    };
    CKoError error = ChangeValue(key, name, unset);
    return !error.IsError() || fail(error);
}

bool HXPlatformInfo::listReg(const char* key,
                             std::vector<std::pair<std::string, std::string>>* values) {
    if (values == nullptr) return fail("listReg: the result pointer is null");
    std::optional<SectionStore> store;
    CKoError error = StoreOf(key, &store);
    std::string_view bytes;
    bool exists = false;
    if (!error.IsError()) error = store->Read(&bytes, &exists);
    if (error.IsError()) return fail(error.Push(HERE, "section %s", Quoted(key).c_str()));
    *values = SectionContent::Parse(bytes).Values();
    return true;
}

bool HXPlatformInfo::fail(std::string message) {
    m_lastError = std::move(message);
    return false;
}

bool HXPlatformInfo::fail(const CKoError& error) {
    return fail(Flatten(error));
}
