// The local server's life through the real window and the stand-in llama-server: a server
// that dies after it was ready comes back, and a queued message never waits on nothing.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"
#include "ui/mainwindow/new_chat_controller.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/button.h>

#include <csignal>

namespace {

using cw_test::CountOf;
using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

const char kReply[] = "Blue herons wade through the quiet marsh while the tide turns at dawn.";

class LocalRestartTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        fake.Set("reply", kReply);
        fake.Set("token_delay_ms", "150"); // a reply streams for a good second
        model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
        cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
        app.model = model;
        service->GetServer()->SetStopGraceMs(3000);
        service->SetLocalServerPortForTesting(cw_test::FreeLoopbackPort());
        frame = NewFrame();
    }
    // Sends text and waits until the window is idle again.
    bool SendAndWait(const std::string& text) {
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
        return PumpWindowsUntil([&] { return !frame->IsBusy() && !frame->GetLocalModel()->IsPromptQueued(); },
                                30000);
    }
    // The first message loads the configured model and is answered.
    void LoadByFirstMessage() {
        ASSERT_TRUE(SendAndWait("hello")) << TranscriptText(frame);
        ASSERT_EQ(frame->GetChatHistory()->LastAssistantText(), kReply) << TranscriptText(frame);
        ASSERT_EQ(fake.Launches().size(), 1u);
    }
    void KillServer() {
        const int group = service->GetServer()->ProcessGroup();
        ASSERT_GT(group, 0);
        ::kill(-group, SIGKILL);
    }

    cw_test::FakeLlamaControl fake;
    std::string model;
    MyFrame* frame = nullptr;
};

// Killed mid-reply, then killed while idle: each time the server is started again with the
// same model and options, the window says so once, and the next message is answered.
TEST_F(LocalRestartTest, AServerKilledMidReplyOrIdleComesBackAndTheNextMessageIsAnswered) {
    LoadByFirstMessage();
    for (const bool midReply : {true, false}) {
        SCOPED_TRACE(midReply ? "mid-reply" : "idle");
        const size_t launches = fake.Launches().size();
        const int generation = service->GetServer()->Generation();
        if (midReply) {
            frame->GetInput()->SetValue("tell me about the marsh");
            frame->GetSend()->OnSend();
            ASSERT_TRUE(PumpWindowsUntil(
                [&] { return frame->IsBusy() && CountOf(TranscriptText(frame), "herons") == 2; }, 20000))
                << TranscriptText(frame);
        }
        KillServer();
        ASSERT_TRUE(PumpWindowsUntil(
            [&] {
                return service->IsReady() && service->GetServer()->Generation() > generation &&
                       !frame->IsBusy() && frame->GetLocalModel()->ToolProtocol() != 0;
            },
            30000))
            << TranscriptText(frame);
        ASSERT_EQ(fake.Launches().size(), launches + 1) << "started again once";
        EXPECT_EQ(fake.Launches().back(), fake.Launches()[launches - 1]) << "the same model and options";

        const size_t messages = frame->GetChatHistory()->m_messages.size();
        ASSERT_TRUE(SendAndWait("message after server kill")) << TranscriptText(frame);
        EXPECT_EQ(frame->GetChatHistory()->m_messages.size(), messages + 2) << TranscriptText(frame);
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), kReply) << TranscriptText(frame);
    }
    const std::string shown = TranscriptText(frame);
    EXPECT_EQ(CountOf(shown, "llama-server exited (code 137) while serving the model."), 2u) << shown;
    EXPECT_EQ(CountOf(shown, "Starting tiny-q4_k_m again"), 2u) << shown;
    EXPECT_EQ(shown.find("Server error"), std::string::npos) << shown;
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Send");
}

// Killed while it loads, for the first message or for a reload to a longer context: the
// server is started again as after a death mid-reply, the message that waits for it is sent
// and answered, the transcript says so in one line and the server's own log stays in the log.
TEST_F(LocalRestartTest, AServerKilledWhileItLoadsComesBackAndTheWaitingMessageIsAnswered) {
    fake.Set("bytes_per_token", "1"); // a prompt longer than the context is refused, as a real server does
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "context reload" : "first load");
        const size_t launches = fake.Launches().size();
        if (reload) {
            ASSERT_TRUE(service->IsReady()) << "loaded by the first case";
            // A prompt the server's context refuses: the model reloads with a context that fits.
            fake.Set("load_ms", "2500");
            std::string longQuestion;
            while (longQuestion.size() < size_t(app.context_length) + 2000)
                longQuestion += "what does the heron see at the edge of the marsh ";
            frame->GetInput()->SetValue(wxString::FromUTF8(longQuestion));
            frame->GetSend()->OnSend();
            ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetLocalModel()->IsContextReloadPending(); }, 10000))
                << TranscriptText(frame);
        } else {
            fake.Set("load_ms", "2500");
            frame->GetInput()->SetValue("hello while it loads");
            frame->GetSend()->OnSend();
            ASSERT_TRUE(frame->GetLocalModel()->IsPromptQueued()) << TranscriptText(frame);
        }
        // Killed only once the stand-in has started and logged its launch: a process killed while
        // its interpreter still starts (slow under load) would leave no launch to count.
        ASSERT_TRUE(PumpWindowsUntil(
            [&] { return service->GetState() == MODEL_STATE_LOADING && fake.Launches().size() == launches + 1; },
            10000));
        cw_test::PumpWindowsFor(300);
        ASSERT_EQ(service->GetState(), MODEL_STATE_LOADING) << "the kill lands during the load";
        KillServer();
        fake.Set("load_ms", "200");
        ASSERT_TRUE(PumpWindowsUntil(
            [&] {
                return fake.Launches().size() == launches + 2 && service->IsReady() && !frame->IsBusy() &&
                       !frame->GetLocalModel()->IsPromptQueued() && !frame->GetLocalModel()->IsContextReloadPending();
            },
            30000))
            << TranscriptText(frame);
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), kReply) << TranscriptText(frame);
        const std::string shown = TranscriptText(frame);
        EXPECT_EQ(CountOf(shown, "llama-server exited (code 137) before becoming ready."), 1u) << shown;
        EXPECT_EQ(CountOf(shown, "Starting tiny-q4_k_m again"), 1u) << shown;
        EXPECT_EQ(shown.find("Server error"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Last log output"), std::string::npos) << "the raw log stays in the log file";
        fake.Unset("load_ms");
        if (!reload) {
            // The next case starts from a window with no chat.
            frame->GetNewChat()->OnNewChat();
        }
    }
}

// The restart a server that died again is given back by a request that went to the local
// server only: a request to a remote connection leaves it spent.
TEST_F(LocalRestartTest, ARemoteRequestDoesNotGiveBackTheLocalServersRestart) {
    cw_test::OpenAiStandIn remote;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("from afar"),
                    cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    remote.SetReply(reply);
    UseRemote(remote);
    service->SpendRestartAllowanceForTesting();
    ASSERT_TRUE(SendAndWait("a remote question")) << TranscriptText(frame);
    ASSERT_EQ(frame->GetChatHistory()->LastAssistantText(), "from afar") << TranscriptText(frame);
    EXPECT_TRUE(service->RestartAllowanceSpent());
}

// The restart fails too: the error is shown and nothing waits; the next message starts the
// server again and waits for it ("Queued"), Stop gives the draft back, and Send then waits
// for the load under way and is answered.
TEST_F(LocalRestartTest, WhenTheRestartFailsTheNextMessageStartsTheServerAndStopLeavesTheQueue) {
    LoadByFirstMessage();
    fake.Set("exit_early", "1");
    KillServer();
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetState() == MODEL_STATE_FAILED; }, 30000))
        << TranscriptText(frame);
    EXPECT_EQ(fake.Launches().size(), 2u) << "one restart, no more";
    cw_test::PumpWindowsFor(300);
    EXPECT_EQ(fake.Launches().size(), 2u);
    EXPECT_NE(TranscriptText(frame).find("Server error: llama-server exited (code 1) before becoming ready."),
              std::string::npos)
        << TranscriptText(frame);

    fake.Unset("exit_early");
    fake.Set("load_ms", "1500");
    frame->GetInput()->SetValue("message after server kill");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(frame->GetLocalModel()->IsPromptQueued()) << TranscriptText(frame);
    EXPECT_TRUE(PumpWindowsUntil([&] { return fake.Launches().size() == 3u; }, 10000))
        << "the message started a load";
    EXPECT_TRUE(frame->GetLocalModel()->IsPromptQueued());
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Queued");
    EXPECT_TRUE(frame->GetStopButton()->IsShown()) << "the way out of Queued";

    frame->GetSend()->OnStop();
    EXPECT_FALSE(frame->GetLocalModel()->IsPromptQueued());
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Send");
    EXPECT_TRUE(frame->GetSendButton()->IsEnabled());
    EXPECT_FALSE(frame->GetStopButton()->IsShown());
    EXPECT_EQ(frame->GetInput()->GetValue(), "message after server kill") << "the draft is back";
    EXPECT_NE(TranscriptText(frame).find("Your queued message was not sent. It is still in the input box."),
              std::string::npos)
        << TranscriptText(frame);

    const size_t messages = frame->GetChatHistory()->m_messages.size();
    ASSERT_TRUE(SendAndWait("message after server kill")) << TranscriptText(frame);
    EXPECT_EQ(fake.Launches().size(), 3u) << "the load under way was waited for";
    EXPECT_EQ(frame->GetChatHistory()->m_messages.size(), messages + 2) << TranscriptText(frame);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), kReply) << TranscriptText(frame);
    EXPECT_TRUE(frame->GetInput()->GetValue().empty());
}

// A message typed right after the server died waits for its restart: "Queued" and the Stop
// beside it are each laid out at their text's height, side by side, inside the composer.
TEST_F(LocalRestartTest, QueuedAfterADeathAndItsStopAreLaidOutAtTheirTextsHeight) {
    frame->SetSize(1500, 950);
    cw_test::PumpWindowsFor(200);
    LoadByFirstMessage();
    fake.Set("load_ms", "3000");
    KillServer();
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetState() == MODEL_STATE_LOADING; }, 30000));
    frame->GetInput()->SetValue("after the death");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(frame->GetLocalModel()->IsPromptQueued());
    cw_test::PumpWindowsFor(200);

    wxButton* queued = frame->GetSendButton();
    wxButton* stop = frame->GetStopButton();
    ASSERT_EQ(queued->GetLabel(), "Queued");
    ASSERT_TRUE(queued->IsShown() && stop->IsShown());
    int textW = 0, textH = 0;
    queued->GetTextExtent("Queued", &textW, &textH);
    const wxSize composer = queued->GetParent()->GetClientSize();
    for (wxButton* b : {queued, stop}) {
        SCOPED_TRACE(b->GetLabel().utf8_string());
        EXPECT_GE(b->GetSize().y, textH + 8);
        EXPECT_GE(b->GetSize().x, textW);
        EXPECT_GE(b->GetRect().y, 0);
        EXPECT_LE(b->GetRect().GetBottom(), composer.y);
        EXPECT_LE(b->GetRect().GetRight(), composer.x);
    }
    EXPECT_FALSE(queued->GetRect().Intersects(stop->GetRect()));

    // Stop takes the message out of the queue, and Send is back alone.
    frame->GetSend()->OnStop();
    cw_test::PumpWindowsFor(100);
    EXPECT_FALSE(stop->IsShown());
    EXPECT_EQ(queued->GetLabel(), "Send");
    EXPECT_GE(queued->GetSize().y, textH + 8);
}

} // namespace
