// The registry executors of open, the file-changing tools, hash, notes, reminders and web
// fetch: card fields, echoes, file cards, and the two failures of web_fetch_url.
#include "tools/registry_executors.h"

#include "conversation/chat_history.h"
#include "support/file_text.h"
#include "tools/test_catalogue.h"
#include "tools/tool_standins.h"
#include "tools/web/reminder_store.h"
#include "tools/web/web_fetch_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Call;

TEST(RegistryExecutors, CardsAndEchoes) {
    const ToolContext context;
    const DispatchDeps none;
    const struct {
        DispatchOutcome (*executor)(const ToolInvocation&, const ToolContext&, const DispatchDeps&);
        const char* name;
        const char* args;
        const char* tool;
        const char* icon;
        const char* echo;
    } cases[] = {
        {ExecuteWriteTool, "write", "notes.txt\nbody line\nmore", "write", "\xF0\x9F\x93\x9D", "/write notes.txt"},
        {ExecuteOverwriteFileTool, "overwrite_file", "a.txt\nx", "overwrite_file", "\xE2\x99\xBB", "/overwrite_file a.txt"},
        {ExecuteWritePowerShellScriptTool, "write_powershell_script", "s.ps1\nGet-Date", "write_powershell_script",
         "\xF0\x9F\x93\x9D", "/write_powershell_script s.ps1"},
        {ExecuteMkdirTool, "MKDIR", "new dir", "mkdir", "\xE2\x9E\x95", "/MKDIR new dir"},
        {ExecuteEditTool, "edit", "f.txt\n<<<OLD>>>\na", "edit", "\xE2\x9C\x8F", "/edit f.txt"},
        {ExecuteDeleteTool, "delete", "old.txt", "delete", "\xF0\x9F\x97\x91", "/delete old.txt"},
        {ExecuteCopyTool, "copy", "a.txt\nb.txt\noverwrite", "copy", "\xF0\x9F\x93\x8B", "/copy a.txt -> b.txt (overwrite)"},
        {ExecuteCopyTool, "copy", "only-one.txt", "copy", "\xF0\x9F\x93\x8B", "/copy only-one.txt"},
        {ExecuteHashTool, "hash", "f.bin\n" "0123456789abcdef0123456789abcdef", "hash", "\xF0\x9F\x94\x91",
         "/hash f.bin  vs 0123456789abcdef0123456789abcdef"},
        {ExecuteHashTool, "hash", "f.bin", "hash", "\xF0\x9F\x94\x91", "/hash f.bin"},
    };
    for (const auto& c : cases) {
        const DispatchOutcome outcome = c.executor(Call(c.name, c.args), context, none);
        EXPECT_EQ(outcome.status, DispatchStatus::Completed) << c.tool << ": a failed body is still Completed";
        EXPECT_EQ(outcome.result.toolName, c.tool);
        EXPECT_EQ(outcome.result.rawCall, std::string("<raw ") + c.name + ">");
        EXPECT_EQ(outcome.result.icon, c.icon) << c.tool;
        EXPECT_EQ(outcome.result.commandEcho, c.echo) << c.tool;
        EXPECT_FALSE(outcome.result.error.empty()) << c.tool << ": the stand-in routines refuse";
        EXPECT_FALSE(outcome.result.chips.empty()) << c.tool;
        EXPECT_TRUE(outcome.result.presentedFiles.empty()) << c.tool << ": no change, no card";
    }
    EXPECT_EQ(FormatCopyCommandEcho(""), "/copy");
    EXPECT_EQ(FormatCopyCommandEcho("a\r\nb\nc\nd"), "/copy a");
}

TEST(RegistryExecutors, NotesAndRemindersRunTheirTools) {
    GetReminderStore().ResetForTesting();
    const ToolContext context;
    const DispatchDeps none;
    const struct {
        DispatchOutcome (*executor)(const ToolInvocation&, const ToolContext&, const DispatchDeps&);
        const char* name;
        const char* args;
        const char* icon;
        const char* echo;
        const char* firstChip;
    } cases[] = {
        {ExecuteNotesAppendTool, "notes_append", "paths.md\ntext", "\xF0\x9F\x93\x92", "/notes_append paths.md",
         "saved"},
        {ExecuteReminderCreateTool, "reminder_create", "in 5m\nstretch", "\xE2\x8F\xB0", "/reminder_create in 5m",
         "created"},
        {ExecuteReminderListTool, "reminder_list", "", "\xE2\x8F\xB0", "reminder_list", "1 pending"},
        {ExecuteReminderCancelTool, "reminder_cancel", "", "\xE2\x8F\xB0", "/reminder_cancel", "error"},
        {ExecuteReminderCancelTool, "reminder_cancel", "r1", "\xE2\x8F\xB0", "/reminder_cancel r1", "error"},
    };
    for (const auto& c : cases) {
        const DispatchOutcome outcome = c.executor(Call(c.name, c.args), context, none);
        EXPECT_EQ(outcome.status, DispatchStatus::Completed) << c.name << ": a failed body is still Completed";
        EXPECT_EQ(outcome.result.toolName, c.name);
        EXPECT_EQ(outcome.result.icon, c.icon) << c.name;
        EXPECT_EQ(outcome.result.commandEcho, c.echo) << c.name;
        ASSERT_FALSE(outcome.result.chips.empty()) << c.name;
        EXPECT_EQ(outcome.result.chips[0], c.firstChip) << c.name << ": " << outcome.result.error;
    }
}

TEST(RegistryExecutors, WebFetchFailsWithoutARunnerOrAStart) {
    DispatchOutcome outcome = ExecuteWebFetchUrlTool(Call("web_fetch_url", "https://example.com/"), ToolContext(), {});
    EXPECT_EQ(outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"failed"});
    EXPECT_EQ(outcome.result.error, "Internal error: web_fetch_url executor is not available.");
    EXPECT_EQ(outcome.result.commandEcho, "/web_fetch_url https://example.com/");
    EXPECT_EQ(outcome.result.outputLanguage, "markdown");
    EXPECT_EQ(outcome.result.icon, "\xF0\x9F\x8C\x90");

    WebFetchRunner runner; // a blank URL never starts
    DispatchDeps deps;
    deps.webFetch = &runner;
    outcome = ExecuteWebFetchUrlTool(Call("web_fetch_url", ""), ToolContext(), deps);
    EXPECT_EQ(outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(outcome.result.commandEcho, "/web_fetch_url");
    EXPECT_EQ(outcome.result.error, "Could not start web_fetch_url worker. Another web fetch may already be running.");

    runner.busy->store(true); // a fetch in flight
    outcome = ExecuteWebFetchUrlTool(Call("web_fetch_url", "https://example.com/"), ToolContext(), deps);
    EXPECT_EQ(outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(outcome.result.error, "Could not start web_fetch_url worker. Another web fetch may already be running.");
    runner.busy->store(false);
}

TEST(RegistryExecutors, OpenUsesTheConversationsListings) {
    const std::string home = std::getenv("HOME");
    const std::string listed = home + "/listed";
    fs::create_directories(listed);
    cw_test::Spit(listed + "/Quarterly Report.md", "numbers\n");
    ChatHistory history;
    history.AddUserMessage("[tool: ls]\n> /ls " + listed + "\n\n```\nQuarterly Report.md   8 B  x\n```\n", "", {});
    ToolContext context;
    context.cwd = home;
    context.history = &history;
    DispatchOutcome outcome = ExecuteOpenTool(Call("Open", "quarterly report"), context, {});
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.commandEcho, "/Open quarterly report");
    EXPECT_EQ(outcome.result.icon, "\xE2\x96\xB6");
    EXPECT_EQ(outcome.result.output, "numbers\n") << outcome.result.error;
    EXPECT_EQ(outcome.result.outputLanguage, "markdown");

    context.history = nullptr;
    outcome = ExecuteOpenTool(Call("open", "quarterly report"), context, {});
    EXPECT_EQ(outcome.result.chips.front(), "not found");
}

} // namespace
