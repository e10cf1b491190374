// The strict parser of one Responses event stream: text, refusals, reasoning summaries, reasoning
// text and function calls, checked against each other and against the final response, every
// quantity bounded. One parser per request, used by one thread only.
#pragma once

#include "transport/transport_text.h"

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

namespace cw_responses {

// Thrown when a function call's arguments end in a loop; the reply ends without tool calls.
class ToolArgumentRepetition : public std::runtime_error {
public:
    ToolArgumentRepetition() : std::runtime_error("The model kept repeating tool-call arguments.") {}
};

// What a text part carries: answer text (output text or refusal), a reasoning summary, or the
// reasoning text itself, which some servers stream besides or instead of a summary.
enum class PartKind { Answer, Summary, ReasoningText };

struct ContentPartState {
    std::string text;
    bool ended = false;
    SurrogateJoin join;
};

struct FunctionCallState {
    std::string id;
    std::string callId;
    std::string name;
    std::string arguments;
    bool argumentsEnded = false;
    size_t scannedSize = 0;
    SurrogateJoin join;
};

struct ResponsesEventResult {
    std::string text;
    std::string reasoning;
    std::string error;
    bool completed = false;
    bool toolActivity = false;
    int promptTokens = -1;
    int completionTokens = -1;
    int cachedTokens = -1;
    int reasoningTokens = -1;
    std::string toolCallsJson;
    std::string outputItemsJson;
};

// The index under key, 0 to 1023; throws the missing-index or out-of-range message.
int GetRequiredIndex(const Poco::JSON::Object::Ptr& event, const char* key);
// The key's non-negative integer, else -1. Never throws.
int GetOptionalCount(const Poco::JSON::Object::Ptr& object, const char* key);
// The key's string or number as text, else empty. Never throws.
std::string GetOptionalText(const Poco::JSON::Object::Ptr& object, const char* key);
// Refuses output items other than message, reasoning and function_call.
void CheckOutputItemType(const Poco::JSON::Object::Ptr& item);
// Keeps a field that must not change once known.
void MergeStableField(std::string& stored, const std::string& incoming, const char* fieldName);
// The user text of an "error" event.
std::string FormatResponsesStreamError(const Poco::JSON::Object::Ptr& event);

class ResponsesStreamParser {
public:
    // Handles one event. Throws std::runtime_error with a validation message,
    // ToolArgumentRepetition, or the JSON library's errors for values of the wrong kind.
    // marked: the event was parsed from a text that MendSurrogateEscapes mended with markers
    // (the key "delta" held), whose halves of a pair are then joined across deltas.
    ResponsesEventResult ProcessEvent(const Poco::JSON::Object::Ptr& event, bool marked = false);

    // The same for the JSON text of one event. Lone surrogate escapes are mended first, halves
    // of a pair parted between two deltas joined. The frequent, well-formed delta events are
    // read directly (the JSON library costs far more than the event itself); everything else
    // goes through the library, whose syntax errors propagate as Poco::JSON::JSONException and
    // a value other than an object as Poco::BadCastException.
    ResponsesEventResult ProcessEventText(std::string data);

    bool IsCompleted() const { return m_completed; }

private:
    using PartKey = std::tuple<int, PartKind, int>;

    FunctionCallState& FunctionCallAt(int outputIndex);
    void AppendFunctionArguments(FunctionCallState& call, const std::string& text, size_t from);
    void FinishFunctionArguments(FunctionCallState& call, const std::string& final);
    void MergeFunctionCallItem(FunctionCallState& call, const Poco::JSON::Object::Ptr& item, bool final);
    std::string AcceptTextPart(int outputIndex, PartKind kind, int partIndex, const std::string& text,
                               bool final);

    void HandleTerminalFailure(const std::string& type, const Poco::JSON::Object::Ptr& event,
                               ResponsesEventResult& result);
    void HandleText(const std::string& type, const Poco::JSON::Object::Ptr& event, ResponsesEventResult& result);
    void HandleOutputItem(bool done, const Poco::JSON::Object::Ptr& event, ResponsesEventResult& result);
    void HandleCompletion(const Poco::JSON::Object::Ptr& event, ResponsesEventResult& result);
    bool TryFastDelta(const std::string& data, ResponsesEventResult& result);

    std::map<PartKey, ContentPartState> m_contentParts;
    std::map<int, FunctionCallState> m_functionCalls;
    std::map<int, Poco::JSON::Object::Ptr> m_outputItems;
    size_t m_totalBytes = 0;
    bool m_hasAnswerText = false;
    bool m_completed = false;
    bool m_marked = false; // the event being handled holds surrogate markers
};

} // namespace cw_responses
