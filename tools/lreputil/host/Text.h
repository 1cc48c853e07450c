#pragma once

#include <lreputils/CKoError.h>

#include <string>
#include <vector>

#include "Json.h"

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no overlong
// form, no surrogate and nothing above U+10FFFF.
bool IsUtf8(const std::string& text);

// Standard base64 (RFC 4648, with padding), and back: a text that is not base64 in
// that form fails.
std::string Base64(const std::string& bytes);
CKoError FromBase64(const std::string& text, std::string* bytes);

// Where the tool builds an error or pushes its context onto one.
#define LREPUTIL_HERE FXCodeLocation("lreputil", __PRETTY_FUNCTION__, __LINE__)

// The messages of an error for one line, newest first, so that each caller's context
// stands before what it was told ("import: x.json: cannot open: ..."), with the errno
// where there is one.
std::string ErrorText(const CKoError& error);

// The text with a backslash before each backslash and each character of `special`,
// a control character among them written as C writes it ("\t", "\n", "\r", "\x1b").
std::string BackslashEscaped(const std::string& text, const std::string& special);

// The text as a terminal may show it, escaped as systemd and git escape it: a
// backslash as "\\", a control byte as "\a", "\b", "\t", "\n", "\v", "\f", "\r" or
// "\xNN" (ESC "\x1b", DEL "\x7f"), and each byte of a C1 control (U+0080 to U+009F)
// or of what is not UTF-8 as "\xNN", since a terminal may take either for a control;
// `special` as for BackslashEscaped. Every other character stands as it is, so the
// text stays on one line, moves no cursor and reads back unambiguously.
std::string TerminalText(const std::string& text, const std::string& special = "");

// The texts with `separator` between each two.
std::string Joined(const std::vector<std::string>& texts, const std::string& separator);

// A value as JSON carries it: beside every text field that is not UTF-8, the same
// bytes in "<field>_base64", so that nothing is lost to the U+FFFD that replaces
// them when it is printed. The value itself where it holds no such field, else a
// copy made in *copy.
const Json& Carried(const Json& value, Json* copy);
// A text field read back from a carried object: the bytes of "<field>_base64"
// where it is given, else the text; fails, naming the field, when neither is a
// valid one.
CKoError CarriedText(const Json& object, const std::string& field, std::string* text);
