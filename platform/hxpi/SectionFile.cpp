#include "SectionFile.h"

#include <algorithm>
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

// Splits "name=value" at the first unescaped "=" and decodes both parts, copying
// the runs between escapes whole. False for a line that is not a value line.
bool DecodeValueLine(std::string_view line, SectionLine* out) {
    if (line.empty() || IsComment(line)) return false;
    std::string* field = &out->name;
    while (!line.empty()) {
        size_t run = PlainRun(line, field == &out->name);
        field->append(line.data(), run);
        line.remove_prefix(run);
        if (line.empty()) break;
        if (line.front() == '=') {
            field = &out->value;
            line.remove_prefix(1);
            continue;
        }
        char decoded = line.size() > 1 ? Unescape(line[1]) : 0;
        if (decoded == 0) return false;
        field->push_back(decoded);
        line.remove_prefix(2);
    }
    return field == &out->value && !out->name.empty();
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

// The line that stores a value (without its "\n").
std::string EncodeLine(std::string_view name, std::string_view value) {
    std::string text;
    text.reserve(name.size() + value.size() + 1);
    for (size_t i = 0; i < name.size(); ++i) AppendEscaped(name[i], true, i == 0, &text);
    text.push_back('=');
    for (char c : value) AppendEscaped(c, false, false, &text);
    return text;
}

// Decodes one line into *line, reusing its buffers.
void ParseLine(std::string_view text, SectionLine* line) {
    line->name.clear();
    line->value.clear();
    line->isValue = DecodeValueLine(text, line);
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

}  // namespace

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

bool SectionContent::FindIn(std::string_view bytes, std::string_view name, std::string* value) {
    SectionLine line;
    bool found = false;
    ForEachLine(bytes, [&](std::string_view text) {
        ParseLine(text, &line);
        if (line.isValue && line.name == name) {
            value->swap(line.value);
            found = true;
        }
    });
    return found;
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
        m_lines.push_back(
            SectionLine{EncodeLine(name, value), true, std::string(name), std::string(value)});
        return;
    }
    last->text = EncodeLine(name, value);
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

}  // namespace hxpi
