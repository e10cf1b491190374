#include "tools/tool_dispatch.h"

#include "tools/text_tool_call.h"

#include "tools/test_catalogue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

const std::string kBlockedTail =
    ". Coralwing never lets tools read stored credentials, tokens or passwords, and approving tools for this chat "
    "does not change that. Do not try another way to get the secret. If a task needs authentication, use a tool "
    "that keeps its own login (for example `git push`, or `gh` after the user has run `gh auth login`), or ask the "
    "user to do that step themselves.";

using cw_test::Call;

DispatchOutcome Dispatch(const ToolInvocation& call) {
    ToolContext context;
    context.cwd = "/work/here";
    return DispatchToolInvocation(call, context, DispatchDeps{});
}

TEST(DispatchToolInvocation, ParsedCallReachesItsExecutor) {
    const TextToolCallParse parse = ParseTextToolCall("<tool_call><name> PWD </name></tool_call>");
    ASSERT_TRUE(parse.found && parse.call.valid);
    const DispatchOutcome outcome = Dispatch(parse.call);
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.output, "/work/here");
    EXPECT_EQ(outcome.result.toolName, "pwd");
    EXPECT_EQ(outcome.result.title, "Pwd");
    EXPECT_EQ(outcome.result.icon, "\xE2\x9E\xA4");
    EXPECT_EQ(outcome.result.rawCall, "<tool_call><name> PWD </name></tool_call>");

    // Name as written differs in case and blanks: the executor's own name comes back.
    const DispatchOutcome cased = Dispatch(Call(" PowerShell\n", "Get-Date"));
    EXPECT_EQ(cased.status, DispatchStatus::Completed);
    EXPECT_EQ(cased.result.toolName, "powershell");
}

TEST(DispatchToolInvocation, FailuresKeepTheNameAsWritten) {
    ToolInvocation invalid;
    const DispatchOutcome bare = Dispatch(invalid);
    EXPECT_EQ(bare.status, DispatchStatus::Failed);
    EXPECT_EQ(bare.result.error, "Invalid tool invocation.");
    EXPECT_EQ(bare.result.title, "Tool");
    EXPECT_EQ(bare.result.commandEcho, "/");
    EXPECT_TRUE(bare.result.chips.empty());

    ToolInvocation refused = Call("read", "");
    refused.valid = false;
    refused.error = "read needs a file path.";
    EXPECT_EQ(Dispatch(refused).result.error, "read needs a file path.");

    const DispatchOutcome unknown = Dispatch(Call("Nope", "arg"));
    EXPECT_EQ(unknown.status, DispatchStatus::Failed);
    EXPECT_EQ(unknown.result.error, "Unknown tool: Nope");
    EXPECT_EQ(unknown.result.title, "Nope");
    EXPECT_EQ(unknown.result.toolName, "Nope");
    EXPECT_EQ(unknown.result.commandEcho, "/Nope arg");
    EXPECT_EQ(unknown.result.rawCall, "<raw Nope>");

    // Registered without an executor: refused like a missing tool.
    EXPECT_EQ(Dispatch(Call("wait", "5")).result.error, "Unknown tool: wait");
}

TEST(DispatchToolInvocation, CredentialGuardBlocksCodeRunningTools) {
    const DispatchOutcome blocked = Dispatch(Call("PowerShell", "cmdkey /list"));
    EXPECT_EQ(blocked.status, DispatchStatus::Failed);
    EXPECT_EQ(blocked.result.error,
              "Blocked: this call reads the Windows Credential Manager (`cmdkey`)" + kBlockedTail);
    EXPECT_EQ(blocked.result.chips, std::vector<std::string>{"blocked"});
    EXPECT_EQ(blocked.result.title, "PowerShell");

    const DispatchOutcome script = Dispatch(Call("python_create_script", "k.py\nsecret-tool lookup a b"));
    EXPECT_EQ(script.result.error, "Blocked: this call reads the Secret Service keyring (`secret-tool`)" + kBlockedTail);

    // read is not a code-running tool: the same text is only a path to it.
    const DispatchOutcome read = Dispatch(Call("read", "cmdkey /list"));
    EXPECT_EQ(read.status, DispatchStatus::Completed);
    EXPECT_EQ(read.result.output, "cmdkey /list");
}

TEST(DispatchToolInvocation, AnswersMustMatchTheRegistration) {
    const DispatchOutcome async = Dispatch(Call("grep", "x"));
    EXPECT_EQ(async.status, DispatchStatus::Async);
    EXPECT_EQ(async.result.title, "Grep");

    const DispatchOutcome syncAsync = Dispatch(Call("mkdir", "d"));
    EXPECT_EQ(syncAsync.status, DispatchStatus::Failed);
    EXPECT_EQ(syncAsync.result.error, "Internal tool registration error: tool returned Async but is registered as "
                                      "synchronous. Report this Coralwing bug.");

    const DispatchOutcome asyncCompleted = Dispatch(Call("web_fetch_url", "http://127.0.0.1/"));
    EXPECT_EQ(asyncCompleted.status, DispatchStatus::Failed);
    EXPECT_EQ(asyncCompleted.result.error, "Internal tool registration error: tool returned Completed but is "
                                           "registered as asynchronous. Report this Coralwing bug.");

    const DispatchOutcome asyncFailed = Dispatch(Call("web_fetch_url", "fail"));
    EXPECT_EQ(asyncFailed.status, DispatchStatus::Failed);
    EXPECT_EQ(asyncFailed.result.error, "fetch failed");

    EXPECT_THROW(Dispatch(Call("copy", "x")), std::runtime_error);
}

TEST(FormatSlashCommand, EchoForms) {
    EXPECT_EQ(FormatSlashCommand("read", ""), "/read");
    EXPECT_EQ(FormatSlashCommand("write", "a.txt\nbody"), "/write a.txt\nbody");
    EXPECT_EQ(FormatSlashCommandFirstLine("write", "  a.txt \t\r\nbody"), "/write   a.txt");
    EXPECT_EQ(FormatSlashCommandFirstLine("write", "\nbody"), "/write");
    EXPECT_EQ(FormatSlashCommandFirstLine("write", "one line"), "/write one line");
}

TEST(BeginToolOutcome, TitleAndIconFromTheRegistry) {
    const ToolInvocation call = Call("READ", "a");
    const DispatchOutcome known = BeginToolOutcome(call, "read", "Default");
    EXPECT_EQ(known.status, DispatchStatus::Completed);
    EXPECT_EQ(known.result.title, "Read");
    EXPECT_EQ(known.result.toolName, "read");
    EXPECT_EQ(known.result.rawCall, "<raw READ>");
    const DispatchOutcome unknown = BeginToolOutcome(call, "hash", "Hash");
    EXPECT_EQ(unknown.result.title, "Hash");
    EXPECT_EQ(unknown.result.icon, "");
}

} // namespace
