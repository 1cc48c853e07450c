/*
 * Checks how LREPUtils reads host credentials, per-host ids, a library path and IP-to-hostname
 * mappings from the registry. Inputs are written with HXPlatformInfo into the section kLrep, and
 * results are checked against the section's file, its value list and the captured log. The fixture
 * builds on RegistryTest, and TearDown restores the process-wide default password so every test
 * sees the same fallback. ReadCreds is the only path to the credential lookup. Log checks call
 * ClearLog just before the call under test, so LogText holds only that call's lines.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <lreputils/LREPUtils.h>

#include <string>
#include <vector>

#include "TestRegistry.h"

namespace {

// Section holding every value written here except the library path; SectionFile(kLrep) names the
// file that is read back to see exactly what was stored.
const char* const kLrep = "~ServiceBay/LREP";

class HostIdentityTest : public RegistryTest {
  protected:
    // The first credentials test changes the default password, a setting kept outside the
    // registry, so it is put back here or later tests would see a different fallback.
    void TearDown() override {
        HXPlatformSettings::setDefaultNdmpPassword("marbles!47");
        RegistryTest::TearDown();
    }

    // Fields start as junk so that an expected value can only come from the lookup having written
    // that field.
    struct Creds {
        std::string user = "junk";
        std::string password = "junk";
        unsigned long port = 1;
    };
    // A failed lookup is recorded as a non-fatal failure and the values are still returned, so the
    // caller's field checks run as well.
    static Creds ReadCreds() {
        Creds creds;
        EXPECT_FALSE(
            LREPUtils::GetNDMPCredsForOssvHost(creds.user, creds.password, creds.port).IsError());
        return creds;
    }
};

// With nothing stored the lookup falls back to port 10000, user root and the default password. A
// stored empty user counts as set and stays empty, so only a value absent from the section falls
// back.
TEST_F(HostIdentityTest, CredentialsFallBackToDefaultsOnlyWhenAValueIsMissing) {
    Creds creds = ReadCreds();
    EXPECT_EQ(creds.port, 10000u);
    EXPECT_EQ(creds.user, "root");
    EXPECT_EQ(creds.password, "marbles!47");

    // Changing the default between reads shows that the fallback is taken from the current setting
    // at each lookup.
    HXPlatformSettings::setDefaultNdmpPassword("configured default");
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.setRegInt(kLrep, "nPort", 810));
    ASSERT_TRUE(registry.setRegString(kLrep, "sUserName", ""));
    creds = ReadCreds();
    EXPECT_EQ(creds.port, 810u);
    EXPECT_EQ(creds.user, "");
    EXPECT_EQ(creds.password, "configured default");

    // A stored -1 comes back as 4294967295, which is the integer taken as a 32-bit unsigned value
    // rather than widened to the full unsigned long; a stored empty password is kept as well.
    ASSERT_TRUE(registry.setRegInt(kLrep, "nPort", -1));
    ASSERT_TRUE(registry.setRegString(kLrep, "sUserName", "ndmpuser"));
    ASSERT_TRUE(registry.setRegString(kLrep, "sPassword", ""));
    creds = ReadCreds();
    EXPECT_EQ(creds.port, 4294967295u);
    EXPECT_EQ(creds.user, "ndmpuser");
    EXPECT_EQ(creds.password, "");
}

// Neither the stored password nor the default may appear in the lookup's own log lines.
TEST_F(HostIdentityTest, CredentialsNeverReachTheLog) {
    HXPlatformInfo().setRegString(kLrep, "sPassword", "s3cret-pw");
    ClearLog();
    const Creds creds = ReadCreds();
    EXPECT_EQ(creds.password, "s3cret-pw");
    EXPECT_EQ(LogText().find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(LogText().find("marbles!47"), std::string::npos);
}

// The id lives in a value named by the host followed by _HOSTID, and the lookup replaces the host
// text in place with that id.
TEST_F(HostIdentityTest, HostIdOfAConfiguredHost) {
    const std::string signature =
        "static CKoError LREPUtils::GetNDMPHostIdForOssvHost(std::string&)";
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.setRegString(kLrep, "filer01_HOSTID", "77"));
    ASSERT_TRUE(registry.setRegString(kLrep, "empty_HOSTID", ""));

    std::string host = "filer01";
    EXPECT_FALSE(LREPUtils::GetNDMPHostIdForOssvHost(host).IsError());
    EXPECT_EQ(host, "77");

    // A stored empty id is not an error and leaves the host text as it was.
    host = "empty";
    EXPECT_FALSE(LREPUtils::GetNDMPHostIdForOssvHost(host).IsError());
    EXPECT_EQ(host, "empty");

    host = "Filer01";  // the case of the name counts
    // A missing value is an error with errno -1 whose single message is the host text; the host
    // text stays unchanged.
    const CKoError result = LREPUtils::GetNDMPHostIdForOssvHost(host);
    EXPECT_TRUE(result.IsError());
    EXPECT_EQ(result.ErrNo(), -1);
    EXPECT_EQ(result.Messages(), std::vector<std::string>{"Filer01"});
    EXPECT_NE(result.AsString().find(signature), std::string::npos);
    EXPECT_EQ(host, "Filer01");
}

// Without a stored value the call returns false yet still overwrites the output. The path is read
// from the parent of kLrep, not from kLrep.
TEST_F(HostIdentityTest, NosbLibrary) {
    std::string library = "junk";
    EXPECT_FALSE(LREPUtils::GetNOSBSDKlib(library));
    EXPECT_NE(library, "junk");

    ASSERT_TRUE(HXPlatformInfo().setRegString("~ServiceBay", "sNOSBlib", "/opt/nosb/libnosb.so"));
    EXPECT_TRUE(LREPUtils::GetNOSBSDKlib(library));
    EXPECT_EQ(library, "/opt/nosb/libnosb.so");
}

// A mapping is stored as an IP=hostname line in the kLrep file. A second write for the same IP
// replaces that line, so the read returns the later hostname.
TEST_F(HostIdentityTest, MappingRoundTripAndReplacement) {
    ClearLog();
    EXPECT_FALSE(LREPUtils::WriteIPAddressToHostNameMappingInReg("192.0.2.5", "nodeA").IsError());
    EXPECT_NE(ReadFile(SectionFile(kLrep)).find("192.0.2.5=nodeA\n"), std::string::npos);
    EXPECT_FALSE(LREPUtils::WriteIPAddressToHostNameMappingInReg("192.0.2.5", "nodeB").IsError());

    std::string host = "junk";
    EXPECT_FALSE(LREPUtils::GetHostNameGivenIPFromReg("192.0.2.5", host).IsError());
    EXPECT_EQ(host, "nodeB");
    const std::string log = LogText();
    EXPECT_NE(log.find("[WriteIPAddressToHostNameMappingInReg] Successfully wrote IP to hostname "
                       "mapping\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[GetHostNameGivenIPFromReg] Successfully read IP to hostname mapping, "
                       "IP:[192.0.2.5], hostname:[nodeB]\n"),
              std::string::npos)
        << log;

    // An IP with no mapping is not an error: the hostname is cleared and only a could-not-read
    // line is logged.
    host = "junk";
    ClearLog();
    EXPECT_FALSE(LREPUtils::GetHostNameGivenIPFromReg("192.0.2.6", host).IsError());
    EXPECT_EQ(host, "");
    EXPECT_NE(LogText().find("[GetHostNameGivenIPFromReg] Could not read IP to hostname mapping\n"),
              std::string::npos);
}

// An empty IP, an empty hostname or both are refused with errno 22 before any write, so the
// section file is never created.
TEST_F(HostIdentityTest, MappingRefusesEmptyArguments) {
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"", "nodeA"}, {"192.0.2.5", ""}, {"", ""}};
    for (const auto& [ip, host] : writes) {
        const CKoError result = LREPUtils::WriteIPAddressToHostNameMappingInReg(ip, host);
        EXPECT_EQ(result.ErrNo(), 22);
        EXPECT_EQ(result.Messages(), std::vector<std::string>{"IP address or Hostname is empty."});
        EXPECT_NE(result.AsString().find("static CKoError "
                                         "LREPUtils::WriteIPAddressToHostNameMappingInReg(std::"
                                         "string, std::string)"),
                  std::string::npos);
    }
    EXPECT_FALSE(PathExists(SectionFile(kLrep)));

    // A read checks only the IP, and even the refused read clears the hostname output.
    std::string host = "junk";
    const CKoError result = LREPUtils::GetHostNameGivenIPFromReg("", host);
    EXPECT_EQ(result.ErrNo(), 22);
    EXPECT_EQ(result.Messages(), std::vector<std::string>{"IP address is empty."});
    EXPECT_NE(
        result.AsString().find(
            "static CKoError LREPUtils::GetHostNameGivenIPFromReg(std::string, std::string&)"),
        std::string::npos);
    EXPECT_EQ(host, "");
}

// Pointing the registry root at a plain file makes the write fail. The call still reports success
// and only logs the failure, so callers cannot tell from the result whether the mapping was
// stored.
TEST_F(HostIdentityTest, FailedMappingWriteIsOnlyLogged) {
    const std::string notADirectory = Scratch() + "/plainfile";
    WriteFile(notADirectory, "x");
    HXPlatformSettings::setRegistryRoot(notADirectory);
    ClearLog();
    EXPECT_FALSE(LREPUtils::WriteIPAddressToHostNameMappingInReg("192.0.2.5", "nodeA").IsError());
    EXPECT_NE(LogText().find("[WriteIPAddressToHostNameMappingInReg] Could not write IP to "
                             "hostname mapping\n"),
              std::string::npos)
        << LogText();
}

// An IP text equal to a name the section already uses for other settings is refused on both write
// and read. The result has errno 22, a message naming the kind of setting, an empty hostname and
// no log lines, and the file is left unchanged.
TEST_F(HostIdentityTest, MappingNeitherReadsNorOverwritesAnAgentWideSetting) {
    ASSERT_TRUE(HXPlatformInfo().setRegInt(kLrep, "nPort", 810));
    ASSERT_TRUE(HXPlatformInfo().setRegInt(kLrep, "bOFFLINESEED", 0));
    ASSERT_TRUE(HXPlatformInfo().setRegInt(kLrep, "nLREPBlockSize", 98304));
    ASSERT_TRUE(HXPlatformInfo().setRegString(kLrep, "sUserName", "ndmpuser"));
    ASSERT_TRUE(HXPlatformInfo().setRegString(kLrep, "sPassword", "s3cret!"));
    ASSERT_TRUE(HXPlatformInfo().setRegString(kLrep, "filer01_HOSTID", "77"));
    const std::string before = ReadFile(SectionFile(kLrep));
    // _HOSTID alone is refused too, so any text ending in _HOSTID counts as a host id name. The
    // 11-byte entry holds a NUL after sPassword and is refused like sPassword itself.
    const std::pair<std::string, const char*> settings[] = {
        {"nPort", "an NDMP setting"},
        {"sUserName", "an NDMP setting"},
        {"sPassword", "an NDMP setting"},
        {"filer01_HOSTID", "an NDMP setting"},
        {"_HOSTID", "an NDMP setting"},
        {std::string("sPassword\0x", 11), "an NDMP setting"},
        {"bOFFLINESEED", "an agent-wide LREP setting"},
        {"nLREPBlockSize", "an agent-wide LREP setting"},
    };
    for (const auto& [ip, what] : settings) {
        SCOPED_TRACE(ip);
        ClearLog();
        // Built from c_str(), so for the entry with the embedded NUL the expected message shows
        // only the text before the NUL.
        const std::vector<std::string> refusal{"IP address [" + std::string(ip.c_str()) +
                                               "] names " + what + "."};
        const CKoError written = LREPUtils::WriteIPAddressToHostNameMappingInReg(ip, "evil");
        EXPECT_EQ(written.ErrNo(), 22);
        EXPECT_EQ(written.Messages(), refusal);
        std::string host = "junk";
        const CKoError read = LREPUtils::GetHostNameGivenIPFromReg(ip, host);
        EXPECT_EQ(read.ErrNo(), 22);
        EXPECT_EQ(read.Messages(), refusal);
        EXPECT_EQ(host, "");
        EXPECT_EQ(LogText(), "");
    }
    EXPECT_EQ(ReadFile(SectionFile(kLrep)), before);

    // Texts that only resemble a setting's name map as any other.
    for (const std::string ip :
         {"sPassword2", "spassword", "HOSTID", "filer01_HOSTID.", " nPort"}) {
        // A different case, one extra character, a leading space or a missing underscore is enough
        // to map normally, so the name match is exact.
        SCOPED_TRACE(ip);
        EXPECT_FALSE(LREPUtils::WriteIPAddressToHostNameMappingInReg(ip, "node").IsError());
        std::string host;
        EXPECT_FALSE(LREPUtils::GetHostNameGivenIPFromReg(ip, host).IsError());
        EXPECT_EQ(host, "node");
    }
    // After all those writes the credentials in the same section still read back as stored.
    Creds creds = ReadCreds();
    EXPECT_EQ(creds.port, 810u);
    EXPECT_EQ(creds.user, "ndmpuser");
    EXPECT_EQ(creds.password, "s3cret!");
}

// Newlines, '=' and a backslash in either text must not add lines to the file. The password still
// falls back to the default, both mappings read back exactly, and the section lists just two
// values.
TEST_F(HostIdentityTest, MappingTextsCannotInjectOtherValues) {
    const std::string host = "x\nsPassword=evil";
    const std::string ip = "1.2.3.4=\nsPassword";
    const std::string slashed = "a\\b=c";
    ASSERT_FALSE(LREPUtils::WriteIPAddressToHostNameMappingInReg(ip, host).IsError());
    ASSERT_FALSE(LREPUtils::WriteIPAddressToHostNameMappingInReg(slashed, slashed).IsError());

    Creds creds = ReadCreds();
    EXPECT_EQ(creds.password, "marbles!47");
    std::string read;
    EXPECT_FALSE(LREPUtils::GetHostNameGivenIPFromReg(ip, read).IsError());
    EXPECT_EQ(read, host);
    EXPECT_FALSE(LREPUtils::GetHostNameGivenIPFromReg(slashed, read).IsError());
    EXPECT_EQ(read, slashed);
    std::vector<std::pair<std::string, std::string>> values;
    bool exists = false;
    ASSERT_FALSE(HXRegistryAdmin::ListValues(kLrep, &values, &exists).IsError());
    EXPECT_EQ(values.size(), 2u);
}

}  // namespace
