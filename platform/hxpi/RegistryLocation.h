#pragma once

// Where the registry lives now, for the code that resolves keys on every call.

#include <string>

namespace hxpi {

// Copies the registry root and the focus, read together under the settings' lock,
// into the strings given; a caller that keeps them between calls reuses their
// buffers instead of allocating new ones.
void LoadRootAndFocus(std::string* root, std::string* focus);

}  // namespace hxpi
