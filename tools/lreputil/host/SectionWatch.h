#pragma once

// Waiting for a section to change. A writer replaces the section by renaming a
// temporary over it, so the file itself is never written in place: the directory
// is watched (inotify) for the section's name arriving, and the section is read
// again through the registry each time.

#include <hxos/System.h>
#include <sys/inotify.h>

#include <string>

#include "ExportFormat.h"

class SectionWatch {
  public:
    // Starts watching the section of `key`; fails when it cannot be watched (its
    // directory is missing or cannot be watched).
    CKoError Open(const std::string& key);
    // Blocks until the section's file was replaced, created or removed (or events
    // were lost, so it may have been); fails when the watch failed or ended, as when
    // the section's directory was moved or removed.
    CKoError Wait();
    // The section as it stands now (no values when it is missing).
    CKoError Read(ExportedSection* section) const;

  private:
    std::string m_key;
    std::string m_name;  // the section file's name in its directory
    hxos::Descriptor m_notify;
    // Events read but not yet looked at: one read may bring the section's change
    // and the end of the watch together, and the next Wait must see that end.
    alignas(inotify_event) char m_events[4096];
    size_t m_read = 0;
    size_t m_next = 0;
};
