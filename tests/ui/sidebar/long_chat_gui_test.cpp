// A long saved chat opened in the real window: written in steps with the window's events
// between them, it shows, copies and exports as the chat written at once; a message sent
// before the last step goes out and is answered below the whole chat; another chat clicked
// meanwhile opens instead.
#include "ui/mainwindow/my_frame.h"

#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "tools/web/reminder_store.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_export_window.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

// Lines of varied words with now and then a heading, a list item and bold words.
std::string Reply(size_t bytes, uint32_t seed) {
    static const char* const kWords[] = {"harbour", "lantern", "quiet", "orbit", "meadow", "copper",
                                         "signal",  "drift",   "x",     "of",    "the",    "42"};
    std::string out;
    for (size_t line = 0; out.size() < bytes; ++line) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 8) % 50 == 0) out += "## Part " + std::to_string(line) + "\n";
        if ((seed >> 9) % 40 == 1) out += "- ";
        const size_t words = 2 + (seed >> 16) % 14;
        for (size_t w = 0; w < words; ++w) {
            seed = seed * 1664525u + 1013904223u;
            const std::string word = kWords[(seed >> 20) % 12];
            out += (seed >> 4) % 19 == 0 ? "**" + word + "**" : word;
            out += w + 1 < words ? " " : "\n";
        }
    }
    return out;
}

class LongChatTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ConversationExportPrompts prompts;
        prompts.savePath = [this](const ExportSaveRequest&, std::string& path, int& filterIndex) {
            path = exportPath;
            filterIndex = 0;
            return true;
        };
        prompts.warning = [](const std::string& message, const std::string&) { ADD_FAILURE() << message; };
        SetConversationExportPromptsForTesting(std::move(prompts));
        exportPath = cw_test::CurrentHome() + "/export.md";
    }
    void TearDown() override {
        SetConversationExportPromptsForTesting({});
        WindowTest::TearDown();
    }
    // A saved chat of three long replies (one with a reasoning block) and a notice.
    std::string WriteLongChat(const std::string& name) {
        ChatHistory h;
        h.AddUserMessage("first question", "", {});
        h.AddAssistantMessage(Reply(900000, 1) + "end of the first", "gpt-test");
        h.AddUserMessage("second question", "", {});
        h.AddAssistantMessage("<think>" + Reply(20000, 2) + "</think>" + Reply(1200000, 3) + "end of the second",
                              "gpt-test");
        h.AddUserMessage("third question", "", {});
        h.AddAssistantMessage(Reply(1000000, 4) + "THE CHAT'S LAST LINE", "gpt-test");
        const std::string path = GetConversationsDir() + "/" + name + ".json";
        EXPECT_TRUE(h.SaveToFile(path, {"gpt-test"}, true));
        return path;
    }
    static bool Settled(MyFrame* frame) {
        return !frame->GetConversations()->ReplayInProgress() && !frame->GetChatCtrl()->LayoutPending();
    }
    std::string Exported(MyFrame* frame) {
        ChatHistory* history = frame->GetChatHistory();
        ConversationExportSite site;
        site.parent = frame;
        site.chatHistory = &history;
        site.chatDisplay = frame->GetChatDisplay();
        site.effectiveModelId = [] { return std::string("model"); };
        site.isBusy = [] { return false; };
        RunConversationExport(site, frame->GetChatHistory()->m_filePath, false);
        return cw_test::Slurp(exportPath);
    }
    struct Shown {
        std::string text, selected, exported;
        int height = 0;
        size_t bubbles = 0;
    };
    Shown Show(MyFrame* frame) {
        ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
        ctrl->LayoutContent();
        Shown shown;
        shown.text = TranscriptText(frame);
        ctrl->SelectAll();
        shown.selected = ctrl->GetStringSelection().utf8_string();
        ctrl->SelectNone();
        shown.exported = Exported(frame);
        shown.height = ctrl->GetBuffer().GetCachedSize().y;
        shown.bubbles = ctrl->m_bubbleRects.size();
        return shown;
    }
    std::string exportPath;
    cw_test::OpenAiStandIn server;
};

TEST_F(LongChatTest, AChatOpenedInStepsShowsCopiesAndExportsAsTheChatOpenedAtOnce) {
    const std::string path = WriteLongChat("long");
    MyFrame* frame = NewFrame();
    frame->SetSize(900, 700);

    frame->GetConversations()->SetStepwiseReplayForTesting(UINT64_MAX, 150);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    EXPECT_FALSE(frame->GetConversations()->ReplayInProgress());
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    const Shown atOnce = Show(frame);
    ASSERT_NE(atOnce.text.find("THE CHAT'S LAST LINE"), std::string::npos);

    frame->GetNewChat()->OnNewChat();
    frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    EXPECT_TRUE(frame->GetConversations()->ReplayInProgress()) << "written at once";
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    const Shown inSteps = Show(frame);

    EXPECT_TRUE(inSteps.text == atOnce.text) << inSteps.text.size() << " against " << atOnce.text.size();
    EXPECT_TRUE(inSteps.selected == atOnce.selected);
    EXPECT_TRUE(inSteps.exported == atOnce.exported);
    EXPECT_EQ(inSteps.height, atOnce.height);
    EXPECT_EQ(inSteps.bubbles, atOnce.bubbles);
}

TEST_F(LongChatTest, AMessageSentBeforeTheLastStepGoesOutAndIsAnsweredBelowTheWholeChat) {
    cw_test::StandInReply answer;
    answer.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("the answer to it"),
                     cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    server.SetReply(answer);
    UseRemote(server);
    const std::string path = WriteLongChat("long");
    MyFrame* frame = NewFrame();
    frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    ASSERT_TRUE(frame->GetConversations()->ReplayInProgress());

    frame->GetInput()->SetValue("and a fourth");
    frame->GetSend()->OnSend();
    EXPECT_FALSE(frame->GetConversations()->ReplayInProgress()) << "the rest goes above the new turn";
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 60000));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string body = server.Requests()[0].body;
    EXPECT_NE(body.find("THE CHAT'S LAST LINE"), std::string::npos);
    EXPECT_NE(body.find("and a fourth"), std::string::npos);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "the answer to it");
    const std::string text = TranscriptText(frame);
    const size_t end = text.find("THE CHAT'S LAST LINE");
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end, text.find("and a fourth"));
    EXPECT_LT(text.find("and a fourth"), text.find("the answer to it"));
}

TEST_F(LongChatTest, AnotherWriterDuringTheStepsWritesBelowTheWholeChat) {
    UseRemote(server);
    GetReminderStore().ResetForTesting();
    const std::string path = WriteLongChat("long");
    MyFrame* frame = NewFrame();
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"a typed command's answer",
         [&] {
             frame->GetInput()->SetValue("/reminder_create in 2 hours | call Bob");
             frame->GetSend()->OnSend();
         },
         "Reminder created."},
        {"a notice", [&] { frame->GetChatDisplay()->AppendSystemMessage("a late notice"); }, "a late notice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame->GetNewChat()->OnNewChat();
        frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
        ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
        ASSERT_TRUE(frame->GetConversations()->ReplayInProgress());
        c.write();
        EXPECT_FALSE(frame->GetConversations()->ReplayInProgress()) << "the rest is written first";
        ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 60000));
        const std::string text = TranscriptText(frame);
        const size_t end = text.find("THE CHAT'S LAST LINE");
        ASSERT_NE(end, std::string::npos);
        const size_t shown = text.find(c.shown);
        ASSERT_NE(shown, std::string::npos);
        EXPECT_GT(shown, end);
    }
    EXPECT_TRUE(server.Requests().empty());
    GetReminderStore().ResetForTesting();
}

TEST_F(LongChatTest, AnotherChatClickedWhileALongOneIsWrittenOpensInstead) {
    const std::string path = WriteLongChat("long");
    ChatHistory small;
    small.AddUserMessage("a short one", "", {});
    small.AddAssistantMessage("short answer", "gpt-test");
    const std::string smallPath = GetConversationsDir() + "/short.json";
    ASSERT_TRUE(small.SaveToFile(smallPath, {"gpt-test"}, true));
    MyFrame* frame = NewFrame();
    frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    ASSERT_TRUE(frame->GetConversations()->ReplayInProgress());
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(smallPath));
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    const std::string text = TranscriptText(frame);
    EXPECT_NE(text.find("short answer"), std::string::npos);
    EXPECT_EQ(text.find("first question"), std::string::npos) << "the long chat went on writing";
    EXPECT_EQ(frame->GetChatHistory()->m_filePath, smallPath);
}

} // namespace

namespace {

TEST_F(LongChatTest, ALongFileIsReadOnAWorkerAndTheLatestClickWins) {
    const std::string path = WriteLongChat("long");
    ChatHistory small;
    small.AddUserMessage("a short one", "", {});
    small.AddAssistantMessage("short answer", "gpt-test");
    const std::string smallPath = GetConversationsDir() + "/short.json";
    ASSERT_TRUE(small.SaveToFile(smallPath, {"gpt-test"}, true));
    MyFrame* frame = NewFrame();
    ConversationController* conversations = frame->GetConversations();
    conversations->SetBackgroundReadBytesForTesting(1);

    ASSERT_TRUE(conversations->LoadConversation(path));
    EXPECT_TRUE(conversations->ReplayInProgress());
    EXPECT_NE(frame->GetChatHistory()->m_filePath, path) << "the chat being left stays until the file is read";
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    EXPECT_EQ(frame->GetChatHistory()->m_filePath, path);
    EXPECT_NE(TranscriptText(frame).find("THE CHAT'S LAST LINE"), std::string::npos);

    frame->GetNewChat()->OnNewChat();
    ASSERT_TRUE(conversations->LoadConversation(path));
    ASSERT_TRUE(conversations->LoadConversation(smallPath)); // clicked before the first was read
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    cw_test::PumpWindowsFor(200); // the first read's result, if it were to open after all
    EXPECT_EQ(frame->GetChatHistory()->m_filePath, smallPath);
    EXPECT_EQ(TranscriptText(frame).find("first question"), std::string::npos);
    EXPECT_NE(TranscriptText(frame).find("short answer"), std::string::npos);
}

} // namespace
