// What the agent loop reports to its window, and the window's side of it. The loop calls
// only AgentEventSink::OnAgentEvent, synchronously on the GUI thread; the other operations
// are the slots the implementing window dispatches to by the event's kind.
#pragma once

#include "conversation/tool_block.h"

#include <string>

enum class AgentEventKind : int {
    LoopBegin = 0,
    IterationBegin = 1, // right before each follow-up model request
    ToolCall = 2,       // right before a call runs
    ToolOutput = 3,
    ApprovalRequired = 4,
    AgentStatus = 5,
    Error = 6,
    TurnComplete = 7, // the final answer
    FileCreated = 8,
    EditApplied = 9,
    DirectoryCreated = 10,
    FileDeleted = 11,
    LoopEnd = 12, // last, once per turn
};

enum class AgentEndReason : int {
    Normal = 0,
    Cancelled = 1,
    IterationCap = 2,
    MalformedCap = 3,
    StreamError = 4,
    SendFailed = 5,
    LoopGuard = 6,
    ToolFailedStop = 7,
};

struct AgentEvent {
    AgentEventKind kind = AgentEventKind::AgentStatus;
    ToolBlock block;
    bool startExpanded = false;
    // The dispatched call of a ToolCall event.
    std::string tool;
    std::string commandEcho;
    std::string toolCallId;
    std::string signature;
    AgentEndReason reason = AgentEndReason::Normal; // LoopEnd
    std::string message;                            // TurnComplete, LoopEnd
};

// The result kinds: the events that answer a dispatched call.
inline bool IsAgentResultKind(AgentEventKind kind) {
    switch (kind) {
    case AgentEventKind::ToolOutput:
    case AgentEventKind::Error:
    case AgentEventKind::FileCreated:
    case AgentEventKind::EditApplied:
    case AgentEventKind::DirectoryCreated:
    case AgentEventKind::FileDeleted:
        return true;
    default:
        return false;
    }
}

class AgentEventSink {
public:
    virtual ~AgentEventSink() = default;
    virtual void OnAgentEvent(const AgentEvent& event) = 0;
    virtual void OnLoopBegin() = 0;
    virtual void OnIterationBegin() = 0;
    virtual void OnToolBlock(const ToolBlock& block, bool startExpanded) = 0;
    virtual void OnApprovalRequired(const ToolBlock& block) = 0;
    virtual void OnTurnComplete(const std::string& message) = 0;
    virtual void OnLoopEnd(AgentEndReason reason, const std::string& message) = 0;
};
