#pragma once

// Where the registry lives now, for the code that resolves keys on every call.

#include <string>

namespace hxpi {

struct Location {
    std::string root;
    std::string focus;
    // Changes whenever a setting does: what was worked out from this location
    // holds while it stays the same.
    unsigned long generation = 0;
};

// The registry root and the focus, read together under the settings' lock. Each
// thread keeps its own copy and takes a new one only after a setting has changed,
// so that resolving a key neither locks nor allocates; the reference stays valid
// until this thread's next call.
const Location& CurrentLocation();

}  // namespace hxpi
