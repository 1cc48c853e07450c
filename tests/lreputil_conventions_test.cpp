// The tool's conventions: one JSON dialect, output errors, secrets, the value size
// limit, shell completion and the manual page.

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTest.h"

namespace {

using nlohmann::json;

using LreputilConventions = ToolTest;

// ---- One JSON dialect --------------------------------------------------------------

std::string FromBase64(const std::string& text) {
    // Decodes standard base64 by pushing six bits per character into group and taking a byte off
    // the top each time eight or more bits are waiting; decoding stops at the first '='. For
    // example "TWE=" gives 19, then 1238 with 12 bits so the byte 1238>>4 = 77 ('M'), then 79236
    // with 10 bits so (79236>>2)&0xFF = 97 ('a'), and the result is "Ma".
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned int group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        group = (group << 6) | static_cast<unsigned int>(kAlphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// Bytes that are no UTF-8 reach JSON whole, in the field's base64 twin.
TEST_F(LreputilConventions, TextThatIsNotUtf8IsCarriedByteForByte) {
    const std::vector<std::string> values = {std::string("caf\xe9"), std::string("\xff\xfe\x01", 3),
                                             std::string("a\xc0\xafz"),
                                             std::string("\xed\xa0\x80")};
    for (const std::string& value : values) {
        // The replace error handler lets the trace dump a value that is not UTF-8; the default
        // strict handler throws on such bytes.
        SCOPED_TRACE(json(value).dump(-1, ' ', false, json::error_handler_t::replace));
        SetString("~Ops", "sOdd", value);
        const json got = ToolJson({"reg", "get", "~Ops", "sOdd"});
        EXPECT_EQ(FromBase64(got["value_base64"]), value);
        // The plain value field still exists, but as a lossy rendering that holds the replacement
        // sequence rather than the original bytes.
        EXPECT_NE(got["value"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
        const json listed = ToolJson({"reg", "list", "~Ops"});
        // The listing must carry the same twin, and the test takes the first listed entry to be
        // sOdd.
        EXPECT_EQ(FromBase64(listed["values"][0]["value_base64"]), value);
    }
    // Valid UTF-8 has no twin.
    SetString("~Ops", "sOdd", "caf\xc3\xa9 \xf0\x9f\x93\xa6");
    // The twin key is left out entirely, not sent empty.
    EXPECT_FALSE(ToolJson({"reg", "get", "~Ops", "sOdd"}).contains("value_base64"));
}

// Every command prints one JSON object that meets its schema (checked when the test
// ends), in each of its shapes.
TEST_F(LreputilConventions, EveryCommandsJsonMeetsItsSchema) {
    // Gives the job commands below a results directory inside the scratch area.
    SetString("~JobResults/clientA", "sJobResultsDir", Scratch() + "/jobres");
    // Appended to every job command except list, so each of them runs against the same request.
    const std::vector<std::string> job = {"--request", "App_0/33/57/datavol1"};
    const std::vector<std::vector<std::string>> commands = {
        {"job", "setup", "--snap", "/dev/s"},
        {"job", "show", "--show-origin"},
        {"job", "get", "job-id", "--show-origin"},
        {"job", "set", "snap-guid", "g"},
        {"job", "block-size"},
        {"job", "member"},
        {"job", "member", "--normalize", "x:a\\b/", "--strip-prefix"},
        {"job", "db-path"},
        {"job", "db-path", "--create", "--record"},
        {"job", "list"},
        {"host", "ndmp", "--host", "filer1"},
        {"host", "map", "192.0.2.7", "node7"},
        {"host", "map", "192.0.2.7"},
        {"reg", "set", "~Ops", "nCount", "7", "--int"},
        {"reg", "set", "~Ops", "sText", "seven"},
        {"reg", "get", "~Ops", "sText"},
        {"reg", "list", "~Ops"},
        {"reg", "path", "~Ops"},
        {"reg", "unset", "~Ops", "sText"},
        {"reg", "check"},
        {"demo", "--registry-root", Scratch() + "/demo"},
    };
    // args is a copy, so appending the request leaves the table unchanged for the next pass.
    for (std::vector<std::string> args : commands) {
        if (args[0] == "job" && args[1] != "list") args.insert(args.end(), job.begin(), job.end());
        const int status = args[1] == "ndmp" ? 1 : 0;  // filer1 has no host id
        // ToolJson gets the exit status the run must end with; the schema check itself runs when
        // the test ends.
        ToolJson(args, status);
    }
}

// Under --json every failure is one JSON object on standard error, usage errors
// and failures before any command ran included.
TEST_F(LreputilConventions, ErrorsUnderJsonAreJsonObjects) {
    // Each case gives the arguments, the exit status expected (2 for usage errors, 1 for failures
    // at run time) and a fragment the error message must contain.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"frobnicate"}, 2, "frobnicate"},
        {{"job", "show", "--ids", "--app-id", "0x1"}, 2, "--app-id"},
        {{"reg", "get", "~Ops", "sNone"}, 1, "not found"},
        {{"--focus", "elsewhere", "job", "list"}, 1, "does not exist"},
        {{"job", "get", "snap-path", "--request", "App_0/1/2/x"}, 1, "no state stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        // The error object is read from standard error, and must hold error.message.
        const json error = ToolJsonError(c.args, c.status);
        // Only a substring is matched, so the rest of the wording may change freely.
        EXPECT_NE(error["error"]["message"].get<std::string>().find(c.message), std::string::npos)
            << error.dump();
    }
}

// ---- Output that cannot be written ------------------------------------------------

TEST_F(LreputilConventions, OutputThatCannotBeWrittenFailsTheRun) {
    // Covers help, version, a command's help and a real command, since each writes to standard
    // output by a different path.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"--version"}, {"job", "list", "--help"}, {"job", "list"}}) {
        SCOPED_TRACE(Joined(args));
        // Writes to /dev/full fail with ENOSPC, so the run must report the system's text for that
        // error and exit 1.
        const ToolRun full = Tool(args, ToolIo::Stdout("/dev/full"));
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("cannot write the output: No space left on device"),
                  std::string::npos)
            << full.err;
        // A reader that went away took what it wanted: 1, and nothing said.
        ToolIo gone;
        gone.readerGone = true;
        // Unlike a full device, a vanished reader must leave standard error empty.
        const ToolRun piped = Tool(args, gone);
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "");
    }
    // With standard output closed the debug log would take its descriptor.
    ToolIo closed;
    closed.closeOut = true;
    // --log-level asks for the debug log, which would then open a descriptor in the slot that
    // standard output left free.
    const ToolRun run = Tool({"--log-level", "7", "job", "list"}, closed);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("standard output is closed"), std::string::npos) << run.err;
}

// ---- Secrets ------------------------------------------------------------------------

TEST_F(LreputilConventions, ASecretNeverShowsInAnErrorNorAsAsterisks) {
    // A fixed, distinctive secret, so that any echo of it can be found by plain search in both
    // output streams.
    const std::string secret = "Sw0rdf1sh";
    SetString("~ServiceBay/LREP", "sPassword", secret);
    // Printing a password with --value alone is refused, with status 1, and the refusal must point
    // to --show-password.
    const ToolRun value = Tool({"reg", "get", "~ServiceBay/LREP", "sPassword", "--value"});
    EXPECT_EQ(value.status, 1);
    EXPECT_TRUE(value.out.empty()) << value.out;
    EXPECT_NE(value.err.find("--show-password"), std::string::npos) << value.err;

    const std::string input = Scratch() + "/secret";
    // The trailing newline matches what --value-stdin strips from its input.
    WriteFile(input, secret + "\n");
    // Each run fails for a different reason: a non-decimal value under --int (given as an operand
    // or on standard input), an operand too many, a section path holding '..', the same under
    // --json, and two operands under --int.
    const std::vector<std::pair<std::vector<std::string>, ToolIo>> runs = {
        {{"reg", "set", "~ServiceBay/LREP", "sPassword", secret, "--int"}, {}},
        {{"reg", "set", "~ServiceBay/LREP", "sPassword", "--value-stdin", "--int"},
         ToolIo::Stdin(input)},
        // A secret typed with a blank in it: its second word is an operand too many.
        {{"reg", "set", "~ServiceBay/LREP", "sPassword", "half", secret}, {}},
        {{"reg", "set", "~ServiceBay/../x", "sPassword", secret}, {}},
        {{"--json", "reg", "set", "~ServiceBay/LREP", "sPassword", secret, "--int"}, {}},
        {{"reg", "set", "~ServiceBay/LREP", "sPassword", secret + "x", secret, "--int"}, {}},
    };
    for (const auto& [args, io] : runs) {
        SCOPED_TRACE(Joined(args));
        const ToolRun run = Tool(args, io);
        EXPECT_NE(run.status, 0);
        EXPECT_FALSE(run.err.empty());
        // Neither stream may hold the secret, whether it failed as a value, as an extra operand or
        // as part of one.
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
    }
    // None of the failed runs may have changed the stored password.
    EXPECT_EQ(GetString("~ServiceBay/LREP", "sPassword"), secret);
}

// A secret is masked where it stands as an operand, not wherever its letters occur:
// a short one would garble every word that holds it.
TEST_F(LreputilConventions, ASecretIsMaskedAsAWholeOperandOnly) {
    // The secrets are short words or a phrase that also occur inside the tool's own messages, so
    // masking by substring would garble those messages.
    for (const std::string secret : {"e", "re", "Registry root"}) {
        SCOPED_TRACE(secret);
        const ToolRun run = Tool({"reg", "set", "~ServiceBay/LREP", "sPassword", secret, "--int"});
        // A non-decimal value under --int is a usage error, and the value is shown as eight
        // asterisks whatever its length.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("reg set: sPassword: '********' is not a decimal number"),
                  std::string::npos)
            << run.err;
        // The secret must not appear quoted anywhere in the message.
        EXPECT_EQ(run.err.find("'" + secret + "'"), std::string::npos) << run.err;
    }
    // Here the secret "e" occurs inside the words of the error about the registry root; the
    // message must stay whole, with no asterisks at all.
    const ToolRun missing =
        Tool({"--registry-root", Scratch() + "/none", "reg", "set", "~Ops", "sPassword", "e"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("the registry root"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.err.find("*"), std::string::npos) << missing.err;
}

// ---- What a value may hold -------------------------------------------------------------

TEST_F(LreputilConventions, AValueOrNameOverItsLimitIsRefusedBeforeAnythingIsWritten) {
    const std::string input = Scratch() + "/value";
    // Each case gives the value name, the value size in bytes, the expected status, and the limit
    // the refusal must name.
    struct Case {
        std::string name;
        size_t size;
        int status;
        const char* limit;  // named in the refusal
    } cases[] = {{"sBlob", 1024 * 1024, 0, ""},
                 {"sBlob", 1024 * 1024 + 1, 2, "1048576"},
                 {"sBlob", 8 * 1024 * 1024, 2, "1048576"},
                 {std::string(4096, 'n'), 1, 0, ""},
                 {std::string(4097, 'n'), 1, 2, "4096"}};
    // The limits are 1048576 bytes (1024 * 1024) for a value and 4096 characters for a name; one
    // byte or character more is a usage error with status 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " + " + std::to_string(c.size));
        // One final newline is not part of the value.
        WriteFile(input, std::string(c.size, 'v') + "\n");
        // Every case gets its own section from name length plus value size: 5 + 1048576 gives
        // "~Big/S1048581", and the five cases give five distinct keys, so a file left by one case
        // cannot answer for another.
        const std::string key = "~Big/S" + std::to_string(c.name.size() + c.size);
        const ToolRun run =
            Tool({"reg", "set", key, c.name, "--value-stdin"}, ToolIo::Stdin(input));
        EXPECT_EQ(run.status, c.status) << run.err;
        // The section file exists only when the value was accepted, which shows a refusal comes
        // before anything is written.
        EXPECT_EQ(PathExists(SectionFile(key)), c.status == 0);
        // For accepted cases limit is empty, and find of an empty string returns 0, so this check
        // passes for them.
        EXPECT_NE(run.err.find(c.limit), std::string::npos) << run.err;
    }
}

// A name that the agent reads as an integer takes only one, unless --raw.
TEST_F(LreputilConventions, AnIntegerNameTakesOnlyAnInteger) {
    // bFORCEFULL is read as an integer, so "yes" is refused with status 2, and the refusal points
    // to --raw.
    const ToolRun refused = Tool({"reg", "set", "~ServiceBay/LREP/App_1/2/x", "bFORCEFULL", "yes"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--raw"), std::string::npos) << refused.err;
    // The refusal must come before the section is created.
    EXPECT_FALSE(PathExists(SectionFile("~ServiceBay/LREP/App_1/2/x")));
    EXPECT_EQ(Tool({"reg", "set", "~K", "nLREPBlockSize", "65536"}).status, 0);
    // --raw lets the same non-integer text through, stored as given.
    EXPECT_EQ(Tool({"reg", "set", "~K", "bFORCEFULL", "yes", "--raw"}).status, 0);
    EXPECT_EQ(GetString("~K", "bFORCEFULL"), "yes");
    // A name outside the integer set takes "yes" with no flag.
    EXPECT_EQ(Tool({"reg", "set", "~K", "sNote", "yes"}).status, 0);
}

// ---- Shell completion ----------------------------------------------------------------

// The bash completion function run as bash runs it, on a command line.
class LreputilCompletion : public ToolTest {
  protected:
    // Builds a bash script that loads the system completion library and the tool's completion
    // file, sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT as bash would with the cursor at
    // the end of the line, calls _lreputil and prints COMPREPLY one entry per line.
    std::set<std::string> Complete(const std::vector<std::string>& words) const {
        std::string script =
            "source /usr/share/bash-completion/bash_completion\n"
            "source " LREPUTIL_SOURCE_DIR
            "/tools/lreputil/lreputil.bash\n"
            "COMP_WORDS=(";
        // Each word is wrapped in single quotes, so no word may itself contain one.
        for (const std::string& word : words) script += "'" + word + "' ";
        // COMP_CWORD points at the last word, which is the one being completed; an empty last word
        // asks for every candidate, and words must not be empty.
        script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                  "\nCOMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n"
                  "_lreputil\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        WriteFile(Scratch() + "/complete.sh", script);
        const std::string tool = LREPUTIL_PATH;
        const ToolRun run =
            Run({"/bin/bash", Scratch() + "/complete.sh"},
                ToolIo::Env("PATH=" + tool.substr(0, tool.rfind('/')) + ":/usr/bin:/bin"));
        EXPECT_EQ(run.status, 0) << run.err;
        std::set<std::string> offered;
        std::istringstream lines(run.out);
        // printf with an empty COMPREPLY still prints one blank line; dropping blank lines turns
        // that into an empty set.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) offered.insert(line);
        return offered;
    }
};

TEST_F(LreputilCompletion, OptionValuesComeFromTheRegistryTheLineNames) {
    SetString("~ServiceBay/LREP", "nPort", "810");
    SetString("~ServiceBay/LREP", "sUserName", "ndmp");
    SetString(kJobSection, "sJOBID", "7");
    // Made so that completing --focus offers a second focus as well.
    std::filesystem::create_directories(Root() + "focusB");
    // Root() ends with '/', and root drops it. If Root() were "/s/reg/", root would be "/s/reg",
    // and the first case would type "/s/re" and expect "/s/reg".
    const std::string root = Root().substr(0, Root().size() - 1);
    const std::vector<std::string> at = {"lreputil", "--registry-root", Root(), "--focus",
                                         "focusA"};
    // Prepends the fixed root and focus options, so each case names only the words after them.
    auto line = [&](std::vector<std::string> words) {
        words.insert(words.begin(), at.begin(), at.end());
        return words;
    };
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    } cases[] = {
        {{"lreputil", "--registry-root", root.substr(0, root.size() - 1)}, {root}},
        {{"lreputil", "--registry-root", Root(), "--focus", ""}, {"focusA", "focusB"}},
        {line({"job", "get", "snap-"}), {"snap-guid", "snap-path"}},
        {line({"job", "set", "--request", "App_1/2/3/x", "force"}), {"force-full"}},
        {line({"reg", "get", "~Ser"}), {"~ServiceBay/"}},
        {line({"reg", "list", "~ServiceBay/"}), {"~ServiceBay/LREP/", "~ServiceBay/LREP"}},
        {line({"reg", "get", "~ServiceBay/LREP", ""}), {"nPort", "sUserName"}},
        {line({"reg", "unset", "~ServiceBay/LREP", "s"}), {"sUserName"}},
        {line({"job", "show", "--section", "~ServiceBay/LREP/App_33/57/d"}),
         {"~ServiceBay/LREP/App_33/57/datavol1"}},
        // A free value is offered nothing, not a command.
        {line({"job", "show", "--request", ""}), {}},
        {line({"job", "show", "--show-o"}), {"--show-origin"}},
        // Settings, job fields and commands come from the tool itself.
        {line({"job", "set", "no-data-"}), {"no-data-read"}},
        {line({"job", "set", "c"}), {"conformance-job-id"}},
        {line({"job", "get", "c"}), {"chkpt", "conformance-job-id"}},
        {line({"job", "list", "--where", "snap_"}), {"snap_guid=", "snap_path="}},
        {line({"job", "set", "force-full", "1", "--where", "client"}), {"client_id="}},
        {line({"job", "list", "--missing", "la"}), {"last_job_id"}},
        {line({"fi"}), {"find"}},
        {line({"log", "--li"}), {"--lines"}},
    };
    // The results are compared as sets, so the order bash receives them in does not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.words));
        EXPECT_EQ(Complete(c.words), c.offered);
    }
}

// ---- The manual page ------------------------------------------------------------------

TEST_F(LreputilConventions, ManualPageIsCleanFitsEightyColumnsAndCoversEveryOption) {
    // mandoc lint with every warning class must exit 0 and print nothing.
    const ToolRun lint = Run({"/usr/bin/mandoc", "-T", "lint", "-W", "all", LREPUTIL_MAN_PAGE});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_TRUE(lint.out.empty()) << lint.out;
    const ToolRun page =
        Run({"/bin/sh", "-c", "/usr/bin/mandoc -T utf8 " LREPUTIL_MAN_PAGE " | col -b"});
    ASSERT_EQ(page.status, 0) << page.err;
    std::istringstream lines(page.out);
    // size() counts bytes, so a multi-byte UTF-8 character counts as more than one column here.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"})
        EXPECT_NE(page.out.find("\n" + std::string(heading) + "\n"), std::string::npos) << heading;
    // Each option that a command's help names is in the page.
    const std::vector<std::vector<std::string>> commands = {{},
                                                            {"job", "show"},
                                                            {"job", "setup"},
                                                            {"job", "get"},
                                                            {"job", "set"},
                                                            {"job", "db-path"},
                                                            {"job", "member"},
                                                            {"host", "ndmp"},
                                                            {"host", "map"},
                                                            {"reg", "get"},
                                                            {"reg", "set"},
                                                            {"reg", "list"},
                                                            {"reg", "check"},
                                                            {"demo"}};
    for (std::vector<std::string> command : commands) {
        command.push_back("--help");
        std::istringstream words(Tool(command).out);
        for (std::string word; words >> word;) {
            // Cuts each word at the first punctuation mark, so "--value-stdin," and "--where=EXPR"
            // become bare option names.
            const size_t end = word.find_first_of(",=[]().;:");
            word = word.substr(0, end);
            // Only words that start with "--" and have more after it are taken, so a bare "--" is
            // skipped.
            if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
                EXPECT_NE(page.out.find(word), std::string::npos)
                    << word << " of " << Joined(command);
            }
        }
    }
}

}  // namespace
