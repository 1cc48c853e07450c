#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

// What the pieces that know the registry and the jobs hand to the command line: an
// ordered JSON value (the order is the order shown), and the failure that is the
// operator's to correct.
using Json = nlohmann::ordered_json;

// A request that parses but asks for something that cannot be done (exit 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
