// The operator tool run as a process against a scratch registry: what it prints,
// what it leaves on disk and its exit status.

#include <fcntl.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTest.h"

namespace {

using nlohmann::json;

using LreputilCli = ToolTest;

TEST_F(LreputilCli, DemoSucceedsAndLeavesTheFilesItReports) {
    const std::string root = Scratch() + "/demo";
    // The demo is given a root that does not exist yet inside the scratch, which is one of the
    // cases it accepts.
    const json report = ToolJson({"demo", "--registry-root", root});

    // Each reported registry file carries its path and full content, so every one must exist on
    // disk under the focusA tree and hold exactly the reported text.
    const json& files = report["registry_files"];
    ASSERT_GE(files.size(), 4u);
    for (const json& file : files) {
        const std::string path = file["path"];
        // rfind with a start position of 0 only matches at the front, so comparing its result to 0
        // is a starts-with check.
        EXPECT_EQ(path.rfind(root + "/focusA/", 0), 0u) << path;
        EXPECT_EQ(ReadFile(path), file["content"].get<std::string>()) << path;
    }
    // The job's own section holds what the set-up and the recording wrote.
    const std::string section =
        ReadFile(root + "/focusA/ServiceBay/LREP/App7_3/59/1234/mntdata.properties");
    // The database path is taken from the report rather than hard-coded, and must appear verbatim
    // as the section's sDB_PATH line.
    const std::string dbPath = report["checksum_db"]["path"];
    EXPECT_NE(section.find("sSNAP_PATH=/dev/mapper/snap-mntdata"), std::string::npos) << section;
    EXPECT_NE(section.find("bFORCEFULL=1"), std::string::npos) << section;
    EXPECT_NE(section.find("sDB_PATH=" + dbPath), std::string::npos) << section;
    // rfind('/') finds the last separator, so the substring is the containing directory, which
    // must exist even though the file itself must not.
    EXPECT_TRUE(PathExists(dbPath.substr(0, dbPath.rfind('/'))));
    EXPECT_FALSE(PathExists(dbPath));  // only the directory is made

    EXPECT_EQ(report["job"]["identity"]["client_kind"], "virtual");
    EXPECT_EQ(report["member"]["member"], "App7_3/59/1234/mntdata");
    EXPECT_EQ(report["block_size"]["level"], "application");
    // 98304 is 12 × 8192, the size the application level supplies in the demo's set-up.
    EXPECT_EQ(report["block_size"]["size"], 98304);
    EXPECT_EQ(report["checksum_db"]["read_back"], dbPath);
    // Its log went to its own file, not into the report.
    EXPECT_FALSE(ReadFile(ToolLog()).empty());
}

// The text form is searched for fragments only; the padding in "level:         application" is
// part of the expected text, so changing label widths breaks this test.
TEST_F(LreputilCli, DemoTextReportNamesEachStep) {
    const ToolRun run = Tool({"demo", "--registry-root", Scratch() + "/demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* expected :
         {"SetupRegistryForReplication", "GetLREPBlockSize", "GenerateDataSetMember",
          "GenerateLREPDBFilePath", "sJOBID=4711", "level:         application"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

// Setup runs with copy id 7 added to the job arguments, and the expected key carries that copy as
// App_7 ahead of the type id 33 and the app id 57.
TEST_F(LreputilCli, SetupThenShowRoundTripsThroughTheRegistry) {
    const ToolRun setup = ToolWithJob({"job", "setup", "--job-id", "4711", "--copy-id", "7",
                                       "--snap", "/dev/snapdev0", "--backup-type", "1"});
    ASSERT_EQ(setup.status, 0) << setup.err;
    // The mount /data/vol1 appears as datavol1 in the key, with its slashes gone, as the member
    // and mount_path expected below also show.
    const std::string key = "~ServiceBay/LREP/App_7/33/57/datavol1";
    EXPECT_EQ(GetString(key, "sSNAP_PATH"), "/dev/snapdev0");
    EXPECT_EQ(GetString(key, "sJOBID"), "4711");

    // The same section is then addressed by explicit ids, so the round trip proves that setup and
    // show map these ids to one key.
    const json shown = ToolJson({"job", "show", "--ids", "--copy-id", "7", "--type-id", "33",
                                 "--app-id", "57", "--mount", "/data/vol1"});
    EXPECT_EQ(shown["job_section"], key);
    EXPECT_EQ(shown["identity_check"], "ok");
    EXPECT_EQ(shown["settings"]["force_full"], 1);
    EXPECT_EQ(shown["settings"]["snap_path"], "/dev/snapdev0");
    EXPECT_EQ(shown["settings"]["job_id"], 4711);
    // Every setting has its field; one not stored is null.
    EXPECT_EQ(shown["settings"].size(), 13u);
    EXPECT_TRUE(shown["settings"]["chkpt"].is_null());
    EXPECT_EQ(shown["member"], "App_7/33/57/datavol1");
    EXPECT_EQ(shown["block_size"]["level"], "default");

    // A backup request for the same section reads the job id at construction.
    const json fromRequest = ToolJson({"job", "show", "--request", "App_7/33/57/datavol1"});
    EXPECT_EQ(fromRequest["job_section"], key);
    EXPECT_EQ(fromRequest["identity"]["job_id"], 4711);
    EXPECT_EQ(fromRequest["identity"]["mount_path"], "datavol1");
}

// `job show` computes the path without creating it; `job db-path --create` then
// gets the same one from the library, for either kind of client.
TEST_F(LreputilCli, ShownDatabasePathIsTheOneTheLibraryCreates) {
    // Without a job-results directory, db-path fails with exit 1 (see the missing-values test), so
    // it is pointed into the scratch tree first.
    SetString("~JobResults/clientA", "sJobResultsDir", Scratch() + "/jobres");
    // Marking client 12 virtual is what makes the second case's section App12_7/... rather than
    // App_7/....
    SetClientKind(12, true);
    struct Case {
        std::vector<std::string> job;
        std::string directory;  // under the job-results directory
        std::string file;
        std::string section;
    } cases[] = {
        {{"--ids", "--type-id", "59", "--app-id", "1234", "--mount", "/mnt/data", "--app-guid",
          "A1B2C3", "--name-suffix", "host1:vol0"},
         "lrep/59_A1B2C3_mntdata",
         "vol59_A1B2C3_mntdata_host1_vol0.db",
         "~ServiceBay/LREP/App_59/1234/mntdata"},
        {{"--ids", "--client-id", "12", "--copy-id", "7", "--type-id", "59", "--app-id", "1234",
          "--mount", "/mnt/data", "--name-suffix", "ignored"},
         "lrep/7_59_1234_mntdata",
         "vol7_59_1234_mntdata.db",
         "~ServiceBay/LREP/App12_7/59/1234/mntdata"},
    };
    // The physical case puts the app GUID A1B2C3 into both names and turns the suffix host1:vol0
    // into _host1_vol0; the virtual case builds its names from copy, type and app ids and leaves
    // its suffix out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string directory = Scratch() + "/jobres/" + c.directory;
        std::vector<std::string> show = {"job", "show"};
        show.insert(show.end(), c.job.begin(), c.job.end());
        // No state is stored for the job yet: shown, and exit 1.
        const json shown = ToolJson(show, 1);
        EXPECT_EQ(shown["db_path"], directory + "/" + c.file);
        // The directory must still be absent after show; this is what proves that computing the
        // path does not create it.
        EXPECT_FALSE(PathExists(directory));

        // --record stores the path in the job section and --new allows a section that does not
        // exist yet; the returned path must equal the one show computed.
        std::vector<std::string> create = {"job", "db-path", "--create", "--record", "--new"};
        create.insert(create.end(), c.job.begin(), c.job.end());
        const json created = ToolJson(create);
        EXPECT_EQ(created["path"], shown["db_path"]);
        EXPECT_EQ(created["directory_created"], true);
        EXPECT_TRUE(PathExists(directory));
        EXPECT_EQ(GetString(c.section, "sDB_PATH"), shown["db_path"]);
    }
}

// Cases run from the most specific key down to none, each planting a value at one level; keysTried
// counts the keys read until one answered, so the volume case stops after 1 and the default case
// has tried all 4.
TEST_F(LreputilCli, BlockSizeNamesTheLevelThatSuppliedIt) {
    struct Case {
        const char* level;
        const char* key;  // where the value is planted; null for none
        int stored;
        unsigned size;
        bool rounded;
        size_t keysTried;
    } cases[] = {
        {"volume", "~ServiceBay/LREP/App_33/57/datavol1", 100000, 98304, true, 1},
        {"application", "~ServiceBay/LREP/App_33/57", 6144, 8192, true, 2},
        {"application-type", "~ServiceBay/LREP/App_33", 131072, 131072, false, 3},
        {"client", "~ServiceBay\\LREP", 1000, 65536, true, 4},
        {"default", nullptr, 0, 65536, false, 4},
    };
    // A job with no stored state gets no block size at all, so one sJOBID value is written to make
    // the job section exist.
    SetString(kJobSection, "sJOBID", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Only one level holds a value at any time, because each case removes its own value at the
        // end of the loop.
        if (c.key != nullptr) SetInt(c.key, "nLREPBlockSize", c.stored);

        std::vector<std::string> command = {"job", "block-size"};
        command.insert(command.end(), kJob.begin(), kJob.end());
        const json report = ToolJson(command);
        EXPECT_EQ(report["level"], c.level);
        // Expected sizes: 100000 becomes 98304 (12 × 8192), 6144 becomes 8192, 131072 stays as
        // stored, and 1000 at client level comes out as 65536; among planted cases rounded is true
        // exactly when size differs from the stored value.
        EXPECT_EQ(report["size"], c.size);
        EXPECT_EQ(report["rounded"], c.rounded);
        ASSERT_EQ(report["keys_tried"].size(), c.keysTried);
        if (c.key != nullptr) {
            EXPECT_EQ(report["stored_value"], c.stored);
            // The last key tried is the one that answered, and it reports the planted value.
            EXPECT_EQ(report["keys_tried"].back()["key"], c.key);
            EXPECT_EQ(report["keys_tried"].back()["value"], c.stored);
        } else {
            EXPECT_TRUE(report["stored_value"].is_null());
        }

        // The same lookup in text form must name the level on a line of its own.
        const ToolRun text = ToolWithJob({"job", "block-size"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(std::string("level:        ") + c.level + "\n"), std::string::npos)
            << text.out;

        // Removing the value is what lets the next case reach a less specific level; without it
        // the volume value would answer every later case.
        if (c.key != nullptr) {
            HXPlatformInfo registry;
            ASSERT_FALSE(HXRegistryAdmin::UnsetValue(c.key, "nLREPBlockSize").IsError());
        }
    }
}

// For virtual client 1021 with copy 7 the keys go from the volume key upward: without the mount
// part, then without the app id, then the client-wide ~ServiceBay\LREP key with its backslash.
TEST_F(LreputilCli, BlockSizeKeysOfAVirtualClientWithCopyId) {
    SetClientKind(1021, true);
    // Mount "/" gives the last key part 2f in the expected keys; the sJOBID value makes that
    // section exist so the lookup is answered.
    SetString("~ServiceBay/LREP/App1021_7/33/57/2f", "sJOBID", "1");
    const json report = ToolJson({"job", "block-size", "--ids", "--client-id", "1021", "--copy-id",
                                  "7", "--type-id", "33", "--app-id", "57", "--mount", "/"});
    std::vector<std::string> keys;
    for (const json& tried : report["keys_tried"]) keys.push_back(tried["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "~ServiceBay/LREP/App1021_7/33/57/2f", "~ServiceBay/LREP/App1021_7/33/57",
                        "~ServiceBay/LREP/App1021_7/33", "~ServiceBay\\LREP"}));
}

// Each named setting is written with `job set`, checked raw in the job section under its value
// name, then read with `job get`, which may type or reshape it.
TEST_F(LreputilCli, GetAndSetGoThroughTheNamedAccessors) {
    struct Case {
        const char* name;
        const char* text;
        json expected;          // as `job get` types it
        const char* valueName;  // where it lands in the job section
        const char* stored;
    } cases[] = {
        {"force-full", "1", 1, "bFORCEFULL", "1"},
        {"no-data-read", "true", 1, "bNODATAREAD", "1"},
        {"mount-point", "/mnt/data_1", "mntdata1", "sVOL_MNPT", "/mnt/data_1"},
        {"vol-guid", "{5f1c-77}", "5f1c-77", "sVOL_GUID", "{5f1c-77}"},
        {"snap-guid", "sg-1", "sg-1", "sSNAP_GUID", "sg-1"},
        {"snap-path", "/dev/snap1", "/dev/snap1", "sSNAP_PATH", "/dev/snap1"},
        {"db-path", "/jr/vol.db", "/jr/vol.db", "sDB_PATH", "/jr/vol.db"},
        {"job-id", "12345", 12345, "sJOBID", "12345"},
        {"conformance-job-id", "18446744073709551615", 18446744073709551615ull,
         "sPelorimJobIdForConformance", "18446744073709551615"},
        {"last-job-id", "42", 42, "sLastPelorimJobId", "42"},
        {"bytes-sent", "1000000", 1000000, "sTotalBytesSent", "1000000"},
    };
    // "true" is stored as 1, the mount point /mnt/data_1 reads back as mntdata1, and the volume
    // GUID is stored with its braces but read without them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> set = {"job", "set", c.name, c.text, "--new"};
        set.insert(set.end(), kJob.begin(), kJob.end());
        // value_name reports the raw name the accessor wrote, which must match the name found in
        // the section.
        const json written = ToolJson(set);
        EXPECT_EQ(written["value_name"], c.valueName);
        EXPECT_EQ(GetString(kJobSection, c.valueName), c.stored);

        std::vector<std::string> get = {"job", "get", c.name};
        get.insert(get.end(), kJob.begin(), kJob.end());
        // The conformance job id 18446744073709551615 is 2^64 − 1, the largest unsigned 64-bit
        // value, and must survive both as stored text and as a JSON number.
        EXPECT_EQ(ToolJson(get)["value"], c.expected);
    }
    // The no-data-read setter qualifies its value name with the name suffix.
    const ToolRun suffixed =
        ToolWithJob({"job", "set", "no-data-read", "1", "--name-suffix", "vm7"});
    EXPECT_EQ(suffixed.status, 0) << suffixed.err;
    // With suffix vm7 the value lands under bNODATAREAD_vm7, a different name from the one the
    // getter reads, as the set help also states.
    EXPECT_EQ(GetString(kJobSection, "bNODATAREAD_vm7"), "1");
}

// Each case must exit 2 with its fragment on standard error and nothing on standard output;
// fragments are substrings, so only the distinctive part is given.
TEST_F(LreputilCli, UsageErrorsExitTwoWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "subcommand"},
        {{"job"}, "subcommand"},
        {{"job", "show"}, "exactly one of --request, --lun, --ids, --section or --job-id"},
        {{"job", "show", "--request", "App_1/2/3/x", "--ids"}, "exactly one of"},
        {{"job", "show", "--request", "App_1/2/3/x", "--lun", "/v/x/lun0"}, "exactly one of"},
        {{"job", "show", "--request", "App_1/2/3/x", "--copy-id", "3"}, "--copy-id needs --ids"},
        {{"job", "show", "--ids", "--app-id", "-4"}, "negative"},
        {{"job", "set", "chkpt", "5", "--request", "App_1/2/3/x"}, "read-only"},
        {{"job", "set", "no-data-send", "1", "--request", "App_1/2/3/x"}, "read-only"},
        {{"job", "get", "nope", "--request", "App_1/2/3/x"}, "nope"},
        {{"job", "get", "--request", "App_1/2/3/x"}, "name"},
        {{"job", "set", "force-full", "lots", "--request", "App_1/2/3/x"}, "lots"},
        {{"job", "set", "job-id", "-3", "--request", "App_1/2/3/x"}, "-3"},
        {{"job", "db-path", "--record", "--request", "App_1/2/3/x"}, "--create"},
        {{"job", "member", "--strip-prefix", "--request", "App_1/2/3/x"}, "--normalize"},
        {{"reg", "set", "~K", "n", "ten", "--int"}, "ten"},
        {{"reg", "get", "~K"}, "name"},
        {{"host", "map"}, "ip"},
        {{"frobnicate"}, "frobnicate"},
        {{"--log-level", "high", "reg", "list", "~K"}, "high"},
    };
    // One snapshot taken before the loop is compared after every case, so a case that writes
    // anything before refusing is caught at that case.
    const std::string before = TreeSnapshot(Root());
    for (const Case& c : cases) {
        std::string joined;
        // joined keeps a trailing space and serves only to label failures.
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // Refused before anything was written.
        EXPECT_EQ(TreeSnapshot(Root()), before);
    }
}

// The empty command stands for the bare tool; each entry gets --help and must exit 0 with Usage:
// on standard output and nothing on standard error.
TEST_F(LreputilCli, HelpOnEveryCommandSucceeds) {
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"job"},
        {"job", "show"},
        {"job", "setup"},
        {"job", "get"},
        {"job", "set"},
        {"job", "block-size"},
        {"job", "member"},
        {"job", "db-path"},
        {"host"},
        {"host", "ndmp"},
        {"host", "map"},
        {"reg"},
        {"reg", "get"},
        {"reg", "set"},
        {"reg", "list"},
        {"reg", "unset"},
        {"reg", "path"},
        {"reg", "check"},
        {"job", "list"},
        {"demo"},
    };
    for (std::vector<std::string> command : commands) {
        // The label is taken before --help is pushed, so it names the command rather than the
        // flag.
        const std::string name = command.empty() ? "lreputil" : command.back();
        command.push_back("--help");
        const ToolRun run = Tool(command);
        EXPECT_EQ(run.status, 0) << name << run.err;
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << name;
        EXPECT_TRUE(run.err.empty()) << name << run.err;
    }
}

// Each case is well formed but finds nothing or fails, so it exits 1 with a message prefixed by
// the tool name, unlike the usage errors that exit 2.
TEST_F(LreputilCli, MissingValuesAndFailedOperationsExitOne) {
    const std::vector<std::vector<std::string>> cases = {
        {"job", "get", "chkpt"},
        {"job", "get", "snap-path"},
        {"job", "member", "--ids", "--app-id", "1"},  // no mount path, no type id
        {"job", "setup"},                             // no snapshot device path
        {"job", "db-path"},                           // no job-results directory
        {"reg", "get", "~ServiceBay/LREP", "nPort"},
        {"host", "map", "192.0.2.9"},
        {"host", "ndmp", "--host", "filer01"},
    };
    for (std::vector<std::string> args : cases) {
        // Job commands get the default job appended, except member, whose case gives only an app
        // id so that it lacks the mount path and type id.
        if (args[0] == "job" && args[1] != "member")
            args.insert(args.end(), kJob.begin(), kJob.end());
        std::string joined;
        for (const std::string& arg : args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("lreputil: "), std::string::npos) << run.err;
    }
    // A key that the registry refuses: its own reason on standard error.
    const ToolRun refused = Tool({"reg", "set", "~ServiceBay/../x", "n", "v"});
    EXPECT_EQ(refused.status, 1);
    HXPlatformInfo registry;
    // The expected reason comes from making the same write through the library and reading its
    // last error message, so the test does not depend on its wording.
    EXPECT_FALSE(registry.setRegString("~ServiceBay/../x", "n", "v"));
    EXPECT_NE(refused.err.find(registry.getLastErrorMsg()), std::string::npos) << refused.err;
}

// The stored password must appear neither on standard output nor standard error, in text or JSON,
// even at log level 7, nor in the log file; eight asterisks take its place.
TEST_F(LreputilCli, PasswordStaysMaskedUnlessAskedFor) {
    const std::string secret = "Sw0rdf1sh!";
    SetString("~ServiceBay/LREP", "sPassword", secret);
    SetInt("~ServiceBay/LREP", "nPort", 810);

    for (bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "json" : "text");
        std::vector<std::string> args = {"--log-level", "7", "host", "ndmp"};
        if (asJson) args.push_back("--json");
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("********"), std::string::npos) << run.out;
        // The port 810 stored beside it must still be shown, so the output is masked rather than
        // blanked.
        EXPECT_NE(run.out.find("810"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(secret), std::string::npos);
    }
    EXPECT_EQ(ReadFile(ToolLog()).find(secret), std::string::npos);

    // Only --show-password prints the stored value, and password_source tells whether it came from
    // the registry or the built-in default.
    const json shown = ToolJson({"host", "ndmp", "--show-password"});
    EXPECT_EQ(shown["password"], secret);
    EXPECT_EQ(shown["password_source"], "registry");

    // The built-in default is a secret too.
    HXPlatformInfo registry;
    // With the stored password removed, the built-in default becomes the source and is masked the
    // same way.
    ASSERT_FALSE(HXRegistryAdmin::UnsetValue("~ServiceBay/LREP", "sPassword").IsError());
    const json byDefault = ToolJson({"host", "ndmp"});
    EXPECT_EQ(byDefault["password"], "********");
    EXPECT_EQ(byDefault["password_source"], "default");
}

TEST_F(LreputilCli, HostMapAndRawRegistryRoundTrip) {
    // With two arguments host map stores the IP as a value name in ~ServiceBay/LREP with the host
    // name as its value; with one argument it reads that mapping back.
    EXPECT_EQ(ToolJson({"host", "map", "192.0.2.5", "nodeA"})["host_name"], "nodeA");
    EXPECT_EQ(GetString("~ServiceBay/LREP", "192.0.2.5"), "nodeA");
    EXPECT_EQ(ToolJson({"host", "map", "192.0.2.5"})["host_name"], "nodeA");

    ToolJson({"reg", "set", "~Ops/Site", "nLimit", "-12", "--int"});
    ToolJson({"reg", "set", "~Ops/Site", "sOwner", "line one\nline two"});
    // Both values come back as strings, the integer as its text -12 and the other with its real
    // newline.
    EXPECT_EQ(ToolJson({"reg", "list", "~Ops/Site"})["values"],
              json::parse(R"([{"value_name": "nLimit", "value": "-12"},
                              {"value_name": "sOwner", "value": "line one\nline two"}])"));
    const ToolRun text = Tool({"reg", "list", "~Ops/Site"});
    // In text form a newline inside a value is escaped as \n so each value stays on one indented
    // line.
    EXPECT_NE(text.out.find("  nLimit: -12\n  sOwner: line one\\nline two\n"), std::string::npos)
        << text.out;
    ToolJson({"reg", "unset", "~Ops/Site", "nLimit"});
    // After unset the value is gone and get exits 1, while its neighbour is untouched.
    EXPECT_EQ(Tool({"reg", "get", "~Ops/Site", "nLimit"}).status, 1);
    EXPECT_EQ(ToolJson({"reg", "get", "~Ops/Site", "sOwner"})["value"], "line one\nline two");
}

// A dry run answers what the write would do, by the registry's reading of the old
// value (an integer as a number), and leaves every file as it was.
TEST_F(LreputilCli, RawRegistryDryRunTellsTheChangeAndWritesNothing) {
    // nLimit is stored as the text 010, so the modes disagree: with --int it reads as 10 and
    // writing 10 is unchanged, while --raw compares the text 010 with 10 and would write.
    SetString("~Ops", "nLimit", "010");
    SetString("~Ops", "sOwner", "ann");
    SetString("~ServiceBay/LREP", "sPassword", "Sw0rdf1sh");
    // The password is fed on standard input from this file; every case receives it, and only the
    // password case asks for --value-stdin.
    const std::string secret = Scratch() + "/secret-input";
    WriteFile(secret, "Sw0rdf1sh\n");
    struct Case {
        std::vector<std::string> args;
        json old;
        std::string result;
    };
    const std::vector<Case> cases = {
        {{"reg", "set", "~Ops", "nLimit", "10", "--int"}, 10, "unchanged"},
        {{"reg", "set", "~Ops", "nLimit", "10", "--raw"}, "010", "would write"},
        {{"reg", "set", "~Ops", "sOwner", "ann"}, "ann", "unchanged"},
        {{"reg", "set", "~Ops", "sOwner", "bob"}, "ann", "would write"},
        {{"reg", "set", "~Fresh", "sOwner", "bob"}, nullptr, "would write"},
        {{"reg", "set", "~ServiceBay/LREP", "sPassword", "--value-stdin"}, "********", "unchanged"},
        {{"reg", "unset", "~Ops", "sOwner"}, "ann", "would remove"},
        {{"reg", "unset", "~Ops", "sNone", "--missing-ok"}, nullptr, "not stored"},
    };
    const std::string before = TreeSnapshot(Root());
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // --json goes in front as a global option and --dry-run at the end, so each case otherwise
        // reads as the real command.
        args.insert(args.begin(), "--json");
        args.push_back("--dry-run");
        SCOPED_TRACE(Joined(args));
        const ToolRun run = Tool(args, ToolIo::Stdin(secret));
        ASSERT_EQ(run.status, 0) << run.err;
        // The secret given on standard input equals the stored one, so the result is unchanged,
        // yet old_value shows the mask and the secret appears nowhere in the output.
        EXPECT_EQ(run.out.find("Sw0rdf1sh"), std::string::npos) << run.out;
        const json got = json::parse(run.out);
        // A null old_value means nothing was stored: a section that does not exist (~Fresh), or a
        // missing value under --missing-ok.
        EXPECT_EQ(got["old_value"], c.old);
        EXPECT_EQ(got["result"], c.result);
    }
    // The tree after all the dry runs must equal the tree before them.
    EXPECT_EQ(TreeSnapshot(Root()), before);
}

// --missing-ok turns a missing value into success with result "not stored"; without the flag the
// same unset exits 1.
TEST_F(LreputilCli, UnsetMissingOkStillFailsASectionItCannotRead) {
    SetString("~Ops", "sOwner", "ann");
    EXPECT_EQ(ToolJson({"reg", "unset", "~Ops", "sOwner", "--missing-ok"})["result"], "removed");
    EXPECT_EQ(ToolJson({"reg", "unset", "~Ops", "sOwner", "--missing-ok"})["result"], "not stored");
    EXPECT_EQ(Tool({"reg", "unset", "~Ops", "sOwner"}).status, 1);

    // A FIFO at the section file's path gives a section that exists but cannot be read as a file,
    // so even --missing-ok must fail and name the key.
    ASSERT_EQ(mkfifo(SectionFile("~Pipe").c_str(), 0600), 0);
    const ToolRun fifo = Tool({"reg", "unset", "~Pipe", "sOwner", "--missing-ok"});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_NE(fifo.err.find("~Pipe"), std::string::npos) << fifo.err;
}

// ---- The demo works only in a scratch of its own ---------------------------------

TEST_F(LreputilCli, DemoWithoutARootUsesANewTemporaryDirectory) {
    const std::string tmp = Scratch() + "/tmp";
    std::filesystem::create_directory(tmp);
    // The tool's own directory is snapshotted to show that the demo writes nothing beside the
    // executable when no root is given.
    const std::string toolDirectory = std::filesystem::path(LREPUTIL_PATH).parent_path();
    const std::string before = TreeSnapshot(toolDirectory);

    // TMPDIR points at the scratch tmp directory, so the demo's new directory must appear there
    // with the lreputil-demo. prefix.
    const ToolRun run = ToolAlone({"demo", "--json"}, ToolIo::Env("TMPDIR=" + tmp));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string root = json::parse(run.out)["scratch"]["registry_root"];
    EXPECT_EQ(root.rfind(tmp + "/lreputil-demo.", 0), 0u) << root;
    // registry_root ends with a slash, as the relative-path case below expects, so Instance001 is
    // appended directly.
    EXPECT_TRUE(PathExists(root + "Instance001"));
    EXPECT_EQ(TreeSnapshot(toolDirectory), before);
}

// DIR is used only when it is new or an empty directory of the caller's own; the
// demo never removes anything, whatever DIR holds, and follows no link at DIR.
TEST_F(LreputilCli, DemoUsesOnlyANewOrEmptyDirectoryAndRemovesNothing) {
    // live is a filled registry holding a password value that must survive every refused run.
    const std::string live = Scratch() + "/live";
    std::filesystem::create_directories(live + "/Instance001/ServiceBay");
    WriteFile(live + "/Instance001/ServiceBay/LREP.properties", "sPassword=keep\n");
    // A marker an earlier version of the demo left makes no directory its own.
    WriteFile(live + "/.lreputil-demo", "");
    const std::string target = Scratch() + "/target";
    std::filesystem::create_directory(target);
    // The link's target is an empty directory, so refusing the link shows the demo does not follow
    // a link at DIR even when its target would do.
    std::filesystem::create_directory_symlink(target, Scratch() + "/link");
    // Someone else's empty directory is not the caller's to fill.
    const std::string others = Scratch() + "/others";
    std::filesystem::create_directory(others);
    // The ASSERT stops the test where the process may not change the owner of the directory.
    ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
    const std::string before = TreeSnapshot(live) + TreeSnapshot(target) + TreeSnapshot(others);
    // The refused roots are a filled registry, a symlink, another owner's empty directory and a
    // regular file; each must exit 1, name the path, print nothing and leave every snapshot as it
    // was.
    for (const std::string& refused :
         {live, Scratch() + "/link", others,
          Scratch() + "/live/Instance001/ServiceBay/LREP.properties"}) {
        SCOPED_TRACE(refused);
        const ToolRun run = Tool({"demo", "--registry-root", refused});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(TreeSnapshot(live) + TreeSnapshot(target) + TreeSnapshot(others), before);
    }

    // A second run into the directory the first one filled is refused as well.
    const std::string own = Scratch() + "/own";
    // own does not exist yet, so the first run creates and fills it; the file added afterwards
    // must survive the refused second run.
    ASSERT_EQ(Tool({"demo", "--registry-root", own}).status, 0);
    WriteFile(own + "/added-since", "x");
    EXPECT_EQ(Tool({"demo", "--registry-root", own}).status, 1);
    EXPECT_TRUE(PathExists(own + "/added-since"));

    // An empty directory, named relative to the working directory.
    std::filesystem::create_directory(Scratch() + "/empty");
    ToolIo inScratch;
    // The run's working directory is the scratch, so the relative name empty resolves to the
    // directory made just above.
    inScratch.directory = Scratch();
    const ToolRun relative = ToolAlone({"demo", "--json", "--registry-root", "empty"}, inScratch);
    ASSERT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(json::parse(relative.out)["scratch"]["registry_root"],
              std::filesystem::canonical(Scratch() + "/empty").string() + "/");
    EXPECT_FALSE(json::parse(relative.out)["scratch"]["created"]);
}

// ---- Looking changes nothing -----------------------------------------------------

TEST_F(LreputilCli, LookingCommandsLeaveTheRegistryAsItWas) {
    // A password, a job-results directory and one stored job give each looking command real data
    // to read.
    SetString("~ServiceBay/LREP", "sPassword", "secret");
    SetString("~JobResults/clientA", "sJobResultsDir", Scratch() + "/jobres");
    ASSERT_EQ(ToolWithJob({"job", "setup", "--snap", "/dev/snap0", "--job-id", "9"}).status, 0);
    // Three identities are tried: a request for the stored job, a request for a section that does
    // not exist, and the default job.
    const std::vector<std::string> stored = {"--request", "App_0/33/57/datavol1"};
    const std::vector<std::string> missing = {"--request", "App_0/33/57/other"};
    const std::vector<std::vector<std::string>> looks = {
        {"job", "show"},
        {"job", "show", "--show-origin"},
        {"job", "get", "snap-path"},
        {"job", "get", "chkpt"},
        {"job", "block-size"},
        {"job", "member"},
        {"job", "db-path"},
    };
    // An unset of a value that is not stored, in a section that exists or not, belongs here
    // because it must write nothing.
    const std::vector<std::vector<std::string>> others = {
        {"host", "ndmp", "--host", "filer1"},
        {"host", "map", "192.0.2.1"},
        {"reg", "get", "~ServiceBay/LREP", "sPassword"},
        {"reg", "list", "~ServiceBay/LREP/App_33/57/other"},
        {"reg", "path", "~A/B"},
        {"reg", "unset", "~ServiceBay/LREP", "nMissing"},
        {"reg", "unset", "~New/Section", "nMissing"},
        {"job", "list"},
        {"reg", "check"},
    };
    const std::string before = TreeSnapshot(Root());
    auto check = [&](std::vector<std::string> args) {
        std::string joined;
        for (const std::string& arg : args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = Tool(args);
        // A looking command may fail with 1, as it does for the missing job, but never as a usage
        // error, and must leave the tree exactly as before.
        EXPECT_NE(run.status, 2) << run.err;
        EXPECT_EQ(TreeSnapshot(Root()), before);
    };
    for (const auto& job : {stored, missing, kJob})
        for (std::vector<std::string> args : looks) {
            args.insert(args.end(), job.begin(), job.end());
            check(args);
        }
    for (const auto& args : others) check(args);
}

// A job with no stored state is no job to answer for: no block size made up from the
// levels above it, exit 1 naming why.
TEST_F(LreputilCli, AMissingJobHasNoStateAndNoAnswer) {
    // A block size planted at the application-type level must not be reported for a job whose
    // section is missing.
    SetInt("~ServiceBay/LREP/App_33", "nLREPBlockSize", 10000);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"job", "get", "snap-path"}, {"job", "block-size"}, {"job", "show"}}) {
        const ToolRun run = ToolWithJob(args);
        EXPECT_EQ(run.status, 1) << Joined(args);
        EXPECT_NE(run.err.find("no state stored for this job"), std::string::npos) << run.err;
    }
    // The request form still reports JSON with exit 1: state_stored false, a null snap_path and a
    // null block_size.
    const json shown = ToolJson({"job", "show", "--request", "App_0/33/57/datavol1"}, 1);
    EXPECT_EQ(shown["state_stored"], false);
    EXPECT_TRUE(shown["settings"]["snap_path"].is_null());
    EXPECT_TRUE(shown["block_size"].is_null());
    // Looking must not have created the job's section file.
    EXPECT_FALSE(PathExists(SectionFile(kJobSection)));
}

// ---- Writing needs a registry that exists ----------------------------------------

TEST_F(LreputilCli, WritesRefuseAMissingRegistryUnlessAskedToCreateIt) {
    // absent must not appear after any refused case; only the final --create run may make it.
    const std::string absent = Scratch() + "/absent";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--registry-root", absent, "job", "set", "force-full", "1"}, 1, absent.c_str()},
        {{"--focus", "focusB", "job", "setup", "--snap", "/dev/s"}, 1, "focusB"},
        {{"--focus", "focusB", "reg", "set", "~K", "n", "v"}, 1, "--create"},
        {{"--focus", "focusB", "host", "map", "192.0.2.1", "h"}, 1, "--create"},
        {{"--registry-root", "", "reg", "list", "~K"}, 2, "--registry-root"},
        {{"--focus", "", "reg", "list", "~K"}, 2, "--focus"},
    };
    const std::string before = TreeSnapshot(Scratch() + "/reg");
    // c is non-const because the job identity is appended in place; the first case's message
    // points into absent, which lives until the test ends.
    for (Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Every case starts with one global option and its value, so args[2] is the command word.
        if (c.args[2] == "job") c.args.insert(c.args.end(), kJob.begin(), kJob.end());
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The existing registry under Scratch()/reg must be untouched by every refusal.
        EXPECT_EQ(TreeSnapshot(Scratch() + "/reg"), before);
        EXPECT_FALSE(PathExists(absent));
    }
    // With --create and --new the missing root is made and the job section written under focusA.
    const ToolRun created = ToolWithJob(
        {"--registry-root", absent, "job", "set", "force-full", "1", "--create", "--new"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(PathExists(absent + "/focusA/ServiceBay/LREP/App_33/57/datavol1.properties"));
}

// ---- Quiet by default --------------------------------------------------------------

TEST_F(LreputilCli, LibraryLogGoesOnlyWhereAsked) {
    // The job section exists so that the show below succeeds and the library has something to log.
    SetString("~ServiceBay/LREP/App_1/2/3/x", "sJOBID", "5");
    const std::vector<std::string> show = {"--log-level", "7",         "job",
                                           "show",        "--request", "App_1/2/3/x"};
    // Even at log level 7 the library log must not reach standard error by default.
    const ToolRun quiet = ToolWithDefaultLog(show);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    // Failures (level -1) too: an identity the library refuses.
    const ToolRun failing =
        ToolWithDefaultLog({"job", "get", "snap-path", "--ids", "--app-id", "1"});
    // The library refuses an identity with only an app id; no text containing LREPUtils may reach
    // standard error even for that failure.
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err.find("LREPUtils"), std::string::npos) << failing.err;

    std::vector<std::string> verbose = show;
    // -v sends the library log to standard error, where its section message must then appear.
    verbose.insert(verbose.begin(), "-v");
    EXPECT_NE(ToolWithDefaultLog(verbose).err.find("Got regsitry section"), std::string::npos);
    ASSERT_EQ(Tool(show).status, 0);
    // Without -v the log goes to the tool's own log file, which must record the sBackupRequest
    // value name.
    EXPECT_NE(ReadFile(ToolLog()).find("sBackupRequest"), std::string::npos);
}

// ---- Errors say the cause ------------------------------------------------------------

TEST_F(LreputilCli, FailedSettingsShowTheRegistrysReason) {
    // A file where the job tree needs a directory.
    std::filesystem::create_directories(FocusPath("ServiceBay/LREP"));
    // App_33 is made a regular file where the job's section path needs a directory, so the write
    // fails with the system's "Not a directory" text behind the registry's "Unable to" message.
    WriteFile(FocusPath("ServiceBay/LREP/App_33"), "");
    const ToolRun set = ToolWithJob({"job", "set", "snap-path", "/dev/s", "--new"});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find("Unable to"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("Not a directory"), std::string::npos) << set.err;
    // The tree is removed so the read cases below start without the planted file.
    RemoveTree(FocusPath("ServiceBay"));

    // bFORCEFULL holding yes cannot be read as a number, and the error quotes the bad text in
    // brackets.
    SetString(kJobSection, "bFORCEFULL", "yes");
    const ToolRun get = ToolWithJob({"job", "get", "force-full"});
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find("[yes]"), std::string::npos) << get.err;
    const ToolRun missing = ToolWithJob({"job", "get", "snap-path"});
    EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

// ---- Secrets stay hidden ----------------------------------------------------------------

TEST_F(LreputilCli, RawRegistryAndMappingMaskThePassword) {
    const std::string secret = "Sw0rdf1sh!";
    const std::string input = Scratch() + "/secret-input";
    WriteFile(input, secret + "\n");
    // The password goes in on standard input so it never appears among the arguments, and it must
    // not be echoed on standard output.
    const ToolRun stored = Tool({"reg", "set", "~ServiceBay/LREP", "sPassword", "--value-stdin"},
                                ToolIo::Stdin(input));
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(GetString("~ServiceBay/LREP", "sPassword"), secret);
    EXPECT_EQ(stored.out.find(secret), std::string::npos) << stored.out;

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"reg", "get", "~ServiceBay/LREP", "sPassword"},
                                               {"reg", "list", "~ServiceBay/LREP"},
                                               {"reg", "list", "~ServiceBay/LREP", "--json"}}) {
        // args.back() labels each case: the value name, the section or --json.
        SCOPED_TRACE(args.back());
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("********"), std::string::npos) << run.out;
    }
    // The mapping refuses an IP text that names an NDMP setting outright.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"host", "map", "sPassword"}, {"host", "map", "sPassword", "--json"}}) {
        SCOPED_TRACE(args.back());
        // Mapping sPassword as an IP would read the password, so the tool must refuse with exit 1
        // and print the secret nowhere.
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("names an NDMP setting"), std::string::npos) << run.err;
    }
    // Together --value and --show-password print only the raw secret and one newline.
    const ToolRun shown =
        Tool({"reg", "get", "~ServiceBay/LREP", "sPassword", "--value", "--show-password"});
    EXPECT_EQ(shown.out, secret + "\n");
}

// ---- Numbers are strict decimal ---------------------------------------------------------

TEST_F(LreputilCli, NumbersAreStrictDecimal) {
    // Each text is refused as an app id with exit 2 naming --app-id: a sign, surrounding space,
    // hex, an exponent, empty text, or 18446744073709551616, which is one more than 2^64 − 1.
    for (const char* bad : {"-3", " 3", "3 ", "+3", "0x10", "1e3", "", "18446744073709551616"}) {
        SCOPED_TRACE(bad);
        const ToolRun run =
            Tool({"job", "member", "--ids", "--type-id", "1", "--app-id", bad, "--mount", "/m"});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--app-id"), std::string::npos) << run.err;
    }
    // Leading zeros read as decimal, never octal.
    EXPECT_EQ(ToolJson({"job", "member", "--ids", "--type-id", "1", "--app-id", "010", "--mount",
                        "/m"})["member"],
              "App_0/1/10/m");
    // Since 010 gave app id 10 in the member just above, leading zeros were read as decimal; octal
    // would have given 8.
    struct Case {
        const char* text;
        int status;
    } ints[] = {{"+7", 0}, {"-2147483648", 0}, {"2147483648", 2},
                {"07", 0}, {"0x7", 2},         {"+-7", 2}};
    // For --int a leading plus and leading zeros pass, -2147483648 (the smallest 32-bit int)
    // passes, and 2147483648, one past the largest, is refused with 2.
    for (const Case& c : ints) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Tool({"reg", "set", "~K", "nV", c.text, "--int"}).status, c.status);
    }
    // The log level follows the same strict rule, so 010x is a usage error.
    EXPECT_EQ(Tool({"--log-level", "010x", "reg", "list", "~K"}).status, 2);
}

// ---- Scriptable output -----------------------------------------------------------------------

TEST_F(LreputilCli, ValuesPrintRawAndMissingOnesExitOne) {
    SetString("~Ops", "sMulti", "a\nb");
    SetString("~Ops", "sEmpty", "");
    EXPECT_EQ(Tool({"reg", "get", "~Ops", "sMulti", "--value"}).out, "a\nb\n");
    // -z ends the value with a NUL byte instead of a newline; the length 4 is needed because a
    // plain literal would stop at the NUL.
    EXPECT_EQ(Tool({"reg", "get", "~Ops", "sMulti", "-z"}).out, std::string("a\nb\0", 4));
    // An empty value still prints its newline, while a missing one prints nothing and exits 1.
    EXPECT_EQ(Tool({"reg", "get", "~Ops", "sEmpty", "--value"}).out, "\n");
    const ToolRun missing = Tool({"reg", "get", "~Ops", "sNone", "--value"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.empty());
    // In text an empty value and a missing one differ.
    EXPECT_NE(Tool({"reg", "get", "~Ops", "sEmpty"}).out.find("value:      \"\""),
              std::string::npos);

    SetInt(kJobSection, "bFORCEFULL", 1);
    EXPECT_EQ(ToolWithJob({"job", "get", "force-full", "--value"}).out, "1\n");
    // The backslash form of the key names the same file as the slash form.
    EXPECT_EQ(Tool({"reg", "path", "~ServiceBay\\LREP", "--value"}).out,
              SectionFile("~ServiceBay/LREP") + "\n");

    const ToolRun unset = Tool({"reg", "unset", "~Fresh", "sNone"});
    EXPECT_EQ(unset.status, 1);
    EXPECT_NE(unset.err.find("not found"), std::string::npos) << unset.err;
    // A failed unset in a section that never existed must leave no lock file behind.
    EXPECT_FALSE(PathExists(SectionFile("~Fresh") + ".lock"));

    // /dev/full fails every write, so the tool must notice that its output was lost and exit 1
    // rather than 0.
    const ToolRun full = Tool({"reg", "list", "~Ops"}, ToolIo::Stdout("/dev/full"));
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write the output"), std::string::npos) << full.err;
}

TEST_F(LreputilCli, ShowOriginTellsKeyAndFile) {
    SetString(kJobSection, "sSNAP_PATH", "/dev/s1");
    const json got = ToolJson({"job", "get", "snap-path", "--show-origin", "--ids", "--type-id",
                               "33", "--app-id", "57", "--mount", "/data/vol1"});
    // origin names the key, the value name and the section file the value came from; show must
    // report the same object for that setting.
    EXPECT_EQ(got["origin"], json({{"key", kJobSection},
                                   {"value_name", "sSNAP_PATH"},
                                   {"file", SectionFile(kJobSection)}}));
    const json shown = ToolJson({"job", "show", "--show-origin", "--ids", "--type-id", "33",
                                 "--app-id", "57", "--mount", "/data/vol1"});
    EXPECT_EQ(shown["origins"]["snap_path"], got["origin"]);
}

TEST_F(LreputilCli, VersionIsTheProjectVersion) {
    const ToolRun run = Tool({"--version"});
    EXPECT_EQ(run.status, 0);
    // The version macro is joined to the literal at compile time, so the output is the tool name,
    // a space, the version and one newline.
    EXPECT_EQ(run.out, "lreputil " LREPUTIL_VERSION "\n");
    // The help says where a getter and its setter use different value names.
    EXPECT_NE(Tool({"job", "set", "--help"}).out.find("writes bNODATAREAD_S"), std::string::npos);
}

// ---- Every job on the host -----------------------------------------------------------

TEST_F(LreputilCli, JobListShowsEachJobSection) {
    // Client 7 is virtual, so the second job's section is App7_3/59/1234/mntdata, while the first
    // is the default physical job.
    SetClientKind(7, true);
    ASSERT_EQ(ToolWithJob({"job", "setup", "--snap", "/dev/s1", "--job-id", "11"}).status, 0);
    ASSERT_EQ(
        Tool({"job", "set", "db-path", "/jr/a.db", "--new", "--ids", "--client-id", "7",
              "--copy-id", "3", "--type-id", "59", "--app-id", "1234", "--mount", "/mnt/data"})
            .status,
        0);
    // A level of the block-size keys is no job.
    SetInt("~ServiceBay/LREP/App7_3/59/1234", "nLREPBlockSize", 8192);

    // Only two jobs are listed: the block-size value at App7_3/59/1234 sits at a key level, not in
    // a job section.
    const json jobs = ToolJson({"job", "list"})["jobs"];
    ASSERT_EQ(jobs.size(), 2u) << jobs.dump(2);
    // The expected order puts App7_3 before App_33, matching byte order of the section names,
    // since '7' sorts before '_'.
    const json& physical = jobs[1];
    EXPECT_EQ(physical["section"], kJobSection);
    EXPECT_EQ(physical["app_type_id"], 33);
    EXPECT_EQ(physical["app_id"], 57);
    EXPECT_EQ(physical["mount_path"], "datavol1");
    // A physical job has no client id, and an unstored setting, such as the virtual job's job id,
    // is null rather than absent.
    EXPECT_TRUE(physical["client_id"].is_null());
    EXPECT_EQ(physical["job_id"], 11);
    EXPECT_EQ(physical["force_full"], 0);
    EXPECT_EQ(physical["snap_path"], "/dev/s1");
    EXPECT_TRUE(physical["db_path"].is_null());
    // size is the byte count of the section file.
    EXPECT_EQ(physical["size"], ReadFile(SectionFile(kJobSection)).size());
    const json& virtualJob = jobs[0];
    EXPECT_EQ(virtualJob["section"], "~ServiceBay/LREP/App7_3/59/1234/mntdata");
    EXPECT_EQ((std::vector<int>{virtualJob["client_id"], virtualJob["copy_id"],
                                virtualJob["app_type_id"], virtualJob["app_id"]}),
              (std::vector<int>{7, 3, 59, 1234}));
    EXPECT_EQ(virtualJob["db_path"], "/jr/a.db");
    EXPECT_TRUE(virtualJob["job_id"].is_null());

    const ToolRun table = Tool({"job", "list"});
    // Three lines: the header and one row per job.
    EXPECT_EQ(Count(table.out, "\n"), 3u) << table.out;
    std::istringstream lines(table.out);
    std::vector<std::vector<std::string>> rows;
    // Each line is split on whitespace, so a field holding a space would shift the columns
    // compared below.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        rows.emplace_back(std::istream_iterator<std::string>(words),
                          std::istream_iterator<std::string>());
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "SECTION");
    // rows[2] is the physical job; unset fields print as -, and the modified time comes from the
    // JSON listing so it need not be known ahead.
    EXPECT_EQ(rows[2], (std::vector<std::string>{kJobSection, "-", "0", "33", "57", "datavol1",
                                                 "11", "-", "0", "-", "-", "-", "/dev/s1", "-",
                                                 std::to_string(physical["size"].get<int>()),
                                                 physical["modified"]}));
}

// ---- Text output is safe on a terminal ---------------------------------------------------

// The control bytes of a registry name or value reach no terminal: every text form
// shows them escaped, each value on its own line and each job on one table row.
TEST_F(LreputilCli, TextOutputShowsNoRawControlByte) {
    // The hostile text mixes ESC control sequences, a BEL, a carriage return, a tab and a newline;
    // shown is the escaped form every text output must use.
    const std::string hostile = "x\x1b[2J\x1b]0;title\x07\rover\tcell\nline";
    // BEL shows as \a, ESC as \x1b and the other controls in their C escape forms, each backslash
    // doubled in the source.
    const std::string shown = "x\\x1b[2J\\x1b]0;title\\a\\rover\\tcell\\nline";
    const std::vector<std::string> other = {"--ids", "--type-id", "33",        "--app-id",
                                            "58",    "--mount",   "/data/vol2"};
    // Two jobs are set up and exported before any hostile value is written, so the diff and import
    // cases compare against a plain baseline.
    ASSERT_EQ(ToolWithJob({"job", "setup", "--snap", "/dev/s1"}).status, 0);
    std::vector<std::string> setup = {"job", "setup", "--snap", "/dev/s2"};
    setup.insert(setup.end(), other.begin(), other.end());
    ASSERT_EQ(Tool(setup).status, 0);
    const std::string exported = Scratch() + "/before.json";
    WriteFile(exported, Tool({"export", "--all"}).out);
    SetString(kJobSection, "sSNAP_PATH", hostile);
    // The hostile text also becomes part of a value name, and an nPort value that cannot parse as
    // a number.
    SetString("~Ops", ("s" + hostile).c_str(), hostile);
    SetString("~Ops", "nPort", hostile);
    // The watch is set up once it told of a marker written for it; then the value
    // changes under it.
    ToolProcess watch({LREPUTIL_PATH, "--registry-root", Root(), "--focus",
                       HXPlatformSettings::focus(), "job", "watch", "--section", kJobSection});
    // The watcher counts as ready only once its output mentions the marker; each retry writes a
    // marker value from its attempt number, so every write is a real change.
    std::string watched = watch.WriteUntilTold(
        [&](int attempt) { SetString(kJobSection, "sMARKER", std::to_string(attempt)); },
        "sMARKER");
    ASSERT_NE(watched.find("sMARKER"), std::string::npos) << watched;
    // The trailing ! lets the wait recognise this particular change, and the escaped form must
    // appear with it.
    SetString(kJobSection, "sSNAP_PATH", hostile + "!");
    watched = watch.WaitFor("line!");
    EXPECT_NE(watched.find(shown + "!"), std::string::npos) << watched;
    // Run at log level 9, this get puts the hostile value into the log file that the log case
    // below prints.
    ASSERT_EQ(
        Tool({"--log-level", "9", "job", "get", "snap-path", "--section", kJobSection}).status, 0);

    struct Case {
        std::vector<std::string> args;
        bool showsValue;
    };
    // showsValue is false only for the log, where the value's line break is the log's own, so the
    // whole escaped form never appears in one piece.
    const Case cases[] = {
        {{"job", "list"}, true},
        {{"job", "show", "--section", kJobSection}, true},
        {{"job", "get", "snap-path", "--section", kJobSection}, true},
        {{"job", "set", "snap-path", "/dev/s", "--all", "--dry-run"}, true},
        {{"reg", "get", "~Ops", "s" + hostile}, true},
        {{"reg", "list", "~Ops"}, true},
        {{"reg", "list", "~Ops", "--names"}, true},
        {{"reg", "check"}, true},
        {{"diff", exported, Root()}, true},
        {{"import", exported, "--dry-run", "--replace"}, true},
        // The value's line break is the log's own, its second line marked.
        {{"log", ToolLog()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const ToolRun run = Tool(c.args);
        // Exit 1 is allowed, since check, diff and import may report findings; only newline and
        // bytes from 0x20 up, excluding DEL, may be printed.
        EXPECT_LE(run.status, 1) << run.err;
        EXPECT_EQ(c.showsValue, run.out.find(shown) != std::string::npos) << run.out;
        for (const char byte : run.out)
            EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f))
                << static_cast<int>(byte) << " in " << run.out;
    }
    for (const char byte : watched)
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << watched;
    // An error that quotes what it was given raw (the section file's path) escapes it.
    const ToolRun failed = Tool({"reg", "get", "~Ops\x1b]0;title\x07", "sX"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    // The key's control bytes end up in the section file's name, and the error must show that path
    // escaped as well.
    EXPECT_NE(failed.err.find("Ops\\x1b]0;title\\a.properties"), std::string::npos) << failed.err;
    for (const char byte : failed.err)
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << failed.err;
    // Two jobs, two rows under the header.
    EXPECT_EQ(Count(Tool({"job", "list"}).out, "\n"), 3u);
}

// ---- A registry check ---------------------------------------------------------------------

TEST_F(LreputilCli, RegCheckFindsPlantedFaultsAndFixesOnlyTheSafeOnes) {
    // A registry with one value and one job must check clean: exit 0 and no output.
    SetString("~Ops", "sName", "v");
    ASSERT_EQ(ToolWithJob({"job", "setup", "--snap", "/dev/s1"}).status, 0);
    const ToolRun clean = Tool({"reg", "check"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_TRUE(clean.out.empty()) << clean.out;

    const std::string ops = SectionFile("~Ops");
    // The second line is not a value line and is reported; the comment line must not be.
    WriteFile(ops, "sName=v\nnot a value line\n# a comment\n");
    chmod(ops.c_str(), 0644);
    // Wide modes are planted on a section file (0644 above 0600) and a directory (0777 above
    // 0755); --fix repairs both.
    chmod(FocusPath("ServiceBay").c_str(), 0777);
    // Gone.properties.tmp belongs to no existing section and is reported but kept; the ~Ops
    // temporary beside an existing section is removed.
    WriteFile(FocusPath("Gone.properties.tmp"), "x");
    WriteFile(SectionFile("~Ops") + ".tmp", "x");
    chmod((SectionFile("~Ops") + ".tmp").c_str(), 0600);
    // An orphaned lock file is not among the expected findings and must still exist after --fix.
    WriteFile(FocusPath("Orphan.properties.lock"), "");
    std::filesystem::create_directory_symlink("/etc", FocusPath("Link"));
    // A directory name holding a backslash cannot be named by any key, because keys treat the
    // backslash as a separator, as the path command shows.
    std::filesystem::create_directories(FocusPath("a\\b"));
    // A section there would be another key's: its findings name no key.
    WriteFile(FocusPath("a\\b/x.properties"), "");
    chmod(FocusPath("a\\b/x.properties").c_str(), 0644);
    // Names that would collide with another section's files.
    std::filesystem::create_directories(FocusPath("m.properties.lock"));
    WriteFile(FocusPath("x.properties.tmp.properties"), "");
    chmod(FocusPath("x.properties.tmp.properties").c_str(), 0600);
    // The kind and key are what a repair script reads.
    struct Expected {
        std::string path;
        const char* problem;
        bool fixed;
        const char* kind;
        json key;
    } expected[] = {
        {ops, "line 2 does not parse: not a value line", false, "unparsed_line", "~Ops"},
        {ops, "mode 0644 is wider than 0600", true, "wide_mode", "~Ops"},
        {FocusPath("ServiceBay"), "mode 0777 is wider than 0755", true, "wide_mode", "~ServiceBay"},
        {FocusPath("Gone.properties.tmp"), "temporary file left by an interrupted write", false,
         "stale_temporary", "~Gone"},
        {SectionFile("~Ops") + ".tmp", "temporary file left by an interrupted write", true,
         "stale_temporary", "~Ops"},
        {FocusPath("Link"), "symlink", false, "symlink", "~Link"},
        {FocusPath("a\\b"), "no key can name it", false, "unnamed_path", nullptr},
        {FocusPath("a\\b/x.properties"), "mode 0644 is wider than 0600", false, "wide_mode",
         nullptr},
        {FocusPath("m.properties.lock"), "no key can name it", false, "unnamed_path", nullptr},
        {FocusPath("x.properties.tmp.properties"), "no key can name it", false, "unnamed_path",
         nullptr},
    };
    const std::string before = TreeSnapshot(Root());
    const ToolRun found = Tool({"reg", "check"});
    // A plain check reports with exit 1 and must change nothing.
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(TreeSnapshot(Root()), before);
    for (const Expected& e : expected) {
        std::string shown;  // as text shows the path: a backslash doubled
        // Text output doubles a backslash in a path, so the expected path is rewritten the same
        // way before searching.
        for (const char c : e.path) shown += c == '\\' ? std::string(2, c) : std::string(1, c);
        EXPECT_NE(found.out.find(shown + ": " + e.problem), std::string::npos) << e.problem << "\n"
                                                                               << found.out;
    }

    // After --fix the status is still 1 because the unrepairable findings remain; each finding is
    // matched by path and problem text.
    const json fixed = ToolJson({"reg", "check", "--fix"}, 1)["findings"];
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.problem);
        const auto finding = std::find_if(fixed.begin(), fixed.end(), [&](const json& f) {
            return f["path"] == e.path &&
                   f["problem"].get<std::string>().find(e.problem) != std::string::npos;
        });
        ASSERT_NE(finding, fixed.end()) << fixed.dump(2);
        // repaired is non-null exactly for findings that --fix repaired.
        EXPECT_EQ(!(*finding)["repaired"].is_null(), e.fixed) << finding->dump();
        EXPECT_EQ((*finding)["kind"], e.kind);
        // Findings under a\b carry a null key.
        EXPECT_EQ((*finding)["key"], e.key);
    }
    EXPECT_EQ(PathMode(ops), 0600);
    EXPECT_EQ(PathMode(FocusPath("ServiceBay")), 0755);
    EXPECT_TRUE(PathExists(FocusPath("Gone.properties.tmp")));
    EXPECT_FALSE(PathExists(SectionFile("~Ops") + ".tmp"));
    EXPECT_TRUE(PathExists(FocusPath("Orphan.properties.lock")));

    // One key's subtree only.
    const ToolRun subtree = Tool({"reg", "check", "~ServiceBay"});
    EXPECT_EQ(subtree.status, 0) << subtree.out;
}

// A temporary whose section a writer holds locked is still being written: no finding.
TEST_F(LreputilCli, RegCheckFixLeavesATemporaryThatAWriterHolds) {
    SetString("~Ops", "sName", "v");
    const std::string temporary = SectionFile("~Ops") + ".tmp";
    WriteFile(temporary, "x");
    chmod(temporary.c_str(), 0600);
    // open without O_CREAT needs the lock file to exist already; the ASSERT stops the test if
    // setting the value did not leave one.
    const int lock = open((SectionFile("~Ops") + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // The exclusive flock is held across the whole tool run, so the section counts as being
    // written.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const ToolRun run = Tool({"reg", "check", "--fix"});
    // The held temporary yields no finding and no output, and --fix must not remove it.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(PathExists(temporary));
    // Closing the descriptor releases the lock.
    close(lock);
}

}  // namespace
