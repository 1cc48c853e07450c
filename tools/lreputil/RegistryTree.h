#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include <hxos/SectionFileNames.h>

// The registry's files as they lie on disk, for the commands that survey many
// sections at once. Nothing here follows a symlink or changes anything.

// <root>/<focus>: where every key of the current focus lives.
std::string FocusDirectory();

// Every entry below `top` (not `top` itself), parents before their children, in
// name order, with what lstat() says of it. A symlink is reported, never followed.
void WalkTree(const std::string& top,
              const std::function<void(const std::string& path, const struct stat&)>& visit);

// The key whose section would live at `path` (a file without ".properties", or a
// directory) under the focus directory: "~" + the relative path.
std::string KeyOfPath(const std::string& path);

// The modification time as UTC ISO 8601, e.g. "2026-12-13T02:16:22Z".
std::string IsoTime(const struct stat& status);
