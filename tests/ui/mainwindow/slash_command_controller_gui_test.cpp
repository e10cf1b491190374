// The composer's commands over a fake host: a table of commands and what each asks of the
// window, typed tool commands (never past an approval), the approval answer without a
// pending card, and the "/yay" animation's start, run and stop.
#include "ui/mainwindow/slash_command_controller.h"

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "mainwindow/slash_commands.h"
#include "support/file_text.h"
#include "support/transcript_window.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cw_test::PumpWindowsUntil;

// Runs a real controller against a fake window. Most of the callbacks only append a word to calls,
// so a test checks which effects were asked for and in what order, while tool results are gathered
// in results.
class SlashCommandControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME must be set, since a std::string can't be built from the null that getenv returns
        // otherwise.
        cwd = std::string(std::getenv("HOME")) + "/work";
        fs::create_directories(cwd + "/sub");
        // The loop and the controller both get the address of slot and the same app, so a step cap
        // set by a command can be read back from the loop.
        loop = std::make_unique<AgentLoop>(&slot, nullptr, &app, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
        commands = std::make_unique<SlashCommandController>(
            SlashCommandController::Services{transcript.display.get(), &slot, &app, loop.get(), nullptr});
        SlashCommandController::Callbacks cb;
        cb.clearComposer = [this] { calls.push_back("clear"); };
        // Returns the flag without logging, so a reply taken by the session shows up in calls only
        // through what the controller does next.
        cb.skillDesignReply = [this](const std::string&) { return skillDesignOpen; };
        cb.setThinkingLevel = [this](int level) { calls.push_back("think " + std::to_string(level)); };
        cb.benchCommand = [this](const std::string& argument) { calls.push_back("bench " + argument); };
        cb.toolCwd = [this] { return cwd; };
        cb.buildToolContext = [this] {
            ToolContext context;
            context.cwd = cwd;
            return context;
        };
        cb.presentToolResult = [this](const ToolResult& result) { results.push_back(result); };
        windowState.saveConversation = [this] { calls.push_back("save"); };
        windowState.setBusy = [this](bool busy) { calls.push_back(busy ? "busy" : "idle"); };
        cb.setApprovalPending = [this](bool on) { calls.push_back(on ? "approval" : "no approval"); };
        // The controller gets a pointer to the fixture's own window state, so saving and busy
        // changes made through it land in calls too.
        cb.window = &windowState;
        commands->SetCallbacks(std::move(cb));
    }

    // Members are destroyed in reverse order: the controller goes before the loop, and both go
    // before the transcript, app state and history they were given pointers to.
    cw_test::TranscriptWindow transcript;
    AppState app;
    ChatHistory history;
    ChatHistory* slot = &history;
    ChatWindowState windowState;
    std::unique_ptr<AgentLoop> loop;
    std::unique_ptr<SlashCommandController> commands;
    std::vector<std::string> calls;
    std::vector<ToolResult> results;
    std::string cwd;
    bool skillDesignOpen = false;
};

} // namespace

TEST_F(SlashCommandControllerTest, EachCommandAsksTheWindowForItsEffect) {
    // The "/cd sub" row expects a save, and the next test shows a typed command saving nothing
    // while the conversation is empty.
    history.AddUserMessage("earlier", "", {});
    struct Case {
        std::string text;
        bool handled;
        std::vector<std::string> calls;
        std::string shown; // a part of the transcript's new text; empty: nothing shown
    };
    // A recognised command clears the composer even when its argument is refused; plain text
    // leaves it alone. "/bench  2 runs" loses one space only: the argument is " 2 runs", logged
    // after "bench " with both spaces. "/cd missing" is looked up under cwd although "/cd sub" ran
    // before it, because the toolCwd callback still returns the unchanged cwd.
    const std::vector<Case> cases = {
        {"hello", false, {}, ""},
        {"/think high", true, {"clear", "think 5"}, ""},
        {"/think loud", true, {"clear"}, "Usage: /think on | off | auto | low | medium | high."},
        {"/bench  2 runs", true, {"clear", "bench  2 runs"}, ""},
        {"/agent_steps 12", true, {"clear"}, "Agent tool-step cap set to 12 steps per turn."},
        {"/cd sub", true, {"clear", "save"}, "Working directory: " + cwd + "/sub"},
        {"/cd missing", true, {"clear"}, "Not a directory: " + cwd + "/missing"},
        {"/cd", true, {"clear"}, "Usage: /cd <path>"},
    };
    for (const Case& c : cases) {
        calls.clear();
        // The transcript keeps growing from row to row, so each row looks only at the text past
        // the old length.
        const size_t before = transcript.Text().size();
        EXPECT_EQ(commands->HandleSlashCommand(c.text, false), c.handled) << c.text;
        EXPECT_EQ(calls, c.calls) << c.text;
        const std::string shown = transcript.Text().substr(before);
        // Newlines and spaces are tolerated here; any other new character fails the row.
        if (c.shown.empty())
            EXPECT_EQ(shown.find_first_not_of("\n "), std::string::npos) << c.text << ": " << shown;
        else
            EXPECT_NE(shown.find(c.shown), std::string::npos) << c.text << ": " << shown;
    }
    // Checked after the whole table, so the two failed "/cd" rows must also have left the folder
    // at sub.
    EXPECT_EQ(app.agent_max_tool_steps, 12);
    EXPECT_EQ(loop->StepCap(), 12);
    EXPECT_EQ(history.m_toolCwd, cwd + "/sub");
    EXPECT_FALSE(commands->HandleSlashCommand("/think high", true)) << "a message with attachments";

    // An open Skill design session takes a plain message as its reply.
    skillDesignOpen = true;
    calls.clear();
    // "hello" in the table was not handled with the same second argument; only the open session
    // makes the difference.
    EXPECT_TRUE(commands->HandleSlashCommand("cancel", false));
    EXPECT_EQ(calls, (std::vector<std::string>{"clear"}));
}

TEST_F(SlashCommandControllerTest, ATypedToolCommandShowsItsResultAndNeverPassesAnApproval) {
    // A page of the chat's own folder would open in the browser only after the approval card.
    cw_test::Spit(cwd + "/page.html", "<script>alert(1)</script>");
    commands->HandleTypedToolCommand("open", "page.html");
    // The result is read straight after the call with no events pumped, so it has to be presented
    // before the call returns.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, kTypedCommandNeedsApproval);
    EXPECT_EQ(results[0].chips, (std::vector<std::string>{"blocked"}));
    EXPECT_TRUE(calls.empty()) << "a refused call changes no conversation";

    // A file change runs on a worker, which a typed command never starts.
    cw_test::Spit(cwd + "/keep.txt", "kept");
    commands->HandleTypedToolCommand("delete", "keep.txt");
    commands->HandleTypedToolCommand("no_such_tool", "x");
    // results is never emptied, so index 1 belongs to delete and index 2 to the unknown tool.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].error, "Invalid tool invocation.");
    EXPECT_FALSE(results[2].error.empty());
    EXPECT_TRUE(fs::exists(cwd + "/keep.txt"));
    EXPECT_TRUE(calls.empty()) << "nothing to save in an empty conversation";

    history.AddUserMessage("earlier", "", {});
    EXPECT_TRUE(commands->HandleSlashCommand("/reminder_list", false));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3].toolName, "reminder_list");
    // "clear" comes from going through HandleSlashCommand, as the direct calls above logged none;
    // "save" appears now that the conversation holds a message.
    EXPECT_EQ(calls, (std::vector<std::string>{"clear", "save"}));
}

TEST_F(SlashCommandControllerTest, AnAnswerWithoutAPendingCallSaysSo) {
    commands->ResolveApproval(true, true);
    // The pending state is switched off even though no call was waiting.
    EXPECT_EQ(calls, (std::vector<std::string>{"no approval"}));
    EXPECT_NE(transcript.Text().find(kNoApprovalPending), std::string::npos) << transcript.Text();
}

TEST_F(SlashCommandControllerTest, TheFireworksRunOutOrStop) {
    EXPECT_TRUE(commands->HandleSlashCommand("/yay", false));
    EXPECT_TRUE(commands->IsAnimationRunning());
    EXPECT_NE(transcript.Text().find("* fireworks *"), std::string::npos);
    // The animation is still running when the command returns, and reaches its end while events
    // are pumped, within 15 seconds.
    ASSERT_TRUE(PumpWindowsUntil([&] { return !commands->IsAnimationRunning(); }, 15000)) << "it runs out";

    EXPECT_TRUE(commands->HandleSlashCommand("/yay!", false));
    // No events are pumped since "/yay!", so this command meets an animation that has just been
    // started.
    EXPECT_TRUE(commands->HandleSlashCommand("/yay", false)) << "a second one replaces the first";
    EXPECT_TRUE(commands->IsAnimationRunning());
    commands->StopAnimation();
    // Stopping takes effect at once, without waiting for an event.
    EXPECT_FALSE(commands->IsAnimationRunning());
}
