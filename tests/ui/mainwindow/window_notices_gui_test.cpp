// What the window says and offers around a reply, through the real window and the OpenAI
// stand-in: a notice while a reply streams, the transcript's own menu, a request too long for
// the model, the context meter without a model and the same file attached twice.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "conversation/chat_history.h"
#include "models/model_switcher.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "transcript/pending_attachments.h"
#include "ui/mainwindow/attachment_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::CountOf;
using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

class WindowNoticesTest : public cw_test::WindowTest {};

// A click on the model pill while a reply streams: the refusal goes above the reply, the reply
// stays in one piece below it, and the refusal is still there when the reply has ended, in a
// plain chat and in an agent turn.
TEST_F(WindowNoticesTest, ARefusedSwitchMidStreamGoesAboveTheReplyAndStays) {
    const std::string refusal = "Can't switch models while a response is streaming. Stop the response first.";
    for (const bool agent : {false, true}) {
        SCOPED_TRACE(agent ? "agent turn" : "plain chat");
        cw_test::OpenAiStandIn server;
        cw_test::StandInReply reply;
        reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("First words "),
                        cw_test::ChatContentChunk("and more words."), cw_test::ChatFinishChunk("stop"),
                        cw_test::SseDone()};
        reply.chunkDelayMs = 300;
        server.SetReply(reply);
        UseRemote(server);
        app.agent_default_on = agent;
        MyFrame* frame = NewFrame();
        ASSERT_EQ(frame->AgentMode(), agent);
        frame->GetInput()->SetValue("hello");
        frame->GetSend()->OnSend();
        ASSERT_TRUE(PumpWindowsUntil(
            [&] { return TranscriptText(frame).find("First words") != std::string::npos; }, 10000))
            << TranscriptText(frame);
        frame->GetModelSwitcher()->OnModelPillClick();
        ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000));
        PumpWindowsFor(50);

        const std::string text = TranscriptText(frame);
        EXPECT_EQ(CountOf(text, refusal), 1u) << text;
        EXPECT_EQ(CountOf(text, "First words and more words."), 1u) << text;
        const size_t notice = text.find(refusal);
        const size_t bubble = text.find("hello");
        const size_t answer = text.find("First words and more words.");
        ASSERT_NE(notice, std::string::npos);
        ASSERT_NE(answer, std::string::npos);
        EXPECT_LT(bubble, notice) << text;
        EXPECT_LT(notice, answer) << text;
        // The reply's header comes after the notice, right above the reply.
        const std::string between = text.substr(notice + refusal.size(), answer - notice - refusal.size());
        EXPECT_NE(between.find("gpt-test"), std::string::npos) << text;
        cw_test::Screenshot(agent ? "switch_refused_mid_stream_agent" : "switch_refused_mid_stream");
        frame->Destroy();
        frames.clear();
        PumpWindowsFor(20);
    }
}

// The transcript is read only: its right-click menu offers Copy and Select All, nothing of a
// text editor's (no Undo, Paste or Properties), from the mouse and from the keyboard.
TEST_F(WindowNoticesTest, TheTranscriptMenuOffersCopyAndSelectAll) {
    MyFrame* frame = NewFrame();
    ChatDisplay* display = frame->GetChatDisplay();
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    display->AppendSystemMessage("Some words to copy.");
    PumpWindowsFor(50);

    struct Shown {
        std::vector<std::string> labels;
        std::vector<bool> enabled;
    };
    std::vector<Shown> menus;
    int answer = wxID_NONE;
    display->prompts.popupMenu = [&](wxMenu& menu, const wxPoint&) {
        Shown shown;
        for (wxMenuItem* item : menu.GetMenuItems()) {
            if (item->IsSeparator())
                continue;
            shown.labels.push_back(item->GetItemLabelText().utf8_string());
            shown.enabled.push_back(item->IsEnabled());
        }
        menus.push_back(shown);
        return answer;
    };
    // Should a menu of the toolkit's own open instead, it waits for the user: Escape closes it.
    wxTimer escape;
    escape.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxUIActionSimulator().Char(WXK_ESCAPE); });
    const auto rightClick = [&](bool keyboard) {
        ctrl->SetFocus();
        const wxPoint inText = ctrl->ClientToScreen(wxPoint(ctrl->FromDIP(20), ctrl->FromDIP(8)));
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, ctrl->GetId(), keyboard ? wxDefaultPosition : inText);
        event.SetEventObject(ctrl);
        escape.StartOnce(1500);
        ctrl->GetEventHandler()->ProcessEvent(event);
        escape.Stop();
    };

    answer = wxID_SELECTALL;
    rightClick(false);
    ASSERT_EQ(menus.size(), 1u) << "the transcript's own menu was shown";
    EXPECT_EQ(menus[0].labels, (std::vector<std::string>{"Copy", "Select All"}));
    EXPECT_EQ(menus[0].enabled, (std::vector<bool>{false, true})) << "nothing selected to copy yet";
    EXPECT_EQ(ctrl->GetStringSelection(), ctrl->GetValue());

    answer = wxID_NONE;
    rightClick(true);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[1].labels, (std::vector<std::string>{"Copy", "Select All"}));
    EXPECT_EQ(menus[1].enabled, (std::vector<bool>{true, true}));
}

// A request the model's context cannot hold, in an agent turn: no empty reply header is left
// above the message, and the advice names what can help (a new chat sends the same prompt).
TEST_F(WindowNoticesTest, AnOverflowLeavesNoEmptyHeaderAndAdvisesWhatHelps) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply refused;
    refused.status = 400;
    refused.contentType = "application/json";
    refused.chunked = false;
    refused.chunks = {
        "{\"error\":{\"code\":400,\"message\":\"the request exceeds the available context size, try "
        "increasing it\",\"type\":\"exceed_context_size_error\",\"n_prompt_tokens\":9120,"
        "\"n_ctx\":4096}}"};
    server.SetReply(refused);
    UseRemote(server);
    app.agent_default_on = true;
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil(
        [&] { return !frame->IsBusy() && !frame->GetAgentLoop()->IsTurnInProgress(); }, 10000));
    PumpWindowsFor(50);
    const std::string text = TranscriptText(frame);
    EXPECT_EQ(CountOf(text, "gpt-test  \n"), 0u) << "an empty reply header is left: " << text;
    EXPECT_NE(text.find("To go on, turn agent mode off for this chat, or use a model with a longer context."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("start a new chat"), std::string::npos) << text;
    cw_test::Screenshot("overflow_agent_advice");
}

// With no model at all the context meter shows no numbers.
TEST_F(WindowNoticesTest, TheContextMeterShowsNoNumbersWithoutAModel) {
    MyFrame* frame = NewFrame();
    PumpWindowsFor(100);
    ASSERT_TRUE(frame->GetModelSwitcher()->EffectiveModelId().empty())
        << frame->GetModelSwitcher()->EffectiveModelId();
    frame->GetInput()->SetValue("a draft");
    frame->GetContextStats()->RefreshContextMeter();
    EXPECT_EQ(frame->GetContextStats()->GetContextMeter()->GetLabel(), "");

    cw_test::OpenAiStandIn server;
    UseRemote(server);
    frame->GetModelSwitcher()->SwitchModel("remote:test/gpt-test");
    PumpWindowsFor(50);
    frame->GetContextStats()->RefreshContextMeter();
    EXPECT_EQ(frame->GetContextStats()->GetContextMeter()->GetLabel().utf8_string().rfind("ctx ~", 0), 0u)
        << frame->GetContextStats()->GetContextMeter()->GetLabel().utf8_string();
}

// The same file twice in one message is refused with a word, picked or dropped, and
// nothing is copied for it; another file, or the same one after its chip was removed, is taken.
TEST_F(WindowNoticesTest, TheSameFileIsAttachedOncePerMessage) {
    MyFrame* frame = NewFrame();
    const std::string home = cw_test::CurrentHome();
    const std::string notes = home + "/notes.txt", pdf = home + "/report.pdf", other = home + "/other.txt";
    cw_test::Spit(notes, "some notes\n");
    cw_test::Spit(pdf, "%PDF-1.4");
    cw_test::Spit(other, "other\n");
    PendingAttachments* a = frame->GetAttachments();

    wxArrayString picked;
    picked.Add(wxString::FromUTF8(notes));
    picked.Add(wxString::FromUTF8(pdf));
    frame->GetAttachmentController()->AttachPickedFiles(picked);
    ASSERT_EQ(a->entries.size(), 2u);
    const std::string cwd = frame->GetSend()->ToolCwd();

    wxArrayString again;
    again.Add(wxString::FromUTF8(notes));
    again.Add(wxString::FromUTF8(home + "/./report.pdf"));
    again.Add(wxString::FromUTF8(other));
    frame->GetAttachmentController()->OnFilesDropped(again);
    ASSERT_EQ(a->entries.size(), 3u);
    EXPECT_EQ(a->entries[2].name, "other.txt");
    EXPECT_FALSE(fs::exists(fs::path(cwd) / "report (1).pdf")) << "nothing is copied for a refused file";
    const std::string text = TranscriptText(frame);
    EXPECT_EQ(CountOf(text, "notes.txt is already attached to this message."), 1u) << text;
    EXPECT_EQ(CountOf(text, "report.pdf is already attached to this message."), 1u) << text;

    frame->GetAttachmentController()->AttachPickedFiles(picked);
    EXPECT_EQ(a->entries.size(), 3u);

    a->Remove(0);
    wxArrayString once;
    once.Add(wxString::FromUTF8(notes));
    EXPECT_TRUE(frame->GetAttachmentController()->OnFilesDropped(once));
    EXPECT_EQ(a->entries.size(), 3u);
}

} // namespace
