#pragma once

// The disk side of one registry section. Three files live side by side:
//   <base>.properties       the section itself
//   <base>.properties.lock  held with flock(LOCK_EX) by the one writer at work
//   <base>.properties.tmp   the next content of the section, while it is written
//
// Readers take no lock: they open the section, read it to the end and close it.
// Because a writer only ever replaces the section by rename(2), a reader sees the
// old or the new content whole.
//
// A writer runs this sequence, all inside Update():
//   1. open the lock file (creating it 0600, and on ENOENT the missing
//      directories 0755 before trying once more, unless the change leaves an
//      empty section alone) and flock(LOCK_EX) it. flock
//      belongs to the open file description, so it excludes the other threads of
//      this process as well as other processes (a POSIX fcntl record lock would
//      not, and would vanish at any close of the file);
//   2. read the section as it stands (a missing one is empty) and apply the change;
//   3. write the new content to the temporary file (O_TRUNC, so a temporary left
//      by a crash is simply reused), fsync and close it;
//   4. rename it over the section and fsync the directory;
//   5. release the lock by closing the lock file.
// A failure at any step, a failed fsync included, fails the whole write; before
// the rename the old section is left as it was and the temporary is removed. A
// replaced section keeps its permission bits; a new one gets 0600.
//
// Errors are texts meant for people: the failed action, the path and strerror.

#include <functional>
#include <string>
#include <string_view>

namespace hxpi {

class SectionStore {
  public:
    // base: the section's path without ".properties".
    explicit SectionStore(std::string base);

    const std::string& File() const { return m_file; }

    // Reads the section's text into a buffer that this thread reuses; *bytes views
    // it until the thread's next Read or Update. A missing file (or directory) is
    // an empty section with *exists false. False with *error on any other failure.
    bool Read(std::string_view* bytes, bool* exists, std::string* error) const;

    // Read-modify-write under the section's lock. The change puts the new text in
    // its second argument and returns whether it altered the text; when it did
    // not, nothing is written. It may be called more than once, each time on a
    // fresh text (first on an empty one when the section's directory is missing),
    // so it must depend on its first argument alone.
    bool Update(const std::function<bool(std::string_view, std::string*)>& change,
                std::string* error) const;

  private:
    std::string m_file;
};

}  // namespace hxpi
