// A message sent in the real window while the real llama-server loads (label "llama"): the
// window waits, the protocol probe asks the server, and the streamed reply of the tiny model
// (tests/support/tiny_llama.h) lands in the transcript and the conversation.
#include "ui/mainwindow/my_frame.h"

#include "conversation/chat_history.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/real_llama.h"
#include "support/tiny_llama.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/button.h>

namespace {

class RealLlamaSendTest : public cw_test::WindowTest {};

TEST_F(RealLlamaSendTest, AStreamedReplyOfTheRealServerReachesTheWindow) {
    std::string why;
    ASSERT_TRUE(cw_test::RealLlamaServerFound(why)) << why;
    const std::string model = GetDefaultModelsFolder() + "/tiny-chat.gguf";
    ASSERT_TRUE(cw_test::WriteTinyLlama(model, {}, why)) << why;
    service->GetServer()->SetStopGraceMs(5000);

    MyFrame* frame = NewFrame();
    LocalServerOptions options;
    options.port = cw_test::FreeLoopbackPort();
    options.threads = 2; // a server spinning on every core crawls on a busy machine
    ASSERT_TRUE(service->RequestLocalModel(model, options));
    frame->GetInput()->SetValue("hello");
    frame->OnSend();

    ASSERT_TRUE(cw_test::PumpWindowsUntil(
        [&] { return frame->GetChatHistory()->m_messages.size() == 2 && !frame->IsBusy(); }, 60000))
        << cw_test::TranscriptText(frame);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), cw_test::kTinyLlamaReply);
    EXPECT_NE(cw_test::TranscriptText(frame).find(cw_test::kTinyLlamaReply), std::string::npos)
        << cw_test::TranscriptText(frame);
    EXPECT_EQ(frame->ToolProtocol(), 2) << "the real server calls the probe's tool natively";
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Send");
    EXPECT_TRUE(frame->GetInput()->GetValue().empty());
}

} // namespace
