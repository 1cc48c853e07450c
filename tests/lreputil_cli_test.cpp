// The operator tool run as a process against a scratch registry: what it prints,
// what it leaves on disk and its exit status.

#include <fcntl.h>
#include <lreputils/HXPlatformInfo.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestRegistry.h"

extern char** environ;

#ifndef LREPUTIL_PATH
#define LREPUTIL_PATH ""  // built without the tool: every test is skipped
#endif

namespace {

using nlohmann::json;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A physical client's job without copy id: type 33, application 57, /data/vol1.
const std::vector<std::string> kJob = {"--ids", "--type-id", "33",        "--app-id",
                                       "57",    "--mount",   "/data/vol1"};
const std::string kJobSection = "~ServiceBay/LREP/App_33/57/datavol1";

class LreputilCli : public RegistryTest {
  protected:
    void SetUp() override {
        if (std::string(LREPUTIL_PATH).empty()) GTEST_SKIP() << "lreputil is not built";
        RegistryTest::SetUp();
        // A registry in use: its root and focus directory exist.
        std::filesystem::create_directories(FocusPath(""));
    }

    // The tool with the fixture's registry root, focus, focus client and a log file
    // of its own, then the given arguments.
    ToolRun Tool(std::vector<std::string> args) const {
        std::vector<std::string> full = {LREPUTIL_PATH, "--registry-root", Root(),
                                         "--focus",     "focusA",          "--client-name",
                                         "clientA",     "--log",           ToolLog()};
        full.insert(full.end(), args.begin(), args.end());
        return Spawn(full);
    }

    ToolRun ToolWithJob(std::vector<std::string> args) const {
        args.insert(args.end(), kJob.begin(), kJob.end());
        return Tool(args);
    }

    // Runs and parses the one JSON object that --json prints.
    json ToolJson(std::vector<std::string> args) const {
        args.push_back("--json");
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        json parsed = json::parse(run.out, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << run.out;
        return parsed;
    }

    std::string ToolLog() const { return Scratch() + "/tool.log"; }

    static void SetInt(const std::string& key, const char* name, int value) {
        HXPlatformInfo registry;
        ASSERT_TRUE(registry.setRegInt(key.c_str(), name, value)) << registry.getLastErrorMsg();
    }

    static void SetString(const std::string& key, const char* name, const std::string& value) {
        HXPlatformInfo registry;
        ASSERT_TRUE(registry.setRegString(key.c_str(), name, value.c_str()))
            << registry.getLastErrorMsg();
    }

    static std::string GetString(const std::string& key, const char* name) {
        HXPlatformInfo registry;
        std::string value;
        return registry.getString(key.c_str(), name, &value) != 0 ? value : "(missing)";
    }

  private:
    ToolRun Spawn(const std::vector<std::string>& args) const {
        const std::string outPath = Scratch() + "/stdout";
        const std::string errPath = Scratch() + "/stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ToolRun run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << argv[0];
            return run;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(outPath);
        run.err = ReadFile(errPath);
        return run;
    }
};

TEST_F(LreputilCli, DemoSucceedsAndLeavesTheFilesItReports) {
    const std::string root = Scratch() + "/demo";
    const json report = ToolJson({"demo", "--registry-root", root});

    const json& files = report["registry_files"];
    ASSERT_GE(files.size(), 4u);
    for (const json& file : files) {
        const std::string path = file["path"];
        EXPECT_EQ(path.rfind(root + "/focusA/", 0), 0u) << path;
        EXPECT_EQ(ReadFile(path), file["content"].get<std::string>()) << path;
    }
    // The job's own section holds what the set-up and the recording wrote.
    const std::string section =
        ReadFile(root + "/focusA/ServiceBay/LREP/App7_3/59/1234/mntdata.properties");
    const std::string dbPath = report["checksum_db"]["path"];
    EXPECT_NE(section.find("sSNAP_PATH=/dev/mapper/snap-mntdata"), std::string::npos) << section;
    EXPECT_NE(section.find("bFORCEFULL=1"), std::string::npos) << section;
    EXPECT_NE(section.find("sDB_PATH=" + dbPath), std::string::npos) << section;
    EXPECT_TRUE(PathExists(dbPath.substr(0, dbPath.rfind('/'))));
    EXPECT_FALSE(PathExists(dbPath));  // only the directory is made

    EXPECT_EQ(report["job"]["identity"]["client_kind"], "virtual");
    EXPECT_EQ(report["member"]["member"], "App7_3/59/1234/mntdata");
    EXPECT_EQ(report["block_size"]["level"], "application");
    EXPECT_EQ(report["block_size"]["size"], 98304);
    EXPECT_EQ(report["checksum_db"]["read_back"], dbPath);
    // Its log went to its own file, not into the report.
    EXPECT_FALSE(ReadFile(ToolLog()).empty());
}

TEST_F(LreputilCli, DemoTextReportNamesEachStep) {
    const ToolRun run = Tool({"demo", "--registry-root", Scratch() + "/demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* expected :
         {"SetupRegistryForReplication", "GetLREPBlockSize", "GenerateDataSetMember",
          "GenerateLREPDBFilePath", "sJOBID=4711", "level:         application"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

TEST_F(LreputilCli, SetupThenShowRoundTripsThroughTheRegistry) {
    const ToolRun setup = ToolWithJob({"job", "setup", "--job-id", "4711", "--copy-id", "7",
                                       "--snap", "/dev/snapdev0", "--backup-type", "1"});
    ASSERT_EQ(setup.status, 0) << setup.err;
    const std::string key = "~ServiceBay/LREP/App_7/33/57/datavol1";
    EXPECT_EQ(GetString(key, "sSNAP_PATH"), "/dev/snapdev0");
    EXPECT_EQ(GetString(key, "sJOBID"), "4711");

    const json shown = ToolJson({"job", "show", "--ids", "--copy-id", "7", "--type-id", "33",
                                 "--app-id", "57", "--mount", "/data/vol1"});
    EXPECT_EQ(shown["job_section"], key);
    EXPECT_EQ(shown["identity_check"], "ok");
    EXPECT_EQ(shown["settings"],
              json({{"force-full", 1}, {"snap-path", "/dev/snapdev0"}, {"job-id", 4711}}));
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
    SetString("~JobResults/clientA", "sJobResultsDir", Scratch() + "/jobres");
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string directory = Scratch() + "/jobres/" + c.directory;
        std::vector<std::string> show = {"job", "show"};
        show.insert(show.end(), c.job.begin(), c.job.end());
        const json shown = ToolJson(show);
        EXPECT_EQ(shown["db_path"], directory + "/" + c.file);
        EXPECT_FALSE(PathExists(directory));

        std::vector<std::string> create = {"job", "db-path", "--create", "--record"};
        create.insert(create.end(), c.job.begin(), c.job.end());
        const json created = ToolJson(create);
        EXPECT_EQ(created["path"], shown["db_path"]);
        EXPECT_EQ(created["directory_created"], true);
        EXPECT_TRUE(PathExists(directory));
        EXPECT_EQ(GetString(c.section, "sDB_PATH"), shown["db_path"]);
    }
}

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        if (c.key != nullptr) SetInt(c.key, "nLREPBlockSize", c.stored);

        std::vector<std::string> command = {"job", "block-size"};
        command.insert(command.end(), kJob.begin(), kJob.end());
        const json report = ToolJson(command);
        EXPECT_EQ(report["level"], c.level);
        EXPECT_EQ(report["size"], c.size);
        EXPECT_EQ(report["rounded"], c.rounded);
        ASSERT_EQ(report["keys_tried"].size(), c.keysTried);
        if (c.key != nullptr) {
            EXPECT_EQ(report["stored_value"], c.stored);
            EXPECT_EQ(report["keys_tried"].back()["key"], c.key);
            EXPECT_EQ(report["keys_tried"].back()["value"], c.stored);
        } else {
            EXPECT_TRUE(report["stored_value"].is_null());
        }

        const ToolRun text = ToolWithJob({"job", "block-size"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(std::string("level:        ") + c.level + "\n"), std::string::npos)
            << text.out;

        if (c.key != nullptr) {
            HXPlatformInfo registry;
            ASSERT_TRUE(registry.unsetReg(c.key, "nLREPBlockSize"));
        }
    }
}

TEST_F(LreputilCli, BlockSizeKeysOfAVirtualClientWithCopyId) {
    SetClientKind(1021, true);
    const json report = ToolJson({"job", "block-size", "--ids", "--client-id", "1021", "--copy-id",
                                  "7", "--type-id", "33", "--app-id", "57", "--mount", "/"});
    std::vector<std::string> keys;
    for (const json& tried : report["keys_tried"]) keys.push_back(tried["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "~ServiceBay/LREP/App1021_7/33/57/2f", "~ServiceBay/LREP/App1021_7/33/57",
                        "~ServiceBay/LREP/App1021_7/33", "~ServiceBay\\LREP"}));
}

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> set = {"job", "set", c.name, c.text};
        set.insert(set.end(), kJob.begin(), kJob.end());
        const json written = ToolJson(set);
        EXPECT_EQ(written["value_name"], c.valueName);
        EXPECT_EQ(GetString(kJobSection, c.valueName), c.stored);

        std::vector<std::string> get = {"job", "get", c.name};
        get.insert(get.end(), kJob.begin(), kJob.end());
        EXPECT_EQ(ToolJson(get)["value"], c.expected);
    }
    // The no-data-read setter qualifies its value name with the name suffix.
    const ToolRun suffixed =
        ToolWithJob({"job", "set", "no-data-read", "1", "--name-suffix", "vm7"});
    EXPECT_EQ(suffixed.status, 0) << suffixed.err;
    EXPECT_EQ(GetString(kJobSection, "bNODATAREAD_vm7"), "1");
}

TEST_F(LreputilCli, UsageErrorsExitTwoWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "subcommand"},
        {{"job"}, "subcommand"},
        {{"job", "show"}, "exactly one of --request, --lun or --ids"},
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
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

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
        {"demo"},
    };
    for (std::vector<std::string> command : commands) {
        const std::string name = command.empty() ? "lreputil" : command.back();
        command.push_back("--help");
        const ToolRun run = Tool(command);
        EXPECT_EQ(run.status, 0) << name << run.err;
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << name;
        EXPECT_TRUE(run.err.empty()) << name << run.err;
    }
}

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
    EXPECT_FALSE(registry.setRegString("~ServiceBay/../x", "n", "v"));
    EXPECT_NE(refused.err.find(registry.getLastErrorMsg()), std::string::npos) << refused.err;
}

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
        EXPECT_NE(run.out.find("810"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(secret), std::string::npos);
    }
    EXPECT_EQ(ReadFile(ToolLog()).find(secret), std::string::npos);

    const json shown = ToolJson({"host", "ndmp", "--show-password"});
    EXPECT_EQ(shown["password"], secret);
    EXPECT_EQ(shown["password_source"], "registry");

    // The built-in default is a secret too.
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.unsetReg("~ServiceBay/LREP", "sPassword"));
    const json byDefault = ToolJson({"host", "ndmp"});
    EXPECT_EQ(byDefault["password"], "********");
    EXPECT_EQ(byDefault["password_source"], "default");
}

TEST_F(LreputilCli, HostMapAndRawRegistryRoundTrip) {
    EXPECT_EQ(ToolJson({"host", "map", "192.0.2.5", "nodeA"})["host_name"], "nodeA");
    EXPECT_EQ(GetString("~ServiceBay/LREP", "192.0.2.5"), "nodeA");
    EXPECT_EQ(ToolJson({"host", "map", "192.0.2.5"})["host_name"], "nodeA");

    ToolJson({"reg", "set", "~Ops/Site", "nLimit", "-12", "--int"});
    ToolJson({"reg", "set", "~Ops/Site", "sOwner", "line one\nline two"});
    EXPECT_EQ(ToolJson({"reg", "list", "~Ops/Site"})["values"],
              json({{"nLimit", "-12"}, {"sOwner", "line one\nline two"}}));
    const ToolRun text = Tool({"reg", "list", "~Ops/Site"});
    EXPECT_NE(text.out.find("  nLimit: -12\n  sOwner: line one\n          line two\n"),
              std::string::npos)
        << text.out;
    ToolJson({"reg", "unset", "~Ops/Site", "nLimit"});
    EXPECT_EQ(Tool({"reg", "get", "~Ops/Site", "nLimit"}).status, 1);
    EXPECT_EQ(ToolJson({"reg", "get", "~Ops/Site", "sOwner"})["value"], "line one\nline two");
}

}  // namespace
