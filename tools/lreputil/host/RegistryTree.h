#pragma once

#include <hxos/SectionFileNames.h>
#include <hxos/System.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The registry's files as they lie on disk, for the commands that survey many
// sections at once. Nothing here follows a symlink below the root or changes
// anything.

// <root>/<focus>: where every key of the current focus lives.
std::string FocusDirectory();

// Fails when the registry root or the focus directory cannot be used (missing, not
// a directory, not readable), naming it and the reason. `offerCreate`: the command
// could make them with --create.
CKoError RegistryReadable(bool offerCreate);

// The names in an open directory but "." and "..", sorted, into *names; fails when
// it cannot be listed. Listed from its start, wherever an earlier listing left the
// descriptor's offset; the descriptor stays open.
CKoError SortedNames(const hxos::Descriptor& directory, std::vector<std::string>* names);

// Every entry below `top` (not `top` itself), parents before their children, in
// name order, with what lstat() says of it. A symlink is reported, never followed.
// A directory that exists but cannot be listed (no permission) goes to `unlisted`
// with the errno, where one is given.
void WalkTree(const std::string& top,
              const std::function<void(const std::string& path, const struct stat&)>& visit,
              const std::function<void(const std::string& path, int error)>& unlisted = {});

// The key whose section would live at `path` (a file without ".properties", or a
// directory) under the focus directory: "~" + the relative path.
std::string KeyOfPath(const std::string& path);

// The key of every section at `prefix` or below it, in path order; with an empty
// prefix every section of the focus. A refused prefix fails.
CKoError SectionKeys(const std::string& prefix, std::vector<std::string>* keys);

// The modification time as UTC ISO 8601, e.g. "2026-12-13T02:16:22Z".
std::string IsoTime(const struct stat& status);
std::string IsoTime(time_t time);

// One section read whole, once: whether it exists and every value that counts.
struct SectionValues {
    bool exists = false;
    HXRegistryAdmin::Values values;

    // The value of that name, or none when it is not stored.
    std::optional<std::string> Find(const std::string& name) const;
    // The same in place: null when it is not stored.
    const std::string* Stored(std::string_view name) const;
};
// Fails when the section cannot be read (a refused key, no permission, a link, a
// special file); a missing section is no failure.
CKoError ReadSection(const std::string& key, SectionValues* section);
