#pragma once

// Administration of the registry, for tools that survey and repair a host's
// registry: what they need beyond the values that HXPlatformInfo reads and
// writes. Keys are resolved as HXPlatformInfo resolves them (see HXPlatformInfo.h),
// under the current root and focus, and nothing below the root is followed.
// Every call answers with a CKoError: success, or a failure whose messages say
// what was refused or which step failed on which path. Safe to call from several
// threads and processes, beside the registry's own readers and writers.

#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HX_EXPORT HXRegistryAdmin {
  public:
    using Values = std::vector<std::pair<std::string, std::string>>;

    // The path of a key's section file without ".properties". A refused key fails
    // with EINVAL; so no key leads to a path that ends like a file the registry
    // keeps beside a section.
    static CKoError ResolveKey(std::string_view key, std::string* sectionPath);

    // Every value of the section, each name once with the value that counts, in
    // file order. A missing section is no failure: *exists is false and the list
    // empty.
    static CKoError ListValues(std::string_view key, Values* values, bool* exists);

    // Stores every value of the list in the section in one write: under the
    // section's lock, one new section replaces the old one durably, as a single
    // value's write does, so a reader and a power loss see all of the values or none.
    // A missing section is created. An empty name, or a name or value holding a NUL
    // byte, fails with EINVAL before anything is written.
    static CKoError SetValues(std::string_view key, const Values& values);

    // For each name, the value that it must still hold; none: it must be absent.
    using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

    // SetValues as a compare-and-set, for a caller that decided what to write from
    // an earlier read: under the section's lock, before anything is written, each
    // name of `expected` must still hold its value (or still be absent). When one
    // does not, nothing of the section is written and the call fails with ECANCELED,
    // naming that value (never its content). *replaced says whether the new section
    // took the old one's place; it is true on a failure too when only the flush of
    // the directory after the rename failed: the values are then stored and
    // readable, but may not survive a power loss.
    static CKoError SetValuesIf(std::string_view key, const Expected& expected,
                                const Values& values, bool* replaced);

    // Removes every line of the value under the section's lock. A value that is not
    // there is success, and nothing is created or written for it.
    static CKoError UnsetValue(std::string_view key, std::string_view name);

    // Makes the directory named like the section (where its subsections live) with
    // its parents, and an empty section file, where they are missing, each made
    // durable as a write makes them; an existing file is left as it stands.
    static CKoError MakeSection(std::string_view key);
};
