// Agent turns through the real window against the stand-in OpenAI-compatible server scripted
// as a model: one reply per request (the last one repeated), builders for streamed replies
// and a reader for the tool results a request carries back.
#pragma once

#include "agent/agent_loop.h"
#include "app/json_helpers.h"
#include "support/openai_standin.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace cw_test {

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Puts the stand-in pwsh of tests/support/bin first on PATH; call it before anything looks
// PowerShell up (a static initialiser of the test program).
inline bool PutStandInPwshFirstOnPath() {
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(CW_TEST_SOURCE_DIR "/tests/support/bin:") + (path ? path : "")).c_str(), 1);
    return true;
}

// A streamed reply: the role chunk, the given chunks, the finish reason and [DONE].
inline StandInReply Stream(std::vector<std::string> middle, const std::string& finish) {
    StandInReply reply;
    reply.chunks.push_back(ChatRoleChunk());
    for (std::string& chunk : middle)
        reply.chunks.push_back(std::move(chunk));
    reply.chunks.push_back(ChatFinishChunk(finish));
    reply.chunks.push_back(SseDone());
    return reply;
}

inline StandInReply Answer(const std::string& text) {
    return Stream({ChatContentChunk(text)}, "stop");
}

// A reply that makes one native tool call.
inline StandInReply Calls(const std::string& id, const std::string& tool, const std::string& args) {
    return Stream({ChatToolCallChunk(0, id, tool, args)}, "tool_calls");
}

// A native call whose arguments are the given members (all texts).
inline StandInReply CallWith(const std::string& id, const std::string& tool,
                             const std::vector<std::pair<std::string, std::string>>& members) {
    std::string arguments = "{";
    for (const auto& [name, value] : members) {
        if (arguments.size() > 1)
            arguments += ",";
        cw_json::AppendJsonString(arguments, name);
        arguments += ":";
        cw_json::AppendJsonString(arguments, value);
    }
    return Calls(id, tool, arguments + "}");
}

// The messages of a request body.
inline Poco::JSON::Array::Ptr Messages(const std::string& body) {
    Poco::JSON::Parser parser;
    return parser.parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
}

// The content of the message answering id in a request body; "" when none does.
inline std::string ResultFor(const std::string& body, const std::string& id) {
    const Poco::JSON::Array::Ptr messages = Messages(body);
    for (size_t i = 0; messages && i < messages->size(); ++i) {
        const Poco::JSON::Object::Ptr m = messages->getObject(static_cast<unsigned>(i));
        if (cw_json::MemberText(m, "tool_call_id") == id)
            return cw_json::MemberText(m, "content");
    }
    return {};
}

// Agent mode on and the stand-in server answering from the script.
class ScriptedAgentTest : public WindowTest {
protected:
    OpenAiStandIn server;
    std::vector<StandInReply> script; // one reply per request, the last one repeated
    std::atomic<size_t> served{0};

    void SetUp() override {
        WindowTest::SetUp();
        app.agent_default_on = true;
        server.SetHandler([this](const StandInRequest&) {
            const size_t n = served++;
            return script.empty() ? Answer("?") : script[std::min(n, script.size() - 1)];
        });
    }
    // A new window with text sent from its composer.
    MyFrame* SendFromNewFrame(const std::string& text) {
        MyFrame* frame = NewFrame();
        SendFrom(frame, text);
        return frame;
    }
    static void SendFrom(MyFrame* frame, const std::string& text) {
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
    }
    static bool Idle(MyFrame* frame) {
        return !frame->IsBusy() && !frame->GetAgentLoop()->IsTurnInProgress();
    }
    // Runs the turn to its end, answering every approval card with choice; the number of
    // cards that appeared.
    static int RunTurn(MyFrame* frame, ApprovalChoice choice = ApprovalChoice::Deny) {
        int cards = 0;
        AgentLoop* loop = frame->GetAgentLoop();
        for (;;) {
            EXPECT_TRUE(PumpWindowsUntil([&] { return Idle(frame) || loop->IsApprovalPending(); }, 30000))
                << TranscriptText(frame);
            if (!loop->IsApprovalPending())
                return cards;
            ++cards;
            frame->GetChatDisplay()->onApprovalChoice(choice);
        }
    }
};

} // namespace cw_test
