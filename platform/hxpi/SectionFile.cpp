#include "SectionFile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LREP_WIDE_SEARCH 1
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <unordered_set>

namespace hxpi {
namespace {

bool IsComment(std::string_view line) {
    return !line.empty() && (line.front() == '#' || line.front() == '!');
}

// The character an escape stands for, or 0 for an unknown escape.
char Unescape(char code) {
    switch (code) {
        case '\\':
            return '\\';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case '=':
            return '=';
        case '#':
            return '#';
        case '!':
            return '!';
        default:
            return 0;
    }
}

// Where the run of plain bytes at the start of text ends: at a backslash, or in a
// name at an "=".
size_t PlainRun(std::string_view text, bool inName) {
    size_t i = 0;
    while (i < text.size() && text[i] != '\\' && !(inName && text[i] == '=')) ++i;
    return i;
}

// Decodes a name (up to its first unescaped "=") or a value (to the end of raw),
// copying the runs between escapes whole; out may be null to check the field only.
// The number of raw bytes decoded, or npos at an unknown escape.
size_t DecodeField(std::string_view raw, bool inName, std::string* out) {
    size_t used = 0;
    while (used < raw.size()) {
        size_t run = PlainRun(raw.substr(used), inName);
        if (out != nullptr) out->append(raw.data() + used, run);
        used += run;
        if (used == raw.size() || raw[used] == '=') break;
        char decoded = used + 1 < raw.size() ? Unescape(raw[used + 1]) : 0;
        if (decoded == 0) return std::string_view::npos;
        if (out != nullptr) out->push_back(decoded);
        used += 2;
    }
    return used;
}

// Splits "name=value" at the first unescaped "=" and decodes both parts into the
// (empty) strings given; *valueAt: where the value starts in the line. False for a
// line that is not a value line.
bool DecodeValueLine(std::string_view line, std::string* name, std::string* value,
                     size_t* valueAt) {
    if (line.empty() || IsComment(line)) return false;
    size_t used = DecodeField(line, true, name);
    if (used == std::string_view::npos || used == line.size() || name->empty()) return false;
    *valueAt = used + 1;
    return DecodeField(line.substr(used + 1), false, value) != std::string_view::npos;
}

void AppendEscaped(char c, bool inName, bool first, std::string* out) {
    switch (c) {
        case '\\':
            *out += "\\\\";
            return;
        case '\n':
            *out += "\\n";
            return;
        case '\r':
            *out += "\\r";
            return;
        default:
            break;
    }
    if (inName && (c == '=' || (first && (c == '#' || c == '!')))) out->push_back('\\');
    out->push_back(c);
}

// Appends the line that stores a value (without its "\n").
void AppendLine(std::string_view name, std::string_view value, std::string* out) {
    for (size_t i = 0; i < name.size(); ++i) AppendEscaped(name[i], true, i == 0, out);
    out->push_back('=');
    for (char c : value) AppendEscaped(c, false, false, out);
}

// Decodes one line into *line, reusing its buffers.
void ParseLine(std::string_view text, SectionLine* line) {
    line->name.clear();
    line->value.clear();
    size_t valueAt = 0;
    line->isValue = DecodeValueLine(text, &line->name, &line->value, &valueAt);
    if (!line->isValue) {
        line->name.clear();
        line->value.clear();
    }
}

// Calls visit(text) for each line, without its "\n"; a last line may lack it.
template <typename Visit>
void ForEachLine(std::string_view bytes, Visit visit) {
    while (!bytes.empty()) {
        size_t end = std::min(bytes.find('\n'), bytes.size());
        visit(bytes.substr(0, end));
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
}

// Where one line stands in a text: [start, end), end at its "\n" or the text's end;
// a value line's value starts at `value`, after its name's "=".
struct LineSpan {
    size_t start = 0;
    size_t end = 0;
    size_t value = 0;
};

// A name none of whose bytes has an escape is written as it is, so a line can hold
// it only when it begins with those very bytes and an "=". Tested a byte at a time
// here: the C++ library's find_first_of calls memchr for every byte of the name,
// and every read asks, a lookup on each level it tries.
bool IsPlainName(std::string_view name) {
    const auto escaped = [](char c) {
        return c == '\\' || c == '\n' || c == '\r' || c == '=' || c == '#' || c == '!';
    };
    return !name.empty() && std::none_of(name.begin(), name.end(), escaped);
}

#if defined(LREP_WIDE_SEARCH)
std::atomic<bool> g_wideSearchAllowed{true};

// Whether this processor passes over 64 offsets at once, and may.
bool WideSearch() {
    static const bool offered = __builtin_cpu_supports("avx512bw");
    return offered && g_wideSearchAllowed.load(std::memory_order_relaxed);
}
#endif

// Finds the last line holding one name among the lines that start before a
// given offset.
class LineFinder {
  public:
    LineFinder(std::string_view text, std::string_view name)
        : m_text(text), m_name(name), m_plain(IsPlainName(name)) {}

    // The last matching line that starts before the offset; false when there is none.
    bool Last(size_t before, LineSpan* span) const {
        return m_plain ? LastPlain(before, span) : LastDecoded(before, span);
    }

  private:
    LineSpan SpanAt(size_t start) const {
        const size_t newline = m_text.find('\n', start);
        return {start, newline == m_text.npos ? m_text.size() : newline, start};
    }

    bool KeyAtOffset(size_t at) const {
        return m_text.compare(at, m_name.size(), m_name) == 0 && m_text[at + m_name.size()] == '=';
    }

    // The last offset at or below the given one where "name=" stands, or npos.
    // Sixteen offsets at a time are tested on the key's first byte and its "=",
    // which few offsets pass (in a section of other names nearly none), so that a
    // search goes over the text at close to the speed of a copy of it.
    // Blocks with no candidate are first passed over as wide as the processor
    // goes: nearly every step finds none, and one branch then serves them all.
    size_t LastKeyAtOrBelow(size_t at) const {
        const char* text = m_text.data();
#if defined(LREP_WIDE_SEARCH)
        if (m_name.size() < 64 && WideSearch()) {
            at = SkipWide(text, at, m_name[0], m_name.size());
            if (at == m_text.npos) return at;
        }
#endif
#if defined(__SSE2__)
        const __m128i first = _mm_set1_epi8(m_name[0]);
        const __m128i equals = _mm_set1_epi8('=');
        const auto candidatesAt = [&](size_t base) {
            const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base));
            const __m128i tails =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base + m_name.size()));
            return static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, equals))));
        };
        for (; at >= 31; at -= 32) {
            if ((candidatesAt(at - 31) | candidatesAt(at - 15)) != 0) break;
            if (at == 31) return m_text.npos;
        }
        for (; at >= 15; at -= 16) {
            const size_t base = at - 15;
            unsigned candidates = candidatesAt(base);
            while (candidates != 0) {
                const unsigned bit = Highest(candidates);
                if (KeyAtOffset(base + bit)) return base + bit;
                candidates &= ~(1u << bit);
            }
            if (base == 0) return m_text.npos;
        }
#endif
        for (size_t i = at + 1; i-- > 0;)
            if (text[i] == m_name[0] && KeyAtOffset(i)) return i;
        return m_text.npos;
    }

#if defined(LREP_WIDE_SEARCH)
    // Passes down over 128 offsets at a time while none is a candidate, with one
    // load of each 64 bytes: the "=" of an offset stands nameSize bytes above it,
    // in the same block or in the one above, whose mask is kept. The offset to go
    // on from, with a candidate at most 127 below it, or one below 127; npos when
    // the text's start was reached without one. For a name under 64 bytes, at +
    // nameSize within the text.
    [[gnu::target("avx512bw")]] static size_t SkipWide(const char* text, size_t at, char firstByte,
                                                       size_t nameSize) {
        if (at < 127) return at;
        const __m512i first = _mm512_set1_epi8(firstByte);
        const __m512i equals = _mm512_set1_epi8('=');
        const auto candidates = [&](uint64_t firsts, uint64_t equalsHere, uint64_t equalsAbove) {
            return firsts & ((equalsHere >> nameSize) | (equalsAbove << (64 - nameSize)));
        };
        // The "="s of the nameSize offsets above the first block, in the low bits.
        uint64_t equalsAbove =
            _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(text + at + nameSize - 63), equals) >>
            (64 - nameSize);
        for (;; at -= 128) {
            const __m512i high = _mm512_loadu_si512(text + at - 63);
            const __m512i low = _mm512_loadu_si512(text + at - 127);
            const uint64_t equalsHigh = _mm512_cmpeq_epi8_mask(high, equals);
            const uint64_t equalsLow = _mm512_cmpeq_epi8_mask(low, equals);
            if ((candidates(_mm512_cmpeq_epi8_mask(high, first), equalsHigh, equalsAbove) |
                 candidates(_mm512_cmpeq_epi8_mask(low, first), equalsLow, equalsHigh)) != 0)
                return at;
            if (at < 255) return at == 127 ? std::string_view::npos : at - 128;
            equalsAbove = equalsLow;
        }
    }
#endif

    static unsigned Highest(unsigned bits) {
        return 31u - static_cast<unsigned>(__builtin_clz(bits));
    }

    bool LastPlain(size_t before, LineSpan* span) const {
        const size_t length = m_name.size() + 1;
        if (before == 0 || m_text.size() < length) return false;
        // A line that starts before the offset holds its key within the text.
        for (size_t at = std::min(before - 1, m_text.size() - length);; --at) {
            at = LastKeyAtOrBelow(at);
            if (at == m_text.npos) return false;
            if (at == 0 || m_text[at - 1] == '\n') {
                LineSpan line = SpanAt(at);
                line.value = at + length;
                const std::string_view raw = m_text.substr(line.value, line.end - line.value);
                if (DecodeField(raw, false, nullptr) != raw.npos) {
                    *span = line;
                    return true;
                }
            }
            if (at == 0) return false;
        }
    }

    // Names with escapable bytes may be written in more than one way: a line is
    // decoded when its first byte is the name's or a backslash, the start of an
    // escape.
    bool LastDecoded(size_t before, LineSpan* span) const {
        if (m_name.empty() || m_text.empty()) return false;
        std::string decoded;
        for (size_t limit = before; limit > 0;) {
            const size_t newline = limit >= 2 ? m_text.rfind('\n', limit - 2) : m_text.npos;
            LineSpan line = SpanAt(newline == m_text.npos ? 0 : newline + 1);
            const std::string_view text = m_text.substr(line.start, line.end - line.start);
            if (!text.empty() && (text[0] == m_name[0] || text[0] == '\\')) {
                decoded.clear();
                size_t valueAt = 0;
                if (DecodeValueLine(text, &decoded, nullptr, &valueAt) && decoded == m_name) {
                    line.value += valueAt;
                    *span = line;
                    return true;
                }
            }
            limit = line.start;
        }
        return false;
    }

    std::string_view m_text;
    std::string_view m_name;
    bool m_plain;
};

// The text with a final "\n" where its last line lacks one, as Serialise writes it.
void AppendWholeLines(std::string_view text, std::string* out) {
    out->append(text);
    if (!text.empty() && text.back() != '\n') out->push_back('\n');
}

// Drops the lines holding the name that start before the offset; *out holds the
// text unchanged up to there.
void EraseEarlier(const LineFinder& finder, size_t before, std::string* out) {
    LineSpan line;
    for (size_t limit = before; finder.Last(limit, &line); limit = line.start)
        out->erase(line.start, line.end + 1 - line.start);
}

}  // namespace

bool FindValue(std::string_view text, std::string_view name, std::string* value) {
    LineSpan line;
    if (!LineFinder(text, name).Last(text.size(), &line)) return false;
    value->clear();
    DecodeField(text.substr(line.value, line.end - line.value), false, value);
    return true;
}

void SetValue(std::string_view text, std::string_view name, std::string_view value,
              std::string* out) {
    const LineFinder finder(text, name);
    LineSpan last;
    out->clear();
    if (!finder.Last(text.size(), &last)) {
        AppendWholeLines(text, out);
        AppendLine(name, value, out);
        out->push_back('\n');
        return;
    }
    out->append(text.substr(0, last.start));
    AppendLine(name, value, out);
    AppendWholeLines(text.substr(last.end), out);
    if (last.end == text.size()) out->push_back('\n');
    EraseEarlier(finder, last.start, out);
}

bool UnsetValue(std::string_view text, std::string_view name, std::string* out) {
    const LineFinder finder(text, name);
    LineSpan last;
    if (!finder.Last(text.size(), &last)) return false;
    out->clear();
    AppendWholeLines(text, out);
    EraseEarlier(finder, text.size(), out);
    return true;
}

SectionContent SectionContent::Parse(std::string_view bytes) {
    SectionContent content;
    content.m_lines.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    ForEachLine(bytes, [&content](std::string_view text) {
        SectionLine& line = content.m_lines.emplace_back();
        ParseLine(text, &line);
        line.text.assign(text);
    });
    return content;
}

std::string SectionContent::Serialise() const {
    std::string out;
    for (const SectionLine& line : m_lines) {
        out += line.text;
        out.push_back('\n');
    }
    return out;
}

const std::string* SectionContent::Find(std::string_view name) const {
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
        if (it->isValue && it->name == name) return &it->value;
    return nullptr;
}

void SectionContent::Set(std::string_view name, std::string_view value) {
    auto holdsName = [name](const SectionLine& line) { return line.isValue && line.name == name; };
    auto last = std::find_if(m_lines.rbegin(), m_lines.rend(), holdsName);
    if (last == m_lines.rend()) {
        SectionLine& line =
            m_lines.emplace_back(SectionLine{"", true, std::string(name), std::string(value)});
        AppendLine(name, value, &line.text);
        return;
    }
    last->text.clear();
    AppendLine(name, value, &last->text);
    last->value.assign(value);
    auto kept = std::prev(last.base());
    m_lines.erase(std::remove_if(m_lines.begin(), kept, holdsName), kept);
}

bool SectionContent::Unset(std::string_view name) {
    auto holdsName = [name](const SectionLine& line) { return line.isValue && line.name == name; };
    auto end = std::remove_if(m_lines.begin(), m_lines.end(), holdsName);
    bool found = end != m_lines.end();
    m_lines.erase(end, m_lines.end());
    return found;
}

std::vector<std::pair<std::string, std::string>> SectionContent::Values() const {
    std::vector<std::pair<std::string, std::string>> values;
    std::unordered_set<std::string_view> seen;
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
        if (it->isValue && seen.insert(it->name).second) values.emplace_back(it->name, it->value);
    std::reverse(values.begin(), values.end());
    return values;
}

bool ParseRegInt(std::string_view text, int* value) {
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size()) return false;
    const bool negative = text[0] == '-';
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

void AllowWideSearch(bool allowed) {
#if defined(LREP_WIDE_SEARCH)
    g_wideSearchAllowed.store(allowed, std::memory_order_relaxed);
#else
    static_cast<void>(allowed);
#endif
}

}  // namespace hxpi
