/*
 * Appends agent events as JSON lines to a trace file that lives from one LoopBegin to the next
 * LoopEnd. Write is the entry point: it opens the file on LoopBegin, builds one line with
 * TraceLine, writes it, and closes the file on LoopEnd. Between calls it remembers the last
 * ToolCall, so that the result event after it can carry the call's duration and identity. Without
 * an open file, events are dropped.
 */
#include "agent/agent_trace.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"

#include <wx/datetime.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

constexpr size_t kTracePreviewBytes = 4096;
// Names taken by another window of this process in the same second move on to the next
// number; this many tries at most.
constexpr int kTraceNameTries = 1000;

std::string Quoted(const std::string& text) {
    return "\"" + JsonEscapeForTrace(text) + "\"";
}

// Builds one flat JSON object by appending to m_text. Key adds the separator and the name, and the
// value must follow directly. Names go in unescaped, so they must be plain literals; string values
// go through Quoted. m_text is open to the caller so that an array can be written by hand after
// Key.
class TraceLine {
public:
    void Key(const char* name) {
        // Empty text means this is the first member, which opens the object; later members start
        // with a comma. Finish adds only the closing brace, so at least one member must come
        // before it.
        m_text += m_text.empty() ? "{\"" : ",\"";
        m_text += name;
        m_text += "\":";
    }
    void String(const char* name, const std::string& value) {
        Key(name);
        m_text += Quoted(value);
    }
    void Number(const char* name, uint64_t value) {
        Key(name);
        m_text += std::to_string(value);
    }
    void Flag(const char* name, bool value) {
        Key(name);
        m_text += value ? "true" : "false";
    }
    std::string Finish() { return m_text + "}\n"; }

    std::string m_text;
};

} // namespace

// Escapes what JSON forbids inside a string: quotes, backslashes and bytes below 0x20. Line feeds
// become \n, which keeps each event on one physical line of the file.
std::string JsonEscapeForTrace(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text) {
        // Compared as unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative
        // and they would be escaped as control bytes.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string TruncateTracePreview(const std::string& text) {
    if (text.size() <= kTracePreviewBytes)
        return text;
    // Never inside a UTF-8 sequence, so the line stays valid UTF-8.
    const size_t cut = Utf8CutPoint(text, kTracePreviewBytes);
    // The note comes after the cut, so the result can exceed 4096 bytes. It gives the size before
    // the cut: a text of 5000 bytes ends in "original bytes=5000".
    return text.substr(0, cut) +
           "\n...[trace preview truncated, original bytes=" + std::to_string(text.size()) + "]";
}

// The switch has no default, so a compiler can warn when a new kind is not listed; a value outside
// the enum falls through to "unknown".
const char* AgentEventTraceName(AgentEventKind kind) {
    switch (kind) {
    case AgentEventKind::LoopBegin:
        return "loop_begin";
    case AgentEventKind::IterationBegin:
        return "iteration_begin";
    case AgentEventKind::ToolCall:
        return "tool_call";
    case AgentEventKind::ToolOutput:
        return "tool_output";
    case AgentEventKind::ApprovalRequired:
        return "approval_required";
    case AgentEventKind::AgentStatus:
        return "agent_status";
    case AgentEventKind::Error:
        return "error";
    case AgentEventKind::TurnComplete:
        return "turn_complete";
    case AgentEventKind::FileCreated:
        return "file_created";
    case AgentEventKind::EditApplied:
        return "edit_applied";
    case AgentEventKind::DirectoryCreated:
        return "directory_created";
    case AgentEventKind::FileDeleted:
        return "file_deleted";
    case AgentEventKind::LoopEnd:
        return "loop_end";
    }
    return "unknown";
}

const char* AgentEndReasonTraceName(AgentEndReason reason) {
    switch (reason) {
    case AgentEndReason::Normal:
        return "normal";
    case AgentEndReason::Cancelled:
        return "cancelled";
    case AgentEndReason::IterationCap:
        return "iteration_cap";
    case AgentEndReason::MalformedCap:
        return "malformed_cap";
    case AgentEndReason::StreamError:
        return "stream_error";
    case AgentEndReason::SendFailed:
        return "send_failed";
    case AgentEndReason::LoopGuard:
        return "loop_guard";
    case AgentEndReason::ToolFailedStop:
        return "tool_failed_stop";
    }
    return "unknown";
}

AgentTraceWriter::~AgentTraceWriter() {
    Close();
}

// Each call raises m_fileCount, so asking again within the same second yields a new name, such as
// "_1.jsonl" and then "_2.jsonl". Calling it uses up a number even if no file is created.
std::string AgentTraceWriter::MakePath() {
    const std::string folder = JoinPath(GetLogsFolder(), "agent_traces");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(folder), ec); // a failure shows at the open
    ++m_fileCount;
    const std::string name = "agent_" + WxStringToUtf8(wxDateTime::Now().Format("%Y%m%d_%H%M%S")) + "_p" +
                             std::to_string(cw_platform::ProcessId()) + "_" + std::to_string(m_fileCount) +
                             ".jsonl";
    return JoinPath(folder, name);
}

// Resets the sequence and any pending call, so nothing from an earlier turn leaks into the new
// file. m_fd and m_path are set together and only on success; otherwise both keep the closed state
// left by Close, and Write drops the events.
void AgentTraceWriter::Open() {
    Close();
    m_seq = 0;
    m_dispatchPending = false;
    m_dispatchTool.clear();
    m_dispatchSignature.clear();
    m_dispatchToolCallId.clear();
    // Created exclusively: two windows beginning a trace in the same second must not share
    // (and truncate) one file.
    for (int attempt = 0; attempt < kTraceNameTries; ++attempt) {
        const std::string path = MakePath();
        int error = 0;
        const int fd = cw_platform::CreateExclusiveFile(path, 0644, error);
        if (fd >= 0) {
            m_fd = fd;
            m_path = path;
            return;
        }
        // Only a name already taken is worth another try; other errors, such as a missing folder,
        // would come back for each new name.
        if (error != EEXIST)
            return;
    }
}

// May be called repeatedly: the descriptor is set to -1, so it is not closed twice. The destructor
// relies on this when LoopEnd has already closed the file.
void AgentTraceWriter::Close() {
    if (m_fd >= 0) {
        int error = 0;
        cw_platform::CloseFile(m_fd, error);
    }
    m_fd = -1;
    m_path.clear();
}

void AgentTraceWriter::Write(const AgentEvent& event) {
    if (event.kind == AgentEventKind::LoopBegin)
        Open();
    if (m_path.empty() || m_fd < 0)
        return;

    // Taken once, before the line is built, and used both as the end of a pending call and as the
    // start of a new one. The steady clock keeps durations right when the system time is changed.
    const auto now = std::chrono::steady_clock::now();
    const bool result = IsAgentResultKind(event.kind);
    // Only the first result after a ToolCall is timed. Clearing the pending flag makes a further
    // result without a new call go out without duration or dispatch fields.
    const bool timed = result && m_dispatchPending;
    uint64_t durationMs = 0;
    if (timed) {
        m_dispatchPending = false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_dispatchStart).count();
        // Rounded down to whole milliseconds: 1,999,999 ns gives 1.
        durationMs = ns > 0 ? static_cast<uint64_t>(ns) / 1000000 : 0;
    }

    ++m_seq;
    TraceLine line;
    // UTC, as the added Z says, while the file name uses local time.
    line.String("ts", WxStringToUtf8(wxDateTime::Now().Format("%Y-%m-%dT%H:%M:%S", wxDateTime::UTC)) + "Z");
    line.Number("seq", m_seq);
    line.String("event", AgentEventTraceName(event.kind));
    // Each line has ts, seq and event; the branches add the fields of their kind. A kind that
    // matches no branch is written with these three alone.
    const AgentEventKind kind = event.kind;
    if (kind == AgentEventKind::ToolCall) {
        line.String("tool", event.tool);
        line.String("tool_call_id", event.toolCallId);
        line.String("signature", event.signature);
        line.String("command_echo", TruncateTracePreview(event.commandEcho));
    } else if (kind == AgentEventKind::TurnComplete) {
        // Only the length of the answer is recorded, so the trace does not hold its text.
        line.Number("message_bytes", event.message.size());
    } else if (kind == AgentEventKind::LoopEnd) {
        line.String("reason", AgentEndReasonTraceName(event.reason));
        line.Number("message_bytes", event.message.size());
    } else if (result || kind == AgentEventKind::ApprovalRequired || kind == AgentEventKind::AgentStatus) {
        const ToolBlock& block = event.block;
        line.String("tool", block.title);
        line.String("command_echo", TruncateTracePreview(block.commandEcho));
        line.Number("body_bytes", block.output.size());
        line.Number("error_bytes", block.error.size());
        line.Number("presented_files", block.presentedFiles.size());
        line.Flag("requires_approval", block.requiresApproval);
        line.Flag("start_expanded", event.startExpanded);
        // Written by hand as an array of escaped strings, as in ["a","b"]; no chips gives [].
        line.Key("chips");
        line.m_text += '[';
        for (size_t i = 0; i < block.chips.size(); ++i) {
            if (i)
                line.m_text += ',';
            line.m_text += Quoted(block.chips[i]);
        }
        line.m_text += ']';
        // Names the call this result was matched to, next to the block's own title. The match is
        // by order alone: the latest ToolCall before the result.
        if (timed) {
            line.Number("duration_ms", durationMs);
            line.String("dispatch_tool", m_dispatchTool);
            line.String("dispatch_signature", m_dispatchSignature);
            line.String("dispatch_tool_call_id", m_dispatchToolCallId);
        }
    }
    const std::string text = line.Finish();
    int error = 0;
    cw_platform::WriteAll(m_fd, text.data(), text.size(), error); // write errors are not reported

    // Remembered after the line is written, since the call's own line carries no duration. A
    // second ToolCall before a result replaces the first.
    if (kind == AgentEventKind::ToolCall) {
        m_dispatchPending = true;
        m_dispatchStart = now;
        m_dispatchTool = event.tool;
        m_dispatchSignature = event.signature;
        m_dispatchToolCallId = event.toolCallId;
    } else if (timed) {
        m_dispatchTool.clear();
        m_dispatchSignature.clear();
        m_dispatchToolCallId.clear();
    }
    // Closed only after the loop_end line has been written. With the path now empty, later events
    // are dropped until the next LoopBegin; the sequence number stays readable through Seq.
    if (kind == AgentEventKind::LoopEnd) {
        Close();
        m_dispatchPending = false;
        m_dispatchTool.clear();
        m_dispatchSignature.clear();
        m_dispatchToolCallId.clear();
    }
}
