#pragma once

// What differs between two sets of sections (two hosts, a host and yesterday's
// export): per section and value, added, removed or changed, from A to B.

#include "ExportFormat.h"
#include "Json.h"

// Each section that differs, in key order: {"key", "change": "added" | "removed" |
// "changed", "values": [{"name", "change", "a", "b"}]}, where "a" and "b" are the
// value on each side (null where it is not). An added or removed section lists
// each of its values the same way. Empty when the two are equal.
Json DiffSnapshots(const Snapshot& a, const Snapshot& b);
