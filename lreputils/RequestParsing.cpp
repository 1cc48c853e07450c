#include <lreputils/LREPUtils.h>

#include "Conversions.h"

namespace {

using size_type = std::string::size_type;
constexpr size_type npos = std::string::npos;

// Positions are logged with "%d", so a search that found nothing shows -1.
int LoggedPosition(size_type position) {
    return static_cast<int>(position);
}

// The first backslash of the text still to be read or, when it has none, its first
// slash.
size_type FindSeparator(const std::string& text) {
    const size_type backslash = text.find('\\');
    return backslash != npos ? backslash : text.find('/');
}

// text[from, to) with both ends clamped to the text; empty when from is past it.
std::string Slice(const std::string& text, size_type from, size_type to) {
    if (from >= text.size() || to <= from) return std::string();
    return text.substr(from, to - from);
}

// The text before the separator at pos; the text is cut just after it.
std::string CutBefore(std::string& text, size_type pos) {
    std::string token = text.substr(0, pos);
    text.erase(0, pos + 1);
    return token;
}

// Decides the client kind by the first "App" and the first "_" of the request and
// drops the text up to the end of that "App". True for a virtual client request.
bool TakeClientKind(const LREPUtils& job, std::string& s) {
    const size_type app = s.find("App");
    if (app == npos) return false;
    const size_type underscore = s.find('_');
    const bool bVirtual = underscore == npos || underscore != app + 3;
    if (bVirtual)
        job.m_debug.debugLvl(3, 0, "sBackupRequest:[%s], Virtual client request", s.c_str());
    else
        job.m_debug.debugLvl(3, 0, "sBackupRequest:[%s], Physical client request", s.c_str());
    s.erase(0, app + 3);
    return bVirtual;
}

// The tokens after "App": client id, copy id, type id, application token and mount
// path. Stops where the text runs out; s keeps the unread text and pos the result
// of the last search.
void TakeTokens(LREPUtils& job, bool bVirtual, std::string& s, size_type& pos,
                std::string& sArchGroupCopyId, std::string& sAppTypeId) {
    pos = s.find('_');
    if (pos == npos) return;
    const std::string sClientId = CutBefore(s, pos);
    job.m_ulClientId = bVirtual ? LREPUtil_strtoul(sClientId) : 0;

    pos = FindSeparator(s);
    job.m_debug.debugLvl(7, 0, "sBackupRequest:[%s], pos1:[%d]", s.c_str(), LoggedPosition(pos));
    if (pos == npos) return;
    sArchGroupCopyId = CutBefore(s, pos);

    pos = FindSeparator(s);
    job.m_debug.debugLvl(7, 0, "sArchGroupCopyID -> sBackupRequest:[%s], pos1:[%d]", s.c_str(),
                         LoggedPosition(pos));
    if (pos == npos) return;
    sAppTypeId = CutBefore(s, pos);

    // Past the third separator the rest, separators included, is the mount path.
    pos = FindSeparator(s);
    job.m_debug.debugLvl(7, 0, "sAppTypeId -> sBackupRequest:[%s], pos1:[%d]", s.c_str(),
                         LoggedPosition(pos));
    if (pos == npos) {
        job.m_sAppGUID = s;
        s.clear();
        return;
    }
    job.m_sAppGUID = CutBefore(s, pos);
    job.m_sSrcVolMountPath = s;
    job.m_sVolumeGUID.clear();
}

// "App<client>_<copy><sep><type><sep><app><sep><mount path>"; fields that the text
// does not reach keep their defaults.
void ParseBackupRequest(LREPUtils& job, const std::string& request) {
    std::string s = request;
    const bool bVirtual = TakeClientKind(job, s);

    size_type pos = npos;
    std::string sArchGroupCopyId;
    std::string sAppTypeId;
    TakeTokens(job, bVirtual, s, pos, sArchGroupCopyId, sAppTypeId);
    job.m_debug.debugLvl(7, 0, "sBackupRequest-> sBackupRequest:[%s], pos1:[%d]", s.c_str(),
                         LoggedPosition(pos));

    if (!job.m_sAppGUID.empty()) job.m_ulAppId = LREPUtil_strtoul(job.m_sAppGUID);
    job.m_ulAppTypeId = LREPUtil_strtoul(sAppTypeId);
    job.m_ulArchGroupCopyId = LREPUtil_strtoul(sArchGroupCopyId);

    // "%u" as the log has always shown these ids.
    job.m_debug.debugLvl(7, 0,
                         "Got ClientID=[%u],ArchGroupCopyId:[%u], AppTypeId:[%u], AppId:[%u], "
                         "AppGuid:{%s], SrcVolMountPath:[%s] from the backup request:[%s]",
                         static_cast<unsigned int>(job.m_ulClientId),
                         static_cast<unsigned int>(job.m_ulArchGroupCopyId),
                         static_cast<unsigned int>(job.m_ulAppTypeId),
                         static_cast<unsigned int>(job.m_ulAppId), job.m_sAppGUID.c_str(),
                         job.m_sSrcVolMountPath.c_str(), request.c_str());

    job.m_ullJobId = job.GetJobId();
    job.m_debug.debugLvl(7, job.m_ullJobId, "m_sSrcVolMountPath -> [%s]",
                         job.m_sSrcVolMountPath.empty() ? "EMPTY" : job.m_sSrcVolMountPath.c_str());
}

// The id between the cursor and the next "x" after it (from the start of the name
// when there is no cursor); moves the cursor to that "x". False, with nothing
// changed, when there is no further "x".
bool TakeIdBeforeNextX(const std::string& name, size_type& cursor, unsigned long& id) {
    const size_type from = cursor == npos ? 0 : cursor + 1;
    const size_type x = name.find('x', from);
    if (x == npos) return false;
    id = LREPUtil_strtoul(Slice(name, from, x));
    cursor = x;
    return true;
}

// A name with "App" not followed by "x" names a virtual client, whose id stands 32
// bytes after the "App" and holds at most as many bytes as the position of the
// name's first "x" (none when the name is shorter). Returns where the search for
// the copy id starts.
size_type TakeLunClient(LREPUtils& job, const std::string& name) {
    const size_type app = name.find("App");
    if (app == npos || (app + 3 < name.size() && name[app + 3] == 'x')) return 1;
    const size_type firstX = name.find('x');
    const size_type clientAt = app + 32;
    job.m_ulClientId =
        LREPUtil_strtoul(clientAt < name.size() ? name.substr(clientAt, firstX) : std::string());
    job.m_bIsVirtualClient = true;
    return firstX == npos ? 0 : firstX + 1;
}

// ".../<name>/lun<n>" with the name
// "[App<...><client>x]..._<copy>x<type>x<app>x<mount path>".
void ParseLunPath(LREPUtils& job, const std::string& path) {
    const size_type lun = path.rfind("/lun");
    if (lun == npos) return;
    std::string name = path.substr(0, lun);
    const size_type slash = name.rfind('/');
    if (slash != npos) name.erase(0, slash + 1);

    size_type cursor = npos;
    const size_type underscore = name.find('_', TakeLunClient(job, name));
    if (underscore != npos) {
        cursor = underscore;
        const size_type x = name.find('x', underscore + 1);
        if (x != npos) {
            job.m_ulArchGroupCopyId = LREPUtil_strtoul(Slice(name, underscore + 1, x));
            cursor = x;
        }
    }

    size_type mountStart = npos;
    if (TakeIdBeforeNextX(name, cursor, job.m_ulAppTypeId) &&
        TakeIdBeforeNextX(name, cursor, job.m_ulAppId))
        mountStart = cursor + 1;
    job.m_sSrcVolMountPath = mountStart == npos ? name : name.substr(mountStart);
}

}  // namespace

LREPUtils::LREPUtils(const char* request)
    : LREPUtils(std::string(request != nullptr ? request : ""), false) {}

LREPUtils::LREPUtils(std::string request, bool flag)
    : m_ulAppId(0),
      m_ulAppTypeId(0),
      m_ulClientId(0),
      m_bIsVirtualClient(false),
      m_bVirtualClientKnown(false),
      m_debug(nullptr),
      m_ulBackupType(2),
      m_ullReserved(0),
      m_ullJobId(0),
      m_ulArchGroupCopyId(0) {
    if (flag) {
        ParseLunPath(*this, request);
        m_ullJobId = GetJobId();
    } else {
        // Parsed as the C string it would be: nothing after an embedded NUL.
        ParseBackupRequest(*this, request.c_str());
    }
}
