// The first executors: argument parsing, echoes, lanes, exact failure texts, and what
// they answer.
#include "tools/basic_executors.h"
#include "tools/process/cmd_runner.h"
#include "tools/read_executors.h"

#include "support/file_text.h"
#include "tools/test_catalogue.h"
#include "tools/files/grep_tool.h"
#include "tools/tool_standins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using cw_test::Call;

// Fixture for the executor tests. Each test starts with a chat folder whose Workspace is the
// working folder, so lane folders such as Scripts are siblings of it and have to be created by the
// test that needs them.
class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME has to be set, because building a std::string from a null getenv result is
        // undefined behaviour. The tests create files under this folder, and several expected
        // texts are built from the same variable.
        const std::string root = std::string(std::getenv("HOME")) + "/Coralwing";
        m_chat = root + "/Chats/2024-05-01_trip_1a2b3c4d";
        m_context.cwd = m_chat + "/Workspace";
        // This makes the chat folder too, as the missing parent of Workspace.
        fs::create_directories(m_context.cwd);
    }
    std::string m_chat;
    ToolContext m_context;
    // Left default-constructed, so it carries no runner. The grep and PowerShell tests rely on
    // that to reach the "not available in this context" answers.
    DispatchDeps m_none;
};

// The spelling of the call survives in some fields and not in others: toolName comes back as
// "read", while rawCall and the echo keep "READ". The path in the echo is the resolved one, so the
// backslash reference "Scripts\tool.py" appears as a full path with forward slashes.
TEST_F(ExecutorTest, ReadEchoesTheNameAsWrittenAndTheLanePath) {
    fs::create_directories(m_chat + "/Scripts");
    // Workspace gets no Scripts folder here, so the file can be found only through the chat
    // folder's own Scripts lane.
    cw_test::Spit(m_chat + "/Scripts/tool.py", "x");
    const DispatchOutcome outcome = ExecuteReadTool(Call("READ", "Scripts\\tool.py"), m_context, m_none);
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.toolName, "read");
    EXPECT_EQ(outcome.result.rawCall, "<raw READ>");
    EXPECT_EQ(outcome.result.title, "Read");
    EXPECT_EQ(outcome.result.icon, "\xF0\x9F\x93\x84");
    EXPECT_EQ(outcome.result.commandEcho, "/READ " + m_chat + "/Scripts/tool.py");
    EXPECT_EQ(outcome.result.error, "");
    EXPECT_EQ(outcome.result.output, "x");
    EXPECT_EQ(outcome.result.outputLanguage, "python");
    // ASSERT rather than EXPECT, since the lines below index into the vector and must not run on a
    // shorter one. The first two chips are pinned by text; of the third only the presence is
    // checked.
    ASSERT_EQ(outcome.result.chips.size(), 3u);
    EXPECT_EQ(outcome.result.chips[0], "1 B");
    // One byte without a newline still counts as a line, and the label stays plural for a count of
    // one.
    EXPECT_EQ(outcome.result.chips[1], "1 lines");

    // The alias "Global Skills" becomes the Skills folder under Coralwing in the home folder. The
    // expected error needs that folder to be absent, so a test that creates it in the same HOME
    // would break this one. A missing directory is reported in result.error while the status stays
    // Completed.
    const DispatchOutcome ls = ExecuteLsTool(Call("Ls", "Global Skills"), m_context, m_none);
    EXPECT_EQ(ls.status, DispatchStatus::Completed);
    EXPECT_EQ(ls.result.title, "List");
    EXPECT_EQ(ls.result.icon, "\xF0\x9F\x93\x81");
    EXPECT_EQ(ls.result.commandEcho, "/Ls " + std::string(std::getenv("HOME")) + "/Coralwing/Skills");
    EXPECT_EQ(ls.result.error,
              "Directory not found: " + std::string(std::getenv("HOME")) + "/Coralwing/Skills");
}

TEST_F(ExecutorTest, ReadHeadArguments) {
    // A real file whose name begins with a number makes "15 name" ambiguous, which the two table
    // rows with that text depend on.
    cw_test::Spit(m_context.cwd + "/15 name", "x");
    // Counts are held within 1 to 500, so 0 gives 1 and 9999 gives 500, and 40 is the default. A
    // first line of 99999999999 does not fit the count, so the whole text, newline included, is
    // kept as the path with count 40. "--head x y" likewise falls back to path "x y" because x is
    // no number.
    const struct {
        std::string args;
        // Decides whether the parser can look at the disk. With the context, "15 name" matches the
        // existing file and keeps count 40; with a null context the same text splits into count 15
        // and path "name".
        bool withContext;
        std::string path;
        unsigned count;
    } cases[] = {
        {"20\na.txt", true, "a.txt", 20},
        {"0\na.txt", true, "a.txt", 1},
        {"9999\na.txt", true, "a.txt", 500},
        {"99999999999\na.txt", true, "99999999999\na.txt", 40},
        {"--head 15 a.txt", true, "a.txt", 15},
        {"--HEAD a.txt", true, "a.txt", 40},
        {"--head", true, "", 40},
        {"--head x y", true, "x y", 40},
        {"15 a.txt", true, "a.txt", 15},
        {"15 name", true, "15 name", 40},
        {"15 name", false, "name", 15},
        {"  a b.txt ", true, "a b.txt", 40},
        {"", true, "", 40},
    };
    for (const auto& c : cases) {
        // Start values that no row expects, so a parser that left an output untouched would fail.
        // Even empty arguments must write an empty path and the count 40.
        std::string path = "unset";
        unsigned count = 0;
        ParseReadHeadArgs(c.args, c.withContext ? &m_context : nullptr, path, count);
        EXPECT_EQ(path, c.path) << "[" << c.args << "]";
        EXPECT_EQ(count, c.count) << "[" << c.args << "]";
    }
    // The echo spells out the count that was used, so a bare path shows the default 40 in front of
    // it.
    const DispatchOutcome bare = ExecuteReadHeadTool(Call("read_head", "a.txt"), m_context, m_none);
    EXPECT_EQ(bare.result.commandEcho, "/read_head 40 a.txt");
    EXPECT_EQ(bare.result.title, "Read Head");
    const DispatchOutcome counted =
        ExecuteReadHeadTool(Call("Read_Head", "--head 15 a.txt"), m_context, m_none);
    EXPECT_EQ(counted.result.commandEcho, "/read_head 15 a.txt") << "its own name, not the call's";
    // a.txt was never created, so the call gets as far as the file lookup. The message names the
    // full path while the status remains Completed.
    EXPECT_EQ(counted.result.error, "File not found: " + m_context.cwd + "/a.txt");
    EXPECT_EQ(counted.status, DispatchStatus::Completed);
}

TEST_F(ExecutorTest, ReadRangeArguments) {
    using Ranges = std::vector<std::pair<unsigned, unsigned>>;
    // On a single line the first space ends the ranges, so "1:5, 9:9 a.txt" is cut to "1:5," and
    // fails on the empty entry after the comma. When a newline separates ranges from path, spaces
    // between ranges are fine, as in "@10-20, @3:4". A leading @ is dropped and a dash works like
    // a colon. The reversed pair 9:2 passes through unchanged, so the parser does not order the
    // two ends.
    const struct {
        std::string args;
        Ranges ranges;
        std::string path;
        // An empty text marks a row that must parse. The others pin the full message, in which
        // zero, a non-number and a number too large for the range type share one wording.
        std::string error;
    } cases[] = {
        {"1:5,9:9 a.txt", {{1, 5}, {9, 9}}, "a.txt", ""},
        {"10:20,30:40 dir/a b.txt", {{10, 20}, {30, 40}}, "dir/a b.txt", ""},
        {"@10-20, @3:4\n a.txt ", {{10, 20}, {3, 4}}, "a.txt", ""},
        {"9:2 a.txt", {{9, 2}}, "a.txt", ""},
        {"", {}, "", "read_range received no arguments."},
        {"a.txt", {}, "", "read_range needs a line range AND a path, but got only \"a.txt\"."},
        {"1:5\n", {}, "", "read_range needs a line range AND a path, but got only \"1:5\"."},
        {"1:5\n \n", {}, "", "read_range needs a line range AND a path, but got only \"1:5\"."},
        {"1:5, 9:9 a.txt",
         {},
         "",
         "read_range has an empty range entry; remove the stray comma in \"1:5,\"."},
        {"@ a.txt", {}, "", "read_range has an empty range entry; remove the stray comma in \"@\"."},
        {"12 a.txt", {}, "", "read_range range \"12\" is not a START:END pair."},
        {"5: a.txt", {}, "", "read_range range \"5:\" is not a START:END pair."},
        {":5 a.txt", {}, "", "read_range range \":5\" is not a START:END pair."},
        {"0:5 a.txt",
         {},
         "",
         "read_range range \"0:5\" must be two positive whole line numbers (1-based; 0 is not a line)."},
        {"1:99999999999 a.txt",
         {},
         "",
         "read_range range \"1:99999999999\" must be two positive whole line numbers (1-based; 0 is not a "
         "line)."},
        {"1:x a.txt",
         {},
         "",
         "read_range range \"1:x\" must be two positive whole line numbers (1-based; 0 is not a line)."},
    };
    for (const auto& c : cases) {
        std::string path, error;
        Ranges ranges;
        EXPECT_EQ(ParseReadRangeArgs(c.args, path, ranges, error), c.error.empty()) << "[" << c.args << "]";
        EXPECT_EQ(error, c.error) << "[" << c.args << "]";
        // After a failure the path and ranges are not compared, so the empty values in the failing
        // rows are fillers and promise nothing about what the parser leaves there.
        if (!c.error.empty())
            continue;
        EXPECT_EQ(ranges, c.ranges) << "[" << c.args << "]";
        EXPECT_EQ(path, c.path) << "[" << c.args << "]";
    }

    // The echo is rebuilt from the parsed ranges: "9-9" turns into "9:9" and the newline before
    // the path becomes a space.
    const DispatchOutcome ok = ExecuteReadRangeTool(Call("read_range", "1:5,9-9\na.txt"), m_context, m_none);
    EXPECT_EQ(ok.result.commandEcho, "/read_range 1:5,9:9 a.txt");
    EXPECT_EQ(ok.result.error, "File not found: " + m_context.cwd + "/a.txt");
    // With a second line present, "word" is taken as the range and fails as one. The echo is cut
    // to the trimmed first line, so "more" does not show up in it.
    const DispatchOutcome bad = ExecuteReadRangeTool(Call("READ_RANGE", " word\nmore "), m_context, m_none);
    EXPECT_EQ(bad.status, DispatchStatus::Completed);
    EXPECT_EQ(bad.result.commandEcho, "/read_range word");
    EXPECT_EQ(bad.result.chips, std::vector<std::string>{"failed"});
    EXPECT_EQ(bad.result.error, "read_range range \"word\" is not a START:END pair.");
    // The same word alone fails earlier, on the missing path, and so gets a different message from
    // the two-line call above.
    const DispatchOutcome single = ExecuteReadRangeTool(Call("read_range", "word"), m_context, m_none);
    EXPECT_EQ(single.result.error, "read_range needs a line range AND a path, but got only \"word\".");
    EXPECT_EQ(single.result.commandEcho, "/read_range word");
}

TEST_F(ExecutorTest, SetupConnection) {
    // The rows cover an unknown key, a query that is not a string, a provider in the wrong case, a
    // missing provider, JSON that is not an object, text that is not JSON, empty input, a raw tab,
    // and an escaped DEL character. The last is valid JSON, so it must be refused for its content
    // and not by the JSON syntax.
    for (const char* invalid :
         {R"({"provider":"openai","extra":"x"})", R"({"provider":"openai","model_query":5})",
          R"({"provider":"OpenAI"})", R"({"model_query":"gpt"})", R"(["openai"])", R"("openai")", "not json",
          "", R"({"provider":"openai","model_query":"a	b"})",
          R"({"provider":"openai","model_query":"a\u007fb"})"}) {
        std::string provider, query, error;
        EXPECT_FALSE(ParseSetupConnectionArgs(invalid, provider, query)) << invalid;
        EXPECT_FALSE(ValidateSetupConnectionArgs(invalid, error)) << invalid;
        // One fixed message serves the whole table, and it does not repeat what was passed in.
        EXPECT_EQ(error,
                  "Use provider openrouter, openai, custom or chatgpt, and optional model_query (up to "
                  "100 bytes). Do not include API keys.");
    }
    std::string provider, query;
    // The two calls sit on either side of the limit for model_query: 101 bytes are refused and 100
    // are accepted.
    EXPECT_FALSE(ParseSetupConnectionArgs(
        R"({"provider":"openai","model_query":")" + std::string(101, 'm') + "\"}", provider, query));
    EXPECT_TRUE(ParseSetupConnectionArgs(
        R"({"provider":"openai","model_query":")" + std::string(100, 'm') + "\"}", provider, query));
    // The JSON around the query takes 36 bytes before the spaces and 2 after them, so the
    // arguments come to 538 bytes.
    EXPECT_FALSE(ParseSetupConnectionArgs(
        R"({"provider":"custom","model_query":")" + std::string(500, ' ') + "\"}", provider, query))
        << "over 512 bytes";
    // model_query may be left out, and the query then comes back as an empty string.
    EXPECT_TRUE(ParseSetupConnectionArgs(R"({"provider":"custom"})", provider, query));
    EXPECT_EQ(provider, "custom");
    EXPECT_EQ(query, "");
    // The two escaped bytes are one accented letter in UTF-8. Text beyond ASCII is accepted and
    // returned byte for byte, unlike the control characters in the table above.
    EXPECT_TRUE(ParseSetupConnectionArgs("{\"provider\":\"chatgpt\",\"model_query\":\"gpt \xC3\xA9\"}",
                                         provider, query));
    EXPECT_EQ(query, "gpt \xC3\xA9");

    const ToolInvocation call =
        Call("setup_connection", R"({"provider":"openrouter","model_query":"llama"})");
    // No callback is set in the context yet, so valid arguments still end in an error text, with
    // the status Completed.
    DispatchOutcome outcome = ExecuteSetupConnectionTool(call, m_context, m_none);
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.commandEcho, "Open connection setup");
    EXPECT_EQ(outcome.result.title, "Set up AI provider");
    EXPECT_EQ(outcome.result.error, "Connection setup is unavailable in this context.");
    std::string seen;
    // The executor hands the parsed provider and query to this callback and uses the returned text
    // as its output. The lambda refers to the local variable seen, so it must not be called once
    // this test body has ended.
    m_context.setupConnection = [&](const std::string& p, const std::string& q) {
        seen = p + "/" + q;
        return std::string("Connected.");
    };
    outcome = ExecuteSetupConnectionTool(call, m_context, m_none);
    EXPECT_EQ(seen, "openrouter/llama");
    EXPECT_EQ(outcome.result.output, "Connected.");
    EXPECT_EQ(outcome.result.error, "");
    // The callback is still set here, so the error comes from the arguments: an empty object has
    // no provider. The executor words this more briefly than the validator does.
    outcome = ExecuteSetupConnectionTool(Call("setup_connection", "{}"), m_context, m_none);
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.error, "Invalid setup request.");
}

TEST_F(ExecutorTest, PwdAndWait) {
    // The argument has no effect, and the echo is a fixed "/pwd" that follows neither the call's
    // capitals nor its argument.
    DispatchOutcome pwd = ExecutePwdTool(Call("PWD", "ignored"), m_context, m_none);
    EXPECT_EQ(pwd.status, DispatchStatus::Completed);
    EXPECT_EQ(pwd.result.output, m_context.cwd + "\n");
    EXPECT_EQ(pwd.result.commandEcho, "/pwd");
    EXPECT_EQ(pwd.result.icon, "\xE2\x9E\xA4");
    EXPECT_EQ(pwd.result.title, "Pwd");
    // A context without a working folder still yields the closing newline, not an error.
    EXPECT_EQ(ExecutePwdTool(Call("pwd", ""), ToolContext(), m_none).result.output, "\n");

    // Reported as Failed, unlike the read errors above, which complete with an error text. The
    // echo keeps both the spelling "Wait" and the argument.
    const DispatchOutcome wait = ExecuteWaitTool(Call("Wait", "30"), m_context, m_none);
    EXPECT_EQ(wait.status, DispatchStatus::Failed);
    EXPECT_EQ(wait.result.commandEcho, "/Wait 30");
    EXPECT_EQ(wait.result.title, "Wait");
    EXPECT_EQ(wait.result.icon, "\xE2\x8F\xB3");
    EXPECT_EQ(wait.result.error, "wait runs inside the agent loop only: it pauses the loop and resumes it "
                                 "automatically. It is not available as a direct command.");
}

TEST_F(ExecutorTest, GrepEchoesAndFailures) {
    // Without a runner (as on the tool worker, and in the window until the runner lands).
    DispatchOutcome outcome = ExecuteGrepTool(Call("grep", "@context=0\nneedle\ndata"), m_context, m_none);
    EXPECT_EQ(outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(outcome.result.title, "Grep");
    EXPECT_EQ(outcome.result.icon, "");
    EXPECT_EQ(outcome.result.toolName, "grep");
    EXPECT_EQ(outcome.result.error, "Grep executor not available in this context.");
    // A context of 0 is left out of the echo, while the next call shows its 3 as "-C 3". Pattern
    // and path are joined by a space.
    EXPECT_EQ(outcome.result.commandEcho, "/grep needle data");
    outcome = ExecuteGrepTool(Call("GREP", "@context=3\nneedle\r\ndata\n"), m_context, m_none);
    // Carriage return and line feed each become a space, hence the two spaces between needle and
    // data. The newline at the end is trimmed.
    EXPECT_EQ(outcome.result.commandEcho, "/GREP -C 3 needle  data");

    GrepRunner runner;
    // With the busy flag set, a call that passes parsing and path lookup is refused at the start.
    // The "already running?" rows therefore show that the arguments were accepted, without a
    // search being launched.
    runner.busy->store(true); // a grep already runs
    DispatchDeps deps;
    deps.grep = &runner;
    fs::create_directories(m_context.cwd + "/logs");
    // The missing path, the unresolvable "C:x" and the context of 51 are reported even though the
    // runner is busy, so those checks come before the attempt to start. The echo is filled in on
    // failures too, and it loses the quotes around 'two words'. The marker "@context=2" without a
    // pattern line still echoes as "-C 2".
    const struct {
        std::string args;
        std::string echo;
        std::string error;
    } cases[] = {
        {"-C 3 foo", "/grep -C 3 foo", "Could not start grep (already running?)."},
        {"-C 0 'two words' logs", "/grep two words logs", "Could not start grep (already running?)."},
        {"foo missing", "/grep foo missing", "Path not found: " + m_context.cwd + "/missing"},
        {"foo C:x", "/grep foo C:x", "Could not resolve path: C:x"},
        {"-C 51 foo", "/grep -C 51 foo", "grep -C context exceeds maximum 50"},
        {"@context=2", "/grep -C 2", "native grep context marker requires a pattern on the next line"},
    };
    for (const auto& c : cases) {
        outcome = ExecuteGrepTool(Call("grep", c.args), m_context, deps);
        EXPECT_EQ(outcome.status, DispatchStatus::Failed) << c.args;
        EXPECT_EQ(outcome.result.commandEcho, c.echo) << c.args;
        EXPECT_EQ(outcome.result.error, c.error) << c.args;
    }
}

TEST_F(ExecutorTest, PowerShellRefusalsAndHints) {
    DispatchOutcome outcome = ExecutePowerShellTool(Call("powershell", "dir C:\\"), m_context, m_none);
    EXPECT_EQ(outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(outcome.result.commandEcho, "dir C:\\") << "the command itself, not a slash command";
    EXPECT_EQ(outcome.result.outputLanguage, "powershell");
    EXPECT_EQ(outcome.result.title, "PowerShell");
    EXPECT_EQ(outcome.result.icon, "\xE2\x9A\x99");
    EXPECT_EQ(outcome.result.error, "PowerShell executor not available in this context.");
    // The chip tells a missing runner, "error", from a command the policy turned down, "blocked".
    EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"error"});

    CmdRunner runner;
    DispatchDeps deps;
    deps.powershell = &runner;
    // A runner is present this time, but the open quote is refused by the policy before the
    // command is run. The hint after the reason is chosen from the command's first word, dir.
    outcome = ExecutePowerShellTool(Call("powershell", "dir 'open"), m_context, deps);
    EXPECT_EQ(outcome.result.error, "Command rejected by policy: unterminated single-quoted string\n\nHint: "
                                    "Use <name>ls</name> for a directory listing, or PowerShell's "
                                    "Get-ChildItem.");
    EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"});

    EXPECT_EQ(
        BuildPowerShellHint("ls -la"),
        "\n\nHint: 'ls' is itself a tool. Call it directly with <name>ls</name> and the appropriate <args>, "
        "instead of running it through powershell.");
    // Comparing with the hint for plain "read" pins the normalising without repeating the text:
    // leading spaces are skipped, capitals folded, and the word ends at the pipe.
    EXPECT_EQ(BuildPowerShellHint("  READ|x"), BuildPowerShellHint("read")) << "lower-cased, cut at the pipe";
    // rfind with position 0 tests for a prefix, so the rest of the python hint can grow without
    // changing this test.
    EXPECT_EQ(
        BuildPowerShellHint("Python3 script.py")
            .rfind(
                "\n\nHint: PowerShell cannot launch python directly. Use one of:\n  python_health         - "
                "check the python backend (version, exe path, cwd)\n",
                0),
        0u);
    // Blank lines and indentation before the command are skipped, so cat is still recognised as
    // the first word.
    EXPECT_EQ(
        BuildPowerShellHint("\r\n\n  cat notes.txt"),
        "\n\nHint: Use <name>read</name> for file contents, or PowerShell's Get-Content (which is on the "
        "read-only allowlist).");
    EXPECT_EQ(BuildPowerShellHint("RD /s x").rfind(
                  "\n\nHint: Use <name>delete</name><args>relative/path</args>.", 0),
              0u);
    // These must give no hint. "lsx" shows that the whole first word has to match and not just its
    // beginning, and blank input yields an empty string.
    for (const char* none : {"powershell -c Get-Date", "Get-ChildItem", "Remove-Item x", "", " \t\n", "lsx"})
        EXPECT_EQ(BuildPowerShellHint(none), "") << none;

    const std::string allowlist =
        "\n\nAllowed PowerShell heads on this allowlist:\n  Read-action verbs:  Get-*";
    // The reason carries two phrases at once, the one about the allowlist and the one about an
    // empty pipeline stage. The list of allowed heads has to follow directly after the reason.
    const std::string refused =
        BuildPowerShellRejection("Remove-Item is not on the read-only allowlist; empty "
                                 "pipeline stage",
                                 "Remove-Item x");
    EXPECT_EQ(
        refused.rfind("Command rejected by policy: Remove-Item is not on the read-only allowlist; empty "
                      "pipeline stage" +
                          allowlist,
                      0),
        0u)
        << refused;
    EXPECT_EQ(refused.find(allowlist, 1), refused.find(allowlist)) << "appended once";
    EXPECT_NE(refused.find("instead of script blocks."), std::string::npos);
    // A reason that mentions neither phrase gets no list, and Get-X has no hint, so the message is
    // just the prefix and the reason.
    EXPECT_EQ(BuildPowerShellRejection("script block '{'", "Get-X | % { $_ }"),
              "Command rejected by policy: script block '{'");
}

} // namespace
