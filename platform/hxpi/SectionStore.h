#pragma once

// The disk side of one registry section: the section file, its lock file (held with
// flock(LOCK_EX) by the one writer at work) and its temporary, side by side (see
// hxos/SectionFileNames.h). No key component may end like one of these files
// (IsSectionFileName), so that a section's directory can never stand where another
// section keeps its files.
//
// Nothing below the registry root is followed, and nothing but a regular file of
// its own is used (see hxos/Confined.h): the root itself may be a symbolic link,
// but a link at a directory inside the key, at the section, its lock or its
// temporary fails the call, and so does a FIFO, socket or device in their place
// (opened without waiting, then refused and left as it is). A file with a second
// hard link (a snapshot of the registry made with `cp -al`, or one planted) is
// never written through: a section is read, and a write replaces its name by
// rename like any other; a lock file is locked and retired (step 2); a temporary is
// removed as a crash's leftover (step 4). The other link keeps its file as it was. Paths are opened
// with openat2(RESOLVE_NO_SYMLINKS) (from the root's descriptor when the root's own path holds a
// link), or walked one component at a time with O_NOFOLLOW where the kernel has no openat2. Each
// call goes to the system-call seam (hxos::Current()).
//
// Readers take no lock: they open the section, read it whole (the length that the
// fstat of the open file gives, or until read(2) answers 0; a short read is not the
// end) and close it. Because a writer only ever replaces
// the section by rename(2), a reader sees the old or the new content whole: a
// section replaced after the reader opened it has no link left, and is read as
// the whole old section.
//
// A writer runs this sequence, all inside Update(), relative to a descriptor of the
// section's directory:
//   1. open the directory as any path below the root is opened (where it is
//      missing, walk from the root and make it, 0755); then, once the lock is
//      held, make every directory on the way durable, found ones too: a directory
//      that another writer made and could not sync (it failed or was killed) is
//      synced here, so that a write that returns true survives a power loss. The
//      walk that syncs them is spared while the lock file is the one this process
//      saw after such a walk (see hxos::PathKnownDurable);
//   2. open the lock file for reading (creating it 0600) and flock(LOCK_EX) it.
//      flock belongs to the open file description, so it excludes the other
//      threads of this process as well as other processes (a POSIX fcntl record
//      lock would not, and would vanish at any close of the file). The lock holds
//      only while the lock name still names the file locked: when it names another
//      or none, start again. A locked file with one link that nothing changed
//      since before it was opened (its ctime) is still the one named; any other is
//      looked up by name. A lock file with a second hard link is retired: its
//      holder removes the name and starts again, and so does everyone who waited
//      on it, on the new file that the first of them creates. What is not a
//      regular file is refused once locked;
//   3. read the section as it stands (a missing one is empty) and apply the change;
//   4. create the temporary afresh (O_CREAT | O_EXCL | O_NOFOLLOW, so that nothing
//      planted there is written through; a file or link left by a crash is removed
//      and the creation tried once more), write, fsync and close it;
//   5. rename it over the section and fsync the directory;
//   6. release the lock by closing the lock file.
// A failure at any step, a failed fsync included, fails the whole write and is not
// retried; before the rename the old section is left as it was and the temporary
// is removed. A replaced section keeps its permission bits; a new one gets 0600.
//
// Errors name the failed step and the path, over the system call's own error.

#include <hxos/SectionFileNames.h>
#include <hxos/System.h>
#include <lreputils/CKoError.h>

#include <functional>
#include <string>
#include <string_view>

namespace hxpi {

class SectionStore {
  public:
    // base: the section's path without ".properties"; its first rootLength bytes
    // are the registry root (ending in "/"), the rest lies below it.
    SectionStore(std::string base, size_t rootLength);
    // Gives the path's storage to the thread's next store (SparePath).
    ~SectionStore();
    SectionStore(SectionStore&&) = default;
    SectionStore& operator=(SectionStore&&) = default;

    // Storage for the path of the thread's next store, with room that the last
    // store dropped on this thread left: a per-job call allocates no path.
    static std::string SparePath();

    const std::string& File() const { return m_file; }

    // Reads the section's text into a buffer that this thread reuses (one grown
    // past 1 MiB is given back at the next read that needs less); *bytes views it
    // until the thread's next Read or Update. A missing file (or directory) is
    // an empty section with *exists false.
    CKoError Read(std::string_view* bytes, bool* exists) const;

    // Read-modify-write under the section's lock. The change puts the new text in
    // its second argument and returns whether it altered the text; when it did
    // not, nothing is written. The directories on the way are made (and synced)
    // and the lock file created even then: a caller that may change nothing looks
    // first with Read. *replaced says whether the new text took the section's place:
    // a failure to flush the directory after the rename leaves it true, the change
    // stored but not yet durable.
    CKoError Update(const std::function<bool(std::string_view, std::string*)>& change,
                    bool* replaced) const;

    // Makes the directory named like the section (where its subsections live) with
    // its parents and an empty section file, where they are missing, each new one
    // synced into its parent; an existing file is left as it stands.
    CKoError MakeEmpty() const;

  private:
    // The path of one of the section's side files.
    std::string SidePath(const char* suffix) const;

    std::string m_file;
    size_t m_rootLength;
};

}  // namespace hxpi
