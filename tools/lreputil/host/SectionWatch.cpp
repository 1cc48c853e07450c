/*
 * Watches one section's directory through inotify and reads the section through the registry
 * whenever its name shows up in an event. Open must come first: it resolves the key, records the
 * file name to match, and sets up the watch. Wait pulls events in batches into m_events and takes
 * them one at a time, so events left over from a batch are seen by the next call.
 */
#include "SectionWatch.h"

#include <hxos/SectionFileNames.h>
#include <unistd.h>

#include <cerrno>

#include "RegistryTree.h"
#include "Text.h"

CKoError SectionWatch::Open(const std::string& key) {
    std::string base;
    const CKoError error = HXRegistryAdmin::ResolveKey(key, &base);
    if (error.IsError()) return error;
    const size_t slash = base.rfind('/');
    m_key = key;
    // The name to match is the last part of the resolved path plus the section suffix.
    m_name = base.substr(slash + 1) + hxpi::kSectionSuffix;
    m_notify = hxos::Descriptor(inotify_init1(IN_CLOEXEC));
    const std::string directory = base.substr(0, slash);
    // IN_DONT_FOLLOW and IN_ONLYDIR make the watch fail unless the directory itself is a real
    // directory, so a symlink to one is refused.
    if (!m_notify.IsOpen() ||
        inotify_add_watch(m_notify.Get(), directory.c_str(),
                          IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVE_SELF |
                              IN_DONT_FOLLOW | IN_ONLYDIR) < 0)
        return hxos::SystemFailure(("cannot watch " + directory).c_str(), nullptr, errno);
    return CKoError::Success();
}

CKoError SectionWatch::Wait() {
    for (;;) {
        // A new read happens only once the previous batch is used up; a read interrupted by a
        // signal is tried again.
        if (m_next == m_read) {
            const ssize_t got = read(m_notify.Get(), m_events, sizeof m_events);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return hxos::SystemFailure("cannot read the watch", nullptr, errno);
            if (got == 0) return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1, "the watch ended");
            m_read = static_cast<size_t>(got);
            m_next = 0;
        }
        const auto* event = reinterpret_cast<const inotify_event*>(m_events + m_next);
        // Each event takes up its header plus `len` bytes of name, so this moves to the start of
        // the next event.
        m_next += sizeof(inotify_event) + event->len;
        // The directory moved or gone (the watch then ends): nothing more will
        // come for the section's name there.
        if ((event->mask & (IN_MOVE_SELF | IN_IGNORED)) != 0)
            return FXErrorUtil::ErrorErrNo(LREPUTIL_HERE, -1,
                                           "the section's directory was moved or removed");
        // Events were dropped: one of them may have been the section's.
        if ((event->mask & IN_Q_OVERFLOW) != 0) return CKoError::Success();
        // Events without a name concern the directory itself; the name is compared up to its first
        // NUL, which skips inotify's padding.
        if (event->len > 0 && m_name == event->name) return CKoError::Success();
    }
}

CKoError SectionWatch::Read(ExportedSection* section) const {
    SectionValues values;
    // `section` is filled even when the read fails, with no values if the section is missing or
    // unreadable.
    const CKoError error = ReadSection(m_key, &values);
    *section = {m_key, std::move(values.values)};
    return error;
}
