/*
 * Splits a section's text into lines that each end in a newline and parses every line as
 * name=value with backslash escapes, filling a map in which a repeated name keeps its last value.
 * ParseSection drives the loop and stops at the first line that fails, and ParseLine handles a
 * single line.
 */
#include "SectionText.h"

namespace hostsim {
namespace {

// The character that an escape "\c" stands for; 0 for an escape that the part of
// the line does not have.
char Unescaped(char c, bool inName) {
    switch (c) {
        case '\\':
            return '\\';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case '=':
        case '#':
        case '!':
            // In the name these three may be escaped; in the value they return 0, so ParseLine
            // rejects a line such as "a=\=".
            return inName ? c : 0;
        default:
            return 0;
    }
}

bool ParseLine(const std::string& line, std::string* name, std::string* value) {
    name->clear();
    value->clear();
    std::string* part = name;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Only the first bare '=' splits the line; later ones stay in the value, so "\=n\#=v=w"
        // gives the name "=n#" and the value "v=w".
        if (c == '=' && part == name) {
            part = value;
        } else if (c == '\\') {
            // A backslash as the line's last character is a cut escape.
            if (i + 1 == line.size()) return false;
            const char meant = Unescaped(line[++i], part == name);
            if (meant == 0) return false;
            *part += meant;
        } else {
            *part += c;
        }
    }
    // Fails for a line with no '=' or with an empty name; an empty value, as in "a=", parses.
    return part == value && !name->empty();
}

}  // namespace

bool ParseSection(const std::string& text, std::map<std::string, std::string>* values,
                  std::string* problem) {
    // Cleared up front, so after a failure the map holds the lines before the bad one.
    values->clear();
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        const size_t end = text.find('\n', start);
        // Text that does not end in '\n' fails, but empty text never enters the loop and succeeds.
        if (end == std::string::npos) {
            *problem = "the last line has no end: " + text.substr(start, 80);
            return false;
        }
        const std::string line = text.substr(start, end - start);
        std::string name, value;
        if (!ParseLine(line, &name, &value)) {
            *problem = "line " + std::to_string(number) + " does not parse: " + line.substr(0, 80);
            return false;
        }
        (*values)[name] = value;
        start = end + 1;
    }
    return true;
}

}  // namespace hostsim
