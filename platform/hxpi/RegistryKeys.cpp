#include "RegistryKeys.h"

#include <errno.h>
#include <hxos/PerThread.h>
#include <hxos/SectionFileNames.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

#include "RegistryLocation.h"

namespace hxpi {
namespace {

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
    // Only a component holding a "." can be refused, and most keys hold none.
    const bool dotted = memchr(begin, '.', static_cast<size_t>(end - begin)) != nullptr;
    for (const char* part = begin; part < end;) {
        const char* stop = part;
        while (stop < end && *stop != '/' && *stop != '\\') ++stop;
        const std::string_view name(part, static_cast<size_t>(stop - part));
        if (dotted && name.find('.') != name.npos) {
            if (name == ".") return Refuse("key", key, "it has a \".\" component");
            if (name == "..") return Refuse("key", key, "it has a \"..\" component");
            if (IsSectionFileName(name))
                return Refuse("key", key, "a component ends like a file the registry keeps");
        }
        if (!name.empty()) {
            if (joined != begin) *joined++ = '/';
            // A key without empty components or "\\" is its own path: nothing moves.
            if (joined != part) memmove(joined, part, name.size());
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
    if (memchr(focus.data(), '/', focus.size()) != nullptr ||
        memchr(focus.data(), '\0', focus.size()) != nullptr)
        return Refuse("focus", focus, "it holds a \"/\" or a NUL byte");
    return CKoError::Success();
}

}  // namespace

namespace {

// Whether a byte would garble a log line.
bool IsControl(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Whether any of eight bytes would: one below 0x20, or 0x7f (which the XOR makes
// 0). (x - n * ones) & ~x & highs is not 0 exactly where some byte of x is below
// n <= 0x80.
bool HoldsControl(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const uint64_t del = word ^ (0x7f * kOnes);
    return (((word - 0x20 * kOnes) & ~word) | ((del - kOnes) & ~del)) & kHighs;
}

// Where the first byte that would garble a log line stands, or the text's size.
// Eight bytes are tested at a time: every miss's text quotes a key and a name,
// which hold none.
size_t FirstControl(std::string_view text) {
    size_t at = 0;
    for (uint64_t word; at + sizeof word <= text.size(); at += sizeof word) {
        memcpy(&word, text.data() + at, sizeof word);
        if (HoldsControl(word)) break;
    }
    while (at < text.size() && !IsControl(text[at])) ++at;
    return at;
}

}  // namespace

void AppendQuoted(std::string_view text, std::string* out) {
    static const char kHex[] = "0123456789abcdef";
    out->push_back('"');
    // Runs of plain bytes are appended whole: a miss's text quotes its key and file.
    while (!text.empty()) {
        const size_t plain = FirstControl(text);
        out->append(text.data(), plain);
        if (plain == text.size()) break;
        const unsigned char byte = static_cast<unsigned char>(text[plain]);
        const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
        out->append(escaped, sizeof escaped);
        text.remove_prefix(plain + 1);
    }
    out->push_back('"');
}

bool QuotesAsItIs(std::string_view text) {
    return FirstControl(text) == text.size();
}

std::string Quoted(std::string_view text) {
    std::string out;
    AppendQuoted(text, &out);
    return out;
}

namespace {

// A key's section as this thread resolved it under one location.
struct Resolved {
    unsigned long generation = 0;  // of the location; 0: none
    std::string key;
    std::string base;
    size_t rootLength = 0;
};

// The sections that this thread resolved last: a job's calls go to a handful of
// sections again and again (a block-size lookup to four), and the path of each
// depends on the key and the location alone, which no other process can change.
// A refused key is not kept: it is refused afresh.
constexpr size_t kResolvedKept = 4;

struct ResolvedSections {
    Resolved kept[kResolvedKept];
    size_t next = 0;  // the one replaced next
};

const Resolved* FindResolved(const ResolvedSections& sections, std::string_view key,
                             unsigned long generation) {
    for (const Resolved& resolved : sections.kept)
        if (resolved.generation == generation && resolved.key == key) return &resolved;
    return nullptr;
}

void KeepResolved(ResolvedSections* sections, std::string_view key, unsigned long generation,
                  const std::string& base, size_t rootLength) {
    Resolved& slot = sections->kept[sections->next];
    sections->next = (sections->next + 1) % kResolvedKept;
    slot.generation = generation;
    slot.key.assign(key.data(), key.size());
    slot.base = base;
    slot.rootLength = rootLength;
}

CKoError ResolveAt(const Location& location, std::string_view key, std::string* base,
                   size_t* rootLength) {
    const std::string& root = location.root;
    const std::string& focus = location.focus;
    if (root.empty()) return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "the registry root is empty");
    CKoError error = CheckFocus(focus);
    if (error.IsError()) return error;
    std::string path;
    // Room for the section file's name too, which callers append.
    path.reserve(root.size() + 1 + focus.size() + 1 + key.size() + sizeof kLockSuffix);
    path.append(root);
    if (path.back() != '/') path.push_back('/');
    *rootLength = path.size();
    path.append(focus).push_back('/');
    error = AppendKeyPath(key, &path);
    if (!error.IsError()) *base = std::move(path);
    return error;
}

}  // namespace

CKoError ResolveSection(std::string_view key, std::string* base, size_t* rootLength) {
    const Location& location = CurrentLocation();
    ResolvedSections& sections = hxos::PerThread<ResolvedSections>();
    if (const Resolved* resolved = FindResolved(sections, key, location.generation)) {
        // With room for the section file's name, as ResolveAt makes it.
        base->reserve(resolved->base.size() + sizeof kLockSuffix);
        base->assign(resolved->base);
        *rootLength = resolved->rootLength;
        return CKoError::Success();
    }
    CKoError error = ResolveAt(location, key, base, rootLength);
    if (!error.IsError()) KeepResolved(&sections, key, location.generation, *base, *rootLength);
    return error;
}

CKoError StoreOf(const char* key, std::optional<SectionStore>* store) {
    if (key == nullptr) return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "key is null");
    return StoreOf(std::string_view(key), store);
}

CKoError StoreOf(std::string_view key, std::optional<SectionStore>* store) {
    std::string base = SectionStore::SparePath();
    size_t rootLength = 0;
    CKoError error = ResolveSection(key, &base, &rootLength);
    if (!error.IsError()) store->emplace(std::move(base), rootLength);
    return error;
}

CKoError CheckName(const char* name, bool forWriting, std::string_view key) {
    if (name == nullptr)
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL, "value name is null (section %s)",
                                       Quoted(key).c_str());
    if (forWriting && *name == '\0')
        return FXErrorUtil::ErrorErrNo(HERE, EINVAL,
                                       "an empty value name cannot be written (section %s)",
                                       Quoted(key).c_str());
    return CKoError::Success();
}

std::string Flatten(const CKoError& error) {
    const std::vector<std::string> messages = error.Messages();
    std::string text;
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (!text.empty()) text += ": ";
        text += *message;
    }
    return text;
}

}  // namespace hxpi
