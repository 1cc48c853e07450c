#pragma once

#include <lreputils/CKoError.h>
#include <lreputils/EvDebug.h>
#include <lreputils/HXExport.h>
#include <lreputils/HXTypes.h>

#include <string>

// The job context of one block-level replication job.
//
// It keeps the job's identity, stores and reads the job's state in its own registry
// section, prepares the registry for a run, resolves the LREP block size, derives
// the dataset member name and the checksum-database path, and reads host-wide
// settings (static members). An object is used by one thread at a time. No
// exception leaves any member except std::bad_alloc.
//
// The job section of a job is
//   "~ServiceBay/LREP/App" + client + "_" + [copy id + "/"] + type id + "/" + app id
//   + "/" + source volume mount path
// where the client text is the client id of a virtual client and empty otherwise,
// and the copy id part is present only when the copy id is not 0.
class HX_EXPORT LREPUtils {
  public:
    // ---- Construction -------------------------------------------------------

    // From a backup request, "App<client>_<copy><sep><type><sep><app><sep><mount>";
    // a null request is the empty string. Never fails; fields not reached keep their
    // defaults. Reads the job id from the registry as its last step.
    LREPUtils(const char* request);
    // flag false: as LREPUtils(request.c_str()); flag true: from a LUN path
    // ".../<name>/lun<n>" whose name carries the ids.
    LREPUtils(std::string request, bool flag);
    // From explicit identifiers: copy id, application type id, application id,
    // volume mount path (normalised), an unused text, job id, client id, application
    // GUID. Does not touch the registry.
    LREPUtils(unsigned long a_ulArchGroupCopyId, unsigned long a_ulAppTypeId,
              unsigned long a_ulAppId, std::string a_sVolumeMountPath, std::string a_sUnused,
              HXUint64 a_ullJobId, unsigned long a_ulClientId, std::string a_sAppGUID);
    LREPUtils(const LREPUtils& other);
    LREPUtils& operator=(const LREPUtils& other);
    ~LREPUtils();

    // ---- Identity -------------------------------------------------------------

    void SetSourceVolumeMountPath(std::string a_sVolumeMountPath);
    void SetVolumeGUID(std::string a_sVolumeGUID);
    void SetVolumeDISKClusGUID(std::string a_sVolumeGUID);

    std::string GetAppTypeIdStr();
    std::string GetArchGroupCopyIdStr();
    std::string GetAppIdStr();
    // The application id in decimal (not m_sAppGUID).
    std::string GetAppGUIDStr();
    // The client id in decimal for a virtual client with a non-zero id, else "".
    std::string GetClientIdStr();

    // Errno 22 when the mount path, the application id or GUID, or the application
    // type id is missing (first failing test wins).
    CKoError CheckInputArgs();
    CKoError CheckInputArguments();
    // Errno 22 when the snapshot device path is empty or the backup type is 0.
    CKoError CheckReplicationArgs();

    // ---- Normalisers (byte-wise; always succeed) -----------------------------

    // Letters and digits of the path; when it has none, every byte as "%x".
    static CKoError NormalizeVolumePath(std::string& out, std::string in);
    // ":", "\", "/" and "?" become "x"; NUL bytes are dropped.
    static CKoError NormalizeLunPath(std::string& out, std::string in);
    // The text between the first "{" and the next "}", else the input unchanged.
    CKoError NormalizeVolumeGUID(std::string& out, std::string in);

    // ---- Registry primitives ----------------------------------------------------

    // Per job: check the identity, resolve the job section (plus the suffix) and
    // make one registry call. True when the registry call succeeded.
    bool WriteRegStr(const char* a_pszSuffix, const char* a_pszName, const std::string& a_sValue);
    bool WriteRegInt(const char* a_pszSuffix, const char* a_pszName, int a_nValue);
    bool GetRegInt(const char* a_pszSuffix, const char* a_pszName, int* a_pnValue);
    bool GetRegStr(const char* a_pszSuffix, const char* a_pszName, std::string& a_sValue);
    // At an explicit key; the second argument is not used. A failed string read
    // leaves the registry's error text in the out-value.
    static bool GetRegInt(const char* a_pszKey, const char* a_pszUnused, const char* a_pszName,
                          int* a_pnValue);
    static bool GetRegStr(const char* a_pszKey, const char* a_pszUnused, const char* a_pszName,
                          std::string& a_sValue);
    // Hooks around per-job reads and the replication set-up; they take no lock.
    CKoError LockRegistryKey();
    CKoError UnLockRegistryKey();

    // The job section's key ("~" + path), with its directory and empty file created
    // when missing; "" when the identity is incomplete or the path is unsafe.
    std::string GetRegSection(const char* a_pszSuffix);

    // ---- Replication settings ---------------------------------------------------

    // Writes "sSNAP_PATH", "bFORCEFULL" and "sJOBID", stopping at the first failure.
    CKoError SetupRegistryForReplication();

    CKoError GetChkPtNum1(unsigned long long& a_ullChkPtNum);
    CKoError GetForceFullSetting(int& a_nForceFull);
    CKoError GetNoDataReadSetting(int& a_nNoDataRead);
    CKoError GetNoDataSendSetting(int& a_nNoDataSend);
    CKoError GetVolumeGUID(std::string& a_sVolumeGUID);
    CKoError GetSnapShotGUID(std::string& a_sSnapGUID);
    CKoError GetSnapShotPath(std::string& a_sSnapPath);
    CKoError GetLREPDBFilePath(std::string& a_sDBFilePath);
    CKoError GetJobId(HXUint64& a_ullJobId);
    CKoError GetVolumeMountPath(std::string& a_sVolumeMountPath);
    CKoError GetTavenorJobIdForDFMConformanceJob(HXUint64& a_ullJobId);
    CKoError GetLastTavenorJobId(HXUint64& a_ullJobId);
    CKoError GetTotalBytesTransferredFromReg(HXUint64& a_ullBytes);

    CKoError WriteLREPDBFilePath(std::string a_sDBFilePath);
    CKoError SetNoDataReadInReg(bool a_bNoDataRead);
    CKoError SetVolMountPointInReg(std::string a_sVolMountPoint);
    CKoError SetVolGUIDInReg(std::string a_sVolGUID);
    CKoError SetSnapGUIDInReg(std::string a_sSnapGUID);
    CKoError SetSnapPathInReg(std::string a_sSnapPath);
    CKoError SetJobIdInReg(std::string a_sJobId);
    CKoError SetTavenorJobIdForDFMConformanceJobInReg(HXUint64 a_ullJobId);
    CKoError SetLastTavenorJobIdInReg(HXUint64 a_ullJobId);
    CKoError SetForceFullSettingInReg(int a_nForceFull);
    CKoError SetTotalBytesTransferredInReg(HXUint64 a_ullBytes);

    // The job id, read from the registry while it is 0.
    HXUint64 GetJobId();

    // "nLREPBlockSize" from the volume, application, application type or client
    // level, else 65536; rounded to the nearest multiple of 4096. The size is always
    // written; the result is success only when the volume level supplied it, and
    // otherwise carries one message per level that missed.
    CKoError GetLREPBlockSize(unsigned int& a_uiBlockSize);
    // The key path that GetLREPBlockSize reads at a level: 2 application, 3
    // application type, 4 client (level 1 is the job section, GetRegSection).
    // "" for any other level.
    std::string GetLREPBlockSizeLevelKey(int a_nLevel);

    // "bOFFLINESEED" under ~ServiceBay/LREP, or 0.
    int isOfflineSeedingJob();
    // The job's "bNODATAREAD[_<suffix>]" flag.
    CKoError GetNoDataSendSettingFromReg(int& a_nNoDataSend);

    // ---- Names and paths ----------------------------------------------------------

    // "App" + client + "_" + copy id + "/" + type id + "/" + app id + "/" + mount path.
    CKoError GenerateDataSetMember(std::string& a_sDataSetMember);
    // "\" becomes "/", an optional prefix up to the first ":" is dropped, and one
    // trailing "/" is removed.
    std::string NormalizeDataSetMember(std::string a_sDataSetMember, bool a_bStripPrefix);

    // The relative checksum-database directory, "lrep/<identity>".
    CKoError GetLREPDBDir(std::string& a_sDBDir);
    // The checksum-database file name for a relative directory from GetLREPDBDir:
    // "vol" + the directory after its first "/" (+ "_" + the name suffix for a
    // physical client) + ".db". "" when the name cannot be derived (no "/", too
    // long, or a "." or ".." component).
    std::string GetLREPDBFileName(const std::string& a_sDBDir);
    // The checksum-database file under the focus client's job-results directory;
    // creates its directory. The argument is assigned only on success.
    CKoError GenerateLREPDBFilePath(std::string& a_sDBFilePath);

    // ---- Host identity ------------------------------------------------------------

    // Port, user name and password, each with its default when the registry has none.
    static CKoError GetNDMPCredsForOssvHost(std::string& a_sUserName, std::string& a_sPassword,
                                            unsigned long& a_ulPort);
    // In: a host name; out: its NDMP host id, when "<host>_HOSTID" is configured.
    static CKoError GetNDMPHostIdForOssvHost(std::string& a_sHostName);
    static bool GetNOSBSDKlib(std::string& a_sNOSBLib);

    // Whether the client is virtual, from the client properties; cached per object
    // while the process's last looked-up client is this object's.
    bool isVirtualClient();

    static CKoError WriteIPAddressToHostNameMappingInReg(std::string a_sIPAddress,
                                                         std::string a_sHostName);
    static CKoError GetHostNameGivenIPFromReg(std::string a_sIPAddress, std::string& a_sHostName);

    // ---- Fields, in declaration order (the agent reads and assigns them) ---------

    std::string m_sReserved1;
    unsigned long m_ulAppId;
    unsigned long m_ulAppTypeId;
    unsigned long m_ulClientId;
    bool m_bIsVirtualClient;
    bool m_bVirtualClientKnown;
    std::string m_sSrcVolMountPath;
    EvDebug m_debug;
    std::string m_sVolumeGUID;
    std::string m_sReserved2;
    std::string m_sSnapDevicePath;  // assigned by the owner before replication set-up
    long m_ulBackupType;            // 1 full, other non-zero not full, 0 not set
    long long m_ullReserved;
    HXUint64 m_ullJobId;
    std::string m_sAppGUID;
    unsigned long m_ulArchGroupCopyId;
    std::string m_sNameSuffix;  // assigned by the owner
    std::string m_sClientName;
    std::string m_sVolumeDISKClusGUID;
};

// The text with every ":" replaced by "_".
HX_EXPORT std::string ReplaceSpecialCharInString(std::string a_sText);
