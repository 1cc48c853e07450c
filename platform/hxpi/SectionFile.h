#pragma once

// The text form of one registry section, free of any I/O so that it can be
// exercised on its own (tests, fuzzing).
//
// One value a line: "name=value". In names and values a backslash, a newline and a
// carriage return are written "\\", "\n" and "\r"; in a name an "=" is written "\="
// and a leading "#" or "!" as "\#" or "\!" (otherwise the line would read as a
// comment). The reader accepts each of these escapes anywhere. Every other line is
// kept byte for byte and written back as it stood: comments ("#" or "!" first),
// blank lines, lines without an "=" or with an empty name, and lines holding an
// unknown escape. A repeated name: the last line counts. Every line is written
// with a final "\n"; a text whose last line lacks it still parses.
//
// Serialise(Parse(text)) gives back the text (plus a final "\n" where it was
// missing), and Parse(Serialise(content)) gives the same values as content.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hxpi {

struct SectionLine {
    // The line as it stands in the file, without its "\n".
    std::string text;
    // Whether the line is a value line; name and value are then its decoded parts.
    bool isValue = false;
    std::string name;
    std::string value;
};

// Point operations on the raw text, for readers and writers that want one value:
// only the lines whose raw name can hold the name are decoded, and everything else
// is copied byte for byte. Each gives exactly what Parse followed by Find, Set or
// Unset and Serialise gives.

// The value of the last line with this name; false when there is none.
bool FindValue(std::string_view text, std::string_view name, std::string* value);
// *out becomes the text with the last line holding the name replaced by the value
// (earlier ones dropped), or with a line for it appended.
void SetValue(std::string_view text, std::string_view name, std::string_view value,
              std::string* out);
// *out becomes the text without the lines holding the name; false, with *out
// untouched, when there is none.
bool UnsetValue(std::string_view text, std::string_view name, std::string* out);

// Whether the search may pass over 64 offsets at a time where the processor can
// (the default): tests turn it off to reach the narrower ways on such a processor.
void AllowWideSearch(bool allowed);

// A stored integer as getRegInt reads it: a whole decimal number (an optional sign,
// digits only, nothing around them) within the signed 32-bit range. The one rule for
// the registry and for the tools that tell what the agent will read.
bool ParseRegInt(std::string_view text, int* value);

// The whole content, line by line.
class SectionContent {
  public:
    static SectionContent Parse(std::string_view bytes);
    std::string Serialise() const;

    // The value of the last line with this name, or null. The pointer stays valid
    // until the content is next changed.
    const std::string* Find(std::string_view name) const;
    // Updates the last line with this name in place and drops the earlier ones, or
    // appends a line when the name is missing.
    void Set(std::string_view name, std::string_view value);
    // Drops every line with this name; true when there was one.
    bool Unset(std::string_view name);
    // Each name once, with the value that counts, in the order of the lines that
    // hold those values.
    std::vector<std::pair<std::string, std::string>> Values() const;

    const std::vector<SectionLine>& Lines() const { return m_lines; }

  private:
    std::vector<SectionLine> m_lines;
};

}  // namespace hxpi
