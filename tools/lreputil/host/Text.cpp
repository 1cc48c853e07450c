/*
 * Converts between bytes and the forms the tool shows or stores them in: base64 both ways, UTF-8
 * checking, backslash escaping for terminals, one-line error text, and JSON that keeps non-UTF-8
 * strings. Utf8Length decides both IsUtf8 and which bytes TerminalText escapes, so the two always
 * agree on what counts as UTF-8. FromBase64 checks its result by encoding it again with Base64, so
 * the two must stay exact inverses. Carried adds "<field>_base64" members and CarriedText prefers
 * them when reading a field back.
 */
#include "Text.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A linear search of the alphabet, giving -1 for any other character, '=' included.
int Sextet(char c) {
    for (int i = 0; i < 64; ++i)
        if (kAlphabet[i] == c) return i;
    return -1;
}

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 for none:
// a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF or a sequence cut short.
size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    // Only the second byte has narrowed bounds; every later continuation byte must be 0x80 to
    // 0xBF.
    unsigned int low = 0x80;
    unsigned int high = 0xBF;
    if (byte < 0x80) {
        return 1;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        // E0 needs A0 or more, which excludes overlong forms; ED stops at 9F, which excludes the
        // surrogates U+D800 to U+DFFF.
        low = byte == 0xE0 ? 0xA0 : 0x80;
        high = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        // F0 needs 90 or more, which excludes overlong forms; F4 stops at 8F, which caps the code
        // point at U+10FFFF.
        low = byte == 0xF0 ? 0x90 : 0x80;
        high = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF start no
        // sequence.
        return 0;
    }
    // A sequence cut short by the end of the text.
    if (at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A C1 control, U+0080 to U+009F, of `length` bytes at `at`.
bool IsC1Control(const std::string& text, size_t at, size_t length) {
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    return length == 2 && text[at] == '\xC2' && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// The byte with a backslash before it: a control by C's letter where it has one
// and every other control or non-ASCII byte as "xNN", any other byte as it is.
void AppendEscaped(std::string& out, char c) {
    static constexpr char kLetters[] = "abtnvfr";  // '\a' (7) to '\r' (13)
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    out += '\\';
    // Bytes 7 to 13 index kLetters from 0, so '\n' (10) takes kLetters[3], 'n'; a backslash falls
    // through to the last branch and gives "\\".
    if (byte >= '\a' && byte <= '\r') {
        out += kLetters[byte - '\a'];
    } else if (IsControl(c) || byte >= 0x80) {
        out += 'x';
        // Two lowercase hex digits, high nibble first: ESC (0x1B) gives "\x1b".
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    } else {
        out += c;
    }
}

}  // namespace

CKoError FromBase64(const std::string& text, std::string* bytes) {
    const auto invalid = [] {
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL,
                                       "not base64 (RFC 4648, with padding)");
    };
    // An empty text passes this check and decodes to no bytes.
    if (text.size() % 4 != 0) return invalid();
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the last group; an '=' anywhere else fails in Sextet.
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // One '=' must be the fourth character, so "QQ=A" fails.
        if (padding == 1 && text[i + 2] == '=') return invalid();
        unsigned int group = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Padded positions add zero bits, so the group still holds 24 bits.
            const int sextet = k >= 4 - padding ? 0 : Sextet(text[i + k]);
            if (sextet < 0) return invalid();
            group = group << 6 | static_cast<unsigned int>(sextet);
        }
        // Takes 3 - padding bytes from the top of the group: "QQ==" gives one byte, bits 16 to 23.
        for (size_t k = 0; k < 3 - padding; ++k)
            *bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
    }
    // One form only: the bits that padding drops must be zero.
    if (Base64(*bytes) != text) return invalid();
    return CKoError::Success();
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0, length = 0; i < text.size(); i += length) {
        length = Utf8Length(text, i);
        if (length == 0) return false;
    }
    return true;
}

std::string Base64(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end stay zero in the group.
        unsigned int group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        // With one byte left, k = 0 and 1 give characters and k = 2 and 3 give '='; with two left,
        // only k = 3 gives '='.
        for (size_t k = 0; k < 4; ++k)
            text += i + k <= bytes.size() ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

std::string ErrorText(const CKoError& error) {
    const std::vector<std::string> messages = error.Messages();
    std::string text;
    // Read from the last message to the first, with trailing spaces trimmed and ": " between.
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        std::string trimmed = *message;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        text += (text.empty() ? "" : ": ") + trimmed;
    }
    // With no messages at all, the error's own string stands in.
    if (text.empty()) text = error.AsString();
    // The errno is added only when it is positive.
    if (error.ErrNo() <= 0) return text;
    return text + " (errno " + std::to_string(error.ErrNo()) + ")";
}

std::string BackslashEscaped(const std::string& text, const std::string& special) {
    std::string escaped;
    for (const char c : text) {
        // A backslash is escaped whether or not it is in `special`.
        if (c == '\\' || special.find(c) != std::string::npos)
            AppendEscaped(escaped, c);
        else
            escaped += c;
    }
    return escaped;
}

std::string TerminalText(const std::string& text, const std::string& special) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0, length = 0; i < text.size(); i += length) {
        length = Utf8Length(text, i);
        // A single byte is plain unless it is a control, a backslash or in `special`; a longer
        // sequence unless it is a C1 control; a byte that starts no sequence (length 0) is never
        // plain.
        const bool plain = length == 1 ? !IsControl(text[i]) && text[i] != '\\' &&
                                             special.find(text[i]) == std::string::npos
                                       : length > 1 && !IsC1Control(text, i, length);
        // A bad byte advances by one, so the next byte is judged on its own and each bad byte gets
        // its own "\xNN".
        if (length == 0) length = 1;
        if (plain) {
            shown.append(text, i, length);
            continue;
        }
        for (size_t k = 0; k < length; ++k) AppendEscaped(shown, text[i + k]);
    }
    return shown;
}

std::string Joined(const std::vector<std::string>& texts, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < texts.size(); ++i) text += (i == 0 ? "" : separator) + texts[i];
    return text;
}

namespace {

bool NeedsCarrying(const Json& value) {
    // Only strings that are object members count; a string at the top or directly in an array is
    // left as it is, as CarriedCopy does.
    if (value.is_array()) return std::any_of(value.begin(), value.end(), NeedsCarrying);
    if (!value.is_object()) return false;
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>())
        if ((member.is_string() && !IsUtf8(member.get_ref<const std::string&>())) ||
            NeedsCarrying(member))
            return true;
    return false;
}

Json CarriedCopy(const Json& value) {
    if (value.is_array()) {
        Json items = Json::array();
        for (const Json& item : value) items.push_back(CarriedCopy(item));
        return items;
    }
    if (!value.is_object()) return value;
    // Appended in place: the names are those of an object already, and a lookup per
    // member would make a large report quadratic.
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        // The "_base64" member comes right after its field.
        members.emplace_back(name, CarriedCopy(member));
        if (member.is_string() && !IsUtf8(member.get_ref<const std::string&>()))
            members.emplace_back(name + "_base64", Base64(member.get_ref<const std::string&>()));
    }
    return object;
}

}  // namespace

// The result refers either to `value` or to *copy, so it lives only as long as that one.
const Json& Carried(const Json& value, Json* copy) {
    // Nearly every report is UTF-8 throughout, and a copy of a large one costs more
    // than printing it.
    if (!NeedsCarrying(value)) return value;
    *copy = CarriedCopy(value);
    return *copy;
}

CKoError CarriedText(const Json& object, const std::string& field, std::string* text) {
    // The base64 form is read in place of the plain field; any error it gives gets the member's
    // name pushed as context.
    const auto bytes = object.find(field + "_base64");
    if (bytes != object.end()) {
        CKoError error = bytes->is_string()
                             ? FromBase64(bytes->get_ref<const std::string&>(), text)
                             : FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL, "not a text");
        if (error.IsError()) error.Push(LREPUTIL_HERE, "\"%s_base64\"", field.c_str());
        return error;
    }
    const auto given = object.find(field);
    if (given == object.end() || !given->is_string())
        return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, EINVAL, "no valid \"%s\" text",
                                       field.c_str());
    *text = given->get<std::string>();
    return CKoError::Success();
}
