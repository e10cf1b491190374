// An agent loop over a real conversation with a recording sink and callbacks that record
// each request body instead of sending it.
#pragma once

#include "agent/agent_loop.h"
#include "agent/agent_test_catalogue.h"
#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "support/temp_home.h"
#include "tools/process/wait_executor.h"
#include "tools/tool_worker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace cw_agent_test {

// OnAgentEvent does the recording and the other callbacks are empty, so a test sees what arrives
// as an AgentEvent.
class RecordingSink : public AgentEventSink {
public:
    // Kept in order of arrival until a test clears it, which is needed before counting the cards
    // of a later turn.
    std::vector<AgentEvent> events;
    void OnAgentEvent(const AgentEvent& event) override { events.push_back(event); }
    void OnLoopBegin() override {}
    void OnIterationBegin() override {}
    void OnToolBlock(const ToolBlock&, bool) override {}
    void OnApprovalRequired(const ToolBlock&) override {}
    void OnTurnComplete(const std::string&) override {}
    void OnLoopEnd(AgentEndReason, const std::string&) override {}

    // Returns copies, so a list stays usable after the events are cleared or more arrive.
    std::vector<AgentEvent> OfKind(AgentEventKind kind) const {
        std::vector<AgentEvent> out;
        for (const AgentEvent& e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    // Searches from the newest event, so after several turns it gives the last end, or null if
    // none was recorded. The pointer goes into events and may dangle once another event arrives or
    // the list is cleared.
    const AgentEvent* LoopEnd() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == AgentEventKind::LoopEnd)
                return &*it;
        return nullptr;
    }
};

// The tool-result messages of the conversation, oldest first.
struct ResultMessage {
    std::string callId;
    std::string content;
};

inline std::vector<ResultMessage> ToolResults(const ChatHistory& history) {
    std::vector<ResultMessage> out;
    for (const ChatMessage& m : history.m_messages) {
        // A result is told by how its text starts, not by its role, so an ordinary message
        // beginning this way would be counted too.
        if (cw_json::MemberText(m, "content").rfind("[tool: ", 0) != 0)
            continue;
        out.push_back({cw_json::MemberText(m, "tool_call_id"), cw_json::MemberText(m, "content")});
    }
    return out;
}

// How many tool-result messages answer each id of the stored tool_calls (ids with none
// included as 0).
inline std::map<std::string, int> AnswersPerCallId(const ChatHistory& history) {
    std::map<std::string, int> answers;
    for (const ChatMessage& m : history.m_messages) {
        const Poco::JSON::Array::Ptr calls = m->getArray("tool_calls");
        if (!calls)
            continue;
        for (size_t i = 0; i < calls->size(); ++i) {
            const auto call = calls->getObject(static_cast<unsigned>(i));
            // Adding 0 creates the entry without counting an answer. With calls c1 and c2 and one
            // result for c1, the map ends as c1: 1, c2: 0. A result for an id that no call has
            // gets an entry as well.
            if (call)
                answers[cw_json::MemberText(call, "id")] += 0;
        }
    }
    for (const ChatMessage& m : history.m_messages) {
        const std::string id = cw_json::MemberText(m, "tool_call_id");
        if (!id.empty())
            ++answers[id];
    }
    return answers;
}

class LoopTest : public ::testing::Test {
protected:
    ChatHistory history;
    // The loop is given the address of this pointer, not of the history, so it reaches the
    // conversation through the slot.
    ChatHistory* slot = &history;
    RecordingSink sink;
    ToolWorkerRunner worker;
    // The wait timer's results go nowhere (its token is cleared): a test hands the loop its
    // WaitResult itself.
    wxEvtHandler waitOwner;
    AliveToken waitAlive = MakeAliveToken();
    WaitExecutor waitExecutor{&waitOwner, waitAlive};
    // Must stay below the members whose addresses it takes. Members are built in order of
    // declaration and destroyed in reverse, so the loop is gone before its history, sink, worker
    // and wait executor.
    AgentLoop loop{&slot,   &sink,   nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, &worker, &waitExecutor};
    // One entry for each sendRequest call, added even when sendSucceeds is false, so the size
    // counts attempts.
    std::vector<std::string> bodies;
    bool sendSucceeds = true;
    int protocol = kToolProtocolNative;
    unsigned long nextId = 0;

    void SetUp() override {
        ClearAliveToken(waitAlive); // the timer's own results are dropped, never queued
        // The probe, the file list and the read gate are not members of the fixture and outlive a
        // test, so whatever the previous test left in them is reset here.
        g_probe = nullptr;
        g_existingFiles.clear();
        ReadGate().Open();
        history.m_filePath = cw_test::CurrentHome() + "/Chats/test/conversation.json";
        AgentLoop::Callbacks cb;
        cb.sendRequest = [this](const std::string&, const std::string& body, unsigned long) {
            bodies.push_back(body);
            return sendSucceeds;
        };
        cb.buildToolContext = [this] {
            ToolContext context;
            context.cwd = cw_test::CurrentHome() + "/ws";
            // Copied from the history at every call, so a folder granted in mid-turn counts from
            // the next context on.
            context.grantedFolders = history.m_grantedFolders;
            return context;
        };
        cb.buildSystemPrompt = [] { return std::string("SYSTEM"); };
        cb.nextRequestId = [this] { return ++nextId; };
        // Reads the member when it is called, so a test may change the protocol after SetUp.
        cb.toolProtocol = [this] { return protocol; };
        cb.currentModelId = [] { return std::string("test-model"); };
        loop.SetCallbacks(std::move(cb));
    }
    void TearDown() override {
        g_probe = nullptr;
        // TearDown runs before the members are destroyed, so a gate that a test left closed is
        // open again by the time the worker goes.
        ReadGate().Open();
    }

    // A native reply calling these tools (ids c1, c2, ...), as the window stores it.
    std::vector<ToolInvocation> Reply(const std::vector<std::pair<std::string, std::string>>& calls) {
        std::string json = "[";
        std::vector<ToolInvocation> out;
        for (size_t i = 0; i < calls.size(); ++i) {
            // Ids start again at c1 in each reply, so two replies in one test share ids.
            const std::string id = "c" + std::to_string(i + 1);
            // The stored arguments are "{}" whatever the call has; the real ones are in the
            // returned invocations alone. Names are pasted in unescaped and must not need JSON
            // escaping.
            json += std::string(i ? "," : "") + R"({"id":")" + id +
                    R"(","type":"function","function":{"name":")" + calls[i].first +
                    R"(","arguments":"{}"}})";
            out.push_back(Call(calls[i].first, calls[i].second, id));
        }
        history.AddAssistantMessage("", "test-model");
        // Comes after AddAssistantMessage because it writes to the last assistant message, which
        // must be this reply's.
        history.SetLastAssistantToolCalls(json + "]");
        return out;
    }

    // Dispatches the first call and queues the rest, as a batch runs.
    bool RunBatch(std::vector<ToolInvocation> calls) {
        // Copied before the erase, which would leave a reference to the front pointing at another
        // call. The batch must not be empty.
        ToolInvocation first = calls.front();
        calls.erase(calls.begin());
        // Queued before the dispatch, so the loop already knows the rest of the batch if the first
        // call ends at once or stops at a card.
        loop.QueueCalls(std::move(calls));
        return loop.DispatchToolCall(first);
    }
};

} // namespace cw_agent_test
