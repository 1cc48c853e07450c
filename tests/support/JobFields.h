#pragma once

#include <lreputils/LREPUtils.h>

#include <string>
#include <vector>

namespace lreptest {

// The names of the fields in which two job contexts differ, in declaration order;
// empty when they agree on every field. The debug log is compared by its job id.
std::vector<std::string> DifferentFields(const LREPUtils& a, const LREPUtils& b);

}  // namespace lreptest
