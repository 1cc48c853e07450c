#pragma once

#include <map>
#include <string>

namespace hostsim {

// Reads a section file as the registry writes it, independently of the library:
// every line "name=value" and ending in "\n"; in the name "\\", "\n", "\r", "\=",
// "\#" and "\!" stand for their second character (a backslash, newline, carriage
// return...), in the value "\\", "\n" and "\r". The host writes values only, so a
// comment, a blank line, a line without "=", an unknown escape or a last line
// without its "\n" means a torn section. The last line of a name counts. False,
// with the problem described, when the text does not parse.
bool ParseSection(const std::string& text, std::map<std::string, std::string>* values,
                  std::string* problem);

}  // namespace hostsim
