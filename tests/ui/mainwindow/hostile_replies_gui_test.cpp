// Hostile model replies through the real window and its agent loop: calls whose arguments
// are built to exhaust a parser's stack, made natively and as <tool_call> text. The window
// must survive them and answer each the way it answers any other call.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cw_test::Answer;
using cw_test::Calls;
using cw_test::Contains;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::TranscriptText;

class HostileReplyTest : public cw_test::ScriptedAgentTest,
                         public ::testing::WithParamInterface<int /* ToolProtocol */> {
protected:
    bool Native() const { return GetParam() == kToolProtocolNative; }
    // The stand-in connection, told whether its model calls tools natively or as text.
    void UseConnection() { UseRemote(server, 0, GetParam()); }
    // A reply calling tool once with the one-string argument (no quote or backslash in it).
    cw_test::StandInReply CallWith(const std::string& tool, const std::string& args) const {
        if (Native())
            return Calls("c1", tool, R"({"args":")" + args + R"("})");
        return Answer("<tool_call><name>" + tool + "</name><args>" + args + "</args></tool_call>");
    }
};

TEST_P(HostileReplyTest, DeeplyNestedPowerShellWaitsForApproval) {
    const std::string command =
        "Get-ChildItem | Select-Object Name, @{N='KB'; E={" + std::string(40000, '(') + "$_.Length}}";
    script = {CallWith("powershell", command), Answer("done")};
    UseConnection();
    MyFrame* frame = SendFromNewFrame("list the files");
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetAgentLoop()->IsApprovalPending(); }, 15000))
        << TranscriptText(frame);
    EXPECT_TRUE(Contains(TranscriptText(frame), "Approval Required"));
    frame->GetSend()->OnStop();
    EXPECT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 5000));
}

TEST_P(HostileReplyTest, AVeryLongOpenArgumentIsAnsweredAsNotFound) {
    // A plain run, and a folder prefix before one (the name of neither exists); a text call
    // holds at most 64 KiB.
    const size_t length = Native() ? 200000 : 60000;
    for (const std::string& args : {std::string(length, 'a'), "C:/" + std::string(length, 'a')}) {
        served = 0;
        const size_t before = server.Requests().size();
        script = {CallWith("open", args), Answer("done")};
        UseConnection();
        MyFrame* frame = SendFromNewFrame("open it");
        ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000))
            << TranscriptText(frame).substr(0, 2000);
        const std::vector<cw_test::StandInRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        const std::string& body = requests.back().body;
        const Poco::JSON::Array::Ptr messages = cw_test::Messages(body);
        const std::string result =
            Native() ? ResultFor(body, "c1")
                     : cw_json::MemberText(messages->getObject(static_cast<unsigned>(messages->size() - 1)),
                                           "content");
        EXPECT_TRUE(Contains(result, "[tool: open]")) << result.substr(0, 2000);
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "done");
    }
}

TEST_P(HostileReplyTest, RefusalsQuoteAFewHundredBytesOfWhatTheyWereGiven) {
    // A text call holds at most 64 KiB.
    const size_t length = Native() ? 600000 : 60000;
    std::string dots;
    while (dots.size() < length) dots += "../";
    const std::string a(length, 'a');
    const struct {
        std::string tool;
        std::string args;
    } cases[] = {
        {"read", dots},                   // resolves to the root: the echo alone was the whole path
        {"read_head", a},                 // file not found, quoting the resolved path
        {"ls", "sub/" + a},               // folder not found
        {"hash", a},                      // file not found
        {"read_range", a},                // no line range: the parse error quotes the text
        {"wait", a},                      // the validator quotes the seconds it could not read
        {"python_run_script", a + ".py"}, // refused file name
        {"reminder_cancel", a},           // no such reminder
        {"view_image", a},                // each skipped entry named
        {std::string(length / 4, 'z'), "x"}, // no such tool
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool.substr(0, 20));
        served = 0;
        const size_t before = server.Requests().size();
        script = {CallWith(c.tool, c.args), Answer("done")};
        UseConnection();
        MyFrame* frame = SendFromNewFrame("go on");
        ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000)) << TranscriptText(frame).substr(0, 2000);
        const std::vector<cw_test::StandInRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        const std::string& body = requests.back().body;
        const Poco::JSON::Array::Ptr messages = cw_test::Messages(body);
        const std::string result =
            Native() ? ResultFor(body, "c1")
                     : cw_json::MemberText(messages->getObject(static_cast<unsigned>(messages->size() - 1)),
                                           "content");
        EXPECT_TRUE(Contains(result, "[tool: ")) << result.substr(0, 2000);
        EXPECT_TRUE(Contains(result, "[error]")) << result.substr(0, 2000);
        // The banner and the fixed texts, with each quote of the call cut to a few hundred bytes.
        EXPECT_LT(result.size(), 2500u) << result.substr(0, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, HostileReplyTest,
                         ::testing::Values(kToolProtocolNative, kToolProtocolXml),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == kToolProtocolNative ? "Native" : "Text");
                         });

} // namespace
