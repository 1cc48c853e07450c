// The backup-request constructor on any bytes: no crash, no section outside the
// job tree, the identity the constructor fills agrees with a reading of the request
// made here from its grammar alone, and the std::string form builds the same
// object as the C-string form of the same text (which ends at the first NUL byte).

#include <lreputils/LREPUtils.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "JobFields.h"

namespace {

using lrepfuzz::Require;
constexpr size_t npos = std::string_view::npos;

// The identity a request names, read without any of the library's code.
struct Reading {
    unsigned long clientId = 0;
    unsigned long copyId = 0;
    unsigned long typeId = 0;
    unsigned long appId = 0;
    std::string appToken;
    std::string mountPath;
};

// The value of the leading decimal digits, wrapping like unsigned arithmetic.
unsigned long LeadingNumber(std::string_view text) {
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

// Splits off the text before the next separator: the first backslash of what is
// left, or its first slash when it holds no backslash. False when there is none.
bool NextToken(std::string_view& rest, std::string_view& token) {
    const char separator = rest.find('\\') != npos ? '\\' : '/';
    const size_t at = rest.find(separator);
    if (at == npos) return false;
    token = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    return true;
}

// "App", the client id (virtual requests only), "_", copy id, type id, application
// token and mount path, separated as NextToken finds them; the kind is decided by
// whether the request's first "_" directly follows its first "App".
Reading Read(std::string_view request) {
    Reading reading;
    std::string_view rest = request;
    bool isVirtual = false;
    if (const size_t app = rest.find("App"); app != npos) {
        isVirtual = rest.find('_') != app + 3;
        rest.remove_prefix(app + 3);
    }
    const size_t underscore = rest.find('_');
    if (underscore == npos) return reading;
    if (isVirtual) reading.clientId = LeadingNumber(rest.substr(0, underscore));
    rest.remove_prefix(underscore + 1);
    std::string_view copy, type, token;
    if (!NextToken(rest, copy)) return reading;
    reading.copyId = LeadingNumber(copy);
    if (!NextToken(rest, type)) return reading;
    reading.typeId = LeadingNumber(type);
    if (NextToken(rest, token)) {
        reading.appToken = token;
        reading.mountPath = rest;
    } else {
        reading.appToken = rest;
    }
    reading.appId = LeadingNumber(reading.appToken);
    return reading;
}

void RequireReading(const LREPUtils& job, const Reading& expected) {
    Require(job.m_ulClientId == expected.clientId, "client id");
    Require(job.m_ulArchGroupCopyId == expected.copyId, "archive-group copy id");
    Require(job.m_ulAppTypeId == expected.typeId, "application type id");
    Require(job.m_ulAppId == expected.appId, "application id");
    Require(job.m_sAppGUID == expected.appToken, "application token");
    Require(job.m_sSrcVolMountPath == expected.mountPath, "mount path");
    Require(job.m_sVolumeGUID.empty() && job.m_sSnapDevicePath.empty() &&
                job.m_sNameSuffix.empty() && job.m_sClientName.empty(),
            "a field the request does not fill");
    Require(job.m_ulBackupType == 2 && job.m_ullReserved == 0, "backup type or reserved field");
    // Every input starts from an empty registry, which holds no job id.
    Require(job.m_ullJobId == 0, "job id");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lrepfuzz::UseScratchRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    LREPUtils fromChars(request.c_str());
    RequireReading(fromChars, Read(request.c_str()));
    LREPUtils fromString(request, false);
    Require(lreptest::DifferentFields(fromChars, fromString).empty(),
            "the string and C-string forms differ");
    lrepfuzz::CheckAndTidyScratch();
    return 0;
}
