// The agent trace: one JSON-lines file per agent turn in the logs folder's "agent_traces",
// from its "loop_begin" line to its "loop_end" line, one line per agent event. A line
// carries byte counts of outputs and answers, never their text; command echoes are capped
// at 4096 bytes. Nothing reads the files back. Each window owns one writer; GUI thread only.
#pragma once

#include "agent/agent_events.h"

#include <chrono>
#include <cstdint>
#include <string>

// Every string value of a trace line: control bytes escaped, UTF-8 passed through.
std::string JsonEscapeForTrace(const std::string& text);
// Texts above 4096 bytes are cut at a character boundary and end in a note of the original size.
std::string TruncateTracePreview(const std::string& text);
// "loop_begin" ... "loop_end"; "unknown" for any other value.
const char* AgentEventTraceName(AgentEventKind kind);
// "normal" ... "tool_failed_stop"; "unknown" for any other value.
const char* AgentEndReasonTraceName(AgentEndReason reason);

class AgentTraceWriter {
public:
    AgentTraceWriter() = default;
    ~AgentTraceWriter();
    AgentTraceWriter(const AgentTraceWriter&) = delete;
    AgentTraceWriter& operator=(const AgentTraceWriter&) = delete;

    // Writes the event's line. A LoopBegin starts a new file (closing an open one); a
    // LoopEnd closes it. A file that cannot be created switches the trace off until the
    // next LoopBegin; nothing is reported.
    void Write(const AgentEvent& event);
    // The path of this writer's next file ("agent_" + local time + "_p" + pid + "_" + N +
    // ".jsonl"), with its folder created.
    std::string MakePath();

    // Empty while no trace file is open.
    const std::string& Path() const { return m_path; }
    uint64_t FileCount() const { return m_fileCount; }
    uint64_t Seq() const { return m_seq; }

private:
    void Open();
    void Close();

    std::string m_path;
    int m_fd = -1;
    uint64_t m_fileCount = 0;
    uint64_t m_seq = 0;
    bool m_dispatchPending = false;
    std::chrono::steady_clock::time_point m_dispatchStart;
    std::string m_dispatchTool, m_dispatchSignature, m_dispatchToolCallId;
};
