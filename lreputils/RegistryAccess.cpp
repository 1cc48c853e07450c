#include <fcntl.h>
#include <lreputils/CKoFile.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>
#include <string.h>

#include <charconv>
#include <iterator>
#include <string_view>

#include "JobRules.h"
#include "LREPUtilsInternal.h"

namespace {

const char* NameOrNull(const char* name) {
    return name != nullptr ? name : "null";
}

}  // namespace

namespace {

// A key put together on the stack and handed over whole: one copy into the
// caller's text instead of an append a piece. Room for the longest application
// key: its fixed texts and four numbers of at most 20 digits.
class KeyText {
  public:
    void Put(std::string_view text) {
        memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    // A decimal number, as LREPUtil_ultostr writes it.
    void PutNumber(unsigned long value) { m_at = std::to_chars(m_at, std::end(m_text), value).ptr; }
    std::string_view View() const { return {m_text, static_cast<size_t>(m_at - m_text)}; }

  private:
    char m_text[64 + 4 * 20];
    char* m_at = m_text;
};

// "~ServiceBay/LREP/App<client>_[<copy>/]<type>".
void PutAppTypeKey(LREPUtils& job, KeyText* key) {
    key->Put("~");
    key->Put(lrep::kJobSectionPrefix);
    key->Put("App");
    if (job.isVirtualClient()) key->PutNumber(job.m_ulClientId);
    key->Put("_");
    if (job.m_ulArchGroupCopyId != 0) {
        key->PutNumber(job.m_ulArchGroupCopyId);
        key->Put("/");
    }
    key->PutNumber(job.m_ulAppTypeId);
}

}  // namespace

void lrep::BuildAppTypeKey(LREPUtils& job, std::string* key) {
    KeyText text;
    PutAppTypeKey(job, &text);
    key->assign(text.View());
}

void lrep::BuildApplicationKey(LREPUtils& job, std::string* key) {
    KeyText text;
    PutAppTypeKey(job, &text);
    text.Put("/");
    text.PutNumber(job.m_ulAppId);
    key->assign(text.View());
}

std::string lrep::AppTypeKey(LREPUtils& job, size_t room) {
    std::string key;
    key.reserve(64 + room);
    BuildAppTypeKey(job, &key);
    return key;
}

std::string lrep::ApplicationKey(LREPUtils& job, size_t room) {
    std::string key;
    key.reserve(64 + room);
    BuildApplicationKey(job, &key);
    return key;
}

namespace {

// The job section's key (steps 1 to 3 of its resolution) into *key, or false with
// the reason in *problem when the identity is incomplete or the section would leave
// the job tree.
bool BuildJobSectionKey(LREPUtils& job, const char* suffix, std::string* key,
                        std::string* problem) {
    const CKoError check = job.CheckInputArguments();
    if (check.IsError()) {
        *problem = "Input args seems not good: [" + check.AsString() + "]";
        return false;
    }

    lrep::BuildApplicationKey(job, key);
    *key += '/';
    *key += job.m_sSrcVolMountPath;
    if (suffix != nullptr) *key += suffix;

    // The mount path and suffix come from outside (backup requests, LUN names): a
    // section must never climb out of the job tree.
    if (lrep::HasDotComponent(std::string_view(*key).substr(1))) {
        *problem = "Refusing registry section [" + key->substr(1) +
                   "]: it has a \".\" or \"..\" component";
        return false;
    }
    return true;
}

// The text, kept with its room, in which the thread builds the key of each of its
// per-job calls. Reached through a call that is never inlined, so that the caller
// looks it up once (the compiler would look a thread_local's address up again
// after every call it makes).
[[gnu::noinline]] std::string& ThreadKeyText() {
    thread_local std::string text;
    return text;
}

// The job section's key in this thread's text for it (valid until the thread's
// next per-job call), or an empty one with the refusal logged.
const std::string& JobSectionKey(LREPUtils& job, const char* suffix) {
    std::string& key = ThreadKeyText();
    std::string problem;
    if (!BuildJobSectionKey(job, suffix, &key, &problem)) {
        key.clear();
        job.m_debug.debugLvl(-1, job.m_ullJobId, "%s", problem.c_str());
    }
    return key;
}

const char kSectionSuffix[] = ".properties";

// Where the next "/" or "\\" at or after `at` stands in a key, or its size. Where the
// key holds no "\\" (the job's keys hold none), memchr finds it, faster than a test
// of every byte.
size_t NextSeparator(std::string_view key, size_t at, bool backslashes) {
    if (!backslashes) return std::min(key.find('/', at), key.size());
    while (at < key.size() && key[at] != '/' && key[at] != '\\') ++at;
    return at;
}

// Appends the key's components (after its first byte, the "~"), each after a "/":
// "\\" counts as "/" and empty components as none, as in the registry's keys. One
// pass into room made for them all (at most one byte more than the key), a
// component copied whole.
void AppendKeyComponents(const std::string& key, std::string* directory) {
    const size_t start = directory->size();
    directory->resize(start + key.size() + 1);
    char* const begin = &(*directory)[start];
    char* out = begin;
    // A view held here: the bytes written below could alias a string's own fields,
    // which the loop would then read again at every component.
    const std::string_view text(key);
    const bool backslashes = text.find('\\') != text.npos;
    for (size_t at = 1; at < text.size();) {
        const size_t end = NextSeparator(text, at, backslashes);
        if (end > at) {
            *out++ = '/';
            memcpy(out, text.data() + at, end - at);
            out += end - at;
        }
        at = end + 1;
    }
    directory->resize(start + static_cast<size_t>(out - begin));
}

// Where the registry keeps a section on disk, with what it was worked out from:
// <root>/<focus>/<path>, so that the file made here is the one the registry reads.
struct SectionPlace {
    unsigned long generation = 0;  // the settings' (0: none, which they never are)
    std::string key;
    std::string directory;
    std::string file;  // the directory's path with the section file's suffix
};

// Puts the key's place under the root and the focus into *place.
void BuildSectionPlace(const std::string& key, const std::string& root, const char* focus,
                       SectionPlace* place) {
    // Forgotten first: a place half rebuilt must not answer for its old key.
    place->key.clear();
    place->directory.assign(root, 0, root.find_last_not_of('/') + 1);
    place->directory.push_back('/');
    place->directory.append(focus);
    AppendKeyComponents(key, &place->directory);
    place->file.assign(place->directory).append(kSectionSuffix);
    place->key.assign(key);
}

// The place of the key's section in this thread's record, rebuilt only when the
// key or a setting has changed since the thread's last per-job call: the place
// depends on nothing but the key, the root and the focus, and those calls go to
// one section again and again. Null without a registry root or a focus, which the
// registry refuses too: nothing is made then, least of all under "/" or in the
// root itself, where every focus keeps its own.
[[gnu::noinline]] const SectionPlace* PlaceOf(const std::string& key) {
    thread_local SectionPlace place;
    // Taken before the root and the focus: a change while they are read leaves the
    // place older than the settings, to be rebuilt at the next call.
    const unsigned long generation = HXPlatformSettings::generation();
    if (generation == place.generation && key == place.key) return &place;
    const std::string root = HXPlatformSettings::registryRoot();
    const char* const focus = HXPI_Focus::getFocus();
    if (root.empty() || *focus == '\0') return nullptr;
    BuildSectionPlace(key, root, focus, &place);
    place.generation = generation;
    return &place;
}

// Makes the section's directory and empty file where they are missing. Failures
// are logged only: the registry call that follows reports its own.
void MakeSectionFile(LREPUtils& job, const std::string& key) {
    const SectionPlace* const place = PlaceOf(key);
    if (place == nullptr) {
        job.m_debug.debugLvl(-1, job.m_ullJobId,
                             "Unable to make section [%s]: the registry root [%s] or the focus "
                             "[%s] is empty",
                             key.c_str(), HXPlatformSettings::registryRoot().c_str(),
                             HXPlatformSettings::focus().c_str());
        return;
    }
    if (!CKoPath::Exists(place->directory.c_str()))
        CKoDirectory::Create(place->directory.c_str(), true);
    const std::string& file = place->file;
    CKoFile section;
    // The platform creates a registry file owner-only whatever mode is asked for.
    CKoError error = section.Open(file.c_str(), O_CREAT, 0777);
    if (error.IsError()) {
        job.m_debug.debugLvl(
            -1, job.m_ullJobId, "%s",
            ("Unable to open file [" + file + "]. Error [" + error.AsString() + "]").c_str());
        return;
    }
    error = section.Close();
    if (error.IsError())
        job.m_debug.debugLvl(-1, job.m_ullJobId, "%s",
                             ("Unable to close file [" + file + "]. Error [" + error.AsString() +
                              "] ignoring this error.")
                                 .c_str());
}

// The values that answer this thread's reads of one job's own section, and that
// job, while a StoredSectionReads lives.
thread_local const LREPUtils* t_storedJob = nullptr;
thread_local const lrep::StoredValues* t_storedValues = nullptr;

const lrep::StoredValues* StoredFor(const LREPUtils& job, const char* suffix) {
    return suffix == nullptr && &job == t_storedJob ? t_storedValues : nullptr;
}

// The job section's key (see JobSectionKey), its section made where missing when
// `make` (every use of it by the agent makes it).
const std::string& SectionKey(LREPUtils& job, const char* suffix, bool make) {
    const std::string& key = JobSectionKey(job, suffix);
    if (key.empty()) return key;
    if (make) MakeSectionFile(job, key);
    job.m_debug.debugLvl(7, job.m_ullJobId, "Got regsitry section :[%s]", key.c_str());
    return key;
}

// The section a read goes to: not made when its values are already at hand.
const std::string& SectionToRead(LREPUtils& job, const char* suffix,
                                 const lrep::StoredValues* stored) {
    return SectionKey(job, suffix, stored == nullptr);
}

// The registry object of this thread's reads: the text of a miss that it keeps
// has its room from one read to the next.
[[gnu::noinline]] HXPlatformInfo& ThreadRegistry() {
    thread_local HXPlatformInfo registry;
    return registry;
}

// The registry's answer, or the one the values at hand give as it would: an empty
// key (refused), no name or no place for the value finds nothing.
bool ReadInt(const lrep::StoredValues* stored, const std::string& section, const char* name,
             int* value) {
    if (stored == nullptr) return ThreadRegistry().getRegInt(section.c_str(), name, value);
    return !section.empty() && name != nullptr && value != nullptr && stored->Int(name, value);
}

bool ReadText(const lrep::StoredValues* stored, const std::string& section, const char* name,
              std::string* value) {
    if (stored == nullptr) return ThreadRegistry().getString(section.c_str(), name, value) != 0;
    return !section.empty() && name != nullptr && value != nullptr && stored->Text(name, value);
}

}  // namespace

lrep::StoredSectionReads::StoredSectionReads(const LREPUtils& job, const StoredValues& values)
    : m_outerJob(t_storedJob), m_outer(t_storedValues) {
    t_storedJob = &job;
    t_storedValues = &values;
}

lrep::StoredSectionReads::~StoredSectionReads() {
    t_storedJob = m_outerJob;
    t_storedValues = m_outer;
}

std::string lrep::JobSectionKeyOf(LREPUtils& job, std::string* problem) {
    std::string key;
    if (!BuildJobSectionKey(job, nullptr, &key, problem)) key.clear();
    return key;
}

std::string LREPUtils::GetRegSection(const char* a_pszSuffix) {
    return SectionKey(*this, a_pszSuffix, true);
}

bool LREPUtils::WriteRegStr(const char* a_pszSuffix, const char* a_pszName,
                            const std::string& a_sValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        m_debug.DebugLvl("LREPUtils::WriteRegStr", -1, m_ullJobId, "Args not looking good: [%s]",
                         check.AsString().c_str());
        return false;
    }
    HXPlatformInfo registry;
    const bool stored =
        registry.setRegString(GetRegSection(a_pszSuffix).c_str(), a_pszName, a_sValue.c_str());
    if (!stored)
        m_debug.DebugLvl("LREPUtils::WriteRegStr", -1, m_ullJobId,
                         "Writing [%s]/[%s]=[%s] to registry", GetRegSection(a_pszSuffix).c_str(),
                         NameOrNull(a_pszName), a_sValue.c_str());
    return stored;
}

bool LREPUtils::WriteRegInt(const char* a_pszSuffix, const char* a_pszName, int a_nValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        m_debug.DebugLvl("LREPUtils::WriteRegInt", -1, m_ullJobId,
                         "Arguments not looking good :[%s]", check.AsString().c_str());
        return false;
    }
    HXPlatformInfo registry;
    const bool stored = registry.setRegInt(GetRegSection(a_pszSuffix).c_str(), a_pszName, a_nValue);
    if (!stored)
        m_debug.DebugLvl("LREPUtils::WriteRegInt", -1, m_ullJobId,
                         "Writing [%s]/[%s]=[%d] to registry", GetRegSection(a_pszSuffix).c_str(),
                         NameOrNull(a_pszName), a_nValue);
    return stored;
}

bool LREPUtils::GetRegInt(const char* a_pszSuffix, const char* a_pszName, int* a_pnValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        m_debug.DebugLvl("LREPUtils::GetRegInt", 2, m_ullJobId, "Arguments not looking good : [%s]",
                         check.AsString().c_str());
        return false;
    }
    LockRegistryKey();
    const lrep::StoredValues* const stored = StoredFor(*this, a_pszSuffix);
    const std::string& section = SectionToRead(*this, a_pszSuffix, stored);
    const bool found = ReadInt(stored, section, a_pszName, a_pnValue);
    if (!found)
        m_debug.DebugLvl("LREPUtils::GetRegInt", 0, m_ullJobId,
                         "Read registry:[%s],[%s], output[%d]", section.c_str(),
                         NameOrNull(a_pszName), a_pnValue != nullptr ? *a_pnValue : 0);
    UnLockRegistryKey();
    return found;
}

bool LREPUtils::GetRegStr(const char* a_pszSuffix, const char* a_pszName, std::string& a_sValue) {
    const CKoError check = CheckInputArgs();
    if (check.IsError()) {
        m_debug.DebugLvl("LREPUtils::GetRegStr", 2, m_ullJobId,
                         "Function arguments not looking good :[%s]", check.AsString().c_str());
        return false;
    }
    LockRegistryKey();
    const lrep::StoredValues* const stored = StoredFor(*this, a_pszSuffix);
    const std::string& section = SectionToRead(*this, a_pszSuffix, stored);
    const bool found = ReadText(stored, section, a_pszName, &a_sValue);
    UnLockRegistryKey();
    return found;
}

bool LREPUtils::GetRegInt(const char* a_pszKey, const char* /*a_pszUnused*/, const char* a_pszName,
                          int* a_pnValue) {
    HXPlatformInfo registry;
    return registry.getRegInt(a_pszKey, a_pszName, a_pnValue);
}

bool LREPUtils::GetRegStr(const char* a_pszKey, const char* /*a_pszUnused*/, const char* a_pszName,
                          std::string& a_sValue) {
    HXPlatformInfo registry;
    if (registry.getString(a_pszKey, a_pszName, &a_sValue) != 0) return true;
    a_sValue = registry.getLastErrorMsg();
    return false;
}

// The registry serialises its own writers; these hooks mark where a job's reads
// and its replication set-up would be bracketed, and take no lock.
CKoError LREPUtils::LockRegistryKey() {
    return CKoError::Success();
}

CKoError LREPUtils::UnLockRegistryKey() {
    return CKoError::Success();
}
