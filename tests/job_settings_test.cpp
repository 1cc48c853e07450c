/*
 * Tests the LREPUtils setters and getters of per-job settings, which are kept as named values in
 * the registry section that the job's identity selects. SetUp builds a fresh job whose section is
 * kKey. The tests seed values with PutInt and PutString and read them back with Stored, the
 * section file and the log. Empty arguments fail with errno 22 before any registry work. Failed
 * writes, missing values and a refused identity all surface as errno 61 with the output reset. For
 * its scope, lrep::StoredSectionReads makes one job's getters answer from a StoredValues such as
 * HeldValues instead of the registry.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "JobRules.h"
#include "SectionFile.h"
#include "TestRegistry.h"

namespace {

// Section of the job built in SetUp: app type 33, app id 57, and datavol1, which is what
// NormalizeVolumePath makes of /data/vol1.
const char* const kKey = "~ServiceBay/LREP/App_33/57/datavol1";

class JobSettingsTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // A new job for each test, so a job id or name suffix set by one test never reaches
        // another.
        m_job = std::make_unique<LREPUtils>(0, 33, 57, "/data/vol1", "", 0, 0, "");
    }

    LREPUtils& Job() { return *m_job; }

    // An ASSERT inside these helpers ends only the helper, so a failed seed is reported and the
    // test goes on.
    static void PutString(const char* name, const std::string& value) {
        HXPlatformInfo registry;
        ASSERT_TRUE(registry.setRegString(kKey, name, value.c_str()));
    }
    static void PutInt(const char* name, int value) {
        HXPlatformInfo registry;
        ASSERT_TRUE(registry.setRegInt(kKey, name, value));
    }
    // The stored text of a value, or "<missing>".
    static std::string Stored(const char* name) {
        HXPlatformInfo registry;
        std::string value;
        // A non-zero result means the value exists; <missing> keeps an absent value apart from one
        // stored empty.
        return registry.getString(kKey, name, &value) != 0 ? value : "<missing>";
    }
    // Every write to the job section now fails for real; reads still work.
    void BreakWrites() {
        // Confirms that the job really uses kKey, so the lock made next sits beside the file its
        // setters write.
        ASSERT_EQ(Job().GetRegSection(nullptr), kKey);
        const std::string lock = SectionFile(kKey) + ".lock";
        ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
        WriteFile(lock + "/occupied", "x");
    }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  private:
    std::unique_ptr<LREPUtils> m_job;
};

// Checks errno, the single message and that the error text names the function; the full text is
// printed when the name is missing.
void ExpectError(const CKoError& error, int errnoValue, const std::string& message,
                 const std::string& signature) {
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.ErrNo(), errnoValue);
    EXPECT_EQ(error.Messages(), std::vector<std::string>{message});
    EXPECT_NE(error.AsString().find(signature), std::string::npos) << error.AsString();
}

// ---- Setters ----------------------------------------------------------------------

struct SetterCase {
    // set runs one setter on the job, name is the value to read back, and stored is the text
    // expected there.
    std::function<CKoError(LREPUtils&)> set;
    const char* name;
    std::string stored;
};

// Each setter stores its value as text under its name. Counts are written in unsigned decimal, so
// ULLONG_MAX takes 20 digits. Booleans are written as 1 or 0, and force full as the integer given,
// -3 included. The volume GUID, job id and DB path setters accept an empty text. The file line
// takes the name=value form.
TEST_F(JobSettingsTest, SettersStoreUnderTheirValueNames) {
    const std::vector<SetterCase> cases = {
        {[](LREPUtils& j) { return j.SetVolMountPointInReg("/mnt/data_1"); }, "sVOL_MNPT",
         "/mnt/data_1"},
        {[](LREPUtils& j) { return j.SetVolGUIDInReg("{5f1c}"); }, "sVOL_GUID", "{5f1c}"},
        {[](LREPUtils& j) { return j.SetSnapGUIDInReg("{snap}"); }, "sSNAP_GUID", "{snap}"},
        {[](LREPUtils& j) { return j.SetSnapPathInReg("/dev/snap0"); }, "sSNAP_PATH", "/dev/snap0"},
        {[](LREPUtils& j) { return j.SetJobIdInReg("12abc"); }, "sJOBID", "12abc"},
        {[](LREPUtils& j) { return j.SetTavenorJobIdForDFMConformanceJobInReg(ULLONG_MAX); },
         "sPelorimJobIdForConformance", "18446744073709551615"},
        {[](LREPUtils& j) { return j.SetLastTavenorJobIdInReg(42); }, "sLastPelorimJobId", "42"},
        {[](LREPUtils& j) { return j.SetTotalBytesTransferredInReg(ULLONG_MAX); },
         "sTotalBytesSent", "18446744073709551615"},
        {[](LREPUtils& j) { return j.WriteLREPDBFilePath("/jr/lrep/57/db"); }, "sDB_PATH",
         "/jr/lrep/57/db"},
        {[](LREPUtils& j) { return j.SetForceFullSettingInReg(-3); }, "bFORCEFULL", "-3"},
        {[](LREPUtils& j) { return j.SetNoDataReadInReg(true); }, "bNODATAREAD", "1"},
        // No empty check for these three.
        {[](LREPUtils& j) { return j.SetVolGUIDInReg(""); }, "sVOL_GUID", ""},
        {[](LREPUtils& j) { return j.SetJobIdInReg(""); }, "sJOBID", ""},
        {[](LREPUtils& j) { return j.WriteLREPDBFilePath(""); }, "sDB_PATH", ""},
        {[](LREPUtils& j) { return j.SetNoDataReadInReg(false); }, "bNODATAREAD", "0"},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.set(Job()).IsError());
        EXPECT_EQ(Stored(c.name), c.stored);
    }
    EXPECT_NE(ReadFile(SectionFile(kKey)).find("sVOL_MNPT=/mnt/data_1\n"), std::string::npos);
}

// Only force full 1 logs TRUE and 2 logs FALSE. The lines carry the job id 4711 set on the object.
TEST_F(JobSettingsTest, SuccessLinesOfTheLoggingSetters) {
    Job().m_ullJobId = 4711;
    EXPECT_FALSE(Job().SetForceFullSettingInReg(1).IsError());
    EXPECT_FALSE(Job().SetForceFullSettingInReg(2).IsError());
    EXPECT_FALSE(Job().WriteLREPDBFilePath("/jr/db").IsError());
    EXPECT_TRUE(Logged("job=4711 lvl=7 Set ForceFull:[TRUE] successfully in registry"));
    EXPECT_TRUE(Logged("job=4711 lvl=7 Set ForceFull:[FALSE] successfully in registry"));
    EXPECT_TRUE(Logged(
        "job=4711 lvl=7 [LREPUtils::WriteLREPDBFilePath] Wrote sDB_PATH:[\"/jr/db\"] to Registry."))
        << LogText();
}

// With a name suffix the flag is written as bNODATAREAD_vm7. The getter still reads the plain
// bNODATAREAD, finds nothing, returns errno 61 and zeroes the output.
TEST_F(JobSettingsTest, NoDataReadFlagTakesTheNameSuffix) {
    Job().m_sNameSuffix = "vm7";
    EXPECT_FALSE(Job().SetNoDataReadInReg(true).IsError());
    EXPECT_EQ(Stored("bNODATAREAD_vm7"), "1");
    EXPECT_EQ(Stored("bNODATAREAD"), "<missing>");
    int flag = 5;
    ExpectError(Job().GetNoDataReadSetting(flag), 61, "Unable to get the bNODATAREAD setting.",
                "CKoError LREPUtils::GetNoDataReadSetting(int&)");
    EXPECT_EQ(flag, 0);
}

// The mount point, snapshot GUID and snapshot path setters reject an empty text with errno 22
// before the section is looked up. No registry root is created and the section lookup line never
// appears.
TEST_F(JobSettingsTest, EmptyArgumentsAreRefusedBeforeAnyRegistryWork) {
    ExpectError(Job().SetVolMountPointInReg(""), 22, "Volume mount point is empty.",
                "CKoError LREPUtils::SetVolMountPointInReg(std::string)");
    ExpectError(Job().SetSnapGUIDInReg(""), 22, "Snap GUID is empty.",
                "CKoError LREPUtils::SetSnapGUIDInReg(std::string)");
    ExpectError(Job().SetSnapPathInReg(""), 22, "Snap PATH is empty.",
                "CKoError LREPUtils::SetSnapPathInReg(std::string)");
    EXPECT_FALSE(PathExists(Root()));
    EXPECT_FALSE(Logged("Got regsitry section"));
}

struct FailedSetterCase {
    std::function<CKoError(LREPUtils&)> set;
    std::string message;
    std::string signature;
};

// With writes blocked, every setter reports errno 61 with a message naming its value. The
// no-data-read flag's message uses the suffixed name, and force full uses a generic wording.
TEST_F(JobSettingsTest, FailedWritesBecomeErrno61) {
    BreakWrites();
    Job().m_sNameSuffix = "vm7";
    const std::vector<FailedSetterCase> cases = {
        {[](LREPUtils& j) { return j.SetVolMountPointInReg("/m"); },
         "Unable to set the sVOL_MNPT setting.",
         "CKoError LREPUtils::SetVolMountPointInReg(std::string)"},
        {[](LREPUtils& j) { return j.SetVolGUIDInReg("g"); },
         "Unable to set the sVOL_GUID setting.",
         "CKoError LREPUtils::SetVolGUIDInReg(std::string)"},
        {[](LREPUtils& j) { return j.SetSnapGUIDInReg("g"); },
         "Unable to set the sSNAP_GUID setting.",
         "CKoError LREPUtils::SetSnapGUIDInReg(std::string)"},
        {[](LREPUtils& j) { return j.SetSnapPathInReg("/s"); },
         "Unable to set the sSNAP_PATH setting.",
         "CKoError LREPUtils::SetSnapPathInReg(std::string)"},
        {[](LREPUtils& j) { return j.SetJobIdInReg("1"); }, "Unable to set the sJOBID setting.",
         "CKoError LREPUtils::SetJobIdInReg(std::string)"},
        {[](LREPUtils& j) { return j.SetTavenorJobIdForDFMConformanceJobInReg(1); },
         "Unable to set the sPelorimJobIdForConformance setting.",
         "CKoError LREPUtils::SetTavenorJobIdForDFMConformanceJobInReg(HXUint64)"},
        {[](LREPUtils& j) { return j.SetLastTavenorJobIdInReg(1); },
         "Unable to set the sLastPelorimJobId setting.",
         "CKoError LREPUtils::SetLastTavenorJobIdInReg(HXUint64)"},
        {[](LREPUtils& j) { return j.SetTotalBytesTransferredInReg(1); },
         "Unable to set the sTotalBytesSent setting.",
         "CKoError LREPUtils::SetTotalBytesTransferredInReg(HXUint64)"},
        {[](LREPUtils& j) { return j.SetForceFullSettingInReg(1); },
         "Unable to set the force full setting.",
         "CKoError LREPUtils::SetForceFullSettingInReg(int)"},
        {[](LREPUtils& j) { return j.SetNoDataReadInReg(true); },
         "Unable to set the bNODATAREAD_vm7 setting.",
         "CKoError LREPUtils::SetNoDataReadInReg(bool)"},
        {[](LREPUtils& j) { return j.WriteLREPDBFilePath("/jr/db"); },
         "Unable to write sDB_PATH:[\"/jr/db\"] to Registry.",
         "CKoError LREPUtils::WriteLREPDBFilePath(std::string)"},
    };
    for (const FailedSetterCase& c : cases) {
        SCOPED_TRACE(c.message);
        ExpectError(c.set(Job()), 61, c.message, c.signature);
    }
    // WriteLREPDBFilePath also logs its failure at level -1, and a failed force full write logs no
    // success line. The section file ends up with no value from any attempt.
    EXPECT_TRUE(
        Logged("lvl=-1 [LREPUtils::WriteLREPDBFilePath] Unable to write "
               "sDB_PATH:[\"/jr/db\"] to Registry."));
    EXPECT_FALSE(Logged("Set ForceFull"));
    EXPECT_EQ(ReadFile(SectionFile(kKey)), "");
}

// ---- Getters ----------------------------------------------------------------------

TEST_F(JobSettingsTest, MissingValuesBecomeErrno61WithResetOutValues) {
    unsigned long long chkPt = 9;
    ExpectError(Job().GetChkPtNum1(chkPt), 61, "Unable to get the \"nCHKPTNUM\" setting.",
                "CKoError LREPUtils::GetChkPtNum1(long long unsigned int&)");
    EXPECT_EQ(chkPt, 0u);

    struct FlagCase {
        // Member pointers let one loop cover every getter with the same signature.
        CKoError (LREPUtils::*get)(int&);
        const char* message;
        const char* signature;
    };
    for (const FlagCase& c : std::vector<FlagCase>{
             {&LREPUtils::GetForceFullSetting, "Unable to get the force full setting.",
              "CKoError LREPUtils::GetForceFullSetting(int&)"},
             {&LREPUtils::GetNoDataReadSetting, "Unable to get the bNODATAREAD setting.",
              "CKoError LREPUtils::GetNoDataReadSetting(int&)"},
             {&LREPUtils::GetNoDataSendSetting, "Unable to get the \"bNODATASEND\" setting.",
              "CKoError LREPUtils::GetNoDataSendSetting(int&)"},
         }) {
        int flag = 9;
        ExpectError((Job().*c.get)(flag), 61, c.message, c.signature);
        EXPECT_EQ(flag, 0);
    }

    struct TextCase {
        CKoError (LREPUtils::*get)(std::string&);
        const char* message;
        const char* signature;
    };
    for (const TextCase& c : std::vector<TextCase>{
             {&LREPUtils::GetVolumeGUID, "Unable to get the \"sVOL_GUID\" setting.",
              "CKoError LREPUtils::GetVolumeGUID(std::string&)"},
             {&LREPUtils::GetSnapShotGUID, "Unable to get the \"sSNAP_GUID\" setting.",
              "CKoError LREPUtils::GetSnapShotGUID(std::string&)"},
             {&LREPUtils::GetSnapShotPath, "Unable to get the \"sSNAP_PATH\" setting.",
              "CKoError LREPUtils::GetSnapShotPath(std::string&)"},
             {&LREPUtils::GetLREPDBFilePath, "Unable to get the \"sDB_PATH\" setting.",
              "CKoError LREPUtils::GetLREPDBFilePath(std::string&)"},
             {&LREPUtils::GetVolumeMountPath, "Unable to get the \"sVOL_MNPT\" setting.",
              "CKoError LREPUtils::GetVolumeMountPath(std::string&)"},
         }) {
        std::string text = "previous";
        ExpectError((Job().*c.get)(text), 61, c.message, c.signature);
        EXPECT_EQ(text, "");
    }

    struct CountCase {
        CKoError (LREPUtils::*get)(HXUint64&);
        const char* message;
        const char* signature;
    };
    for (const CountCase& c : std::vector<CountCase>{
             {&LREPUtils::GetJobId, "Unable to get the \"sJOBID\" setting.",
              "CKoError LREPUtils::GetJobId(HXUint64&)"},
             {&LREPUtils::GetTavenorJobIdForDFMConformanceJob,
              "Unable to get the \"sPelorimJobIdForConformance\" setting.",
              "CKoError LREPUtils::GetTavenorJobIdForDFMConformanceJob(HXUint64&)"},
             {&LREPUtils::GetLastTavenorJobId, "Unable to get the \"sLastPelorimJobId\" setting.",
              "CKoError LREPUtils::GetLastTavenorJobId(HXUint64&)"},
             {&LREPUtils::GetTotalBytesTransferredFromReg,
              "Unable to get the \"sTotalBytesSent\" setting.",
              "CKoError LREPUtils::GetTotalBytesTransferredFromReg(HXUint64&)"},
         }) {
        HXUint64 count = 9;
        ExpectError((Job().*c.get)(count), 61, c.message, c.signature);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(Job().m_ullJobId, 0u);
}

// With the mount path cleared, the job's identity fails its check. Both getter and setter then
// report an ordinary errno 61 failure, not errno 22, and the registry root is not created.
TEST_F(JobSettingsTest, RefusedIdentityIsAFailedRead) {
    Job().m_sSrcVolMountPath.clear();
    int flag = 9;
    ExpectError(Job().GetForceFullSetting(flag), 61, "Unable to get the force full setting.",
                "CKoError LREPUtils::GetForceFullSetting(int&)");
    ExpectError(Job().SetSnapPathInReg("/s"), 61, "Unable to set the sSNAP_PATH setting.",
                "CKoError LREPUtils::SetSnapPathInReg(std::string)");
    EXPECT_FALSE(PathExists(Root()));
}

// A section's values as if read once, answering as the registry would.
class HeldValues : public lrep::StoredValues {
  public:
    // Int parses with hxpi::ParseRegInt, so a text such as x fails as it would in the registry.
    // Text writes the output only when the name is held.
    explicit HeldValues(std::map<std::string, std::string, std::less<>> values)
        : m_values(std::move(values)) {}
    bool Int(std::string_view name, int* value) const override {
        const auto held = m_values.find(name);
        return held != m_values.end() && hxpi::ParseRegInt(held->second, value);
    }
    bool Text(std::string_view name, std::string* value) const override {
        const auto held = m_values.find(name);
        if (held != m_values.end()) *value = held->second;
        return held != m_values.end();
    }

  private:
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> m_values;
};

// Inside the scope of StoredSectionReads, this job's getters answer from the held values and no
// section file is made. A held nCHKPTNUM of x still fails with errno 61 and a zero output.
TEST_F(JobSettingsTest, AccessorsReadASectionAlreadyReadAndMakeNone) {
    std::string path;
    int forceFull = 0;
    unsigned long long chkPt = 7;
    {
        const HeldValues held({{"sSNAP_PATH", "/held"}, {"bFORCEFULL", "1"}, {"nCHKPTNUM", "x"}});
        const lrep::StoredSectionReads readOnce(Job(), held);
        EXPECT_FALSE(Job().GetSnapShotPath(path).IsError());
        EXPECT_EQ(path, "/held");
        EXPECT_FALSE(Job().GetForceFullSetting(forceFull).IsError());
        EXPECT_EQ(forceFull, 1);
        ExpectError(Job().GetChkPtNum1(chkPt), 61, "Unable to get the \"nCHKPTNUM\" setting.",
                    "CKoError LREPUtils::GetChkPtNum1(long long unsigned int&)");
        EXPECT_EQ(chkPt, 0u);
        EXPECT_FALSE(PathExists(SectionFile(kKey)));
        // Another job in the same scope reads the registry: the answers held are
        // not its own.
        LREPUtils other(0, 33, 57, "/data/vol1", "", 0, 0, "");
        std::string otherPath;
        EXPECT_TRUE(other.GetSnapShotPath(otherPath).IsError());
        // The other job's failed read is what creates the section file.
        EXPECT_TRUE(PathExists(SectionFile(kKey)));
    }
    // Past its scope the registry answers again, and the read makes the section.
    EXPECT_TRUE(Job().GetSnapShotPath(path).IsError());
    EXPECT_TRUE(PathExists(SectionFile(kKey)));
}

// A stored -1 reads back as ULLONG_MAX, sign-extended into 64 bits, while the log keeps -1. Force
// full 2 is a valid read that logs FALSE, since only 1 logs TRUE.
TEST_F(JobSettingsTest, IntegerGettersAndTheirLines) {
    Job().m_ullJobId = 5;
    PutInt("nCHKPTNUM", -1);
    PutInt("bFORCEFULL", 2);
    PutInt("bNODATAREAD", 1);
    PutInt("bNODATASEND", 0);

    unsigned long long chkPt = 0;
    EXPECT_FALSE(Job().GetChkPtNum1(chkPt).IsError());
    EXPECT_EQ(chkPt, ULLONG_MAX);
    int forceFull = 0, noDataRead = 0, noDataSend = 9;
    EXPECT_FALSE(Job().GetForceFullSetting(forceFull).IsError());
    EXPECT_EQ(forceFull, 2);
    EXPECT_FALSE(Job().GetNoDataReadSetting(noDataRead).IsError());
    EXPECT_EQ(noDataRead, 1);
    EXPECT_FALSE(Job().GetNoDataSendSetting(noDataSend).IsError());
    EXPECT_EQ(noDataSend, 0);

    EXPECT_TRUE(Logged("job=5 lvl=7 Got ChkPtNumber:[-1] from Registry")) << LogText();
    EXPECT_TRUE(Logged("job=5 lvl=7 Got ForceFull:[FALSE] from Registry"));
    EXPECT_TRUE(Logged("job=5 lvl=7 Got NoDataReadSetting:[TRUE] from Registry.]"));
    EXPECT_TRUE(Logged("job=5 lvl=7 Got NoDataSendSetting:[FALSE] from Registry."));

    // INT_MAX, the largest value setRegInt takes, comes back unchanged.
    PutInt("nCHKPTNUM", INT_MAX);
    PutInt("bFORCEFULL", 1);
    EXPECT_FALSE(Job().GetChkPtNum1(chkPt).IsError());
    EXPECT_EQ(chkPt, static_cast<unsigned long long>(INT_MAX));
    EXPECT_FALSE(Job().GetForceFullSetting(forceFull).IsError());
    EXPECT_EQ(forceFull, 1);
    EXPECT_TRUE(Logged("Got ForceFull:[TRUE] from Registry"));
}

// Only two getters change the stored text. GetVolumeGUID keeps the brace contents, and
// GetVolumeMountPath normalises /mnt/data_1 to mntdata1, logging both the stored and the
// normalised path. The other getters return the text as stored.
TEST_F(JobSettingsTest, StringGettersAndTheirLines) {
    PutString("sVOL_GUID", "\\\\?\\Volume{5f1c-77}\\");
    PutString("sSNAP_GUID", "{snap}");
    PutString("sSNAP_PATH", "/dev/snap0");
    PutString("sDB_PATH", "/jr/db");
    PutString("sVOL_MNPT", "/mnt/data_1");

    std::string volGuid, snapGuid, snapPath, dbPath, mountPath;
    EXPECT_FALSE(Job().GetVolumeGUID(volGuid).IsError());
    EXPECT_EQ(volGuid, "5f1c-77");
    EXPECT_FALSE(Job().GetSnapShotGUID(snapGuid).IsError());
    EXPECT_EQ(snapGuid, "{snap}");
    EXPECT_FALSE(Job().GetSnapShotPath(snapPath).IsError());
    EXPECT_EQ(snapPath, "/dev/snap0");
    EXPECT_FALSE(Job().GetLREPDBFilePath(dbPath).IsError());
    EXPECT_EQ(dbPath, "/jr/db");
    EXPECT_FALSE(Job().GetVolumeMountPath(mountPath).IsError());
    EXPECT_EQ(mountPath, "mntdata1");

    for (const char* line : {
             "lvl=7 [GetVolumeGUID] Got Volume GUID:[\"5f1c-77\"] from Registry",
             "lvl=7 Got SNAP_GUID:[\"{snap}\"] from Registry",
             "lvl=7 Got sSNAP_PATH :[\"/dev/snap0\"] from Registry",
             "lvl=7 Got sDB_PATH :[\"/jr/db\"] from Registry",
             "lvl=7 Got Volume Path:[\"/mnt/data_1\"] from Registry",
             "lvl=7 Got NormalizedVolume Path:[\"mntdata1\"] from Registry",
         })
        EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();

    // A GUID stored without braces comes back as it is.
    PutString("sVOL_GUID", "5f1c-77");
    EXPECT_FALSE(Job().GetVolumeGUID(volGuid).IsError());
    EXPECT_EQ(volGuid, "5f1c-77");
}

// A stored text and the value a reader must give for it.
struct CountCase {
    const char* text;
    HXUint64 value;
};

// GetJobId reads sJOBID as a signed decimal. Leading spaces are skipped and parsing stops at the
// first non-digit, so 12abc gives 12. Overflow clamps to LLONG_MAX, -1 becomes ULLONG_MAX, and a
// text with no digits gives 0, which still counts as success. The result also replaces m_ullJobId.
TEST_F(JobSettingsTest, JobIdIsSignedDecimalAndUpdatesTheObject) {
    const std::vector<CountCase> cases = {
        {"12abc", 12},      {" 42", 42},
        {"-1", ULLONG_MAX}, {"99999999999999999999", static_cast<HXUint64>(LLONG_MAX)},
        {"abc", 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.text);
        PutString("sJOBID", c.text);
        Job().m_ullJobId = 3;
        HXUint64 jobId = 9;
        EXPECT_FALSE(Job().GetJobId(jobId).IsError());
        EXPECT_EQ(jobId, c.value);
        EXPECT_EQ(Job().m_ullJobId, c.value);
    }
    PutString("sJOBID", "12abc");
    HXUint64 jobId = 0;
    ClearLog();
    EXPECT_FALSE(Job().GetJobId(jobId).IsError());
    // The line shows job=12, so the new id is already in the object when the read is logged.
    EXPECT_TRUE(Logged("job=12 lvl=7 Got Jobid :[12abc] from Registry")) << LogText();
}

// These two ids take only leading digits, so a space or a sign gives 0 and 7x gives 7. The number
// wraps modulo 2^64, so 2^64 itself reads as 0.
TEST_F(JobSettingsTest, StoredJobIdsAreLeadingDigitsWrappingModulo2To64) {
    const std::vector<CountCase> cases = {
        {"18446744073709551615", ULLONG_MAX},
        {"18446744073709551616", 0},
        {"7x", 7},
        {" 42", 0},
        {"-5", 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.text);
        PutString("sLastPelorimJobId", c.text);
        PutString("sPelorimJobIdForConformance", c.text);
        HXUint64 last = 9, conformance = 9;
        EXPECT_FALSE(Job().GetLastTavenorJobId(last).IsError());
        EXPECT_FALSE(Job().GetTavenorJobIdForDFMConformanceJob(conformance).IsError());
        EXPECT_EQ(last, c.value);
        EXPECT_EQ(conformance, c.value);
    }
}

// Byte counts above LLONG_MAX survive a write and read because they are stored in unsigned
// decimal.
TEST_F(JobSettingsTest, EveryByteCountRoundTrips) {
    for (HXUint64 bytes :
         {0ULL, 1ULL, 9223372036854775807ULL, 9223372036854775808ULL, ULLONG_MAX}) {
        ASSERT_FALSE(Job().SetTotalBytesTransferredInReg(bytes).IsError());
        HXUint64 read = 9;
        EXPECT_FALSE(Job().GetTotalBytesTransferredFromReg(read).IsError());
        EXPECT_EQ(read, bytes);
    }
    EXPECT_EQ(Stored("sTotalBytesSent"), "18446744073709551615");

    // The byte-count reader parses a third way: a leading space is skipped, -5 wraps to 2^64-5 =
    // 18446744073709551611, and overflow clamps to ULLONG_MAX.
    const std::vector<CountCase> cases = {
        {"-5", 18446744073709551611ULL}, {" 42", 42}, {"99999999999999999999", ULLONG_MAX}};
    for (const CountCase& c : cases) {
        PutString("sTotalBytesSent", c.text);
        HXUint64 read = 9;
        EXPECT_FALSE(Job().GetTotalBytesTransferredFromReg(read).IsError());
        EXPECT_EQ(read, c.value) << c.text;
    }
}

// The no-argument GetJobId reads the registry while the cached id is 0, so a missing value gives 0
// and is retried on the next call. Once 77 is cached, a stored 88 is ignored and nothing is
// logged.
TEST_F(JobSettingsTest, CachedJobIdIsReadUntilKnown) {
    EXPECT_EQ(Job().GetJobId(), 0u);
    EXPECT_EQ(Job().GetJobId(), 0u);
    PutString("sJOBID", "77");
    EXPECT_EQ(Job().GetJobId(), 77u);
    PutString("sJOBID", "88");
    ClearLog();
    EXPECT_EQ(Job().GetJobId(), 77u);
    EXPECT_EQ(Job().m_ullJobId, 77u);
    EXPECT_EQ(LogText(), "");
}

}  // namespace
