/*
 * Renders reports for the command line: as indented text labelled by key, as pretty-printed JSON,
 * as one-line JSON, or as a JSON array streamed item by item. It also writes failures to standard
 * error, masking registered secrets and switching to JSON when asked. That choice and the secrets
 * live in one process-wide FailureStyle, so UseJsonErrors and HideInErrors must be called before
 * the first failure is reported. Output's Print and Fail methods route through these helpers.
 */
#include "Output.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "RegistryNames.h"

namespace {

// A non-empty object or array gets its own labelled block; an empty one is written inline as a
// scalar.
bool IsSection(const Json& value) {
    return value.is_structured() && !value.empty();
}

// The longest scalar label plus its colon, so that values line up; block labels stand on their own
// line and are left out. Example: keys "id" and "path" give 5.
size_t LabelWidth(const Json& object) {
    size_t width = 0;
    for (const auto& member : object.items())
        if (!IsSection(member.value()))
            width = std::max(width, TerminalText(member.key()).size() + 1);
    return width;
}

void WriteObject(std::ostream& out, const Json& object, size_t indent, bool listItem);

void WriteItems(std::ostream& out, const Json& array, size_t indent) {
    for (const Json& item : array) {
        if (item.is_object() && !item.empty()) {
            // An object in a list is written two columns deeper, its first member taking the "- "
            // marker in the two columns before it.
            WriteObject(out, item, indent + 2, true);
        } else {
            out << std::string(indent, ' ') << "- " << Scalar(item) << '\n';
        }
    }
}

// At the top level a blank line sets each block apart from its neighbours.
void WriteObject(std::ostream& out, const Json& object, size_t indent, bool listItem) {
    const size_t width = LabelWidth(object);
    bool first = true;
    bool afterSection = false;
    for (const auto& member : object.items()) {
        const Json& value = member.value();
        const bool section = IsSection(value);
        // At the top level a blank line goes before each block and before the member that follows
        // one, never before the first member.
        if (indent == 0 && !first && (section || afterSection)) out << '\n';
        // For a list item the marker replaces the last two columns of the indent; WriteItems
        // always passes at least 2 here.
        out << (listItem && first ? std::string(indent - 2, ' ') + "- " : std::string(indent, ' '));
        first = false;
        afterSection = section;
        std::string label = TerminalText(member.key()) + ":";
        if (section) {
            out << label << '\n';
            if (value.is_object())
                WriteObject(out, value, indent + 2, false);
            else
                WriteItems(out, value, indent + 2);
            continue;
        }
        // Scalar labels are never longer than width, so resize only pads. Example: width 5 turns
        // "id:" into "id:  ".
        label.resize(width, ' ');
        out << label << ' ' << Scalar(value) << '\n';
    }
}

}  // namespace

std::string Scalar(const Json& value) {
    if (value.is_null()) return "(none)";
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // An empty string shows as "" so that it can be told from a missing value's "(none)".
        return text.empty() ? "\"\"" : TerminalText(text);
    }
    if (value.is_structured()) return "(none)";  // an empty object or array
    return JsonText(value);
}

std::string Quoted(const Json& value) {
    if (!value.is_string()) return JsonText(value);
    return "\"" + TerminalText(value.get_ref<const std::string&>(), "\"") + "\"";
}

std::string RenderText(const Json& report) {
    std::ostringstream out;
    if (report.is_object())
        WriteObject(out, report, 0, false);
    else
        out << Scalar(report) << '\n';
    return out.str();
}

std::string RenderJson(const Json& report) {
    Json copy;
    // The error handler replaces invalid UTF-8 in strings rather than throwing.
    return Carried(report, &copy).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string RenderJsonLine(const Json& report) {
    Json copy;
    return JsonText(Carried(report, &copy)) + "\n";
}

JsonArrayStream::JsonArrayStream(const Json& head, const std::string& field) {
    Json object = head;
    object[field] = Json::array();
    // The whole document with an empty array, printed by Finish when no item was added.
    m_empty = RenderJson(object);
    // Rendered with one item in place, the text around it is the text around
    // every item.
    object[field].push_back(nullptr);
    const std::string rendered = RenderJson(object);
    // The text before the placeholder's line opens the stream, the spaces before it on that line
    // indent every item, and everything after its four letters closes it.
    const size_t item = rendered.rfind("null");
    const size_t line = rendered.rfind('\n', item) + 1;
    m_open = rendered.substr(0, line);
    m_indent = rendered.substr(line, item - line);
    m_close = rendered.substr(item + 4);
}

void JsonArrayStream::Add(const Json& item) {
    const std::string rendered = RenderJson(item);
    // Items after the first begin with ",\n", which also ends the previous item's last line,
    // written without its break.
    std::string text = m_any ? ",\n" : m_open;
    m_any = true;
    // Each line indented, without the final line break; a text never holds one.
    for (size_t start = 0; start + 1 < rendered.size();) {
        const size_t end = rendered.find('\n', start);
        // Each line is copied with its break except the last. Example: "{\n  \"a\": 1\n}\n" yields
        // three indented lines, the third without its break.
        text.append(m_indent).append(rendered, start, end - start + (end + 1 < rendered.size()));
        start = end + 1;
    }
    std::cout << text;
}

void JsonArrayStream::Finish() {
    std::cout << (m_any ? m_close : m_empty) << std::flush;
}

std::string JsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ShortQuoted(const Json& value) {
    constexpr size_t kShownBytes = 64;
    if (!value.is_string() || value.get_ref<const std::string&>().size() <= kShownBytes)
        return Quoted(value);
    const std::string& text = value.get_ref<const std::string&>();
    size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // The byte count shown is the whole text's, not the prefix's.
    return Quoted(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

CKoError CheckSize(const std::string& name, const std::string& value) {
    const auto over = [](const char* what, size_t size, size_t limit) {
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1,
                                       "the %s has %zu bytes, more than the %zu that a %s may hold",
                                       what, size, limit, what);
    };
    // The name is checked first, so when both are too long only the name is reported.
    if (name.size() > kMaxNameBytes) return over("name", name.size(), kMaxNameBytes);
    if (value.size() > kMaxValueBytes) return over("value", value.size(), kMaxValueBytes);
    return CKoError::Success();
}

void Output::Print(const Json& report) const {
    std::cout << (m_json ? RenderJson(report) : RenderText(report)) << std::flush;
}

void AddValueOptions(CLI::App& command, ValueOptions& options) {
    CLI::Option* raw =
        command.add_flag("--value", options.raw, "Print only the value and a newline");
    command
        .add_flag("-z,--null", options.nul,
                  "Print only the value, ended by NUL instead of a newline")
        ->excludes(raw);
}

void Output::Print(const Json& report, const Json& value, const ValueOptions& options) const {
    if (!options.raw && !options.nul) return Print(report);
    // A string prints raw, without quotes or escapes; any other value as compact JSON. With -z a
    // NUL byte ends it instead of a newline.
    std::cout << (value.is_string() ? value.get<std::string>() : value.dump())
              << (options.nul ? '\0' : '\n') << std::flush;
}

Json Output::Shown(const std::string& valueName, const Json& value) const {
    // A null stays null even for a secret, so an absent value still reads as absent.
    return IsSecretValue(valueName) && !m_showSecrets && !value.is_null() ? Json(kMask) : value;
}

bool IsSecretValue(const std::string& valueName) {
    return valueName == lrep::kNdmpPasswordValue;
}

int Output::Fail(const std::string& what, const CKoError& error) const {
    return Fail(what + ": " + ErrorText(error));
}

int Output::Fail(const std::string& what) const {
    // A failure reported this way exits with status 1.
    return ReportFailure(what, 1);
}

namespace {

struct FailureStyle {
    bool json = false;
    std::vector<std::string> secrets;
};

FailureStyle& Style() {
    static FailureStyle style;
    return style;
}

// Whether the byte at `at` (past either end: none) sets an operand apart from what
// is beside it in a message: a blank, a quote or punctuation that messages put
// around what they quote.
bool SetsApart(const std::string& text, size_t at) {
    // For a match at 0 the caller passes at - 1, which wraps to the largest size_t and so counts
    // as past the start.
    return at >= text.size() || std::strchr(" \t\n'\"`:,;()[]{}<>=", text[at]) != nullptr;
}

// Each secret masked where it stands as a whole operand; inside a longer word it is
// some other word's letters, and masking them there would garble the message.
std::string Hidden(std::string text) {
    for (const std::string& secret : Style().secrets)
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            // Example: secret "abc" is masked in "pass=abc," since "=" and "," set it apart, but
            // left alone in "xabcx".
            if (SetsApart(text, at - 1) && SetsApart(text, at + secret.size())) {
                text.replace(at, secret.size(), kMask);
                // Skipping past the mask keeps its own letters from being searched again.
                at += std::strlen(kMask);
            } else {
                // Moving on by one byte still finds an occurrence that overlaps the one refused.
                ++at;
            }
        }
    return text;
}

}  // namespace

void UseJsonErrors(bool json) {
    Style().json = json;
}

void HideInErrors(const std::string& secret) {
    // An empty secret is ignored; it would match at every position.
    if (!secret.empty()) Style().secrets.push_back(secret);
}

namespace {

// A message's own line breaks stand; a line that holds a control byte (a value from
// the registry quoted raw) is escaped as the text output escapes it. The other lines
// stay as they are, so that what a message already quoted escaped is not escaped
// twice.
bool HoldsControlByte(const std::string& line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::string TerminalLines(const std::string& text) {
    std::string shown;
    // The loop runs while start <= size so that a trailing break is kept: "a\n" gives the lines
    // "a" and "", rejoined as "a\n".
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (start != 0) shown += '\n';
        shown += HoldsControlByte(line) ? TerminalText(line) : line;
        start = end + 1;
    }
    return shown;
}

}  // namespace

int ReportFailure(const std::string& message, int status) {
    const std::string text = Hidden(message);
    // JSON failures are one object with the message and exit status; text failures are prefixed
    // with "lreputil: ", and status 2 adds the --help hint.
    if (Style().json)
        std::cerr << RenderJson(Json{{"error", {{"message", text}, {"exit_status", status}}}});
    else
        std::cerr << "lreputil: " << TerminalLines(text) << "\n"
                  << (status == 2 ? "Run with --help for more information.\n" : "");
    std::cerr << std::flush;
    return status;
}
