#pragma once

#include <string>

namespace lreptest {

// Makes this (forked) process the only one to see the mounts it makes: a new mount
// namespace, inside a new user namespace where plain unsharing is not allowed.
// False, with the reason in *why, where neither can be had.
bool EnterPrivateMountNamespace(std::string* why);

}  // namespace lreptest
