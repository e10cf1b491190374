#include "transport/responses_stream.h"

#include "transport/json_helpers.h"
#include "transport/transport_text.h"

#include <Poco/JSON/Array.h>

#include <climits>
#include <set>
#include <vector>

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace cw_responses {

namespace {

constexpr int kMaxIndex = 1023;
constexpr size_t kMaxContentParts = 1024;
constexpr size_t kMaxFunctionCalls = 128;
constexpr size_t kMaxOutputItems = 1024;
constexpr size_t kMaxArgumentBytes = 4194304;
constexpr size_t kMaxTotalBytes = 67108864;
constexpr size_t kCheckStep = 512;

const char* const kArgumentsTooLong =
    "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is stuck in a loop. "
    "The tool call was not run.";

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

bool PresentNotNull(const Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    return value && !value->isEmpty();
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

} // namespace

int GetRequiredIndex(const Object::Ptr& event, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(event, key);
    if (!value || value->isEmpty() || !value->isInteger()) Fail("Responses event is missing its output index.");
    long long index = 0;
    try {
        index = value->convert<long long>();
    } catch (...) {
        // An unsigned value too large for a signed one is out of range as well.
        Fail("Responses output index is out of range.");
    }
    if (index < 0 || index > kMaxIndex) Fail("Responses output index is out of range.");
    return static_cast<int>(index);
}

int GetOptionalCount(const Object::Ptr& object, const char* key) {
    try {
        const Poco::Dynamic::Var* found = JsonFind(object, key);
        if (!found || found->isEmpty()) return -1;
        const long long value = found->convert<long long>();
        if (value < 0) return -1;
        return value > INT_MAX ? INT_MAX : static_cast<int>(value);
    } catch (...) {
        return -1;
    }
}

std::string GetOptionalText(const Object::Ptr& object, const char* key) {
    try {
        const Poco::Dynamic::Var* value = JsonFind(object, key);
        if (!value || value->isEmpty()) return {};
        if (value->isString()) return value->extract<std::string>();
        if (value->isNumeric()) return value->convert<std::string>();
    } catch (...) {
    }
    return {};
}

void CheckOutputItemType(const Object::Ptr& item) {
    const std::string type = GetRequiredString(item, "type");
    if (type != "message" && type != "reasoning" && type != "function_call")
        Fail("This Responses connection supports function tools only; received an unsupported output item: " + type);
}

void MergeStableField(std::string& stored, const std::string& incoming, const char* fieldName) {
    if (incoming.empty()) return;
    if (stored.empty()) {
        stored = incoming;
        return;
    }
    if (stored != incoming) Fail(std::string("Responses function call ") + fieldName + " changed mid-stream.");
}

std::string FormatResponsesStreamError(const Object::Ptr& event) {
    Object::Ptr error = event ? event->getObject("error") : Object::Ptr();
    std::string message = GetOptionalText(event, "message");
    if (message.empty()) message = GetOptionalText(error, "message");
    if (message.empty()) message = GetOptionalText(event, "error");
    std::string code = GetOptionalText(event, "code");
    if (code.empty()) code = GetOptionalText(error, "code");
    if (code.empty()) code = GetOptionalText(error, "type");

    if (!code.empty()) {
        const std::string plan = ChatGptPlanErrorMessage(code);
        if (!plan.empty()) return plan + " [" + code + "]";
    }
    if (message.empty()) {
        std::string raw;
        try {
            raw = StringifyJsonCompact(event);
        } catch (...) {
            raw.clear();
        }
        if (raw.size() > 400) {
            raw.resize(400);
            raw.append("...");
        }
        return "Responses stream error with no message; raw event: " + raw;
    }
    if (!code.empty()) message += " [" + code + "]";
    return message;
}

FunctionCallState& ResponsesStreamParser::FunctionCallAt(int outputIndex) {
    auto it = m_functionCalls.find(outputIndex);
    if (it != m_functionCalls.end()) return it->second;
    if (m_functionCalls.size() >= kMaxFunctionCalls) Fail("Responses stream contains too many function calls.");
    return m_functionCalls[outputIndex];
}

void ResponsesStreamParser::AppendFunctionArguments(FunctionCallState& call, const std::string& text, size_t from) {
    if (from >= text.size()) return;
    const size_t added = text.size() - from;
    if (call.arguments.size() + added > kMaxArgumentBytes) Fail(kArgumentsTooLong);
    if (m_totalBytes + added > kMaxTotalBytes) Fail("Responses answer exceeded the text size limit.");
    m_totalBytes += added;

    static const RepetitionLoopLimits limits; // the argument limits are the defaults
    size_t pos = from;
    while (pos < text.size()) {
        const size_t next = call.scannedSize + kCheckStep;
        const size_t room = next > call.arguments.size() ? next - call.arguments.size() : text.size() - pos;
        const size_t take = std::min(room, text.size() - pos);
        call.arguments.append(text, pos, take);
        pos += take;
        if (call.arguments.size() >= call.scannedSize + kCheckStep) {
            call.scannedSize = call.arguments.size();
            if (DetectRepetitionLoop(call.arguments, limits)) {
                m_completed = true;
                throw ToolArgumentRepetition();
            }
        }
    }
}

void ResponsesStreamParser::FinishFunctionArguments(FunctionCallState& call, const std::string& final) {
    if (call.argumentsEnded && final != call.arguments)
        Fail("Responses function arguments changed after they ended.");
    if (final.compare(0, call.arguments.size(), call.arguments) != 0 || final.size() < call.arguments.size())
        Fail("Responses final function arguments did not match the streamed arguments.");
    AppendFunctionArguments(call, final, call.arguments.size());
    call.argumentsEnded = true;
}

void ResponsesStreamParser::MergeFunctionCallItem(FunctionCallState& call, const Object::Ptr& item, bool final) {
    if (PresentNotNull(item, "id")) MergeStableField(call.id, GetRequiredString(item, "id"), "id");
    MergeStableField(call.callId, GetRequiredString(item, "call_id"), "call_id");
    MergeStableField(call.name, GetRequiredString(item, "name"), "name");
    if (final) {
        const Poco::Dynamic::Var* status = JsonFind(item, "status");
        if (status && !status->isEmpty()) {
            if (!status->isString() || status->extract<std::string>() != "completed")
                Fail("Responses final function call is not completed.");
        }
        FinishFunctionArguments(call, GetRequiredString(item, "arguments"));
    } else if (PresentNotNull(item, "arguments")) {
        const std::string arguments = GetRequiredString(item, "arguments");
        if (!arguments.empty() && call.arguments.empty()) AppendFunctionArguments(call, arguments, 0);
    }
    if (call.callId.empty()) Fail("Responses function call has no call_id.");
    if (call.name.empty()) Fail("Responses function call has no name.");
}

std::string ResponsesStreamParser::AcceptTextPart(int outputIndex, bool summary, int partIndex,
                                                  const std::string& text, bool final) {
    if (outputIndex < 0 || outputIndex > kMaxIndex || partIndex < 0 || partIndex > kMaxIndex)
        Fail("Responses content index is out of range.");
    const PartKey key{outputIndex, summary, partIndex};
    auto it = m_contentParts.find(key);
    if (it == m_contentParts.end()) {
        if (m_contentParts.size() >= kMaxContentParts) Fail("Responses stream contains too many content parts.");
        it = m_contentParts.emplace(key, ContentPartState{}).first;
    }
    ContentPartState& part = it->second;
    std::string fresh;
    if (final) {
        if (text.size() < part.text.size() || text.compare(0, part.text.size(), part.text) != 0)
            Fail("Responses final text did not match the streamed answer.");
        fresh = text.substr(part.text.size());
        part.ended = true;
    } else {
        if (part.ended) Fail("Responses text continued after its content part ended.");
        fresh = text;
    }
    if (m_totalBytes + fresh.size() > kMaxTotalBytes) Fail("Responses answer exceeded the text size limit.");
    m_totalBytes += fresh.size();
    part.text += fresh;
    if (!summary && !fresh.empty()) m_hasAnswerText = true;
    return fresh;
}

void ResponsesStreamParser::HandleTerminalFailure(const std::string& type, const Object::Ptr& event,
                                                  ResponsesEventResult& result) {
    std::string message = "Responses request " + type.substr(std::string("response.").size()) + ".";
    Object::Ptr response = event->getObject("response");
    if (response) {
        Object::Ptr error = response->getObject("error");
        if (error) message += " " + GetOptionalText(error, "message");
        Object::Ptr incomplete = response->getObject("incomplete_details");
        if (incomplete) {
            std::string reason = GetOptionalText(incomplete, "reason");
            message += " Reason: " + (reason.empty() ? std::string("unknown") : reason);
        }
        const std::string code = GetOptionalText(error, "code");
        if (!code.empty()) {
            const std::string plan = ChatGptPlanErrorMessage(code);
            if (!plan.empty()) message = plan + " [" + code + "]";
        }
    }
    result.error = message;
    m_completed = true;
}

void ResponsesStreamParser::HandleText(const std::string& type, const Object::Ptr& event,
                                       ResponsesEventResult& result) {
    const bool summary = type.rfind("response.reasoning_summary_text.", 0) == 0;
    const bool final = type.size() > 5 && type.compare(type.size() - 5, 5, ".done") == 0;
    const int outputIndex = GetRequiredIndex(event, "output_index");
    const int partIndex = GetRequiredIndex(event, summary ? "summary_index" : "content_index");
    const char* key = !final ? "delta" : (type == "response.refusal.done" ? "refusal" : "text");
    const std::string text = GetRequiredString(event, key);
    std::string fresh = AcceptTextPart(outputIndex, summary, partIndex, text, final);
    if (summary)
        result.reasoning = std::move(fresh);
    else
        result.text = std::move(fresh);
}

void ResponsesStreamParser::HandleOutputItem(bool done, const Object::Ptr& event, ResponsesEventResult& result) {
    Object::Ptr item = event->getObject("item");
    CheckOutputItemType(item);
    if (GetRequiredString(item, "type") == "function_call") {
        FunctionCallState& call = FunctionCallAt(GetRequiredIndex(event, "output_index"));
        MergeFunctionCallItem(call, item, done);
        if (!done) result.toolActivity = true;
    }
    if (done) {
        const int index = GetRequiredIndex(event, "output_index");
        if (!m_outputItems.count(index) && m_outputItems.size() >= kMaxOutputItems)
            Fail("Responses stream contains too many output items.");
        m_outputItems[index] = item;
    }
}

void ResponsesStreamParser::HandleCompletion(const Object::Ptr& event, ResponsesEventResult& result) {
    Object::Ptr response = event->getObject("response");
    if (!response || GetRequiredString(response, "status") != "completed")
        Fail("Responses completion has no completed response.");
    Array::Ptr output = response->getArray("output");
    if (!output && m_outputItems.empty()) Fail("Responses completion has no output array.");
    const bool finalOutput = output && output->size() > 0;

    std::map<int, Object::Ptr> items = m_outputItems;
    if (finalOutput) {
        if (output->size() > kMaxOutputItems) Fail("Responses stream contains too many output items.");
        for (size_t i = 0; i < output->size(); ++i)
            items[static_cast<int>(i)] = output->getObject(static_cast<unsigned>(i));
    }

    std::set<PartKey> notedParts;
    std::set<int> notedCalls;
    std::set<std::string> seenIds;
    Array::Ptr toolCalls = new Array;
    for (const auto& [index, item] : items) {
        CheckOutputItemType(item);
        const std::string type = GetRequiredString(item, "type");
        if (type == "message" || type == "reasoning") {
            const bool reasoning = type == "reasoning";
            Array::Ptr parts = item->getArray(reasoning ? "summary" : "content");
            if (!parts && !reasoning) Fail("Responses message has no content array.");
            if (!parts) continue;
            for (size_t p = 0; p < parts->size(); ++p) {
                Object::Ptr part = parts->getObject(static_cast<unsigned>(p));
                const std::string partType = GetRequiredString(part, "type");
                if (partType != "output_text" && partType != "refusal" && partType != "summary_text")
                    Fail("Unsupported Responses output content.");
                if (p > static_cast<size_t>(kMaxIndex)) Fail("Responses content index is out of range.");
                const PartKey key{index, reasoning, static_cast<int>(p)};
                notedParts.insert(key);
                const std::string text = GetRequiredString(part, partType == "refusal" ? "refusal" : "text");
                const std::string fresh = AcceptTextPart(index, reasoning, static_cast<int>(p), text, true);
                (reasoning ? result.reasoning : result.text) += fresh;
            }
        } else {
            FunctionCallState& call = FunctionCallAt(index);
            MergeFunctionCallItem(call, item, true);
            if (seenIds.count("call:" + call.callId) || (!call.id.empty() && seenIds.count("item:" + call.id)))
                Fail("Responses completion contains duplicate function call ids.");
            seenIds.insert("call:" + call.callId);
            if (!call.id.empty()) seenIds.insert("item:" + call.id);
            notedCalls.insert(index);
            Object::Ptr function = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
            function->set("name", call.name);
            function->set("arguments", call.arguments);
            Object::Ptr entry = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
            entry->set("id", call.callId);
            entry->set("type", "function");
            entry->set("function", function);
            toolCalls->add(entry);
        }
    }
    if (finalOutput) {
        for (const auto& [key, part] : m_contentParts) {
            if (!part.text.empty() && !notedParts.count(key)) Fail("Responses completion omitted streamed content.");
        }
    }
    for (const auto& [index, call] : m_functionCalls) {
        (void)call;
        if (!notedCalls.count(index)) Fail("Responses completion omitted a streamed function call.");
    }

    Object::Ptr usage = response->getObject("usage");
    if (usage) {
        result.promptTokens = GetOptionalCount(usage, "input_tokens");
        result.completionTokens = GetOptionalCount(usage, "output_tokens");
        try {
            Object::Ptr inputDetails = usage->getObject("input_tokens_details");
            if (inputDetails) result.cachedTokens = GetOptionalCount(inputDetails, "cached_tokens");
            Object::Ptr outputDetails = usage->getObject("output_tokens_details");
            if (outputDetails) result.reasoningTokens = GetOptionalCount(outputDetails, "reasoning_tokens");
        } catch (...) {
        }
    }

    if (toolCalls->size() > 0) {
        result.toolCallsJson = StringifyJsonCompact(toolCalls);
        Array::Ptr gathered = new Array;
        for (const auto& [index, item] : items) {
            (void)index;
            gathered->add(item);
        }
        result.outputItemsJson = StringifyJsonCompact(gathered);
    } else if (!m_hasAnswerText) {
        Fail("Responses completed without an answer. Try Low or resend the message.");
    }
    m_completed = true;
    result.completed = true;
}

ResponsesEventResult ResponsesStreamParser::ProcessEvent(const Object::Ptr& event) {
    if (m_completed) Fail("Responses event arrived after completion.");
    const std::string type = GetRequiredString(event, "type");
    ResponsesEventResult result;
    if (type == "error") {
        result.error = FormatResponsesStreamError(event);
        m_completed = true;
    } else if (type == "response.failed" || type == "response.incomplete" || type == "response.cancelled") {
        HandleTerminalFailure(type, event, result);
    } else if (type == "response.output_text.delta" || type == "response.refusal.delta" ||
               type == "response.reasoning_summary_text.delta" || type == "response.output_text.done" ||
               type == "response.refusal.done" || type == "response.reasoning_summary_text.done") {
        HandleText(type, event, result);
    } else if (type == "response.function_call_arguments.delta" ||
               type == "response.function_call_arguments.done") {
        const bool done = type == "response.function_call_arguments.done";
        FunctionCallState& call = FunctionCallAt(GetRequiredIndex(event, "output_index"));
        MergeStableField(call.id, GetRequiredString(event, "item_id"), "id");
        if (done) {
            FinishFunctionArguments(call, GetRequiredString(event, "arguments"));
        } else {
            result.toolActivity = true;
            if (call.argumentsEnded) Fail("Responses function arguments continued after they ended.");
            AppendFunctionArguments(call, GetRequiredString(event, "delta"), 0);
        }
    } else if (type == "response.output_item.added" || type == "response.output_item.done") {
        HandleOutputItem(type == "response.output_item.done", event, result);
    } else if (type == "response.completed") {
        HandleCompletion(event, result);
    } else if (Contains(type, "custom_tool_call") || Contains(type, "web_search_call") ||
               Contains(type, "file_search_call") || Contains(type, "mcp_call") || Contains(type, "computer_call") ||
               Contains(type, "code_interpreter_call")) {
        Fail("This Responses connection supports function tools only; received: " + type);
    }
    return result;
}

} // namespace cw_responses
