// A message sent in the real window while the real llama-server loads (label "llama"): the
// window waits, the protocol probe asks the server, and the streamed reply of the tiny model
// (tests/support/tiny_llama.h) lands in the transcript and the conversation.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/real_llama.h"
#include "support/tiny_llama.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/button.h>

#include <fstream>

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
    frame->GetSend()->OnSend();

    ASSERT_TRUE(cw_test::PumpWindowsUntil(
        [&] { return frame->GetChatHistory()->m_messages.size() == 2 && !frame->IsBusy(); }, 60000))
        << cw_test::TranscriptText(frame);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), cw_test::kTinyLlamaReply);
    EXPECT_NE(cw_test::TranscriptText(frame).find(cw_test::kTinyLlamaReply), std::string::npos)
        << cw_test::TranscriptText(frame);
    // A plain chat's message went at ready; the probe follows it.
    EXPECT_TRUE(cw_test::PumpWindowsUntil([&] { return frame->GetLocalModel()->ToolProtocol() != 0; }, 60000));
    EXPECT_EQ(frame->GetLocalModel()->ToolProtocol(), 2) << "the real server calls the probe's tool natively";
    EXPECT_EQ(frame->GetSendButton()->GetLabel(), "Send");
    EXPECT_TRUE(frame->GetInput()->GetValue().empty());
}

// Bytes on disk that are no UTF-8 reach the system prompt: a PROJECT.md whose 8000-byte cut
// falls inside a character and a Sources file named in Latin-1. The server refuses a body
// that is not UTF-8 (HTTP 500, "ill-formed UTF-8"), so the reply arriving shows the body was.
TEST_F(RealLlamaSendTest, AProjectWithBytesThatAreNoUtf8StillGetsAnAnswer) {
    std::string why;
    ASSERT_TRUE(cw_test::RealLlamaServerFound(why)) << why;
    const std::string model = GetDefaultModelsFolder() + "/tiny-chat.gguf";
    cw_test::TinyLlamaShape shape;
    shape.contextLength = 32768; // its tokens are bytes: the contract alone is 8000 of them
    ASSERT_TRUE(cw_test::WriteTinyLlama(model, shape, why)) << why;
    app.context_length = 32768;
    service->GetServer()->SetStopGraceMs(5000);

    ProjectInfo project;
    ASSERT_TRUE(ProjectManager::CreateProject("Bytes", project, why)) << why;
    std::string contract(7999, 'a');
    contract.append("\xC3\xA9 and more");
    std::ofstream(project.root_path + "/PROJECT.md", std::ios::binary) << contract;
    std::ofstream(project.root_path + "/Sources/caf\xE9.txt", std::ios::binary) << "menu";

    MyFrame* frame = NewFrame();
    frame->GetSend()->SetRetryDelayScaleForTesting(0.01); // a refused body fails fast
    ChatHistory* history = frame->GetChatHistory();
    history->m_projectId = project.id;
    history->m_projectName = project.name;
    history->m_projectRoot = project.root_path;
    LocalServerOptions options;
    options.port = cw_test::FreeLoopbackPort();
    options.threads = 2;
    options.context_size = 32768;
    ASSERT_TRUE(service->RequestLocalModel(model, options));
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();

    ASSERT_TRUE(cw_test::PumpWindowsUntil(
        [&] {
            return (!frame->IsBusy() && history->m_messages.size() == 2) ||
                   cw_test::TranscriptText(frame).find("The model request failed") != std::string::npos;
        },
        60000))
        << cw_test::TranscriptText(frame);
    EXPECT_EQ(history->LastAssistantText(), cw_test::kTinyLlamaReply) << cw_test::TranscriptText(frame);
}

} // namespace
