#pragma once

#include <lreputils/CKoError.h>

#include <CLI/CLI.hpp>
#include <string>

#include "Json.h"
#include "Text.h"

// Every command builds its result as one ordered JSON object; the same object is
// printed either as JSON or as aligned "name: value" text, so the two forms always
// carry the same content. In JSON, field names are snake_case, a missing value is
// null and a number is a number; a text that is not valid UTF-8 is shown with
// U+FFFD in its field and carried byte for byte in "<field>_base64" beside it.

// How `--value` and `-z` print one value: its raw text alone, ended by a newline or,
// for values that may hold newlines, by a NUL.
struct ValueOptions {
    bool raw = false;
    bool nul = false;
    bool Wanted() const { return raw || nul; }
};
void AddValueOptions(CLI::App& command, ValueOptions& options);

// The largest value and value name, in bytes, that the tool stores: a bigger one
// is refused before anything is written.
inline constexpr size_t kMaxValueBytes = 1024 * 1024;
inline constexpr size_t kMaxNameBytes = 4096;
// Fails, saying why ("the value has N bytes, more than ..."), unless the name and
// the value are within those limits.
CKoError CheckSize(const std::string& name, const std::string& value);

class Output {
  public:
    explicit Output(bool json = false, bool showSecrets = false)
        : m_json(json), m_showSecrets(showSecrets) {}

    bool IsJson() const { return m_json; }
    bool ShowsSecrets() const { return m_showSecrets; }
    // The result on standard output.
    void Print(const Json& report) const;
    // The result, or with --value / -z the raw text of `value` alone.
    void Print(const Json& report, const Json& value, const ValueOptions& options) const;
    // The value as it may be shown: a registry value that holds a secret is masked
    // unless --show-password was given.
    Json Shown(const std::string& valueName, const Json& value) const;
    // A failed operation on standard error; returns the exit status 1.
    int Fail(const std::string& what, const CKoError& error) const;
    int Fail(const std::string& what) const;

  private:
    bool m_json;
    bool m_showSecrets;
};

// Whether a registry value of this name holds a secret.
bool IsSecretValue(const std::string& valueName);
inline constexpr const char* kMask = "********";

// ---- Failures ---------------------------------------------------------------------
// Every failure of a run is told once, on standard error, through ReportFailure: as
// "lreputil: <message>" or, after UseJsonErrors, as one JSON object
// {"error": {"message": ..., "exit_status": ...}}. A text given to HideInErrors is
// masked in every message, so that a secret never reaches an error.

void UseJsonErrors(bool json);
void HideInErrors(const std::string& secret);
// Returns the status; a usage error (2) also points to --help in text.
int ReportFailure(const std::string& message, int status);

// The text form: nested objects as indented blocks, arrays as "- " items, each
// name and value one Scalar on its line.
std::string RenderText(const Json& report);
// A value as the text form shows it: "(none)" for null, "" for an empty text, a
// text as TerminalText escapes it, anything else as JSON. No control byte of the
// value reaches the terminal, and a value never spans lines.
std::string Scalar(const Json& value);
// The same, but a text always in double quotes (a quote in it escaped), for lines
// where a text must stand apart from its neighbours and from a number.
std::string Quoted(const Json& value);
std::string RenderJson(const Json& report);
// The same on one line, for a stream of objects (JSON Lines).
std::string RenderJsonLine(const Json& report);
// An object whose last member is a long array, written to standard output as
// RenderJson writes it whole, but each item as it comes: none of them is held.
// `head` holds the members before the array named `field`. An item added, nothing
// is flushed until Finish.
class JsonArrayStream {
  public:
    JsonArrayStream(const Json& head, const std::string& field);
    void Add(const Json& item);
    void Finish();

  private:
    std::string m_empty;   // the whole object, for an array without items
    std::string m_open;    // up to the first item
    std::string m_indent;  // before each line of an item
    std::string m_close;   // after the last item
    bool m_any = false;
};
// A value as one line of JSON text, bytes that are not UTF-8 replaced.
std::string JsonText(const Json& value);
// Quoted for a line that shows many values: a text longer than 64 bytes is cut
// there (at the start of a character), followed by "… (N bytes)".
std::string ShortQuoted(const Json& value);
