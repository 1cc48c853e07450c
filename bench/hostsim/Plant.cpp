/*
 * Wraps the real POSIX calls in a System that bends a few of them to plant one kind of registry
 * fault at a time. Open sorts each call: a whole-path read-only open of a section goes through
 * OpenSection, a creating open of a temporary goes through OpenTemporary, and anything else goes
 * straight to the target. The stale-read plant carries state across calls. An open decides whether
 * the descriptor is served from a kept text or recorded as it is read; Read and Stat follow that
 * choice, Close turns a recorded read into a kept text, and Rename drops every kept text.
 * InstallPlant builds the wrapper and puts it in place for as long as its returned handle lives.
 */
#include "Plant.h"

#include <fcntl.h>
#include <hxos/SectionFileNames.h>
#include <hxos/System.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "Clock.h"

namespace hostsim {
namespace {

using hxos::Resolve;

// Long enough for another process to write and acknowledge a newer value many
// times over.
constexpr Nanos kStaleFor = 300 * kMillisecond;
// One write in this many is cut short; one read in this many of those that can be
// dirty or missing is.
constexpr unsigned int kTornEvery = 64;
constexpr unsigned int kReadFaultEvery = 2;

// A reader's open: a section by its whole path, read-only, resolved without links
// (the registry's writers open their section by name in its directory).
bool ReadsASection(int dir, const char* path, int flags, Resolve resolve) {
    return dir == AT_FDCWD && resolve != Resolve::kFollow && (flags & O_ACCMODE) == O_RDONLY &&
           (flags & O_CREAT) == 0 && hxpi::EndsWith(path, hxpi::kSectionSuffix);
}

bool CreatesATemporary(const char* path, int flags) {
    // Any creating open whose name ends in the temporary suffix counts, whatever its directory or
    // access mode.
    return (flags & O_CREAT) != 0 && hxpi::EndsWith(path, hxpi::kTemporarySuffix);
}

// A temporary written whole: the registry writes it in one call, ending in "\n".
bool Complete(int fd) {
    struct stat st;
    char last = 0;
    // An empty file fails the size test before pread runs, so no read at offset -1 is made;
    // otherwise the single byte at size - 1 is the last one.
    return fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
           last == '\n';
}

class PlantedSystem : public hxos::SystemWrapper {
  public:
    PlantedSystem(Plant plant, std::string appTypeSection)
        : SystemWrapper(hxos::Posix()),
          m_plant(plant),
          m_appTypeSection(std::move(appTypeSection)),
          m_random(static_cast<unsigned int>(getpid())) {}

    CKoError Open(int dir, const char* path, int flags, mode_t mode, Resolve resolve,
                  int* fd) override {
        if (ReadsASection(dir, path, flags, resolve))
            return OpenSection(path, flags, mode, resolve, fd);
        if (CreatesATemporary(path, flags))
            return OpenTemporary(dir, path, flags, mode, resolve, fd);
        return Target().Open(dir, path, flags, mode, resolve, fd);
    }

    CKoError Read(int fd, void* buffer, size_t size, size_t* got) override {
        // Only the stale-read plant touches reads; every other plant passes them through
        // unchanged.
        if (m_plant != Plant::kStaleRead) return Target().Read(fd, buffer, size, got);
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto served = m_served.find(fd);
        if (served != m_served.end()) {
            Kept& kept = served->second;
            *got = std::min(size, kept.text.size() - kept.offset);
            std::memcpy(buffer, kept.text.data() + kept.offset, *got);
            kept.offset += *got;
            return CKoError::Success();
        }
        // A descriptor being recorded still reads the real file, and each successful chunk is
        // appended so that Close can keep the whole text.
        CKoError error = Target().Read(fd, buffer, size, got);
        const auto reading = m_reading.find(fd);
        if (!error.IsError() && reading != m_reading.end())
            reading->second.text.append(static_cast<const char*>(buffer), *got);
        return error;
    }

    CKoError Stat(int dir, const char* path, int flags, struct stat* st) override {
        CKoError error = Target().Stat(dir, path, flags, st);
        // An empty path means a stat of the descriptor dir itself; for a served one the size is
        // replaced with the kept text's length, so it agrees with what Read hands out.
        if (m_plant != Plant::kStaleRead || *path != '\0' || error.IsError()) return error;
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto served = m_served.find(dir);
        if (served != m_served.end()) st->st_size = static_cast<off_t>(served->second.text.size());
        return error;
    }

    CKoError Write(int fd, const void* data, size_t size) override {
        // Only descriptors opened as temporaries under the torn-write plant are cut, about one
        // write in kTornEvery; the target then writes just the first TornLength bytes.
        if (m_plant == Plant::kTornWrite && IsTemporary(fd) && Sometimes(kTornEvery))
            size = TornLength(std::string(static_cast<const char*>(data), size));
        return Target().Write(fd, data, size);
    }

    CKoError Rename(int fromDir, const char* from, int toDir, const char* to) override {
        // Under kInPlace no temporary was made, because OpenTemporary opened the section itself,
        // so the rename is reported done without touching the disk.
        if (m_plant == Plant::kInPlace && hxpi::EndsWith(from, hxpi::kTemporarySuffix))
            return CKoError::Success();
        if (m_plant == Plant::kStaleRead) {
            const std::lock_guard<std::mutex> guard(m_mutex);
            // Any rename by this process drops every kept text, so a process does not get back an
            // older text after its own replace.
            m_kept.clear();
        }
        return Target().Rename(fromDir, from, toDir, to);
    }

    CKoError Lock(int fd) override {
        // kNoLock reports the lock as taken without calling the target.
        return m_plant == Plant::kNoLock ? CKoError::Success() : Target().Lock(fd);
    }

    CKoError Close(int fd) override {
        // Forget runs before the real close, so the descriptor number's entries are gone before
        // the kernel can hand the same number out again.
        if (m_plant == Plant::kStaleRead || m_plant == Plant::kTornWrite) Forget(fd);
        return Target().Close(fd);
    }

  private:
    // Text of one whole read. In m_kept, at is when it was kept and offset is not used; in
    // m_served, offset is the read position and at is 0.
    struct Kept {
        std::string text;
        size_t offset = 0;
        Nanos at = 0;
    };
    // A section read under way, recorded so that Close can keep it under its path.
    struct Reading {
        std::string path;
        std::string text;  // so far
    };

    CKoError OpenSection(const char* path, int flags, mode_t mode, Resolve resolve, int* fd) {
        // The temporary's name is the section's name with its suffix swapped.
        const std::string temporary =
            hxpi::WithoutSuffix(path, hxpi::kSectionSuffix) + hxpi::kTemporarySuffix;
        struct stat st;
        switch (m_plant) {
            case Plant::kDirtyRead:
                // About half the time, a reader whose temporary exists gets the temporary's
                // descriptor in place of the section, but only when the temporary ends in a
                // newline; otherwise it is closed and the real section is opened.
                if (Sometimes(kReadFaultEvery) &&
                    !Target()
                         .Open(AT_FDCWD, temporary.c_str(), flags, mode, resolve, fd)
                         .IsError()) {
                    if (Complete(*fd)) return CKoError::Success();
                    Target().Close(*fd);
                }
                break;
            case Plant::kMissingDuringReplace:
                // The temporary's presence is only checked with stat; when it exists, about half
                // of the reads fail with ENOENT as if the section did not exist.
                if (!Target().Stat(AT_FDCWD, temporary.c_str(), 0, &st).IsError() &&
                    Sometimes(kReadFaultEvery))
                    return hxos::SystemFailure("open", path, ENOENT);
                break;
            case Plant::kSkipAppTypeLevel:
                // Only the exact path given at install time is refused; other sections open
                // normally.
                if (path == m_appTypeSection) return hxos::SystemFailure("open", path, ENOENT);
                break;
            default:
                break;
        }
        CKoError error = Target().Open(AT_FDCWD, path, flags, mode, resolve, fd);
        if (m_plant == Plant::kStaleRead && !error.IsError()) KeepOrServe(path, *fd);
        return error;
    }

    CKoError OpenTemporary(int dir, const char* path, int flags, mode_t mode, Resolve resolve,
                           int* fd) {
        if (m_plant == Plant::kInPlace) {
            const std::string section = hxpi::WithoutSuffix(path, ".tmp");
            return Target().Open(dir, section.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_TRUNC,
                                 mode, resolve, fd);
        }
        CKoError error = Target().Open(dir, path, flags, mode, resolve, fd);
        if (m_plant == Plant::kTornWrite && !error.IsError()) {
            const std::lock_guard<std::mutex> guard(m_mutex);
            // Only temporaries are recorded here, so Write tears nothing else.
            m_temporaries.insert(*fd);
        }
        return error;
    }

    // A section read within kStaleFor of the last whole read of it is answered
    // with that read's text; any other read is kept.
    void KeepOrServe(const std::string& path, int fd) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto kept = m_kept.find(path);
        // For example, a text kept 100 ms ago is served, while one kept 400 ms ago is not, and the
        // fresh read replaces it at Close.
        if (kept != m_kept.end() && hostsim::Now() - kept->second.at < kStaleFor) {
            m_served[fd] = {kept->second.text, 0, 0};
            return;
        }
        m_reading[fd] = {path, {}};
    }

    void Forget(int fd) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_temporaries.erase(fd);
        m_served.erase(fd);
        const auto reading = m_reading.find(fd);
        if (reading == m_reading.end()) return;
        // The reader's accumulated text becomes the kept text for its path, stamped now and
        // replacing any older one. A served descriptor was never in m_reading, so serving never
        // refreshes the stamp.
        m_kept[reading->second.path] = {std::move(reading->second.text), 0, hostsim::Now()};
        m_reading.erase(reading);
    }

    bool IsTemporary(int fd) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_temporaries.count(fd) != 0;
    }

    bool Sometimes(unsigned int every) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // The generator is shared state like the maps, so it is drawn under the same mutex.
        return m_random() % every == 0;
    }

    const Plant m_plant;
    const std::string m_appTypeSection;
    // Guards the generator, the three maps and the set of temporaries.
    std::mutex m_mutex;
    std::minstd_rand m_random;
    std::map<std::string, Kept> m_kept;
    std::map<int, Kept> m_served;
    std::map<int, Reading> m_reading;
    std::set<int> m_temporaries;
};

struct Installed {
    Installed(Plant plant, const std::string& appTypeSection)
        : system(plant, appTypeSection), scope(system) {}

    PlantedSystem system;
    // scope is declared after system, so it is built after the wrapper exists and destroyed before
    // it.
    hxos::ScopedSystem scope;
};

}  // namespace

size_t TornLength(const std::string& text) {
    // A text shorter than two bytes, or one without a trailing newline, is left whole.
    if (text.size() < 2 || text.back() != '\n') return text.size();
    const size_t line = text.rfind('\n', text.size() - 2);
    // The last line starts after the newline before the final one, or at 0 when the text is a
    // single line; its first '=' begins the value.
    const size_t equals = text.find('=', line == std::string::npos ? 0 : line + 1);
    if (equals == std::string::npos) return text.size();
    const size_t valueLength = text.size() - 1 - (equals + 1);
    // For "a=1\nkey=abcd\n" (13 bytes) the last line starts at 4 and '=' is at 7, so the value
    // length is 13-1-8=4 and 8+2=10 bytes remain: "a=1\nkey=ab". A value of 0 or 1 byte leaves the
    // text whole.
    return valueLength < 2 ? text.size() : equals + 1 + valueLength / 2;
}

const std::vector<std::string>& PlantNames() {
    static const std::vector<std::string> names = {
        "dirty-read",          "stale-read", "missing-during-replace", "no-lock", "in-place",
        "skip-app-type-level", "torn-write"};
    return names;
}

bool PlantByName(const std::string& name, Plant* plant) {
    const std::vector<std::string>& names = PlantNames();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return false;
    *plant = static_cast<Plant>(1 + (found - names.begin()));
    return true;
}

std::shared_ptr<void> InstallPlant(Plant plant, const std::string& appTypeSection) {
    // With no plant there is nothing to hold, and the null handle leaves the real system in place.
    if (plant == Plant::kNone) return nullptr;
    // The shared_ptr<void> keeps Installed's own deleter, so dropping the handle destroys the
    // ScopedSystem and then the wrapper.
    return std::make_shared<Installed>(plant, appTypeSection);
}

}  // namespace hostsim
