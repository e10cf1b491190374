// What a server sends back, through the real window.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace {

using cw_test::Contains;
using cw_test::PumpWindowsUntil;
using cw_test::StandInReply;
using cw_test::TranscriptText;

enum class Road { Chat, Responses };

// A stored keyless connection to the stand-in on either road, activated as the user would.
void UseRoad(AppState& app, ModelService& service, const cw_test::OpenAiStandIn& server, Road road) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = "test";
    endpoint.display_name = "Test";
    endpoint.base_url = server.BaseUrl();
    endpoint.chat_path = road == Road::Chat ? "/v1/chat/completions" : "/v1/responses";
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"gpt-test", "GPT Test"});
    app.GetEndpointStore()->Upsert(endpoint);
    ChatTarget target;
    std::string error;
    ASSERT_TRUE(app.GetEndpointStore()->ResolveEndpointForChat("test", "gpt-test", app.GetSecretsStore(), &target,
                                                               &error))
        << error;
    service.ActivateRemoteTarget("remote:test/gpt-test", target);
}

class ReplyBodiesTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        app.agent_default_on = false;
    }
    // Sends text from a new window on the road and waits for the reply to end.
    MyFrame* Exchange(Road road, const std::string& text = "hello") {
        UseRoad(app, *service, server, road);
        MyFrame* frame = NewFrame();
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
        EXPECT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 15000)) << TranscriptText(frame);
        return frame;
    }
    cw_test::OpenAiStandIn server;
};

// A remote endpoint that hangs up without a word is a connection failure; it is not told
// that it may be the local server still loading its model.
TEST_F(ReplyBodiesTest, ASilentRemoteEndpointIsNotCalledTheLocalServer) {
    cw_test::OpenAiStandIn silent;
    silent.SetHangUpBeforeBody(true);
    UseRoad(app, *service, silent, Road::Chat);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 15000));
    const std::string shown = TranscriptText(frame);
    EXPECT_TRUE(Contains(shown, "Connection to the model endpoint failed (Network Error: No message received).")) << shown;
    EXPECT_FALSE(Contains(shown, "llama-server")) << shown;
    EXPECT_FALSE(Contains(shown, "loading")) << shown;
}

} // namespace
