/*
 * Drives the parser of Responses stream events with hand-written events and checks the text,
 * reasoning, tool calls and token counts it hands back. Events enter by two roads, as parsed
 * objects or as raw text, and many tests run both and require equal results. A parser keeps state
 * from one event to the next, so order matters: deltas add to a part, a done event closes it, and
 * the completion has to agree with what was streamed. Protocol errors arrive as exceptions, while
 * failures the server reports arrive in the result's error field.
 */
#include "app/json_helpers.h"
#include "transport/responses_stream.h"

#include <Poco/JSON/Array.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

using cw_responses::ResponsesEventResult;
using cw_responses::ResponsesStreamParser;
using Poco::JSON::Object;

namespace {

// A failed parse is recorded with the offending text, but the null pointer is still returned,
// since ASSERT macros do not work in a function with a return value.
Object::Ptr Ev(const std::string& json) {
    Object::Ptr event = ParseJsonObject(json);
    EXPECT_TRUE(event) << json;
    return event;
}

// Feeds events until one throws; returns the message ("(none)" when all were accepted).
std::string FailureOf(ResponsesStreamParser& parser, const std::vector<std::string>& events) {
    // The parser belongs to the caller, so a test can feed it first and then check how the next
    // event fails. Repetition has a handler of its own, ahead of the general one, which gives it a
    // fixed marker instead of its message.
    try {
        for (const std::string& e : events) {
            ResponsesEventResult r = parser.ProcessEvent(Ev(e));
            // Failures reported by the server do not throw. The prefix keeps them apart from
            // exception messages, so a row that expects an exception cannot pass through an error
            // result with the same words.
            if (!r.error.empty()) return "error result: " + r.error;
        }
    } catch (const cw_responses::ToolArgumentRepetition&) {
        return "(repetition)";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// The same through the text road (ProcessEventText), which reads frequent deltas itself.
std::string FailureOfText(const std::vector<std::string>& events) {
    // A new parser is used for each call, because the events have to be replayed from the start
    // for a fair comparison with the object road.
    ResponsesStreamParser parser;
    try {
        for (const std::string& e : events) {
            ResponsesEventResult r = parser.ProcessEventText(e);
            if (!r.error.empty()) return "error result: " + r.error;
        }
    } catch (const cw_responses::ToolArgumentRepetition&) {
        return "(repetition)";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Runs the events by both roads on separate parsers, expects the same outcome, and returns that of
// the object road. The list must not be empty, since events.back() labels a mismatch. The overload
// that takes a parser tests the object road alone.
std::string FailureOf(const std::vector<std::string>& events) {
    ResponsesStreamParser parser;
    const std::string viaObjects = FailureOf(parser, events);
    EXPECT_EQ(FailureOfText(events), viaObjects) << events.back();
    return viaObjects;
}

// Built through a JSON object so that the delta is escaped: callers pass fragments with quotes,
// braces and line breaks, which would break a spliced string. The default item id matches the call
// opened by kFcAdded.
std::string ArgDelta(int index, const std::string& delta, const std::string& itemId = "fc_1") {
    Object::Ptr e = new Object;
    e->set("type", "response.function_call_arguments.delta");
    e->set("output_index", index);
    e->set("item_id", itemId);
    e->set("delta", delta);
    return cw_json::CompactJson(e);
}

// The delta is spliced in unescaped, so callers may pass only text that needs no JSON escaping.
// Indexes are plain ints, which lets a test send -1 or 1024.
std::string TextDelta(int output, int content, const std::string& delta) {
    return R"({"type":"response.output_text.delta","output_index":)" + std::to_string(output) +
           R"(,"content_index":)" + std::to_string(content) + R"(,"delta":")" + delta + "\"}";
}

// As in TextDelta, the delta is not escaped. The item id and content index are fixed, so
// successive calls for one output extend the same part.
std::string ReasoningTextDelta(int output, const std::string& delta) {
    return R"({"type":"response.reasoning_text.delta","item_id":"rs_1","output_index":)" + std::to_string(output) +
           R"(,"content_index":0,"delta":")" + delta + "\"}";
}

// Opens a function call at output index 0 with empty arguments. Tests that put this first and then
// use ArgDelta(0, ...) continue the same call, because both the index and the id fc_1 agree.
const char* const kFcAdded =
    R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"call_A","name":"read","arguments":""}})";

// A recorded stream: reasoning summary, an answer, one function call, then the completion.
const std::vector<std::string> kRecorded = {
    R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","status":"in_progress","output":[]}})",
    R"({"type":"response.in_progress","sequence_number":1,"response":{"id":"resp_1","status":"in_progress"}})",
    R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning","id":"rs_1","summary":[]}})",
    R"({"type":"response.reasoning_summary_part.added","output_index":0,"summary_index":0,"part":{"type":"summary_text","text":""}})",
    R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","output_index":0,"summary_index":0,"delta":"Thinking "})",
    R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","output_index":0,"summary_index":0,"delta":"hard."})",
    R"({"type":"response.reasoning_summary_text.done","item_id":"rs_1","output_index":0,"summary_index":0,"text":"Thinking hard."})",
    R"({"type":"response.output_item.done","output_index":0,"item":{"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Thinking hard."}],"encrypted_content":"gAAA-enc"}})",
    R"({"type":"response.output_item.added","output_index":1,"item":{"type":"message","id":"msg_1","role":"assistant","status":"in_progress","content":[]}})",
    R"({"type":"response.content_part.added","output_index":1,"content_index":0,"part":{"type":"output_text","text":""}})",
    R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":1,"content_index":0,"delta":"Caf\u00e9 "})",
    R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":1,"content_index":0,"delta":"time."})",
    R"({"type":"response.output_text.done","item_id":"msg_1","output_index":1,"content_index":0,"text":"Caf\u00e9 time."})",
    R"({"type":"response.output_item.done","output_index":1,"item":{"type":"message","id":"msg_1","role":"assistant","status":"completed","content":[{"type":"output_text","text":"Caf\u00e9 time.","annotations":[]}]}})",
    R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","id":"fc_1","call_id":"call_A","name":"read","arguments":"","status":"in_progress"}})",
    R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","output_index":2,"delta":"{\"path\":"})",
    R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","output_index":2,"delta":"\"a.txt\"}"})",
    R"({"type":"response.function_call_arguments.done","item_id":"fc_1","output_index":2,"arguments":"{\"path\":\"a.txt\"}"})",
    R"({"type":"response.output_item.done","output_index":2,"item":{"type":"function_call","id":"fc_1","call_id":"call_A","name":"read","arguments":"{\"path\":\"a.txt\"}","status":"completed"}})",
    R"({"type":"response.completed","response":{"id":"resp_1","status":"completed","output":[
        {"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Thinking hard."}],"encrypted_content":"gAAA-enc"},
        {"type":"message","id":"msg_1","role":"assistant","status":"completed","content":[{"type":"output_text","text":"Caf\u00e9 time.","annotations":[]}]},
        {"type":"function_call","id":"fc_1","call_id":"call_A","name":"read","arguments":"{\"path\":\"a.txt\"}","status":"completed"}],
      "usage":{"input_tokens":1200,"input_tokens_details":{"cached_tokens":1000},"output_tokens":50,"output_tokens_details":{"reasoning_tokens":20}}}})",
};

// Plays a whole reply, in which text arrives as deltas, is repeated in done events and appears
// once more in the completion. Adding up the pieces must still give it once, so a part that is
// already complete may add nothing.
TEST(ResponsesStream, RecordedSequence) {
    ResponsesStreamParser parser;
    std::string text, reasoning;
    bool toolActivity = false;
    ResponsesEventResult last;
    for (const std::string& e : kRecorded) {
        last = parser.ProcessEvent(Ev(e));
        ASSERT_EQ(last.error, "");
        text += last.text;
        reasoning += last.reasoning;
        toolActivity = toolActivity || last.toolActivity;
        // Comparing addresses finds the last event without a counter. It works only because the
        // loop variable is a reference to the vector's element; a copy would never match.
        if (&e != &kRecorded.back()) {
            EXPECT_FALSE(last.completed);
        }
    }
    // The JSON escape for the accented letter comes out as its two UTF-8 bytes, and the two deltas
    // join into one string.
    EXPECT_EQ(text, "Caf\xC3\xA9 time.");
    EXPECT_EQ(reasoning, "Thinking hard.");
    EXPECT_TRUE(toolActivity);
    EXPECT_TRUE(last.completed);
    EXPECT_EQ(last.text, ""); // nothing repeated by the completion
    EXPECT_EQ(last.promptTokens, 1200);
    EXPECT_EQ(last.cachedTokens, 1000);
    EXPECT_EQ(last.completionTokens, 50);
    EXPECT_EQ(last.reasoningTokens, 20);
    // The tool call is handed back in the chat format, nested under function and keyed by call_id.
    // The item id fc_1 does not appear in it.
    EXPECT_EQ(last.toolCallsJson,
              R"([{"id":"call_A","type":"function","function":{"name":"read","arguments":"{\"path\":\"a.txt\"}"}}])");
    // outputItemsJson is a bare array, so it is wrapped in an object before ParseJsonObject can
    // read it. All three items are kept in stream order, the reasoning with its encrypted content.
    Poco::JSON::Array::Ptr items = ParseJsonObject("{\"a\":" + last.outputItemsJson + "}")->getArray("a");
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ(items->getObject(0)->getValue<std::string>("encrypted_content"), "gAAA-enc");
    EXPECT_EQ(items->getObject(1)->getValue<std::string>("type"), "message");
    EXPECT_EQ(items->getObject(2)->getValue<std::string>("call_id"), "call_A");
    EXPECT_TRUE(parser.IsCompleted());
    // Reuses the finished parser on purpose: even a harmless progress event is refused once the
    // completion has been accepted.
    EXPECT_EQ(FailureOf(parser, {R"({"type":"response.in_progress"})"}), "Responses event arrived after completion.");

    // The text road yields the same pieces.
    ResponsesStreamParser viaText;
    std::string text2, reasoning2;
    ResponsesEventResult last2;
    for (const std::string& e : kRecorded) {
        last2 = viaText.ProcessEventText(e);
        text2 += last2.text;
        reasoning2 += last2.reasoning;
    }
    EXPECT_EQ(text2, text);
    EXPECT_EQ(reasoning2, reasoning);
    EXPECT_EQ(last2.toolCallsJson, last.toolCallsJson);
    EXPECT_EQ(last2.outputItemsJson, last.outputItemsJson);
}

TEST(ResponsesStream, TextRoadMatchesTheLibrary) {
    // Escapes, blanks, unusual members and forms the direct reader leaves to the library.
    const std::vector<std::string> deltas = {
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})",
        " {\"type\" : \"response.output_text.delta\" ,\n "
        "\"output_index\":0,\"content_index\":0,\"delta\":\"x\",\"logprobs\":[ "
        "],\"obfuscation\":null,\"ok\":true} ",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"cafÃ©"})",
        R"({"type":"response.output_text.delta","output_index":0.0,"content_index":0,"delta":"x"})",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"x","delta":"y"})",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"\u0000"})",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"\ud800"})",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"a\udc00b"})",
        R"({"type":"response.output_text.delta","output_index":01,"content_index":0,"delta":"x"})",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"x"} trailing)",
        R"({"type":"response.output_text.delta","output_index":-1,"content_index":0,"delta":"x"})",
        R"({"type":"response.output_text.delta","output_index":2000,"content_index":0,"delta":"x"})",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":5})",
        "{\"type\":\"response.output_text.delta\",\"output_index\":0,\"content_index\":0,\"delta\":\"a\tb\"}",
        R"({"type":"response.function_call_arguments.delta","output_index":0,"delta":"{}"})",
    };
    // No fixed result is written down: whatever the object road gives, text or error, the text
    // road has to give too. A new case therefore needs only its event text.
    for (const std::string& d : deltas) {
        // Fresh parsers for each delta keep a rejected event from changing the outcome of the next
        // one.
        ResponsesStreamParser a, b;
        std::string viaObject, viaText;
        try {
            // Both roads read the text with its lone surrogates mended.
            static constexpr std::string_view kDeltaKey[] = {"delta"};
            // Works on a copy, because the call below changes its string in place while the text
            // road still needs the original.
            std::string mended = d;
            // The flag is passed on to ProcessEvent together with the mended event, so the parser
            // knows that the text was changed before parsing.
            const bool marked = MendSurrogateEscapes(mended, kDeltaKey);
            Object::Ptr event = ParseJsonObject(mended);
            viaObject = event ? a.ProcessEvent(event, marked).text : "(not an object)";
        } catch (const std::exception& e) {
            viaObject = std::string("error: ") + e.what();
        }
        // Text that does not parse raises a Poco exception here, whereas the other road gets a
        // null object; both become "(not an object)". This handler has to come first, since
        // Poco::Exception derives from std::exception and would otherwise be caught as an ordinary
        // error.
        try {
            viaText = b.ProcessEventText(d).text;
        } catch (const Poco::Exception&) {
            viaText = "(not an object)";
        } catch (const std::exception& e) {
            viaText = std::string("error: ") + e.what();
        }
        EXPECT_EQ(viaText, viaObject) << d;
    }
}

TEST(ResponsesStream, TextAgreement) {
    ResponsesStreamParser parser;
    EXPECT_EQ(parser.ProcessEvent(Ev(TextDelta(0, 0, "Hel"))).text, "Hel");
    // A done event carries the full text, and only the part not yet delivered is returned: "Hello"
    // after "Hel" gives "lo". It also closes the part, so the next delta for it is refused.
    EXPECT_EQ(parser.ProcessEvent(Ev(R"({"type":"response.output_text.done","output_index":0,"content_index":0,"text":"Hello"})"))
                  .text,
              "lo");
    EXPECT_EQ(FailureOf(parser, {TextDelta(0, 0, "x")}), "Responses text continued after its content part ended.");

    // "Halo" does not begin with the streamed "Hel". Text already handed out cannot be taken back,
    // so this is an error and not a correction.
    EXPECT_EQ(FailureOf({TextDelta(0, 0, "Hel"),
                         R"({"type":"response.output_text.done","output_index":0,"content_index":0,"text":"Halo"})"}),
              "Responses final text did not match the streamed answer.");

    // A refusal is delivered as ordinary answer text. Its done event keeps the full text under the
    // key refusal, and as nothing is left to add, the result is empty.
    ResponsesStreamParser refusal;
    EXPECT_EQ(refusal.ProcessEvent(Ev(R"({"type":"response.refusal.delta","output_index":0,"content_index":0,"delta":"No."})"))
                  .text,
              "No.");
    EXPECT_EQ(refusal.ProcessEvent(Ev(R"({"type":"response.refusal.done","output_index":0,"content_index":0,"refusal":"No."})"))
                  .text,
              "");

    // A message that only the completion carries is delivered by it.
    ResponsesStreamParser late;
    ResponsesEventResult r = late.ProcessEvent(Ev(R"({"type":"response.completed","response":{"status":"completed",
        "output":[{"type":"message","content":[{"type":"output_text","text":"All at once"}]}],"usage":{"input_tokens":1200}}})"));
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.text, "All at once");
    EXPECT_EQ(r.promptTokens, 1200);
    // A count that usage does not contain is reported as -1, which keeps it apart from a real
    // zero.
    EXPECT_EQ(r.cachedTokens, -1);
    EXPECT_EQ(r.completionTokens, -1);
    // With no calls to report, the result is an empty string and not an empty JSON array; the lone
    // message leaves outputItemsJson empty as well.
    EXPECT_EQ(r.toolCallsJson, "");
    EXPECT_EQ(r.outputItemsJson, "");
}

// Sends events of one part by alternating roads into a single parser, so both have to work on the
// same state: "Step " comes in as text and "one." as an object.
TEST(ResponsesStream, ReasoningTextIsReasoning) {
    ResponsesStreamParser parser;
    ResponsesEventResult r = parser.ProcessEventText(ReasoningTextDelta(0, "Step "));
    EXPECT_EQ(r.reasoning, "Step ");
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(parser.ProcessEvent(Ev(ReasoningTextDelta(0, "one."))).reasoning, "one.");
    // The final text is longer than the streamed "Step one.", so the remaining " More." is
    // returned as reasoning.
    EXPECT_EQ(parser.ProcessEvent(Ev(R"({"type":"response.reasoning_text.done","output_index":0,"content_index":0,"text":"Step one. More."})"))
                  .reasoning,
              " More.");
    // A summary of the same item is a part of its own, not a continuation of the ended text.
    EXPECT_EQ(parser.ProcessEvent(Ev(R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"S"})"))
                  .reasoning,
              "S");
    // Nothing of the reasoning is repeated, since both its summary and its text were already
    // delivered. The part of type "other" is passed over, and only the message is new.
    r = parser.ProcessEvent(Ev(R"({"type":"response.completed","response":{"status":"completed","output":[
        {"type":"reasoning","summary":[{"type":"summary_text","text":"S"}],"content":[{"type":"reasoning_text","text":"Step one. More."},{"type":"other","text":"x"}]},
        {"type":"message","content":[{"type":"output_text","text":"Answer"}]}]}})"));
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.reasoning, "");
    EXPECT_EQ(r.text, "Answer");
}

// Each row lists events and the failure they must end in, checked by both roads through the
// overload without a parser. The last event usually causes the failure, while those before it set
// up the state it conflicts with.
TEST(ResponsesStream, Refusals) {
    const std::string completedEmpty = R"({"type":"response.completed","response":{"status":"completed","output":[]}})";
    struct Case {
        std::vector<std::string> events;
        std::string message;
    };
    // Several rows pin limits that are easy to loosen by accident. Reasoning alone does not count
    // as an answer. An index given as the string "1" counts as absent. Index 1024 is the first one
    // out of range. Arguments are compared as text, so "{ }" after "{}" is a change although both
    // mean an empty object. A completion must also account for what was streamed: content at index
    // 3 or a call at index 5 may not vanish.
    const Case cases[] = {
        {{R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"hm"})",
          R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"reasoning","summary":[{"type":"summary_text","text":"hm"}]}]}})"},
         "Responses completed without an answer. Try Low or resend the message."},
        {{kFcAdded, ArgDelta(0, "{"), ArgDelta(0, "}", "fc_2")}, "Responses function call id changed mid-stream."},
        {{R"({"type":"response.output_text.delta","content_index":0,"delta":"x"})"},
         "Responses event is missing its output index."},
        {{R"({"type":"response.output_text.delta","output_index":0,"delta":"x"})"},
         "Responses event is missing its output index."},
        {{R"({"type":"response.reasoning_summary_text.delta","output_index":0,"content_index":0,"delta":"x"})"},
         "Responses event is missing its output index."},
        {{R"({"type":"response.output_text.delta","output_index":"1","content_index":0,"delta":"x"})"},
         "Responses event is missing its output index."},
        {{TextDelta(1024, 0, "x")}, "Responses output index is out of range."},
        {{TextDelta(0, -1, "x")}, "Responses output index is out of range."},
        {{R"({"type":"response.output_text.delta","output_index":0,"content_index":0})"},
         "Invalid Responses field: delta"},
        {{R"({"type":"response.web_search_call.in_progress","output_index":0})"},
         "This Responses connection supports function tools only; received: response.web_search_call.in_progress"},
        {{R"({"type":"response.output_item.added","output_index":0,"item":{"type":"web_search_call"}})"},
         "This Responses connection supports function tools only; received an unsupported output item: web_search_call"},
        {{kFcAdded, ArgDelta(0, "{}"),
          R"({"type":"response.function_call_arguments.done","output_index":0,"item_id":"fc_1","arguments":"{}"})",
          ArgDelta(0, "x")},
         "Responses function arguments continued after they ended."},
        {{kFcAdded, ArgDelta(0, "{\"a\""),
          R"({"type":"response.function_call_arguments.done","output_index":0,"item_id":"fc_1","arguments":"{\"b\":1}"})"},
         "Responses final function arguments did not match the streamed arguments."},
        {{kFcAdded, R"({"type":"response.function_call_arguments.done","output_index":0,"item_id":"fc_1","arguments":"{}"})",
          R"({"type":"response.output_item.done","output_index":0,"item":{"type":"function_call","call_id":"call_A","name":"read","arguments":"{ }"}})"},
         "Responses function arguments changed after they ended."},
        {{R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","call_id":"","name":"read"}})"},
         "Responses function call has no call_id."},
        {{R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","call_id":"c","name":""}})"},
         "Responses function call has no name."},
        {{R"({"type":"response.output_item.done","output_index":0,"item":{"type":"function_call","call_id":"c","name":"n","arguments":"{}","status":"incomplete"}})"},
         "Responses final function call is not completed."},
        {{kFcAdded, R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","call_id":"call_B","name":"read"}})"},
         "Responses function call call_id changed mid-stream."},
        {{R"({"type":"response.completed","response":{"status":"incomplete","output":[]}})"},
         "Responses completion has no completed response."},
        {{R"({"type":"response.completed"})"}, "Responses completion has no completed response."},
        {{R"({"type":"response.completed","response":{"status":"completed"}})"},
         "Responses completion has no output array."},
        {{R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message"}]}})"},
         "Responses message has no content array."},
        {{R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message","content":[{"type":"output_audio"}]}]}})"},
         "Unsupported Responses output content."},
        {{R"({"type":"response.completed","response":{"status":"completed","output":[
            {"type":"function_call","call_id":"c","name":"a","arguments":"{}"},
            {"type":"function_call","call_id":"c","name":"a","arguments":"{}"}]}})"},
         "Responses completion contains duplicate function call ids."},
        {{TextDelta(3, 0, "streamed"),
          R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"other"}]}]}})"},
         "Responses completion omitted streamed content."},
        {{R"({"type":"response.output_item.added","output_index":5,"item":{"type":"function_call","call_id":"c5","name":"a"}})",
          R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"hi"}]}]}})"},
         "Responses completion omitted a streamed function call."},
        {{completedEmpty}, "Responses completed without an answer. Try Low or resend the message."},
        {{ReasoningTextDelta(0, "hm"),
          R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"reasoning","summary":[],"content":[{"type":"reasoning_text","text":"hm"}]}]}})"},
         "Responses completed without an answer. Try Low or resend the message."},
        {{ReasoningTextDelta(0, "Step"),
          R"({"type":"response.reasoning_text.done","output_index":0,"content_index":0,"text":"Stop"})"},
         "Responses final text did not match the streamed answer."},
        {{ReasoningTextDelta(0, "Step"),
          R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"reasoning","summary":[]},{"type":"message","content":[{"type":"output_text","text":"hi"}]}]}})"},
         "Responses completion omitted streamed content."},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureOf(c.events), c.message) << c.events.back();
}

TEST(ResponsesStream, Limits) {
    // 128 function calls are accepted, the 129th index is refused.
    std::vector<std::string> calls;
    // The calls are opened by their argument deltas alone, with no added event before them. Each
    // one has its own output index and item id, so 128 separate calls exist at once.
    for (int i = 0; i < 128; ++i) calls.push_back(ArgDelta(i, "{", "fc_" + std::to_string(i)));
    EXPECT_EQ(FailureOf(calls), "(none)");
    // The whole list is replayed on new parsers, so the first 128 calls are accepted again and the
    // added one, at index 128, is what fails.
    calls.push_back(ArgDelta(128, "{", "fc_128"));
    EXPECT_EQ(FailureOf(calls), "Responses stream contains too many function calls.");

    // 1024 content parts: 1023 output indexes x 2 parts stay within the index range but not the part cap.
    ResponsesStreamParser parts;
    std::string partFailure;
    try {
        // 600 outputs with two parts each make 1200 parts, while the highest output index is 599.
        // The failure therefore comes from the number of parts and not from the index range.
        for (int o = 0; o < 600; ++o)
            for (int c = 0; c < 2; ++c) parts.ProcessEvent(Ev(TextDelta(o, c, "x")));
    } catch (const std::exception& e) {
        partFailure = e.what();
    }
    EXPECT_EQ(partFailure, "Responses stream contains too many content parts.");

    // Arguments of exactly 4 MiB (varied text) are accepted; one more byte is refused.
    std::mt19937 rng(7);
    // 4194304 is 4 x 1024 x 1024. The letters are varied because a uniform string of this size
    // could set off the repetition guard long before the size limit. The seed is fixed and
    // std::mt19937 is specified exactly, so each run sends the same text.
    std::string varied(4194304, 'a');
    for (char& ch : varied) ch = static_cast<char>('a' + rng() % 26);
    ResponsesStreamParser big;
    big.ProcessEvent(Ev(kFcAdded));
    // Sends the text in 64 deltas of 65536 bytes. None of them may throw, and the last one reaches
    // the limit exactly.
    for (size_t pos = 0; pos < varied.size(); pos += 65536)
        ASSERT_NO_THROW(big.ProcessEvent(Ev(ArgDelta(0, varied.substr(pos, 65536)))));
    // The same parser gets one more byte, which is the first to pass the limit.
    EXPECT_EQ(FailureOf(big, {ArgDelta(0, "x")}),
              "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is stuck in "
              "a loop. The tool call was not run.");
}

// Repeats one 40-byte unit until the guard stops it, then sends an equal amount of varied text
// that has to pass. The second half shows that repetition, not length, is what sets off the guard.
TEST(ResponsesStream, ArgumentRepetition) {
    const std::string unit = "{\"path\": \"C:/loop/again/and/again\"}, xy\n"; // 40 bytes
    ASSERT_EQ(unit.size(), 40u);
    ResponsesStreamParser parser;
    parser.ProcessEvent(Ev(kFcAdded));
    size_t sent = 0;
    bool raised = false;
    try {
        // The bound ends the loop even if the guard never acts; the raised flag then fails the
        // test instead of letting it hang.
        while (sent < 40000) {
            parser.ProcessEvent(Ev(ArgDelta(0, unit)));
            // Reached only when the delta was accepted, so sent leaves out the one that throws.
            sent += unit.size();
        }
    } catch (const cw_responses::ToolArgumentRepetition& e) {
        raised = true;
        EXPECT_STREQ(e.what(), "The model kept repeating tool-call arguments.");
    }
    EXPECT_TRUE(raised);
    // The window allows for whole units around 32768 bytes. If the guard acts as soon as the total
    // reaches that size, the 820th unit throws (820 x 40 = 32800) and sent stands at 819 x 40 =
    // 32760, above the lower bound of 32728.
    EXPECT_GE(sent, 32768u - 40);
    EXPECT_LE(sent, 32768u + 512);
    // Raising the exception also ends the stream: the parser counts as completed, although no
    // completion event came.
    EXPECT_TRUE(parser.IsCompleted());

    std::mt19937 rng(3);
    ResponsesStreamParser varied;
    varied.ProcessEvent(Ev(kFcAdded));
    std::string chunk(40, 'a');
    // 1000 chunks of 40 bytes make 40000, the same total that bounds the repeating loop and well
    // past the point where that one is stopped.
    for (int i = 0; i < 1000; ++i) {
        for (char& ch : chunk) ch = static_cast<char>('a' + rng() % 26);
        ASSERT_NO_THROW(varied.ProcessEvent(Ev(ArgDelta(0, chunk))));
    }
}

// Failures reported by the server come back as a result, not as an exception, and their wording
// depends on what the event offers: a reason, a message, a code or only a type.
TEST(ResponsesStream, ServerFailures) {
    struct Case {
        std::string event;
        std::string error;
    };
    // The usage-limit code replaces the server's own message with this advice, both inside a
    // failed response and in a bare error event. The code is still added in brackets.
    const std::string limit = "You've reached the ChatGPT plan usage limit for Coralwing. Check usage under ChatGPT "
                              "Settings > Usage, then try again later.";
    // The bracketed suffix is not general: server_error in a failed response shows only its
    // message, while error events add the code, or the type when the error object has no code. An
    // incomplete response without a reason says "unknown".
    const Case cases[] = {
        {R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}})",
         "Responses request incomplete. Reason: max_output_tokens"},
        {R"({"type":"response.failed","response":{"error":{"code":"subscription_sharing_usage_limit_exceeded","message":"x"}}})",
         limit + " [subscription_sharing_usage_limit_exceeded]"},
        {R"({"type":"response.failed","response":{"error":{"code":"server_error","message":"Boom"}}})",
         "Responses request failed. Boom"},
        {R"({"type":"response.cancelled"})", "Responses request cancelled."},
        {R"({"type":"response.incomplete","response":{"incomplete_details":{}}})",
         "Responses request incomplete. Reason: unknown"},
        {R"({"type":"error","message":"Bad thing","code":"bad_request"})", "Bad thing [bad_request]"},
        {R"({"type":"error","error":{"type":"invalid_request_error","message":"Nope"}})",
         "Nope [invalid_request_error]"},
        {R"({"type":"error","error":"plain text"})", "plain text"},
        {R"({"type":"error","code":"subscription_sharing_usage_limit_exceeded"})",
         limit + " [subscription_sharing_usage_limit_exceeded]"},
    };
    for (const Case& c : cases) {
        ResponsesStreamParser parser;
        ResponsesEventResult r = parser.ProcessEvent(Ev(c.event));
        EXPECT_EQ(r.error, c.error) << c.event;
        EXPECT_FALSE(r.completed);
        // The two flags differ in meaning: completed in the result stands for a successful end,
        // while IsCompleted says that the parser takes no more events, which also holds after a
        // failure.
        EXPECT_TRUE(parser.IsCompleted());
    }

    ResponsesStreamParser parser;
    // An event with no message, code or error object leaves nothing to show but itself. The 500
    // padding characters make it long enough to be cut.
    const std::string raw = R"({"type":"error","sequence_number":7,"padding":")" + std::string(500, 'p') + "\"}";
    const std::string error = parser.ProcessEvent(Ev(raw)).error;
    const std::string prefix = "Responses stream error with no message; raw event: ";
    ASSERT_EQ(error.rfind(prefix, 0), 0u);
    // 403 is 400 characters of the raw event plus the three dots.
    EXPECT_EQ(error.size(), prefix.size() + 403);
    EXPECT_EQ(error.substr(error.size() - 3), "...");
    // The excerpt starts with type and then sequence_number, the order in which the event was
    // written, so its members are not sorted by name.
    EXPECT_EQ(error.substr(prefix.size(), 20), R"({"type":"error","seq)");
}

} // namespace
