/*
 * Exercises LREPUtils job objects built from explicit ids: the path and GUID normalisers, the
 * explicit constructor, the decimal id texts, the argument checks, copying and the virtual-client
 * cache. MakeJob builds every job through the explicit constructor. Client kinds come from
 * SetClientKind, and ClearLog and LogText show whether a client lookup ran. The cache tests show
 * that isVirtualClient keeps a per-object answer, and that a lookup of a different client by any
 * object invalidates it. The order of calls across objects therefore decides how many lookups
 * happen.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>

#include <climits>
#include <string>
#include <vector>

#include "TestRegistry.h"

namespace {

// A job with a complete identity built from explicit ids (no registry access).
LREPUtils MakeJob(unsigned long copyId, unsigned long typeId, unsigned long appId,
                  const std::string& mountPath, unsigned long clientId = 0,
                  const std::string& appGuid = "") {
    // The fifth text is not kept by the constructor and the job id is fixed at 0.
    return LREPUtils(copyId, typeId, appId, mountPath, "unused", 0, clientId, appGuid);
}

class JobContextTest : public RegistryTest {};

// ---- Normalisers -----------------------------------------------------------------

struct NormaliseCase {
    std::string in;
    std::string out;
};

// Letters and digits are kept and everything else is dropped, so /mnt/data_1 gives mntdata1. Only
// when nothing is kept does each byte become unpadded lowercase hex of its value as a signed char:
// '/' gives 2f and a tab gives 9, while 0xC3, being negative, sign-extends to ffffffc3.
TEST(NormalizeVolumePathTest, KeepsAsciiLettersAndDigitsElseHexOfSignedBytes) {
    const std::vector<NormaliseCase> cases = {
        {"/mnt/data_1", "mntdata1"},
        {"C:\\", "C"},
        {"/a/", "a"},
        {"/data\xC3\xA9/vol1", "datavol1"},  // bytes 0x80-0xFF never count as letters
        {"", ""},
        {"/", "2f"},
        {"//", "2f2f"},
        {"/ /", "2f202f"},
        {"\t", "9"},
        {std::string("\x01", 1), "1"},
        {"/\xC3", "2fffffffc3"},
        {"\x80\xFF", "ffffff80ffffffff"},
        {"\xC3\xA9", "ffffffc3ffffffa9"},
    };
    for (const NormaliseCase& c : cases) {
        // Starting from a non-empty output shows that the result replaces it rather than being
        // appended.
        std::string out = "previous";
        EXPECT_FALSE(LREPUtils::NormalizeVolumePath(out, c.in).IsError());
        EXPECT_EQ(out, c.out) << "in: " << c.in;
    }
}

// Slash, backslash, colon and question mark each become x and NUL bytes vanish. Every other byte
// is kept, including spaces and bytes above 0x7F, so C:\data gives Cxxdata.
TEST(NormalizeLunPathTest, ReplacesPathPunctuationAndDropsNulBytes) {
    const std::vector<NormaliseCase> cases = {
        {"/vol/vol1/lun0", "xvolxvol1xlun0"},     {"C:\\data", "Cxxdata"},          {"a?b", "axb"},
        {"a b-c_d.\xC3\xA9", "a b-c_d.\xC3\xA9"}, {std::string("a\0b/", 4), "abx"}, {"", ""},
    };
    for (const NormaliseCase& c : cases) {
        std::string out = "previous";
        EXPECT_FALSE(LREPUtils::NormalizeLunPath(out, c.in).IsError());
        EXPECT_EQ(out, c.out) << "in: " << c.in;
    }
}

// The result is the text between the first '{' and the first '}' after it, so }{a} gives a and
// {a{b}c} gives a{b. Without such a pair the input comes back unchanged, and {} gives an empty
// result.
TEST_F(JobContextTest, NormalizeVolumeGUIDTakesTheFirstBracePair) {
    const std::vector<NormaliseCase> cases = {
        {"{1234-ABCD}", "1234-ABCD"},
        {"\\\\?\\Volume{5f1c-77aa}\\", "5f1c-77aa"},
        {"{}", ""},
        {"}{a}", "a"},
        {"{a}{b}", "a"},
        {"{a{b}c}", "a{b"},
        {"{abc", "{abc"},
        {"abc}", "abc}"},
        {"1234", "1234"},
        {"", ""},
    };
    LREPUtils job = MakeJob(0, 1, 1, "/v");
    for (const NormaliseCase& c : cases) {
        std::string out = "previous";
        EXPECT_FALSE(job.NormalizeVolumeGUID(out, c.in).IsError());
        EXPECT_EQ(out, c.out) << "in: " << c.in;
    }
}

// ---- Explicit constructor, setters and id texts ---------------------------------

TEST_F(JobContextTest, ExplicitConstructorFillsTheIdentityWithoutTouchingTheRegistry) {
    // Every argument but the fifth lands in a field, with the mount path normalised on the way in.
    // Fields that are not passed start empty or false, and the backup type starts at 2.
    LREPUtils job(3, 13, 27, "/mnt/data_1", "ignored", 4711, 9, "{guid}");

    EXPECT_EQ(job.m_ulArchGroupCopyId, 3u);
    EXPECT_EQ(job.m_ulAppTypeId, 13u);
    EXPECT_EQ(job.m_ulAppId, 27u);
    EXPECT_EQ(job.m_sSrcVolMountPath, "mntdata1");
    EXPECT_EQ(job.m_ullJobId, 4711u);
    EXPECT_EQ(job.m_ulClientId, 9u);
    EXPECT_EQ(job.m_sAppGUID, "{guid}");
    EXPECT_EQ(job.m_debug.jobId(), 4711);
    EXPECT_EQ(job.m_ulBackupType, 2u);
    EXPECT_EQ(job.m_ullReserved, 0u);
    EXPECT_FALSE(job.m_bIsVirtualClient);
    EXPECT_FALSE(job.m_bVirtualClientKnown);
    for (const std::string* field :
         {&job.m_sReserved1, &job.m_sVolumeGUID, &job.m_sReserved2, &job.m_sSnapDevicePath,
          &job.m_sNameSuffix, &job.m_sClientName, &job.m_sVolumeDISKClusGUID})
        EXPECT_TRUE(field->empty());

    // The constructor logs the path before and after normalising and logs the three ids, but it
    // makes no client-properties lookup even with client id 9.
    const std::string log = LogText();
    EXPECT_NE(
        log.find("job=4711 lvl=7 Before NormalizeVolumePath a_sVolumeMountPath:[/mnt/data_1], "
                 "After NormalizeVolumePath sNormalizedPath : [mntdata1]"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Got ArchGroupCopyId:[3] AppTypeId:[13], AppId:[27]"), std::string::npos);
    EXPECT_EQ(log.find("Clientproperties"), std::string::npos);
    EXPECT_FALSE(PathExists(FocusPath("")));
}

TEST_F(JobContextTest, MountPathAndGuidSettersNormalise) {
    // A root path has no letters or digits, so it normalises to the hex 2f. The setter normalises
    // the same way, but an empty path stays empty.
    LREPUtils job = MakeJob(0, 1, 1, "/");
    EXPECT_EQ(job.m_sSrcVolMountPath, "2f");
    job.SetSourceVolumeMountPath("/data/vol1");
    EXPECT_EQ(job.m_sSrcVolMountPath, "datavol1");
    job.SetSourceVolumeMountPath("");
    EXPECT_EQ(job.m_sSrcVolMountPath, "");

    // The GUID setters keep only the brace contents, and a text without a closing brace is kept
    // whole. The cluster GUID goes to its own field and leaves m_sVolumeGUID alone.
    job.SetVolumeGUID("\\\\?\\Volume{1234-ABCD}\\");
    EXPECT_EQ(job.m_sVolumeGUID, "1234-ABCD");
    job.SetVolumeGUID("{1234");
    EXPECT_EQ(job.m_sVolumeGUID, "{1234");
    job.SetVolumeDISKClusGUID("{c1}");
    EXPECT_EQ(job.m_sVolumeDISKClusGUID, "c1");
    EXPECT_EQ(job.m_sVolumeGUID, "{1234");
}

TEST_F(JobContextTest, IdTextsAreDecimalAndTheGuidTextIsTheApplicationId) {
    // ULONG_MAX printing as 20 digits shows that unsigned long is 64 bits here. GetAppGUIDStr
    // returns the application id text and never m_sAppGUID, even when the id is 0 and a GUID is
    // set.
    LREPUtils job = MakeJob(ULONG_MAX, 0, 57, "/v", 0, "{not-used}");
    EXPECT_EQ(job.GetArchGroupCopyIdStr(), "18446744073709551615");
    EXPECT_EQ(job.GetAppTypeIdStr(), "0");
    EXPECT_EQ(job.GetAppIdStr(), "57");
    EXPECT_EQ(job.GetAppGUIDStr(), "57");
    EXPECT_EQ(job.GetClientIdStr(), "");

    LREPUtils guidOnly = MakeJob(0, 5, 0, "/v", 0, "ABC");
    EXPECT_EQ(guidOnly.GetAppIdStr(), "0");
    EXPECT_EQ(guidOnly.GetAppGUIDStr(), "0");
}

TEST_F(JobContextTest, ClientIdTextOnlyForVirtualClients) {
    // GetClientIdStr gives the id only for a virtual client. For client id 0 no lookup is made,
    // nothing is logged and the cached answer stays unknown.
    SetClientKind(1021, true);
    SetClientKind(1022, false);
    LREPUtils virtualJob = MakeJob(0, 1, 1, "/v", 1021);
    LREPUtils physicalJob = MakeJob(0, 1, 1, "/v", 1022);
    LREPUtils noClient = MakeJob(0, 1, 1, "/v", 0);
    EXPECT_EQ(virtualJob.GetClientIdStr(), "1021");
    EXPECT_EQ(physicalJob.GetClientIdStr(), "");
    ClearLog();
    EXPECT_EQ(noClient.GetClientIdStr(), "");
    EXPECT_FALSE(noClient.m_bVirtualClientKnown);
    EXPECT_EQ(LogText(), "");
}

// ---- Checks ---------------------------------------------------------------------

struct CheckCase {
    // Assigned straight to m_sSrcVolMountPath without normalising, so an empty path can be tested.
    const char* mountPath;  // as held by the object
    unsigned long appId;
    const char* appGuid;
    unsigned long appTypeId;
    // The expected single message, or null when both checks must pass.
    const char* message;  // null: success
};

// The checks run mount path first, then application identity, then type. The identity counts as
// set when either the numeric id is non-zero or the GUID text is non-empty, as in the rows with id
// 0 and GUID ABC. Both check methods must give the same errno 22 and message, each naming its own
// signature.
TEST_F(JobContextTest, IdentityChecksStopAtTheFirstMissingField) {
    const std::vector<CheckCase> cases = {
        {"", 0, "", 0, "Source Volume mount path hasn't been set yet."},
        {"", 5, "g", 5, "Source Volume mount path hasn't been set yet."},
        {"v", 0, "", 0, "AppId\\AppGUid hasn't been set yet."},
        {"v", 0, "", 7, "AppId\\AppGUid hasn't been set yet."},
        {"v", 5, "", 0, "AppTypeId hasn't been set yet."},
        {"v", 0, "ABC", 0, "AppTypeId hasn't been set yet."},
        {"v", 0, "ABC", 7, nullptr},
        {"v", 5, "", 7, nullptr},
    };
    for (const CheckCase& c : cases) {
        LREPUtils job = MakeJob(0, c.appTypeId, c.appId, "/v", 0, c.appGuid);
        job.m_sSrcVolMountPath = c.mountPath;
        const struct {
            CKoError error;
            const char* signature;
        } results[] = {
            {job.CheckInputArgs(), "CKoError LREPUtils::CheckInputArgs()"},
            {job.CheckInputArguments(), "CKoError LREPUtils::CheckInputArguments()"},
        };
        for (const auto& r : results) {
            SCOPED_TRACE(std::string(r.signature) + " path=[" + c.mountPath + "]");
            if (c.message == nullptr) {
                EXPECT_FALSE(r.error.IsError());
                continue;
            }
            EXPECT_TRUE(r.error.IsError());
            EXPECT_EQ(r.error.ErrNo(), 22);
            EXPECT_EQ(r.error.Messages(), std::vector<std::string>{c.message});
            EXPECT_NE(r.error.AsString().find(r.signature), std::string::npos);
            EXPECT_NE(r.error.AsString().find("LREPUtils"), std::string::npos);
        }
    }
}

TEST_F(JobContextTest, ExplicitConstructorWithEmptyPathFailsTheIdentityCheck) {
    // The constructor does not turn an empty path into hex, so the identity check reports the
    // missing path.
    LREPUtils job = MakeJob(0, 1, 1, "");
    EXPECT_EQ(job.m_sSrcVolMountPath, "");
    EXPECT_EQ(job.CheckInputArgs().Messages(),
              std::vector<std::string>{"Source Volume mount path hasn't been set yet."});
}

// The snapshot device path is checked before the backup type, so even type 0 reports the path
// first. Type 0 counts as unset, while 1 and the constructor's default 2 both pass.
TEST_F(JobContextTest, ReplicationCheckNeedsSnapshotPathAndBackupType) {
    LREPUtils job = MakeJob(0, 1, 1, "/v");
    CKoError error = job.CheckReplicationArgs();
    EXPECT_EQ(error.ErrNo(), 22);
    EXPECT_EQ(error.Messages(), std::vector<std::string>{"SnapDevicePath hasn't been set yet."});
    EXPECT_NE(error.AsString().find("CKoError LREPUtils::CheckReplicationArgs()"),
              std::string::npos);

    job.m_ulBackupType = 0;
    EXPECT_EQ(job.CheckReplicationArgs().Messages(),
              std::vector<std::string>{"SnapDevicePath hasn't been set yet."});

    job.m_sSnapDevicePath = "/dev/snap0";
    error = job.CheckReplicationArgs();
    EXPECT_EQ(error.ErrNo(), 22);
    EXPECT_EQ(error.Messages(), std::vector<std::string>{"Backup Type hasn't been set yet."});

    job.m_ulBackupType = 2;
    EXPECT_FALSE(job.CheckReplicationArgs().IsError());
    job.m_ulBackupType = 1;
    EXPECT_FALSE(job.CheckReplicationArgs().IsError());
}

// ---- Copy and assignment --------------------------------------------------------

TEST_F(JobContextTest, CopyAndAssignmentCopyEveryField) {
    // Every field gets a value different from the target's, so DifferentFields reports any field
    // that the assignment or the copy constructor leaves behind.
    LREPUtils source(7, 13, 27, "/src", "x", 99, 5, "{app}");
    source.m_sReserved1 = "r1";
    source.m_bIsVirtualClient = true;
    source.m_bVirtualClientKnown = true;
    source.m_sVolumeGUID = "vg";
    source.m_sReserved2 = "r2";
    source.m_sSnapDevicePath = "/dev/snap";
    source.m_ulBackupType = 1;
    source.m_ullReserved = 77;
    source.m_sNameSuffix = "vm7";
    source.m_sClientName = "client";
    source.m_sVolumeDISKClusGUID = "dg";

    LREPUtils target(1, 2, 3, "/other", "y", 5, 0, "");
    LREPUtils& result = (target = source);
    // The assignment must return the target itself, not a copy.
    EXPECT_EQ(&result, &target);
    EXPECT_EQ(DifferentFields(target, source), std::vector<std::string>{});

    const LREPUtils copy(source);
    EXPECT_EQ(DifferentFields(copy, source), std::vector<std::string>{});
}

// ---- Client kind cache ----------------------------------------------------------

TEST_F(JobContextTest, ClientKindIsCachedUntilAnotherClientIsLookedUp) {
    SetClientKind(12, true);
    SetClientKind(13, false);
    LREPUtils job = MakeJob(0, 1, 1, "/v", 12);
    LREPUtils other = MakeJob(0, 1, 1, "/v", 13);

    // The first call looks the client up, logs the answer at level 7 and marks the cached answer
    // as known.
    EXPECT_TRUE(job.isVirtualClient());
    EXPECT_TRUE(job.m_bVirtualClientKnown);
    EXPECT_NE(LogText().find("lvl=7 [LREPUtils::isVirtualClient()] Clientproperties for "
                             "cliendid:[12] returned isvirtual=[1]"),
              std::string::npos)
        << LogText();

    // Changed behind the cache: still the cached answer, no new lookup.
    SetClientKind(12, false);
    ClearLog();
    EXPECT_TRUE(job.isVirtualClient());
    EXPECT_EQ(LogText().find("Clientproperties"), std::string::npos);

    // A lookup of another client makes the first one fetch again.
    EXPECT_FALSE(other.isVirtualClient());
    EXPECT_FALSE(job.isVirtualClient());
    // Exactly one such line shows that client 12 was looked up once more and now answers not
    // virtual.
    EXPECT_EQ(Count(LogText(), "Clientproperties for cliendid:[12] returned isvirtual=[0]"), 1u);
}

// Two objects with different clients invalidate each other's answer, so over two rounds each
// client is fetched twice.
TEST_F(JobContextTest, AlternatingClientsFetchOnEveryCall) {
    SetClientKind(5, true);
    SetClientKind(9, false);
    LREPUtils a = MakeJob(0, 1, 1, "/v", 5);
    LREPUtils b = MakeJob(0, 1, 1, "/v", 9);
    ClearLog();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(a.isVirtualClient());
        EXPECT_FALSE(b.isVirtualClient());
    }
    EXPECT_EQ(Count(LogText(), "Clientproperties for cliendid:[5]"), 2u);
    EXPECT_EQ(Count(LogText(), "Clientproperties for cliendid:[9]"), 2u);
}

// Objects for the same client each keep their own answer, so three rounds cost one lookup per
// object, two in all.
TEST_F(JobContextTest, TwoContextsOfOneClientEachFetchOnce) {
    SetClientKind(5, true);
    LREPUtils a = MakeJob(0, 1, 1, "/v", 5);
    LREPUtils b = MakeJob(0, 1, 1, "/v", 5);
    ClearLog();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(a.isVirtualClient());
        EXPECT_TRUE(b.isVirtualClient());
    }
    EXPECT_EQ(Count(LogText(), "Clientproperties for cliendid:[5]"), 2u);
}

// A client with no registered properties logs a failure at level -1 with the job id and answers
// not virtual. The answer is still marked known, so registering the client afterwards changes
// nothing and no second lookup is logged.
TEST_F(JobContextTest, FailedClientLookupIsLoggedAndCached) {
    LREPUtils job = MakeJob(0, 1, 1, "/v", 77);
    job.m_ullJobId = 31;
    EXPECT_FALSE(job.isVirtualClient());
    EXPECT_NE(LogText().find("job=31 lvl=-1 [LREPUtils::isVirtualClient()] Failed to fetch "
                             "clientproperties for cliendid:[77] returned isvirtual=[0]"),
              std::string::npos)
        << LogText();
    EXPECT_TRUE(job.m_bVirtualClientKnown);

    SetClientKind(77, true);
    EXPECT_FALSE(job.isVirtualClient());
    EXPECT_EQ(Count(LogText(), "cliendid:[77]"), 1u);
}

// Client id 0 always answers false without a lookup, ignoring a true already stored in
// m_bIsVirtualClient.
TEST_F(JobContextTest, NoClientIsNeverLookedUp) {
    LREPUtils job = MakeJob(0, 1, 1, "/v", 0);
    job.m_bIsVirtualClient = true;
    ClearLog();
    EXPECT_FALSE(job.isVirtualClient());
    EXPECT_FALSE(job.isVirtualClient());
    EXPECT_EQ(LogText(), "");
}

}  // namespace
