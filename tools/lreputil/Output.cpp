/*
 * Renders one command report in two forms, aligned text or indented JSON, and reports failures on
 * standard error in the same form. The text form goes from RenderText through WriteObject,
 * WriteItems and WriteScalar, indenting by two columns per level. The JSON form goes through
 * Carried, which adds a base64 copy beside every string that is not UTF-8. Failure reports share
 * one process-wide style: UseJsonErrors picks the form and HideInErrors adds secrets, so both
 * should run before the first failure is reported.
 */
#include "Output.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "RegistryNames.h"

namespace {

// A section is a non-empty object or array; it gets a label line of its own and its members below
// it, while empty ones print inline as "(none)".
bool IsSection(const Json& value) {
    return value.is_structured() && !value.empty();
}

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no overlong
// form, no surrogate and nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
    // The first byte sets the length, and the second byte's range rules out overlong forms,
    // surrogates and values past U+10FFFF. For example, E0 80 80 fails because 0x80 is below the
    // low bound of 0xA0 that E0 sets, and C0 and C1 fail outright.
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned int low = 0x80;
        unsigned int high = 0xBF;
        if (byte < 0x80) {
            length = 1;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            low = byte == 0xE0 ? 0xA0 : 0x80;
            high = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            low = byte == 0xF0 ? 0x90 : 0x80;
            high = byte == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

// Each three bytes become four characters, and a short last group is padded with '='. For example,
// the single byte 0x4D gives the group 0x4D0000, whose top two sextets are 19 ('T') and 16 ('Q'),
// so the result is "TQ==".
std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned int group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        for (size_t k = 0; k < 4; ++k)
            text += i + k <= bytes.size() ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

// The report as JSON carries it: beside every text field that is not UTF-8, the
// same bytes in base64, so that nothing is lost to the U+FFFD that replaces them.
Json Carried(const Json& value) {
    if (value.is_array()) {
        Json items = Json::array();
        for (const Json& item : value) items.push_back(Carried(item));
        return items;
    }
    if (!value.is_object()) return value;
    // Appended in place: the names are those of an object already, and a lookup per
    // member would make a large report quadratic.
    Json object = Json::object();
    // In an ordered_json the object is a vector of pairs, so emplace_back appends and keeps the
    // report's member order.
    auto& members = object.get_ref<Json::object_t&>();
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        members.emplace_back(name, Carried(member));
        if (member.is_string() && !IsUtf8(member.get_ref<const std::string&>()))
            members.emplace_back(name + "_base64", Base64(member.get_ref<const std::string&>()));
    }
    return object;
}

// An empty string prints as "" so that it differs from a missing value, which prints as "(none)".
// Other scalars use the JSON spelling, with bad UTF-8 replaced rather than thrown on.
std::string Scalar(const Json& value) {
    if (value.is_null()) return "(none)";
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return text.empty() ? "\"\"" : text;
    }
    if (value.is_structured()) return "(none)";  // an empty object or array
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A multi-line value goes on under its first line, at the value column; one
// trailing line break is not a line of its own.
void WriteScalar(std::ostream& out, const Json& value, size_t column) {
    std::string text = Scalar(value);
    // Scalar never returns an empty string, but a value of just "\n" becomes empty here, and only
    // the final line break is then written.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!first) out << '\n' << std::string(column, ' ');
        out << line;
        first = false;
    }
    out << '\n';
}

// The width is the longest scalar label plus its colon. With "key" and "name" it is 5, so values
// start at indent + 6, since one space follows the padded label.
size_t LabelWidth(const Json& object) {
    size_t width = 0;
    for (const auto& member : object.items())
        if (!IsSection(member.value())) width = std::max(width, member.key().size() + 1);
    return width;
}

void WriteObject(std::ostream& out, const Json& object, size_t indent, bool listItem);

void WriteItems(std::ostream& out, const Json& array, size_t indent) {
    for (const Json& item : array) {
        if (item.is_object() && !item.empty()) {
            WriteObject(out, item, indent + 2, true);
        } else {
            out << std::string(indent, ' ') << "- ";
            WriteScalar(out, item, indent + 2);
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
        // At the top level a blank line goes before each section and before the first scalar that
        // follows one.
        if (indent == 0 && !first && (section || afterSection)) out << '\n';
        // A list item's first member takes "- " in the two columns left of its indent; WriteItems
        // always passes indent + 2, so indent - 2 cannot wrap.
        out << (listItem && first ? std::string(indent - 2, ' ') + "- " : std::string(indent, ' '));
        first = false;
        afterSection = section;
        std::string label = member.key() + ":";
        if (section) {
            out << label << '\n';
            if (value.is_object())
                WriteObject(out, value, indent + 2, false);
            else
                WriteItems(out, value, indent + 2);
            continue;
        }
        label.resize(width, ' ');
        out << label << ' ';
        WriteScalar(out, value, indent + width + 1);
    }
}

}  // namespace

std::string RenderText(const Json& report) {
    std::ostringstream out;
    if (report.is_object())
        WriteObject(out, report, 0, false);
    else
        WriteScalar(out, report, 0);
    return out.str();
}

std::string RenderJson(const Json& report) {
    // Bytes that are not UTF-8 become U+FFFD instead of making the dump throw, and the "_base64"
    // sibling keeps the original bytes.
    return Carried(report).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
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
    // With --value or -z only the value is printed. A string is printed bare and any other value
    // as compact JSON, so a masked secret prints as the mask.
    std::cout << (value.is_string() ? value.get<std::string>() : value.dump())
              << (options.nul ? '\0' : '\n') << std::flush;
}

Json Output::Shown(const std::string& valueName, const Json& value) const {
    // A null secret stays null, so a missing password shows as "(none)" rather than as a mask.
    return IsSecretValue(valueName) && !m_showSecrets && !value.is_null() ? Json(kMask) : value;
}

bool IsSecretValue(const std::string& valueName) {
    return valueName == lrep::kNdmpPasswordValue;
}

int Output::Fail(const std::string& what, const CKoError& error) const {
    return Fail(what + ": " + ErrorText(error));
}

int Output::Fail(const std::string& what) const {
    return ReportFailure(what, 1);
}

namespace {

struct FailureStyle {
    bool json = false;
    std::vector<std::string> secrets;
};

// A function-local static shared by UseJsonErrors, HideInErrors and ReportFailure, so the style
// set once holds for every later failure in the process.
FailureStyle& Style() {
    static FailureStyle style;
    return style;
}

std::string Hidden(std::string text) {
    // The search goes on past the inserted mask, so a mask that contains the secret cannot be
    // matched again and loop forever.
    for (const std::string& secret : Style().secrets)
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + std::strlen(kMask)))
            text.replace(at, secret.size(), kMask);
    return text;
}

}  // namespace

void UseJsonErrors(bool json) {
    Style().json = json;
}

void HideInErrors(const std::string& secret) {
    if (!secret.empty()) Style().secrets.push_back(secret);
}

// The status is returned so that a caller can write "return ReportFailure(...)". Status 2, a usage
// error, adds the --help hint in the text form.
int ReportFailure(const std::string& message, int status) {
    const std::string text = Hidden(message);
    if (Style().json)
        std::cerr << RenderJson(Json{{"error", {{"message", text}, {"exit_status", status}}}});
    else
        std::cerr << "lreputil: " << text << "\n"
                  << (status == 2 ? "Run with --help for more information.\n" : "");
    std::cerr << std::flush;
    return status;
}

std::string ErrorText(const CKoError& error) {
    std::string text;
    for (const std::string& message : error.Messages()) {
        std::string trimmed = message;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        text += (text.empty() ? "" : " / ") + trimmed;
    }
    if (text.empty()) text = error.AsString();
    return text + " (errno " + std::to_string(error.ErrNo()) + ")";
}
