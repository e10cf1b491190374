// What a completed reply of an agent turn means, and the loop notes. AgentLoop methods;
// GUI thread only.

#include "agent/agent_loop.h"

#include "agent/native_tool_calls.h"
#include "agent/reply_heuristics.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "conversation/chat_history.h"
#include "tools/native_tool_args.h"
#include "tools/text_tool_call.h"
#include "tools/tool_registry.h"

#include <algorithm>

namespace {

const char kReasoningNote[] =
    "[Coralwing loop note, not from the user] Your previous reply wrote a tool call inside your reasoning "
    "(before </think>), so it did NOT run and no tool result exists for it. Do not report it as done. If you "
    "still need it, emit the tool call now, outside your reasoning.";
const char kNarrationNote[] =
    "[Coralwing loop note, not from the user] Your previous reply described a next step but contained no "
    "tool call, so nothing ran. If every requested step is complete, give the final answer now. Otherwise "
    "call the tool for that step now.";
const char kEmptyReplyRecovery[] =
    "EMPTY ASSISTANT RESPONSE RECOVERY: The immediately previous agent continuation completed with no prose "
    "and no tool call. Continue the user's original task now. If the task is complete, provide a concise "
    "final answer; otherwise call the next necessary tool. Do not return another empty response.";

bool IsBlankText(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool IsBatchSafeTool(const std::string& name) {
    const ToolSpec* spec = GetToolRegistry().FindTool(name);
    return spec && spec->batchSafe && spec->safety.readOnly && !spec->safety.mutates &&
           !spec->safety.policyEnforced && spec->safety.approval != 2;
}

bool IsInvalidJsonCall(const ToolInvocation& call) {
    return !call.valid && call.error.rfind(kNativeInvalidJsonError, 0) == 0;
}

ToolInvocation MalformedCall(const std::string& raw, const std::string& error) {
    ToolInvocation call;
    call.raw = raw;
    call.error = error;
    return call;
}

} // namespace

bool AgentLoop::HandleAssistantReply(const std::string& replyText, const std::string& nativeToolCallsJson) {
    if (!m_active)
        return false;
    if (m_stopRequested) {
        EndTurn(AgentEndReason::Cancelled, "Agent stopped by user.");
        return true;
    }
    const bool previousWasNote = m_loopNoteSent;
    m_loopNoteSent = false;
    if (IsBlankText(replyText) && nativeToolCallsJson.empty()) {
        if (ChatHistory* history = History(); history && history->IsTrailingAssistantEmpty())
            history->DropTrailingAssistantMessage();
        if (++m_emptyReplies > 1) {
            EndTurn(AgentEndReason::StreamError,
                    "Agent stopped: the model returned an empty response twice in a row. Send `continue` to "
                    "resume from the completed tool result.");
            return false;
        }
        m_systemNote = kEmptyReplyRecovery;
        ContinueOrFinish();
        return true;
    }
    m_emptyReplies = 0;
    m_modelRetries = 0;
    m_systemNote.clear();

    if (m_requestProtocol == kToolProtocolNative) {
        if (!nativeToolCallsJson.empty())
            return HandleNativeReply(nativeToolCallsJson);
        if (InjectLoopNote(replyText, previousWasNote))
            return true;
        if (replyText.size() > 9 && replyText.find("<tool_call") != std::string::npos && m_appState)
            LogWarning(m_appState->logger,
                       "Native turn ended with no structured tool_calls but the response text "
                       "contains <tool_call - possible tool-protocol mismatch");
        EndTurn(AgentEndReason::Normal, "");
        return false;
    }
    return HandleTextReply(replyText, previousWasNote);
}

bool AgentLoop::HandleTextReply(const std::string& replyText, bool previousWasNote) {
    TextToolCallParse parse = ParseTextToolCall(replyText);
    const auto updateConversation = [&] {
        ChatHistory* history = History();
        if (!history || history->m_messages.empty())
            return;
        if (IsBlankText(parse.remainingText))
            history->DropTrailingAssistantMessage(); // nothing but the call: no empty turn is kept
        else
            history->SetLastAssistantContent(parse.remainingText);
    };
    if (parse.found) {
        updateConversation();
        ApplyPowerShellTimeoutPrefix(parse.call);
        return DispatchToolCall(parse.call);
    }
    if (parse.rejectedBlocks.empty()) {
        if (InjectLoopNote(replyText, previousWasNote))
            return true;
        EndTurn(AgentEndReason::Normal, "");
        return false;
    }
    updateConversation();
    return DispatchToolCall(
        MalformedCall(parse.rejectedBlocks.front().first, parse.rejectedBlocks.front().second));
}

bool AgentLoop::HandleNativeReply(const std::string& nativeToolCallsJson) {
    std::vector<ToolInvocation> calls = ParseNativeToolCalls(nativeToolCallsJson);
    if (calls.empty())
        return DispatchToolCall(MalformedCall("[native tool_call] " + nativeToolCallsJson,
                                              "Native tool call payload could not be parsed."));
    std::string ceilingNotice;
    if (calls.size() > kBatchCeiling) {
        const size_t dropped = calls.size() - kBatchCeiling;
        calls.resize(kBatchCeiling);
        ceilingNotice = "\n\n[notice] You emitted more tool calls than the per-turn batch ceiling (" +
                        std::to_string(kBatchCeiling) + "). The last " + std::to_string(dropped) +
                        " call(s) were dropped. Re-issue them after reading these results if they are still "
                        "needed.";
    }
    const bool invalidJson = std::any_of(calls.begin(), calls.end(), IsInvalidJsonCall);
    const bool allSafe = std::all_of(calls.begin(), calls.end(),
                                     [](const ToolInvocation& c) { return IsBatchSafeTool(c.name); });
    const bool writeBatch = IsIndependentWriteBatch(calls);
    std::string leadingNotice;
    if (calls.size() >= 2 && !invalidJson && !allSafe && !writeBatch) {
        size_t leading = 0;
        while (leading < calls.size() && IsBatchSafeTool(calls[leading].name))
            ++leading;
        if (leading >= 2) {
            std::string names;
            for (size_t i = leading; i < calls.size(); ++i)
                names += (names.empty() ? "" : ", ") + calls[i].name;
            const size_t removed = calls.size() - leading;
            calls.resize(leading);
            leadingNotice =
                "\n\n[notice] Coralwing ran the first " + std::to_string(leading) +
                " read-only calls of your reply together. The other " + std::to_string(removed) +
                " call(s) (" + names +
                ") are not batch-safe and were not run; re-issue them after reading these results. "
                "Independent read-only calls (read, read_range, ls, grep, hash, zip_inspect, ...) may "
                "still be batched.";
        }
    }
    ChatHistory* history = History();
    const bool runAsBatch =
        calls.size() >= 2 && !invalidJson && (!leadingNotice.empty() || allSafe || writeBatch);
    if (runAsBatch) {
        const std::string json = FilterNativeToolCallsJson(nativeToolCallsJson, calls);
        if (!json.empty()) {
            if (history)
                history->SetLastAssistantToolCalls(json);
            QueueCalls(std::vector<ToolInvocation>(calls.begin() + 1, calls.end()));
            m_pendingNotice += ceilingNotice + leadingNotice;
            return DispatchToolCall(calls.front());
        }
    }
    if (calls.size() >= 2) {
        const std::string n = std::to_string(calls.size());
        if (invalidJson)
            m_pendingNotice +=
                "\n\n[notice] One or more native tool calls contained truncated or invalid JSON "
                "arguments. Coralwing did not persist or execute those unsafe calls. Re-issue any "
                "remaining calls after reading this result.";
        else if (allSafe)
            m_pendingNotice +=
                "\n\n[notice] You emitted " + n +
                " tool calls in one assistant turn, but this provider did not supply usable tool "
                "call ids, so Coralwing executed only the first one to keep the native transcript "
                "valid. Re-issue any remaining tool calls one at a time after reading this result.";
        else
            m_pendingNotice +=
                "\n\n[notice] This native response contained " + n +
                " tool calls, but only independent tools explicitly marked batch-safe may execute "
                "before you inspect any intermediate result. Coralwing executed only the first "
                "call. Re-issue any remaining calls after reading this result; do not batch "
                "dependent mutations or shell/code execution.";
    }
    ToolInvocation first = calls.front();
    if (IsInvalidJsonCall(first)) {
        first.id.clear();
    } else {
        const std::string json = SelectNativeToolCallJson(nativeToolCallsJson, first.id);
        if (json.empty())
            first.id.clear();
        else if (history)
            history->SetLastAssistantToolCalls(json);
    }
    return DispatchToolCall(first);
}

bool AgentLoop::InjectLoopNote(const std::string& replyText, bool previousWasNote) {
    const bool thinkCall = HasToolCallInsideReasoning(replyText);
    const bool afterTool = m_toolSteps > 0 || m_dispatchedCalls > 0;
    if (previousWasNote || m_loopNotes >= kLoopNoteCap)
        return false;
    if (!thinkCall && !(afterTool && IsProgressNarrationReply(replyText)))
        return false;
    ++m_loopNotes;
    m_loopNoteSent = true;
    m_loopNote = thinkCall ? kReasoningNote : kNarrationNote;
    ContinueOrFinish();
    return true;
}
