/*
 * Takes the events of one Responses stream in order and returns for each what is new: fresh text
 * or reasoning, tool activity, an error or the completed result. ProcessEventText first tries
 * TryFastDelta, which reads flat events without the JSON library, and otherwise parses fully and
 * calls ProcessEvent; both roads feed the same accumulating methods. Text and arguments gather
 * under their output index, so final values can be checked against them and just the unseen tail
 * added. HandleCompletion reconciles this state with the closing event and builds the tool-call
 * JSON. Once m_completed is set, further events are refused.
 */
#include "transport/responses_stream.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "transport/transport_text.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace cw_responses {

namespace {

// Inclusive, so positions 0 to 1023 give 1024 places, the same number as the item and part limits.
constexpr int kMaxIndex = 1023;
constexpr size_t kMaxContentParts = 1024;
constexpr size_t kMaxFunctionCalls = 128;
constexpr size_t kMaxOutputItems = 1024;
// Applies to one call's arguments, 4 * 1024 * 1024 bytes.
constexpr size_t kMaxArgumentBytes = 4194304;
// Shared by answer text, reasoning and arguments of all calls, 64 * 1024 * 1024 bytes together.
constexpr size_t kMaxTotalBytes = 67108864;
// Bytes of new arguments between two loop scans; scanning after each small delta would go over the
// growing text far more often.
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

// The kind of part a text event ("response.<kind>.delta" or ".done") belongs to.
PartKind TextPartKind(std::string_view type) {
    // Searching backwards from position 0 tests the prefix alone. Refusal events match neither
    // prefix, so a refusal is treated as answer text.
    if (type.rfind("response.reasoning_summary_text.", 0) == 0) return PartKind::Summary;
    if (type.rfind("response.reasoning_text.", 0) == 0) return PartKind::ReasoningText;
    return PartKind::Answer;
}

} // namespace

// Strict on purpose, as the index decides which call or part the data joins: a missing value, a
// string such as "3" or a number outside 0 to 1023 throws instead of falling back to a default.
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

// Returns -1 for a count that is missing, null, negative or not convertible, and caps large ones,
// so 3000000000 becomes 2147483647 where int has 32 bits. It does not throw, so odd usage data
// cannot spoil a finished reply.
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

// Used while reporting errors, so it must not throw itself. Numbers are accepted too: a code of
// 429 gives "429".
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

// The first non-empty value wins and later ones must repeat it. For example "", "a", "", "a"
// leaves "a", while a following "b" throws, because data of two calls would otherwise be mixed
// under one index.
void MergeStableField(std::string& stored, const std::string& incoming, const char* fieldName) {
    if (incoming.empty()) return;
    if (stored.empty()) {
        stored = incoming;
        return;
    }
    if (stored != incoming) Fail(std::string("Responses function call ") + fieldName + " changed mid-stream.");
}

// Looks for the message on the event itself, then in a nested error object, then in an error field
// that is plain text. The code follows a similar path and ends with the error's type.
std::string FormatResponsesStreamError(const Object::Ptr& event) {
    Object::Ptr error = event ? event->getObject("error") : Object::Ptr();
    std::string message = GetOptionalText(event, "message");
    if (message.empty()) message = GetOptionalText(error, "message");
    if (message.empty()) message = GetOptionalText(event, "error");
    std::string code = GetOptionalText(event, "code");
    if (code.empty()) code = GetOptionalText(error, "code");
    if (code.empty()) code = GetOptionalText(error, "type");

    if (!code.empty()) {
        // A known code replaces the server's wording; an empty result means there is no special
        // message for it.
        const std::string plan = ChatGptPlanErrorMessage(code);
        if (!plan.empty()) return plan + " [" + code + "]";
    }
    if (message.empty()) {
        std::string raw;
        try {
            raw = cw_json::CompactJson(event);
        } catch (...) {
            raw.clear();
        }
        // Keeps the message short: 400 bytes of the event plus three dots.
        if (raw.size() > 400) {
            raw.resize(400);
            raw.append("...");
        }
        return "Responses stream error with no message; raw event: " + raw;
    }
    if (!code.empty()) message += " [" + code + "]";
    return message;
}

// Finds the call or starts a new one. The limit is tested for new calls only, so those already
// known can go on when 128 exist.
FunctionCallState& ResponsesStreamParser::FunctionCallAt(int outputIndex) {
    auto it = m_functionCalls.find(outputIndex);
    if (it != m_functionCalls.end()) return it->second;
    if (m_functionCalls.size() >= kMaxFunctionCalls) Fail("Responses stream contains too many function calls.");
    return m_functionCalls[outputIndex];
}

// Adds text from the given offset on, which lets a caller pass a whole final value and have just
// its tail added. Both size limits are tested before anything changes.
void ResponsesStreamParser::AppendFunctionArguments(FunctionCallState& call, const std::string& text, size_t from) {
    if (from >= text.size()) return;
    const size_t added = text.size() - from;
    if (call.arguments.size() + added > kMaxArgumentBytes) Fail(kArgumentsTooLong);
    if (m_totalBytes + added > kMaxTotalBytes) Fail("Responses answer exceeded the text size limit.");
    m_totalBytes += added;

    static const RepetitionLoopLimits limits; // the argument limits are the defaults
    size_t pos = from;
    // Cuts the text at the scan marks, so the loop test runs at the same lengths however the
    // server splits its deltas. With 512 scanned, 1000 held and 100 arriving, 24 bytes bring the
    // length to 1024 and trigger a scan; the other 76 wait for the mark at 1536.
    while (pos < text.size()) {
        const size_t next = call.scannedSize + kCheckStep;
        const size_t room = next > call.arguments.size() ? next - call.arguments.size() : text.size() - pos;
        const size_t take = std::min(room, text.size() - pos);
        call.arguments.append(text, pos, take);
        pos += take;
        if (call.arguments.size() >= call.scannedSize + kCheckStep) {
            call.scannedSize = call.arguments.size();
            if (DetectRepetitionLoop(call.arguments, limits)) {
                // Set before the throw, so that an event arriving afterwards is refused.
                m_completed = true;
                throw ToolArgumentRepetition();
            }
        }
    }
}

// May run several times for one call: at its arguments event, its finished item and the
// completion. The first run adds what streaming missed, so a streamed {"a": with a final {"a":1}
// gains 1}. Later runs must bring the same text and add nothing.
void ResponsesStreamParser::FinishFunctionArguments(FunctionCallState& call, const std::string& final) {
    // Whatever the join still keeps back belongs to the streamed text and must be added before the
    // comparison.
    const std::string held = call.join.Flush();
    if (!held.empty())
        AppendFunctionArguments(call, held, 0);
    // After the end even a longer value that begins the same way is refused, whereas before it the
    // extra tail would be accepted.
    if (call.argumentsEnded && final != call.arguments)
        Fail("Responses function arguments changed after they ended.");
    if (final.compare(0, call.arguments.size(), call.arguments) != 0 || final.size() < call.arguments.size())
        Fail("Responses final function arguments did not match the streamed arguments.");
    AppendFunctionArguments(call, final, call.arguments.size());
    call.argumentsEnded = true;
}

// Merges an item into the state of its call. The item opening a call may still lack arguments; a
// final one must carry them, and they are checked against what was streamed.
void ResponsesStreamParser::MergeFunctionCallItem(FunctionCallState& call, const Object::Ptr& item, bool final) {
    if (PresentNotNull(item, "id")) MergeStableField(call.id, GetRequiredString(item, "id"), "id");
    MergeStableField(call.callId, GetRequiredString(item, "call_id"), "call_id");
    MergeStableField(call.name, GetRequiredString(item, "name"), "name");
    if (final) {
        // A missing or null status is accepted, but any other value than "completed" is refused,
        // so that a call cut short is not handed on as a finished one.
        const Poco::Dynamic::Var* status = JsonFind(item, "status");
        if (status && !status->isEmpty()) {
            if (!status->isString() || status->extract<std::string>() != "completed")
                Fail("Responses final function call is not completed.");
        }
        FinishFunctionArguments(call, GetRequiredString(item, "arguments"));
    } else if (PresentNotNull(item, "arguments")) {
        const std::string arguments = GetRequiredString(item, "arguments");
        // Arguments in an opening item are taken only while none have been streamed, or the same
        // text could be added twice.
        if (!arguments.empty() && call.arguments.empty()) AppendFunctionArguments(call, arguments, 0);
    }
    // Tested after merging, so an item with an empty value passes when an earlier one supplied it.
    if (call.callId.empty()) Fail("Responses function call has no call_id.");
    if (call.name.empty()) Fail("Responses function call has no name.");
}

// Adds text to one part and returns what the caller has not yet been given. After the deltas
// "Hel", a final "Hello" returns "lo", and the same final again at completion returns nothing.
std::string ResponsesStreamParser::AcceptTextPart(int outputIndex, PartKind kind, int partIndex,
                                                  const std::string& text, bool final) {
    // Checked here as well because HandleCompletion passes map keys and array positions that did
    // not come through GetRequiredIndex.
    if (outputIndex < 0 || outputIndex > kMaxIndex || partIndex < 0 || partIndex > kMaxIndex)
        Fail("Responses content index is out of range.");
    const PartKey key{outputIndex, kind, partIndex};
    auto it = m_contentParts.find(key);
    if (it == m_contentParts.end()) {
        if (m_contentParts.size() >= kMaxContentParts) Fail("Responses stream contains too many content parts.");
        it = m_contentParts.emplace(key, ContentPartState{}).first;
    }
    ContentPartState& part = it->second;
    std::string fresh;
    if (final) {
        // Held bytes were taken from deltas but not yet returned. They must match the final text,
        // yet they are not part of the stored text, so the substring below includes them in the
        // fresh text.
        const std::string held = part.join.Flush();
        if (text.size() < part.text.size() + held.size() ||
            text.compare(0, part.text.size(), part.text) != 0 ||
            text.compare(part.text.size(), held.size(), held) != 0)
            Fail("Responses final text did not match the streamed answer.");
        fresh = text.substr(part.text.size());
        part.ended = true;
    } else {
        // A repeated final text is allowed after the end, a further delta is not.
        if (part.ended) Fail("Responses text continued after its content part ended.");
        fresh = part.join.Take(text, m_marked);
    }
    if (m_totalBytes + fresh.size() > kMaxTotalBytes) Fail("Responses answer exceeded the text size limit.");
    m_totalBytes += fresh.size();
    part.text += fresh;
    // Remembered for HandleCompletion, which refuses a reply that has neither an answer nor a tool
    // call. Reasoning does not count.
    if (kind == PartKind::Answer && !fresh.empty()) m_hasAnswerText = true;
    return fresh;
}

// Reports through result.error instead of throwing. An event "response.incomplete" with the reason
// "max_output_tokens" gives "Responses request incomplete. Reason: max_output_tokens".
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
            // A known code replaces the whole message built so far, including the reason.
            const std::string plan = ChatGptPlanErrorMessage(code);
            if (!plan.empty()) message = plan + " [" + code + "]";
        }
    }
    result.error = message;
    m_completed = true;
}

// Serves both deltas and final texts of the three part kinds. The kind picks the name of the index
// field, and the event type picks the field that holds the text.
void ResponsesStreamParser::HandleText(const std::string& type, const Object::Ptr& event,
                                       ResponsesEventResult& result) {
    const PartKind kind = TextPartKind(type);
    // The length test keeps size() - 5 from wrapping around on a short type.
    const bool final = type.size() > 5 && type.compare(type.size() - 5, 5, ".done") == 0;
    const int outputIndex = GetRequiredIndex(event, "output_index");
    const char* partKey = kind == PartKind::Summary ? "summary_index" : "content_index";
    const int partIndex = GetRequiredIndex(event, partKey);
    // Deltas share one field name, but final events do not: a finished refusal carries its text
    // under "refusal", the others under "text".
    const char* key = !final ? "delta" : (type == "response.refusal.done" ? "refusal" : "text");
    const std::string text = GetRequiredString(event, key);
    std::string fresh = AcceptTextPart(outputIndex, kind, partIndex, text, final);
    if (kind != PartKind::Answer)
        result.reasoning = std::move(fresh);
    else
        result.text = std::move(fresh);
}

// A finished item is kept by index for HandleCompletion; an opening one only updates its call. The
// merge runs first, so a call that contradicts its stream throws before the item is stored.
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
        // Replacing an item at a known index does not count towards the limit.
        if (!m_outputItems.count(index) && m_outputItems.size() >= kMaxOutputItems)
            Fail("Responses stream contains too many output items.");
        m_outputItems[index] = item;
    }
}

// Merges the items gathered from the stream with those of the closing event, passes each through
// the same final checks as the done events, and then looks for streamed data that no item accounts
// for. Text already returned is not repeated, because AcceptTextPart gives back just the missing
// tail.
void ResponsesStreamParser::HandleCompletion(const Object::Ptr& event, ResponsesEventResult& result) {
    Object::Ptr response = event->getObject("response");
    if (!response || GetRequiredString(response, "status") != "completed")
        Fail("Responses completion has no completed response.");
    Array::Ptr output = response->getArray("output");
    // An absent array is tolerated when finished items were collected from the stream.
    if (!output && m_outputItems.empty()) Fail("Responses completion has no output array.");
    const bool finalOutput = output && output->size() > 0;

    // Starts from the streamed items and lets the closing array overwrite them by position. With
    // items 0, 1 and 2 stored and two in the array, 0 and 1 come from the array and 2 from the
    // stream.
    std::map<int, Object::Ptr> items = m_outputItems;
    if (finalOutput) {
        if (output->size() > kMaxOutputItems) Fail("Responses stream contains too many output items.");
        for (size_t i = 0; i < output->size(); ++i)
            items[static_cast<int>(i)] = output->getObject(static_cast<unsigned>(i));
    }

    // These sets record what the items below cover, for the omission and duplicate checks that
    // follow.
    std::set<PartKey> notedParts;
    std::set<int> notedCalls;
    std::set<std::string> seenIds;
    Array::Ptr toolCalls = new Array;
    for (const auto& [index, item] : items) {
        CheckOutputItemType(item);
        const std::string type = GetRequiredString(item, "type");
        if (type == "message" || type == "reasoning") {
            const bool reasoning = type == "reasoning";
            // A message must have its content array, while a reasoning item may come without a
            // summary.
            Array::Ptr parts = item->getArray(reasoning ? "summary" : "content");
            if (!parts && !reasoning) Fail("Responses message has no content array.");
            const PartKind kind = reasoning ? PartKind::Summary : PartKind::Answer;
            for (size_t p = 0; parts && p < parts->size(); ++p) {
                Object::Ptr part = parts->getObject(static_cast<unsigned>(p));
                const std::string partType = GetRequiredString(part, "type");
                if (partType != "output_text" && partType != "refusal" && partType != "summary_text")
                    Fail("Unsupported Responses output content.");
                if (p > static_cast<size_t>(kMaxIndex)) Fail("Responses content index is out of range.");
                notedParts.insert(PartKey{index, kind, static_cast<int>(p)});
                const std::string text = GetRequiredString(part, partType == "refusal" ? "refusal" : "text");
                const std::string fresh = AcceptTextPart(index, kind, static_cast<int>(p), text, true);
                (reasoning ? result.reasoning : result.text) += fresh;
            }
            // The reasoning text itself, where a server sends it; other content of a reasoning
            // item is not for display.
            Array::Ptr content = reasoning ? item->getArray("content") : Array::Ptr();
            for (size_t p = 0; content && p < content->size(); ++p) {
                Object::Ptr part = content->getObject(static_cast<unsigned>(p));
                // A skipped part still uses up its position, so p keeps matching the content_index
                // under which the reasoning text was streamed.
                if (!part || JsonGetString(part, "type") != "reasoning_text") continue;
                if (p > static_cast<size_t>(kMaxIndex)) Fail("Responses content index is out of range.");
                const int position = static_cast<int>(p);
                notedParts.insert(PartKey{index, PartKind::ReasoningText, position});
                const std::string text = GetRequiredString(part, "text");
                result.reasoning += AcceptTextPart(index, PartKind::ReasoningText, position, text, true);
            }
        } else {
            // Creates the call when nothing of it was streamed; the final merge then fills it from
            // the item alone.
            FunctionCallState& call = FunctionCallAt(index);
            MergeFunctionCallItem(call, item, true);
            // Two indexes must not share an id. The prefixes keep call ids and item ids apart in
            // one set, so a call_id that equals another call's item id is no clash.
            if (seenIds.count("call:" + call.callId) || (!call.id.empty() && seenIds.count("item:" + call.id)))
                Fail("Responses completion contains duplicate function call ids.");
            seenIds.insert("call:" + call.callId);
            if (!call.id.empty()) seenIds.insert("item:" + call.id);
            notedCalls.insert(index);
            Object::Ptr function = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
            function->set("name", call.name);
            function->set("arguments", call.arguments);
            Object::Ptr entry = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
            // The Chat Completions id is the call_id, not the item's own id, as tool outputs are
            // matched by call_id.
            entry->set("id", call.callId);
            entry->set("type", "function");
            entry->set("function", function);
            toolCalls->add(entry);
        }
    }
    // Run only when the closing event listed items; with an empty array there may be no item to
    // compare with. Parts that stayed empty may be missing.
    if (finalOutput) {
        for (const auto& [key, part] : m_contentParts) {
            if (!part.text.empty() && !notedParts.count(key)) Fail("Responses completion omitted streamed content.");
        }
    }
    // Calls are checked in either case, so a call that was begun but never finished cannot vanish
    // unnoticed.
    for (const auto& [index, call] : m_functionCalls) {
        (void)call;
        if (!notedCalls.count(index)) Fail("Responses completion omitted a streamed function call.");
    }

    Object::Ptr usage = response->getObject("usage");
    if (usage) {
        result.promptTokens = GetOptionalCount(usage, "input_tokens");
        result.completionTokens = GetOptionalCount(usage, "output_tokens");
        // A detail field that cannot be read is passed over, and the finished reply is still
        // returned.
        try {
            Object::Ptr inputDetails = usage->getObject("input_tokens_details");
            if (inputDetails) result.cachedTokens = GetOptionalCount(inputDetails, "cached_tokens");
            Object::Ptr outputDetails = usage->getObject("output_tokens_details");
            if (outputDetails) result.reasoningTokens = GetOptionalCount(outputDetails, "reasoning_tokens");
        } catch (...) {
        }
    }

    if (toolCalls->size() > 0) {
        result.toolCallsJson = cw_json::CompactJson(toolCalls);
        // Reasoning and messages are kept beside the calls, in index order, because a replayed
        // turn needs the items that led to the calls. AppendAssistantTurnItems accepts the same
        // three item types.
        Array::Ptr gathered = new Array;
        for (const auto& [index, item] : items) {
            (void)index;
            gathered->add(item);
        }
        result.outputItemsJson = cw_json::CompactJson(gathered);
    } else if (!m_hasAnswerText) {
        Fail("Responses completed without an answer. Try Low or resend the message.");
    }
    m_completed = true;
    result.completed = true;
}

namespace {

// A flat JSON object read without the JSON library: string, small non-negative integer,
// true, false, null and empty-array members only. Anything else, or anything doubtful (an
// escape for NUL or a lone surrogate, ill-formed UTF-8, a duplicate key, a number of another
// form), makes the scan give up, and the event takes the library's road, so both roads
// accept exactly the same texts with the same values.
struct FlatMember {
    // Points into the event text, as does the text field, so a member is usable only while that
    // string lives unchanged.
    std::string_view key;
    // Other covers true, false, null and an empty array: the member is known to be present, but
    // its value is not kept.
    enum Kind { String, Integer, Other } kind = Other;
    std::string_view text; // String: the raw text when it has no escapes
    std::string decoded;   // String with escapes
    bool escaped = false;
    long long number = 0;
};

// An event with more members is left to the library, not refused.
constexpr int kMaxFlatMembers = 12;

// Bytes that stand for themselves inside a JSON string: printable ASCII but quote and backslash.
struct PlainByteTable {
    bool value[256] = {};
    constexpr PlainByteTable() {
        // The byte 0x7F counts as plain too, since JSON forbids only raw bytes below 0x20.
        for (int c = 0x20; c < 0x80; ++c) value[c] = c != '"' && c != '\\';
    }
    constexpr bool operator[](unsigned char c) const { return value[c]; }
};
constexpr PlainByteTable kPlainByte;

// A single forward pass over the text between p and end. After a false return p may stand anywhere
// and the members may be half filled, so neither may be used further.
struct FlatScanner {
    const char* p;
    const char* end;

    void SkipBlank() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads four hex digits, so "20AC" gives 8364. The position moves only on success; the value
    // may be changed even on failure.
    bool Hex4(unsigned& value) {
        if (end - p < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(p[i]);
            if (h < 0) return false;
            value = value * 16 + static_cast<unsigned>(h);
        }
        p += 4;
        return true;
    }


    // Well-formed UTF-8 sequence length at p (2 to 4 bytes), or 0.
    size_t Utf8At() const {
        // The caller makes sure that p is before end. The lo and hi bounds narrow just the second
        // byte: after E0 and F0 they bar overlong forms, after ED surrogates, and after F4 code
        // points above 10FFFF.
        const unsigned char c0 = static_cast<unsigned char>(p[0]);
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c0 >= 0xC2 && c0 <= 0xDF) len = 2;
        else if (c0 == 0xE0) len = 3, lo = 0xA0;
        else if ((c0 >= 0xE1 && c0 <= 0xEC) || c0 == 0xEE || c0 == 0xEF) len = 3;
        else if (c0 == 0xED) len = 3, hi = 0x9F;
        else if (c0 == 0xF0) len = 4, lo = 0x90;
        else if (c0 >= 0xF1 && c0 <= 0xF3) len = 4;
        else if (c0 == 0xF4) len = 4, hi = 0x8F;
        else return 0;
        if (static_cast<size_t>(end - p) < len) return 0;
        for (size_t i = 1; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return 0;
        }
        return len;
    }

    // At the opening quote.
    bool String(std::string_view& raw, std::string& decoded, bool& escaped) {
        // On success p stands after the closing quote and the result is in one of two places: raw,
        // a view without copying, when no escape occurred, or else decoded.
        if (p >= end || *p != '"') return false;
        ++p;
        const char* start = p;
        escaped = false;
        while (p < end) {
            // A run of plain printable ASCII.
            const char* run = p;
            const char* q = p; // a local, so the loop keeps it in a register
            const char* const stop = end;
            // Eight bytes at a time while none is a quote, a backslash, a control byte or
            // non-ASCII (the tests may report a word falsely, never miss one).
            constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
            while (stop - q >= 8) {
                uint64_t w;
                // Copying avoids a misaligned read, as q may stand at any address.
                std::memcpy(&w, q, 8);
                const uint64_t quote = w ^ (kOnes * '"');
                const uint64_t slash = w ^ (kOnes * '\\');
                // Each term sets a byte's top bit for one case: w for non-ASCII, the others for a
                // control byte, a quote or a backslash. A line feed gives 0x0A - 0x20 = 0xEA, top
                // bit set; a quote becomes 0 after the xor and 0xFF after the subtraction. A
                // borrow can also mark the byte above, which is the false report mentioned.
                const uint64_t special = (w | ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                                          ((slash - kOnes) & ~slash)) & kHigh;
                // The byte loop below then finds the exact place, and it also covers the last
                // seven bytes or fewer.
                if (special) break;
                q += 8;
            }
            while (q < stop && kPlainByte[static_cast<unsigned char>(*q)]) ++q;
            p = q;
            // Until the first escape nothing is copied; from then on each plain run must be
            // appended.
            if (escaped) decoded.append(run, static_cast<size_t>(p - run));
            if (p >= end) return false;
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                if (!escaped) raw = std::string_view(start, static_cast<size_t>(p - start));
                ++p;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const size_t len = Utf8At(); // only well-formed UTF-8 takes this road
                if (len == 0) return false;
                if (escaped) decoded.append(p, len);
                p += len;
                continue;
            }
            // A backslash.
            if (!escaped) {
                // The first escape switches from view to copy: for ab\ncd, "ab" is copied here,
                // then the line feed is added, and "cd" follows as the next run.
                decoded.assign(start, static_cast<size_t>(p - start));
                escaped = true;
            }
            ++p;
            if (p >= end) return false;
            const char e = *p++;
            switch (e) {
            case '"': decoded += '"'; break;
            case '\\': decoded += '\\'; break;
            case '/': decoded += '/'; break;
            case 'b': decoded += '\b'; break;
            case 'f': decoded += '\f'; break;
            case 'n': decoded += '\n'; break;
            case 'r': decoded += '\r'; break;
            case 't': decoded += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!Hex4(cp) || cp == 0) return false;
                // A low half here has no high half before it, since a valid pair is read as a
                // whole below.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
                    p += 2;
                    if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // Joins the two halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(decoded, cp);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // True only when the one object closes and nothing but blanks follows. The count then tells
    // how many entries are valid.
    bool Scan(FlatMember* members, int& count) {
        count = 0;
        SkipBlank();
        if (p >= end || *p != '{') return false;
        ++p;
        SkipBlank();
        if (p < end && *p == '}') return false; // an empty object has no type; the library road says so
        while (true) {
            SkipBlank();
            if (count >= kMaxFlatMembers) return false;
            FlatMember& m = members[count];
            std::string keyDecoded;
            bool keyEscaped = false;
            // Keys are compared as raw text, so an escaped spelling of a known key would slip past
            // the duplicate test and the lookups.
            if (!String(m.key, keyDecoded, keyEscaped) || keyEscaped) return false;
            for (int i = 0; i < count; ++i) {
                if (members[i].key == m.key) return false;
            }
            SkipBlank();
            if (p >= end || *p != ':') return false;
            ++p;
            SkipBlank();
            if (p >= end) return false;
            const char c = *p;
            if (c == '"') {
                m.kind = FlatMember::String;
                // Entries are reused between events, so old decoded text is cleared; String resets
                // the escaped flag itself.
                m.decoded.clear();
                if (!String(m.text, m.decoded, m.escaped)) return false;
            } else if (c >= '0' && c <= '9') {
                // JSON allows 0 but not 01.
                if (c == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9') return false;
                long long value = 0;
                int digits = 0;
                while (p < end && *p >= '0' && *p <= '9') {
                    // Fifteen digits stay below 10^15, so the sum cannot overflow a long long.
                    if (++digits > 15) return false;
                    value = value * 10 + (*p - '0');
                    ++p;
                }
                if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) return false;
                m.kind = FlatMember::Integer;
                m.number = value;
            } else if (end - p >= 4 && std::string_view(p, 4) == "true") {
                m.kind = FlatMember::Other;
                p += 4;
            } else if (end - p >= 5 && std::string_view(p, 5) == "false") {
                m.kind = FlatMember::Other;
                p += 5;
            } else if (end - p >= 4 && std::string_view(p, 4) == "null") {
                m.kind = FlatMember::Other;
                p += 4;
            } else if (c == '[') {
                ++p;
                SkipBlank();
                if (p >= end || *p != ']') return false;
                ++p;
                m.kind = FlatMember::Other;
            } else {
                return false;
            }
            ++count;
            SkipBlank();
            if (p >= end) return false;
            if (*p == ',') {
                ++p;
                continue;
            }
            // A value must be followed by a comma or the closing brace, which also catches text
            // such as truex. A trailing comma fails on the next round, where a key is expected.
            if (*p != '}') return false;
            ++p;
            SkipBlank();
            return p == end;
        }
    }
};

const FlatMember* FindMember(const FlatMember* members, int count, std::string_view key) {
    for (int i = 0; i < count; ++i) {
        if (members[i].key == key) return &members[i];
    }
    return nullptr;
}

// The limit equals kMaxIndex. A larger index is not reported here: the false return sends the
// event to the library road, where GetRequiredIndex throws.
bool IndexMember(const FlatMember* members, int count, std::string_view key, int& index) {
    const FlatMember* m = FindMember(members, count, key);
    if (!m || m->kind != FlatMember::Integer || m->number > 1023) return false;
    index = static_cast<int>(m->number);
    return true;
}

const FlatMember* StringMember(const FlatMember* members, int count, std::string_view key) {
    const FlatMember* m = FindMember(members, count, key);
    return m && m->kind == FlatMember::String ? m : nullptr;
}

// After an escape the text view may still be from an earlier event, so the flag decides which
// field is read.
std::string MemberText(const FlatMember& m) { return m.escaped ? m.decoded : std::string(m.text); }

} // namespace

// False means that the event was not handled and will be processed again by ProcessEvent. Hence
// each test that can return false must come before the first change to the result or the parser;
// after that point errors are thrown.
bool ResponsesStreamParser::TryFastDelta(const std::string& data, ResponsesEventResult& result) {
    // Leaves it to ProcessEvent to raise the error for an event after completion.
    if (m_completed) return false;
    thread_local FlatMember members[kMaxFlatMembers]; // reused: clearing it per event costs more than the scan
    int count = 0;
    FlatScanner scanner{data.data(), data.data() + data.size()};
    // Entries beyond count are leftovers whose views may point into freed text, so the lookups
    // below are bounded by count.
    if (!scanner.Scan(members, count)) return false;
    const FlatMember* type = StringMember(members, count, "type");
    if (!type || type->escaped) return false;
    const std::string_view t = type->text;
    const bool text = t == "response.output_text.delta" || t == "response.refusal.delta";
    const bool summary = t == "response.reasoning_summary_text.delta";
    const bool reasoningText = t == "response.reasoning_text.delta";
    const bool arguments = t == "response.function_call_arguments.delta";
    const bool argumentsDone = t == "response.function_call_arguments.done";
    // Other types, including finished texts and whole items, need the library road.
    if (!text && !summary && !reasoningText && !arguments && !argumentsDone) return false;
    int outputIndex = 0;
    if (!IndexMember(members, count, "output_index", outputIndex)) return false;
    if (argumentsDone) {
        const FlatMember* itemId = StringMember(members, count, "item_id");
        const FlatMember* final = StringMember(members, count, "arguments");
        if (!itemId || !final) return false;
        FunctionCallState& call = FunctionCallAt(outputIndex);
        // The item id ties the event to its call: arguments of another item under the same index
        // throw before they are added.
        MergeStableField(call.id, MemberText(*itemId), "id");
        FinishFunctionArguments(call, MemberText(*final));
        return true;
    }
    const FlatMember* delta = StringMember(members, count, "delta");
    if (!delta) return false;
    if (arguments) {
        const FlatMember* itemId = StringMember(members, count, "item_id");
        if (!itemId) return false;
        result.toolActivity = true;
        FunctionCallState& call = FunctionCallAt(outputIndex);
        MergeStableField(call.id, MemberText(*itemId), "id");
        if (call.argumentsEnded) Fail("Responses function arguments continued after they ended.");
        // The join may keep back the end of a delta; FinishFunctionArguments adds whatever is
        // still held.
        AppendFunctionArguments(call, call.join.Take(MemberText(*delta), m_marked), 0);
        return true;
    }
    int partIndex = 0;
    if (!IndexMember(members, count, summary ? "summary_index" : "content_index", partIndex)) return false;
    const PartKind kind = TextPartKind(t);
    std::string fresh = AcceptTextPart(outputIndex, kind, partIndex, MemberText(*delta), false);
    (kind == PartKind::Answer ? result.text : result.reasoning) = std::move(fresh);
    return true;
}

namespace {

// Sets the parser's flag for the event being handled, and clears it afterwards.
struct MarkedEvent {
    // Refers to the parser's own flag, so the destructor resets it even when handling the event
    // throws.
    bool& flag;
    MarkedEvent(bool& f, bool marked) : flag(f) { flag = marked; }
    ~MarkedEvent() { flag = false; }
};

} // namespace

ResponsesEventResult ResponsesStreamParser::ProcessEventText(std::string data) {
    // Deltas are the text that streams in pieces.
    static constexpr std::string_view kDeltaKey[] = {"delta"};
    // Runs before either road reads the text, because the scanner gives up on a lone surrogate
    // escape. The outcome is handed to the joins through m_marked.
    const MarkedEvent marked(m_marked, MendSurrogateEscapes(data, kDeltaKey));
    ResponsesEventResult result;
    if (TryFastDelta(data, result)) return result;
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    const Poco::Dynamic::Var value = parser.parse(data);
    // Throws a Poco exception, the same family as for text that does not parse, and not the
    // runtime_error of Fail.
    if (value.type() != typeid(Object::Ptr)) throw Poco::BadCastException("event is not an object");
    const Object::Ptr event = value.extract<Object::Ptr>();
    if (!event) throw Poco::BadCastException("event is not an object");
    // The flag is passed by value, so the inner guard sets it again for its own run and clears it
    // first; the outer guard then clears it once more.
    return ProcessEvent(event, m_marked);
}

// The entry for an event that is already parsed, and the road for all that TryFastDelta leaves.
// Server errors and failed replies come back in result.error, while events that break the expected
// form throw.
ResponsesEventResult ResponsesStreamParser::ProcessEvent(const Object::Ptr& event, bool markedEvent) {
    const MarkedEvent marked(m_marked, markedEvent);
    if (m_completed) Fail("Responses event arrived after completion.");
    const std::string type = GetRequiredString(event, "type");
    ResponsesEventResult result;
    if (type == "error") {
        result.error = FormatResponsesStreamError(event);
        m_completed = true;
    } else if (type == "response.failed" || type == "response.incomplete" || type == "response.cancelled") {
        HandleTerminalFailure(type, event, result);
    } else if (type == "response.output_text.delta" || type == "response.refusal.delta" ||
               type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta" ||
               type == "response.output_text.done" || type == "response.refusal.done" ||
               type == "response.reasoning_summary_text.done" || type == "response.reasoning_text.done") {
        HandleText(type, event, result);
    } else if (type == "response.function_call_arguments.delta" ||
               type == "response.function_call_arguments.done") {
        const bool done = type == "response.function_call_arguments.done";
        FunctionCallState& call = FunctionCallAt(GetRequiredIndex(event, "output_index"));
        MergeStableField(call.id, GetRequiredString(event, "item_id"), "id");
        if (done) {
            FinishFunctionArguments(call, GetRequiredString(event, "arguments"));
        } else {
            // Set before the arguments are added, as on the fast road, so a delta that is wholly
            // held back still shows activity.
            result.toolActivity = true;
            if (call.argumentsEnded) Fail("Responses function arguments continued after they ended.");
            AppendFunctionArguments(call, call.join.Take(GetRequiredString(event, "delta"), m_marked), 0);
        }
    } else if (type == "response.output_item.added" || type == "response.output_item.done") {
        HandleOutputItem(type == "response.output_item.done", event, result);
    } else if (type == "response.completed") {
        HandleCompletion(event, result);
    } else if (Contains(type, "custom_tool_call") || Contains(type, "web_search_call") ||
               Contains(type, "file_search_call") || Contains(type, "mcp_call") || Contains(type, "computer_call") ||
               Contains(type, "code_interpreter_call")) {
        // Output of tools other than functions would be lost if ignored, so it stops the reply.
        // Remaining types, such as response.created, pass through with an empty result.
        Fail("This Responses connection supports function tools only; received: " + type);
    }
    return result;
}

} // namespace cw_responses
