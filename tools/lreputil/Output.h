#pragma once

#include <lreputils/CKoError.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

// Every command builds its result as one ordered JSON object; the same object is
// printed either as JSON or as aligned "name: value" text, so the two forms always
// carry the same content.
using Json = nlohmann::ordered_json;

// A command line that parses but asks for something that cannot be done (exit 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Output {
  public:
    explicit Output(bool json = false) : m_json(json) {}

    // The result on standard output.
    void Print(const Json& report) const;
    // A failed operation on standard error; returns the exit status 1.
    int Fail(const std::string& what, const CKoError& error) const;
    int Fail(const std::string& what) const;

  private:
    bool m_json;
};

// The text form: nested objects as indented blocks, arrays as "- " items,
// multi-line strings continued under their value column.
std::string RenderText(const Json& report);
std::string RenderJson(const Json& report);

// The messages of an error, oldest first, joined for one line, with its errno.
std::string ErrorText(const CKoError& error);
