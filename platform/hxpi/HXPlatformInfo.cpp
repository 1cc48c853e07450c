#include <lreputils/HXPlatformInfo.h>
#include <stdio.h>

#include <algorithm>
#include <climits>

#include "RegistryLocation.h"
#include "SectionFile.h"
#include "SectionStore.h"

using hxpi::SectionContent;
using hxpi::SectionStore;

namespace {

// A text for messages, with the bytes that would garble a log line shown as \xHH.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

bool Refuse(const char* what, std::string_view text, const char* why, std::string* error) {
    *error = std::string(what) + " " + Quoted(text) + " refused: " + why;
    return false;
}

// Appends the key's non-empty components, joined by "/", to *path.
bool AppendKeyPath(std::string_view key, std::string* path, std::string* error) {
    if (key.empty()) return Refuse("key", key, "it is empty", error);
    if (key.find('\0') != std::string_view::npos)
        return Refuse("key", key, "it holds a NUL byte", error);
    std::string_view rest = key.substr(key.front() == '~' ? 1 : 0);
    const size_t start = path->size();
    while (!rest.empty()) {
        // A plain scan: find_first_of would call memchr once per byte.
        size_t end = 0;
        while (end < rest.size() && rest[end] != '/' && rest[end] != '\\') ++end;
        std::string_view part = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (part == ".") return Refuse("key", key, "it has a \".\" component", error);
        if (part == "..") return Refuse("key", key, "it has a \"..\" component", error);
        if (part.empty()) continue;
        if (path->size() != start) path->push_back('/');
        path->append(part);
    }
    if (path->size() == start) return Refuse("key", key, "it names no section", error);
    return true;
}

// The focus is one directory level under the root; anything else could lead the
// registry out of its root.
bool CheckFocus(const std::string& focus, std::string* error) {
    if (focus.empty()) return Refuse("focus", focus, "it is empty", error);
    if (focus == "." || focus == "..")
        return Refuse("focus", focus, "it is \".\" or \"..\"", error);
    if (focus.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return Refuse("focus", focus, "it holds a \"/\" or a NUL byte", error);
    return true;
}

bool ResolveKey(const char* key, std::string* base, std::string* error) {
    if (key == nullptr) {
        *error = "key is null";
        return false;
    }
    return HXPlatformInfo::resolveKey(key, base, error);
}

bool CheckName(const char* name, bool forWriting, const char* key, std::string* error) {
    if (name == nullptr) {
        *error = "value name is null (section " + Quoted(key) + ")";
        return false;
    }
    if (forWriting && *name == '\0') {
        *error = "an empty value name cannot be written (section " + Quoted(key) + ")";
        return false;
    }
    return true;
}

std::string InSection(const char* key, const SectionStore& store) {
    return "section " + Quoted(key) + " (" + store.File() + ")";
}

// The value that counts for the name in the key's section.
bool FindValue(const char* key, const char* name, std::string* value, std::string* error) {
    std::string base;
    if (!ResolveKey(key, &base, error) || !CheckName(name, false, key, error)) return false;
    SectionStore store(std::move(base));
    std::string_view bytes;
    bool exists = false;
    if (!store.Read(&bytes, &exists, error)) {
        *error = "value " + Quoted(name) + " of section " + Quoted(key) + ": " + *error;
        return false;
    }
    if (!hxpi::FindValue(bytes, name, value)) {
        *error = "value " + Quoted(name) + " not found in " + InSection(key, store) +
                 (exists ? "" : ": the file does not exist");
        return false;
    }
    return true;
}

bool ChangeValue(const char* key, const char* name,
                 const std::function<bool(std::string_view, std::string*)>& change,
                 std::string* error) {
    std::string base;
    if (!ResolveKey(key, &base, error) || !CheckName(name, true, key, error)) return false;
    SectionStore store(std::move(base));
    if (!store.Update(change, error)) {
        *error =
            "value " + Quoted(name) + " of " + InSection(key, store) + " not written: " + *error;
        return false;
    }
    return true;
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

}  // namespace

bool HXPlatformInfo::resolveKey(std::string_view key, std::string* sectionPath,
                                std::string* error) {
    std::string reason;
    std::string* why = error != nullptr ? error : &reason;
    // Kept between calls, so that a resolution allocates only the path it returns.
    thread_local std::string root;
    thread_local std::string focus;
    hxpi::LoadRootAndFocus(&root, &focus);
    if (root.empty()) {
        *why = "the registry root is empty";
        return false;
    }
    if (!CheckFocus(focus, why)) return false;
    std::string path;
    // Room for the section file's name too, which callers append.
    path.reserve(root.size() + 1 + focus.size() + 1 + key.size() + sizeof ".properties.lock");
    path.append(root);
    if (path.back() != '/') path.push_back('/');
    path.append(focus).push_back('/');
    if (!AppendKeyPath(key, &path, why)) return false;
    if (sectionPath != nullptr) *sectionPath = std::move(path);
    return true;
}

bool HXPlatformInfo::getRegInt(const char* key, const char* name, int* value) {
    std::string text, error;
    if (value == nullptr) return fail("getRegInt: the result pointer is null");
    if (!FindValue(key, name, &text, &error)) return fail(std::move(error));
    if (!ParseInt32(text, value))
        return fail("value " + Quoted(name) + " of section " + Quoted(key) +
                    " is not a whole decimal number within the signed 32-bit range");
    return true;
}

int HXPlatformInfo::getString(const char* key, const char* name, std::string* value) {
    std::string error;
    if (value == nullptr) return fail("getString: the result pointer is null");
    if (!FindValue(key, name, value, &error)) return fail(std::move(error));
    return 1;
}

bool HXPlatformInfo::setRegInt(const char* key, const char* name, int value) {
    return setRegString(key, name, std::to_string(value).c_str());
}

bool HXPlatformInfo::setRegString(const char* key, const char* name, const char* value) {
    std::string error;
    if (value == nullptr) return fail("setRegString: the value is null");
    auto set = [name, value](std::string_view text, std::string* next) {
        hxpi::SetValue(text, name, value, next);
        return true;
    };
    return ChangeValue(key, name, set, &error) || fail(std::move(error));
}

bool HXPlatformInfo::unsetReg(const char* key, const char* name) {
    std::string error;
    auto unset = [name](std::string_view text, std::string* next) {
        return hxpi::UnsetValue(text, name, next);
    };
    return ChangeValue(key, name, unset, &error) || fail(std::move(error));
}

bool HXPlatformInfo::listReg(const char* key,
                             std::vector<std::pair<std::string, std::string>>* values) {
    std::string base, error;
    if (values == nullptr) return fail("listReg: the result pointer is null");
    if (!ResolveKey(key, &base, &error)) return fail(std::move(error));
    std::string_view bytes;
    bool exists = false;
    if (!SectionStore(std::move(base)).Read(&bytes, &exists, &error))
        return fail("section " + Quoted(key) + ": " + std::move(error));
    *values = SectionContent::Parse(bytes).Values();
    return true;
}

bool HXPlatformInfo::fail(std::string message) {
    m_lastError = std::move(message);
    return false;
}
