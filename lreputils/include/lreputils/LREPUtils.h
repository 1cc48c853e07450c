#pragma once

#include <lreputils/CKoError.h>
#include <lreputils/EvDebug.h>
#include <lreputils/HXExport.h>
#include <lreputils/HXTypes.h>
#include <lreputils/version.h>

#include <string>

// The job context of one block-level replication (LREP) job.
//
// It keeps the job's identity, stores and reads the job's state in its own registry
// section, prepares the registry for a run, resolves the LREP block size, derives
// the dataset member name and the checksum-database path, and reads host-wide
// settings (static members).
//
// Calling sequence
// ----------------
//   #include <lreputils/HXPlatformSettings.h>   // only to change the stand-in's defaults
//   #include <lreputils/LREPUtils.h>
//
//   // 1. Build the job context: from the backup request, a LUN path or the ids.
//   LREPUtils job("App7_3/59/1234/mntdata");          // reads "sJOBID" as its last step
//   job.m_sSnapDevicePath = "/dev/mapper/snap-mntdata";  // not set by any constructor
//   job.m_ulBackupType = 1;                              // 1 full, other non-zero not full
//
//   // 2. Prepare the job's registry for the run: "sSNAP_PATH", "bFORCEFULL", "sJOBID".
//   CKoError error = job.SetupRegistryForReplication();
//   if (error.IsError()) { log(error.AsString()); return; }
//
//   // 3. Read and write settings; a missing value is an error with errno 61.
//   int forceFull = 0;
//   if (job.GetForceFullSetting(forceFull).IsError()) { /* not set up yet */ }
//
//   // 4. Block size: always written, success only when the volume level had it.
//   unsigned int blockSize = 0;
//   job.GetLREPBlockSize(blockSize);
//
//   // 5. Names and paths: the member name, then the checksum database, whose path
//   //    the agent stores itself.
//   std::string member, dbPath;
//   job.GenerateDataSetMember(member);
//   if (!job.GenerateLREPDBFilePath(dbPath).IsError()) job.WriteLREPDBFilePath(dbPath);
//
// Errors
// ------
// An operation that can fail returns a CKoError; test IsError() and read ErrNo():
//   22 (EINVAL)   an argument or identity field is missing or empty;
//   61 (ENODATA)  a registry value was not read or written: missing, not a whole
//                 decimal number where one is stored, an incomplete identity, a job
//                 section with a "." or ".." component, or a refused or failed write;
//   20 (ENOTDIR)  no job-results directory or no checksum-database directory name;
//   -1            none of these applies.
// Out-values are reset (0 or empty) before the work starts, so after a failure
// they hold 0 or "". No exception leaves any member except std::bad_alloc.
//
// The registry on disk
// --------------------
// A key "~A/B" is the file <root>/<focus>/A/B.properties (root and focus from
// HXPlatformSettings). Every per-job operation that reaches the registry, a read
// as well as a write, resolves the job section and first creates its directories
// (0755) and an empty section file (0600) where they are missing; it does so only
// when the identity is complete and the section has no "." or ".." component. A
// read takes its value through the same opening of the section file. A
// write also leaves the lock file <section>.properties.lock beside the section and
// replaces the section through <section>.properties.tmp. Operations at an explicit
// key (the static ones) create nothing when they only read.
//
// Threads
// -------
// An object is used by one thread at a time; different objects may be used by
// different threads at once. The static members may be called from any thread.
// Writers of one section, in this process or another, are serialised by the
// registry, and a reader sees a section whole. The process remembers the client of
// the last client-properties lookup (isVirtualClient), shared by all objects.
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
    // defaults. Reads the job id ("sJOBID", as GetJobId()) as its last step, which
    // creates the job section's directory and empty file when the identity is
    // complete; a missing value leaves the id 0.
    LREPUtils(const char* request);
    // flag false: as LREPUtils(request.c_str()); flag true: from a LUN path
    // ".../<name>/lun<n>" whose name carries the ids, then the job id as above.
    LREPUtils(std::string request, bool flag);
    // From explicit identifiers: copy id, application type id, application id,
    // volume mount path (normalised), an unused text, job id, client id, application
    // GUID. Does not touch the registry; tags the object's log with the job id.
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
    // Asks isVirtualClient(), so it may read the client properties.
    std::string GetClientIdStr();

    // Errno 22 when the mount path, the application id or GUID, or the application
    // type id is missing (first failing test wins). Touch nothing.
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

    // Per job: check the identity, resolve the job section (plus the suffix), which
    // creates its directory and empty file, and make one registry call. True when
    // the registry call succeeded; false, touching nothing, when the identity is
    // incomplete. GetRegInt fails on text that is not a whole decimal number in the
    // signed 32-bit range.
    bool WriteRegStr(const char* a_pszSuffix, const char* a_pszName, const std::string& a_sValue);
    bool WriteRegInt(const char* a_pszSuffix, const char* a_pszName, int a_nValue);
    bool GetRegInt(const char* a_pszSuffix, const char* a_pszName, int* a_pnValue);
    bool GetRegStr(const char* a_pszSuffix, const char* a_pszName, std::string& a_sValue);
    // At an explicit key; the second argument is not used. Create nothing. A failed
    // string read leaves the registry's error text in the out-value.
    static bool GetRegInt(const char* a_pszKey, const char* a_pszUnused, const char* a_pszName,
                          int* a_pnValue);
    static bool GetRegStr(const char* a_pszKey, const char* a_pszUnused, const char* a_pszName,
                          std::string& a_sValue);
    // Hooks around per-job reads and the replication set-up; they take no lock.
    CKoError LockRegistryKey();
    CKoError UnLockRegistryKey();

    // The job section's key ("~" + path), with its directories (0755) and empty
    // file (0600) created when missing; "" and nothing created when the identity is
    // incomplete or the path has a "." or ".." component.
    std::string GetRegSection(const char* a_pszSuffix);

    // ---- Replication settings ---------------------------------------------------

    // Writes "sSNAP_PATH" (m_sSnapDevicePath), "bFORCEFULL" (1 when m_ulBackupType
    // is 1, else 0) and "sJOBID" (the job id in signed decimal), in that order.
    // Errno 22, writing nothing, when the identity or the replication arguments are
    // incomplete (CheckReplicationArgs); errno 61 at the first value not written,
    // the ones before it staying written.
    CKoError SetupRegistryForReplication();

    // The per-job settings. Each reads or writes one value of the job section, and
    // so creates the section's directory and empty file when they are missing (see
    // the top of this file). A getter resets its out-value, then fails with errno 61
    // when the value is missing or unreadable (and for an incomplete identity); a
    // setter fails with errno 61 when the value is not written, and with errno 22,
    // touching nothing, where an empty argument is refused.

    // "nCHKPTNUM", an integer; sign-extended, so a stored -1 reads as 2^64 - 1.
    CKoError GetChkPtNum1(unsigned long long& a_ullChkPtNum);
    // "bFORCEFULL", an integer flag.
    CKoError GetForceFullSetting(int& a_nForceFull);
    // "bNODATAREAD", an integer flag, without the name suffix that
    // SetNoDataReadInReg adds (GetNoDataSendSettingFromReg reads that one).
    CKoError GetNoDataReadSetting(int& a_nNoDataRead);
    // "bNODATASEND", an integer flag.
    CKoError GetNoDataSendSetting(int& a_nNoDataSend);
    // "sVOL_GUID", a string, reduced to the text between its first "{" and "}".
    CKoError GetVolumeGUID(std::string& a_sVolumeGUID);
    // "sSNAP_GUID", a string.
    CKoError GetSnapShotGUID(std::string& a_sSnapGUID);
    // "sSNAP_PATH", a string.
    CKoError GetSnapShotPath(std::string& a_sSnapPath);
    // "sDB_PATH", a string.
    CKoError GetLREPDBFilePath(std::string& a_sDBFilePath);
    // "sJOBID", signed decimal text (a negative id keeps its bit pattern); on
    // success also the object's job id.
    CKoError GetJobId(HXUint64& a_ullJobId);
    // "sVOL_MNPT", a string, normalised as NormalizeVolumePath does.
    CKoError GetVolumeMountPath(std::string& a_sVolumeMountPath);
    // "sPelorimJobIdForConformance", the leading decimal digits of the text.
    CKoError GetTavenorJobIdForDFMConformanceJob(HXUint64& a_ullJobId);
    // "sLastPelorimJobId", the leading decimal digits of the text.
    CKoError GetLastTavenorJobId(HXUint64& a_ullJobId);
    // "sTotalBytesSent", decimal text read as strtoull reads it.
    CKoError GetTotalBytesTransferredFromReg(HXUint64& a_ullBytes);

    // "sDB_PATH", a string, as GenerateLREPDBFilePath made it; a failure is also
    // logged at level -1.
    CKoError WriteLREPDBFilePath(std::string a_sDBFilePath);
    // "bNODATAREAD", or "bNODATAREAD_<m_sNameSuffix>" when the job has a name
    // suffix: 1 or 0.
    CKoError SetNoDataReadInReg(bool a_bNoDataRead);
    // "sVOL_MNPT", a string; errno 22 when it is empty.
    CKoError SetVolMountPointInReg(std::string a_sVolMountPoint);
    // "sVOL_GUID", a string, stored as given (an empty one too).
    CKoError SetVolGUIDInReg(std::string a_sVolGUID);
    // "sSNAP_GUID", a string; errno 22 when it is empty.
    CKoError SetSnapGUIDInReg(std::string a_sSnapGUID);
    // "sSNAP_PATH", a string; errno 22 when it is empty.
    CKoError SetSnapPathInReg(std::string a_sSnapPath);
    // "sJOBID", the text as given.
    CKoError SetJobIdInReg(std::string a_sJobId);
    // "sPelorimJobIdForConformance", unsigned decimal text.
    CKoError SetTavenorJobIdForDFMConformanceJobInReg(HXUint64 a_ullJobId);
    // "sLastPelorimJobId", unsigned decimal text.
    CKoError SetLastTavenorJobIdInReg(HXUint64 a_ullJobId);
    // "bFORCEFULL", the integer as given.
    CKoError SetForceFullSettingInReg(int a_nForceFull);
    // "sTotalBytesSent", unsigned decimal text.
    CKoError SetTotalBytesTransferredInReg(HXUint64 a_ullBytes);

    // The job id; while it is 0 every call reads "sJOBID" again (as
    // GetJobId(HXUint64&), creating the section), and a miss leaves it 0.
    HXUint64 GetJobId();

    // "nLREPBlockSize" from the volume level (the job section, which is created as
    // by any per-job read), then the application, application type and client
    // levels (GetLREPBlockSizeLevelKey, read without creating anything), else
    // 65536; rounded to the nearest multiple of 4096. The size is always written;
    // the result is success only when the volume level supplied it, and otherwise
    // has errno 61 and one message per level that missed.
    CKoError GetLREPBlockSize(unsigned int& a_uiBlockSize);
    // The key path that GetLREPBlockSize reads at a level: 2 application, 3
    // application type, 4 client (level 1 is the job section, GetRegSection).
    // "" for any other level.
    std::string GetLREPBlockSizeLevelKey(int a_nLevel);

    // "bOFFLINESEED" under ~ServiceBay/LREP, or 0 when it is missing. Creates
    // nothing.
    int isOfflineSeedingJob();
    // The job's "bNODATAREAD[_<suffix>]" flag, the one SetNoDataReadInReg writes;
    // errno 61 when it is missing. Creates the job section as any per-job read.
    CKoError GetNoDataSendSettingFromReg(int& a_nNoDataSend);

    // ---- Names and paths ----------------------------------------------------------

    // "App" + client + "_" + copy id + "/" + type id + "/" + app id + "/" + mount path.
    // Errno 22 when the identity is incomplete. Reads no registry value but the
    // client properties (isVirtualClient); creates nothing.
    CKoError GenerateDataSetMember(std::string& a_sDataSetMember);
    // "\" becomes "/", an optional prefix up to the first ":" is dropped, and one
    // trailing "/" is removed.
    std::string NormalizeDataSetMember(std::string a_sDataSetMember, bool a_bStripPrefix);

    // The relative checksum-database directory, "lrep/<identity>". Errno 22 when
    // the name would exceed 1023 characters or has a "." or ".." component.
    // Creates nothing.
    CKoError GetLREPDBDir(std::string& a_sDBDir);
    // The checksum-database file name for a relative directory from GetLREPDBDir:
    // "vol" + the directory after its first "/" (+ "_" + the name suffix for a
    // physical client) + ".db". "" when the name cannot be derived (no "/", too
    // long, or a "." or ".." component).
    std::string GetLREPDBFileName(const std::string& a_sDBDir);
    // The checksum-database file under the focus client's job-results directory
    // ("sJobResultsDir" under ~JobResults/<focus client>). Creates the database
    // directory (and its parents, 0755) when missing, never the file. Errno 20 when
    // the job-results directory is not configured or the directory name cannot be
    // derived; the directory's creation error when it cannot be made; -1 when the
    // file name cannot be derived. The argument is assigned only on success.
    CKoError GenerateLREPDBFilePath(std::string& a_sDBFilePath);

    // ---- Host identity ------------------------------------------------------------

    // "nPort", "sUserName" and "sPassword" under ~ServiceBay/LREP, each with its
    // default when the registry has none (10000, "root", the stand-in's default
    // password). Always succeeds; creates nothing.
    static CKoError GetNDMPCredsForOssvHost(std::string& a_sUserName, std::string& a_sPassword,
                                            unsigned long& a_ulPort);
    // In: a host name; out: its NDMP host id, "<host>_HOSTID" under
    // ~ServiceBay/LREP. Errno -1, the name unchanged, when the value is missing.
    static CKoError GetNDMPHostIdForOssvHost(std::string& a_sHostName);
    // "sNOSBlib" under ~ServiceBay; false when it is missing.
    static bool GetNOSBSDKlib(std::string& a_sNOSBLib);

    // Whether the client is virtual: "bIsVirtualClient" under
    // ~ClientProperties/<client id>; false for client id 0 or when it is missing.
    // Cached per object while the process's last looked-up client is this object's.
    bool isVirtualClient();

    // The value "<IP address>" = host name under ~ServiceBay/LREP, creating that
    // section, its lock file and directories when missing. Errno 22 when either
    // text is empty; a failed write is logged and still reported as success.
    static CKoError WriteIPAddressToHostNameMappingInReg(std::string a_sIPAddress,
                                                         std::string a_sHostName);
    // The host name stored for an IP address; "" when there is none, still a
    // success. Errno 22 when the address is empty. Creates nothing.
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
