#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>

#include <array>
#include <cerrno>

#include "JobRules.h"
#include "LREPUtilsInternal.h"

namespace {

const char* const kGetLREPBlockSizeSig = "CKoError LREPUtils::GetLREPBlockSize(unsigned int&)";
const unsigned int kDefaultBlockSize = 65536;
const unsigned int kBlockMask = 0xFFF;
const unsigned int kRoundingOffset = 0x800;
const unsigned int kBlockShift = 12;

// The client level keeps its historical spelling with a backslash; the registry
// resolves it to the same section as the LREP key.
const char* const kClientLevelKey = "~ServiceBay\\LREP";

const int kAppIdLevel = 2;
const int kAppTypeLevel = 3;
const int kClientLevel = 4;
const int kClosingLineLevel = 7;

// The level values a tool holds for this thread's reads, while a StoredLevelReads
// lives.
thread_local const lrep::StoredLevels* t_storedLevels = nullptr;

bool ReadLevel(HXPlatformInfo& registry, const char* key, unsigned int& blockSize) {
    const lrep::StoredValues* const held =
        t_storedLevels != nullptr ? t_storedLevels->Level(key) : nullptr;
    int stored = 0;
    const bool found = held != nullptr ? held->Int(lrep::kBlockSizeValue, &stored)
                                       : registry.getRegInt(key, lrep::kBlockSizeValue, &stored);
    if (!found) return false;
    blockSize = static_cast<unsigned int>(stored);
    return true;
}

// The result after the first n levels missed (n = 1 to kLevels), each miss adding its
// message. The texts are the same on every call, so the four values are built once
// and each call hands out a copy that shares its record (a caller's own Push copies
// it first): a job without a configured size meets them on every run.
constexpr size_t kLevels = 4;
using MissedLevels = std::array<CKoError, kLevels>;

MissedLevels BuildMissedLevels() {
    MissedLevels missed;
    missed[0] = FXErrorUtil::ErrorErrNo(
        LREP_LOC(kGetLREPBlockSizeSig), ENODATA,
        "1. Unable to get the \"nLREPBlockSize\" setting at volume level will go to appid "
        "level. ");
    missed[1] = missed[0];
    missed[1].Push(
        LREP_LOC(kGetLREPBlockSizeSig),
        "2. Unable to get the \"nLREPBlockSize\" setting at AppID level will go to apptype "
        "level. ");
    missed[2] = missed[1];
    missed[2].Push(
        LREP_LOC(kGetLREPBlockSizeSig),
        "3. Unable to get the \"nLREPBlockSize\" setting at AppType level will go to Client "
        "level. ");
    missed[3] = missed[2];
    missed[3].Push(LREP_LOC(kGetLREPBlockSizeSig),
                   "4. Unable to get the \"nLREPBlockSize\" setting at Client level will set the "
                   "default value[%d]. ",
                   static_cast<int>(kDefaultBlockSize));
    return missed;
}

const CKoError& LevelsMissed(size_t count) {
    static const MissedLevels* const missed =  // never destroyed: used by static destructors
        new MissedLevels(BuildMissedLevels());
    return (*missed)[count - 1];
}

// Tries the application, the application type and the client level in turn,
// after the volume level missed. The number of levels that missed, the volume's
// included: 4 when none holds the value. The two job keys are built in turn in one
// text (the keys GetLREPBlockSizeLevelKey gives), so that the walk up allocates once.
size_t ReadUpperLevels(LREPUtils& job, HXPlatformInfo& registry, unsigned int& blockSize) {
    std::string key;
    key.reserve(64);
    lrep::BuildApplicationKey(job, &key);
    if (ReadLevel(registry, key.c_str(), blockSize)) return 1;
    lrep::BuildAppTypeKey(job, &key);
    if (ReadLevel(registry, key.c_str(), blockSize)) return 2;
    if (ReadLevel(registry, kClientLevelKey, blockSize)) return 3;
    return kLevels;
}

// The nearest multiple of 4096, a remainder of 2048 going up, in unsigned 32-bit
// arithmetic; a value that would round to 0 takes the default.
unsigned int RoundToBlock(unsigned int value) {
    const unsigned int blocks = (value + kRoundingOffset) >> kBlockShift;
    return blocks != 0 ? blocks << kBlockShift : kDefaultBlockSize;
}

}  // namespace

lrep::StoredLevelReads::StoredLevelReads(const StoredLevels& levels) : m_outer(t_storedLevels) {
    t_storedLevels = &levels;
}

lrep::StoredLevelReads::~StoredLevelReads() {
    t_storedLevels = m_outer;
}

std::string LREPUtils::GetLREPBlockSizeLevelKey(int a_nLevel) {
    if (a_nLevel == kClientLevel) return kClientLevelKey;
    if (a_nLevel != kAppIdLevel && a_nLevel != kAppTypeLevel) return std::string();
    return a_nLevel == kAppIdLevel ? lrep::ApplicationKey(*this, 0) : lrep::AppTypeKey(*this, 0);
}

CKoError lrep::LookUpBlockSize(LREPUtils& job, unsigned int& blockSize, BlockSizeLevel* level) {
    HXPlatformInfo registry;
    CKoError result = CKoError::Success();
    blockSize = 0;
    *level = BlockSizeLevel::kVolume;
    int volumeValue = 0;
    if (job.GetRegInt(nullptr, lrep::kBlockSizeValue, &volumeValue)) {
        blockSize = static_cast<unsigned int>(volumeValue);
    } else {
        const size_t missed = ReadUpperLevels(job, registry, blockSize);
        if (missed == kLevels) blockSize = kDefaultBlockSize;
        *level = static_cast<BlockSizeLevel>(missed);
        result = LevelsMissed(missed);
    }

    const long long jobId = static_cast<long long>(job.m_ullJobId);
    if ((blockSize & kBlockMask) != 0) {
        const unsigned int stored = blockSize;
        blockSize = RoundToBlock(stored);
        job.m_debug.debugLvl(0, jobId,
                             "Got nLREPBlockSize :[%d] from Reg, it must be multiple of 4096 , "
                             "Modified\\Nearest 4K multiple nLREPBlockSize :[%d]",
                             static_cast<int>(stored), static_cast<int>(blockSize));
    }
    // The result's text is built only for a line that is written.
    if (HXPlatformSettings::logLevel() >= kClosingLineLevel)
        job.m_debug.DebugLvl("GetLREPBlockSize", kClosingLineLevel, jobId,
                             "Got nLREPBlockSize :[%d] from Registry , debug msg:[%s]",
                             static_cast<int>(blockSize), result.AsString().c_str());
    return result;
}

CKoError LREPUtils::GetLREPBlockSize(unsigned int& a_uiBlockSize) {
    lrep::BlockSizeLevel level;
    return lrep::LookUpBlockSize(*this, a_uiBlockSize, &level);
}
