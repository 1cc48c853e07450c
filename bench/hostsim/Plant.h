#pragma once

// Faults planted in the agents' registry, so that a run shows the oracle catching
// each kind of broken library it is there to catch. A plant is a System put in
// place of the real one (hxos::ScopedSystem) in an agent process only: the
// libraries themselves are the shipped ones, and the conductor, the operator's
// tool and the disk-full scenario run unplanted.

#include <memory>
#include <string>
#include <vector>

namespace hostsim {

enum class Plant {
    kNone,
    kDirtyRead,             // a reader now and then takes a complete temporary
    kStaleRead,             // a section's text is kept for a while, dropped by own writes
    kMissingDuringReplace,  // a reader now and then finds no section while a temporary exists
    kNoLock,                // writers take no lock
    kInPlace,               // a write truncates and rewrites the section itself
    kSkipAppTypeLevel,      // the block size's application-type level is never found
    kTornWrite,             // a write now and then leaves a part of the section
};

// The names bench/host --plant takes, in the order of the enum (kNone left out).
const std::vector<std::string>& PlantNames();
// The plant of that name; false when there is none.
bool PlantByName(const std::string& name, Plant* plant);

// The length to which the torn-write plant cuts a section's text: inside its last
// value, which loses its second half, and the line its "\n" (the whole length when
// the text has no such value).
size_t TornLength(const std::string& text);

// Puts the plant in place for the life of the returned object. appTypeSection:
// the section file of the agent's application-type level (for kSkipAppTypeLevel).
std::shared_ptr<void> InstallPlant(Plant plant, const std::string& appTypeSection);

}  // namespace hostsim
