// What a server sends back, through the real window and its agent loop: a whole JSON reply
// where a stream was asked for, error pages, silent endpoints, and streams whose JSON strings
// hold lone or split UTF-16 surrogate escapes.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace {

using cw_test::Contains;
using cw_test::PumpWindowsUntil;
using cw_test::StandInReply;
using cw_test::TranscriptText;

const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD
const std::string kGrin = "\xF0\x9F\x98\x80";    // U+1F600, "\ud83d\ude00"
const std::string kLast = "\xF4\x8F\xBF\xBF";    // U+10FFFF, "\udbff\udfff"

// Picks the endpoint path, and with it the wire format a reply must have: a Chat body on the
// Responses road would not be a fair test of either reader.
enum class Road { Chat, Responses };

const char* RoadName(Road road) {
    return road == Road::Chat ? "chat completions" : "responses";
}

// A stored keyless connection to the stand-in on either road, activated as the user would.
void UseRoad(AppState& app, ModelService& service, const cw_test::OpenAiStandIn& server, Road road) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = "test";
    endpoint.display_name = "Test";
    endpoint.base_url = server.BaseUrl();
    endpoint.chat_path = road == Road::Chat ? "/v1/chat/completions" : "/v1/responses";
    // With no authentication the target can be resolved without a stored secret.
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"gpt-test", "GPT Test"});
    // The id is the same at each call, so a loop over both roads replaces the connection instead
    // of piling up new ones.
    app.GetEndpointStore()->Upsert(endpoint);
    ChatTarget target;
    std::string error;
    // ASSERT_TRUE needs a function that returns void. On failure it leaves this helper, not the
    // test that called it.
    ASSERT_TRUE(app.GetEndpointStore()->ResolveEndpointForChat("test", "gpt-test", app.GetSecretsStore(), &target,
                                                               &error))
        << error;
    // The name is built from the endpoint id and the model id stored above: "test" and "gpt-test"
    // give "remote:test/gpt-test".
    service.ActivateRemoteTarget("remote:test/gpt-test", target);
}

// A whole JSON document as the reply, with the given content type.
StandInReply WholeJson(const std::string& json,
                       const std::string& contentType = "application/json; charset=utf-8") {
    StandInReply reply;
    reply.contentType = contentType;
    // The body goes out in one piece and not in chunked encoding, as from a server that does not
    // stream.
    reply.chunked = false;
    reply.chunks = {json};
    return reply;
}

// A Responses event stream of the given events, each "data: <json>".
StandInReply ResponsesStream(const std::vector<std::string>& events) {
    StandInReply reply;
    for (const std::string& event : events) {
        const Poco::JSON::Object::Ptr parsed = ParseJsonObject(event);
        // The event name is copied from the JSON's own type, so the two cannot disagree:
        // {"type":"response.completed",...} is sent under the name response.completed. JSON that
        // does not parse gets the name "x" and is still sent as it is.
        reply.chunks.push_back(cw_test::SseEvent(parsed ? JsonGetString(parsed, "type") : "x", event));
    }
    return reply;
}

// The Responses events of one message whose text arrives in the given delta pieces (JSON
// string literals, escapes kept), with a reasoning summary before it when summary pieces are
// given; whole is the text as the final events carry it (a JSON string literal).
std::vector<std::string> ResponsesText(const std::vector<std::string>& summary,
                                       const std::string& summaryWhole, const std::vector<std::string>& text,
                                       const std::string& textWhole) {
    std::vector<std::string> events;
    // Collects the finished items for the closing response.completed event, so the whole text is
    // there a second time after the deltas.
    std::string output;
    int index = 0;
    if (!summary.empty()) {
        for (const std::string& piece : summary)
            events.push_back(
                R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":)" +
                piece + "}");
        events.push_back(
            R"({"type":"response.reasoning_summary_text.done","output_index":0,"summary_index":0,"text":)" +
            summaryWhole + "}");
        output += R"({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":)" +
                  summaryWhole + "}]},";
        // The reasoning item takes output_index 0 and moves the message to 1. Without a summary
        // the message itself is at 0.
        index = 1;
    }
    const std::string at = std::to_string(index);
    for (const std::string& piece : text)
        events.push_back(R"({"type":"response.output_text.delta","output_index":)" + at +
                         R"(,"content_index":0,"delta":)" + piece + "}");
    events.push_back(R"({"type":"response.output_text.done","output_index":)" + at +
                     R"(,"content_index":0,"text":)" + textWhole + "}");
    // The whole text is passed separately and not glued from the pieces, because each piece is a
    // literal with its own quotes: "a" and "b" side by side are not "ab".
    output += R"({"type":"message","id":"m1","role":"assistant","content":[{"type":"output_text","text":)" +
              textWhole + "}]}";
    events.push_back(R"({"type":"response.completed","response":{"status":"completed","output":[)" + output +
                     R"(],"usage":{"input_tokens":12,"output_tokens":5}}})");
    return events;
}

// The Responses events of one function call whose arguments arrive in the given delta pieces.
std::vector<std::string> ResponsesCall(const std::string& callId, const std::string& name,
                                       const std::vector<std::string>& pieces, const std::string& whole) {
    std::vector<std::string> events;
    // The call is announced with its name, its call_id and empty arguments. The deltas after it
    // name just the item, so a reader has to remember what was announced.
    events.push_back(
        R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":")" +
        callId + R"(","name":")" + name + R"(","arguments":""}})");
    for (const std::string& piece : pieces)
        events.push_back(
            R"({"type":"response.function_call_arguments.delta","output_index":0,"item_id":"fc_1","delta":)" +
            piece + "}");
    // whole is a JSON string literal that itself holds JSON, so it goes in without added quotes.
    // The same finished item is used in the item's done event and in the closing response.
    const std::string item = R"({"type":"function_call","id":"fc_1","call_id":")" + callId + R"(","name":")" +
                             name + R"(","arguments":)" + whole + R"(,"status":"completed"})";
    events.push_back(R"({"type":"response.output_item.done","output_index":0,"item":)" + item + "}");
    events.push_back(R"({"type":"response.completed","response":{"status":"completed","output":[)" + item +
                     R"(],"usage":{"input_tokens":12,"output_tokens":5}}})");
    return events;
}

// The arguments of the first tool call the request body carries back, on either road.
std::string SentArguments(const std::string& body) {
    const Poco::JSON::Object::Ptr root = ParseJsonObject(body);
    // The texts in brackets can't equal real arguments, so a failed comparison shows at once
    // whether the body or the call was absent.
    if (!root)
        return "(no body)";
    // Chat requests keep the conversation under "messages", Responses requests under "input".
    // Poco's getArray gives a null pointer for a key that is absent, and the loop condition then
    // skips that list.
    for (const char* list : {"messages", "input"}) {
        const Poco::JSON::Array::Ptr items = root->getArray(list);
        for (size_t i = 0; items && i < items->size(); ++i) {
            const Poco::JSON::Object::Ptr item = items->getObject(static_cast<unsigned>(i));
            if (!item)
                continue;
            // On the Responses road a call is an item of its own with the arguments directly in
            // it. On the chat road it sits inside an assistant message, under
            // tool_calls[0].function, which the code below reads.
            if (JsonGetString(item, "type") == "function_call")
                return JsonGetString(item, "arguments");
            const Poco::JSON::Array::Ptr calls = item->getArray("tool_calls");
            if (calls && calls->size() > 0) {
                const Poco::JSON::Object::Ptr call = calls->getObject(0);
                return call ? JsonGetString(call->getObject("function"), "arguments") : std::string();
            }
        }
    }
    return "(no tool call)";
}

// Fixture for single exchanges without the agent. The server is a member, so one test's cases
// share it, while each exchange gets a new window and so a history that starts empty.
class ReplyBodiesTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Set before a window is made, so that the new chats begin with the agent off.
        app.agent_default_on = false;
    }
    // Sends text from a new window on the road and waits for the reply to end.
    MyFrame* Exchange(Road road, const std::string& text = "hello") {
        UseRoad(app, *service, server, road);
        MyFrame* frame = NewFrame();
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
        // EXPECT_TRUE and not ASSERT_TRUE, because the function returns a value. After a timeout
        // the test goes on with the frame, and its own checks show how far the reply got.
        EXPECT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 15000)) << TranscriptText(frame);
        return frame;
    }
    cw_test::OpenAiStandIn server;
};

// A server that ignores "stream": true answers with one JSON document: it is read as the
// whole completion, whatever the content type says, on both roads.
TEST_F(ReplyBodiesTest, AWholeJsonReplyIsReadAsTheCompletion) {
    // Reasoning and answer arrive as separate fields of one message, next to fields a reader may
    // not know, such as timings. The usage numbers, 31 and 7, are distinct so that a mix-up of
    // prompt and completion tokens would show.
    const std::string chat =
        R"({"choices":[{"finish_reason":"stop","index":0,"message":{"role":"assistant",)"
        R"("reasoning_content":"Weighing the greeting.","content":"Hello there, **friend** — ça va?"}}],)"
        R"("created":1797850206,"model":"models/tiny.gguf","object":"chat.completion",)"
        R"("usage":{"completion_tokens":7,"prompt_tokens":31,"total_tokens":38,"prompt_tokens_details":{"cached_tokens":0}},)"
        R"("id":"chatcmpl-1","timings":{"cache_n":0,"prompt_n":31,"prompt_ms":2.5,"predicted_n":7,"predicted_ms":1.6}})";
    const std::string responses =
        R"({"id":"resp_1","object":"response","status":"completed","error":null,"output":[)"
        R"({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Weighing the greeting."}]},)"
        R"({"type":"message","id":"m1","role":"assistant","status":"completed","content":[)"
        R"({"type":"output_text","text":"Hello there, **friend** — ça va?","annotations":[]}]}],)"
        R"("usage":{"input_tokens":31,"output_tokens":7,"total_tokens":38}})";
    // The content type varies from right to misleading to empty while the body stays the same, so
    // the reader has to recognise JSON by the body itself. The leading newline and blank keep it
    // from relying on the very first byte.
    const struct {
        Road road;
        StandInReply reply;
    } cases[] = {
        {Road::Chat, WholeJson(chat)},
        {Road::Chat, WholeJson("\n " + chat, "text/plain")}, // a body that starts with "{" after blanks
        {Road::Chat, WholeJson(chat, "")},
        {Road::Responses, WholeJson(responses)},
        {Road::Responses, WholeJson(responses, "text/plain; charset=utf-8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(RoadName(c.road)) + " as " + c.reply.contentType);
        server.SetReply(c.reply);
        MyFrame* frame = Exchange(c.road);
        const std::string shown = TranscriptText(frame);
        EXPECT_TRUE(Contains(shown, "Weighing the greeting.")) << shown;
        // The transcript shows the text with its Markdown applied, without the asterisks; the
        // saved message checked further down must keep them.
        EXPECT_TRUE(Contains(shown, "Hello there, friend — ça va?")) << shown;
        EXPECT_FALSE(Contains(shown, "Error")) << shown;
        ChatHistory* history = frame->GetChatHistory();
        // One user message and one reply. The reasoning gets no message of its own: it is saved in
        // front of the answer, closed by </think>.
        ASSERT_EQ(history->m_messages.size(), 2u);
        const std::string saved = history->LastAssistantText();
        EXPECT_TRUE(Contains(saved, "Weighing the greeting.</think>")) << saved;
        EXPECT_TRUE(Contains(saved, "Hello there, **friend** — ça va?")) << saved;
        // The counts must come out the same on both roads, although the usage fields have
        // different names: prompt_tokens and completion_tokens for chat, input_tokens and
        // output_tokens for Responses.
        EXPECT_EQ(frame->GetContextStats()->LastReplyStats().promptTokens, 31);
        EXPECT_EQ(frame->GetContextStats()->LastReplyStats().completionTokens, 7);
    }
}

// Bodies that are no completion say what they are: the status and an HTML page's title or
// first line of text (never its markup), an empty answer, JSON that does not parse or nests
// without end.
TEST_F(ReplyBodiesTest, BodiesThatAreNoCompletionSayWhatTheyAre) {
    // An error page whose status, reason and HTML are set separately, so a case can pair a 503
    // status with a page titled 502 and show which part of the message comes from where.
    auto page = [](int status, const std::string& reason, const std::string& html) {
        StandInReply reply;
        reply.status = status;
        reply.reason = reason;
        reply.contentType = "text/html; charset=utf-8";
        reply.chunked = false;
        reply.chunks = {html};
        return reply;
    };
    const std::string nginx =
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
        "Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n";
    // Without a title the first visible text is used. The style and script contents must be
    // skipped, &amp; decoded and the line break inside the heading folded into a blank, which
    // gives "Upstream & proxy failed". The "<" in the script would trip the markup check below if
    // it leaked.
    const std::string untitled =
        "<!DOCTYPE html><html><head><style>body { color: red; }</style><script>var x = 1 < 2;</script></head>"
        "<body>\n\n  <h1>Upstream &amp; proxy\n failed</h1><p>Try later.</p></body></html>";
    // 100000 brackets opened and not one closed. A parser that recurses per level without a limit
    // could run out of stack here, so the expected result is an ordinary error message and a
    // process that is still alive.
    std::string deep = "{\"choices\":";
    for (int i = 0; i < 100000; ++i)
        deep += '[';
    // The last case is well-formed JSON that holds an error object and no choices: its message
    // must be passed on, not reported as bad JSON. The empty bodies have a message of their own,
    // since nothing came that could be parsed.
    const struct {
        Road road;
        StandInReply reply;
        std::string shown;
    } cases[] = {
        {Road::Chat, page(502, "Bad Gateway", nginx),
         "Error: API Error (502): Bad Gateway - 502 Bad Gateway"},
        {Road::Chat, page(500, "Internal Server Error", untitled),
         "Error: API Error (500): Internal Server Error - Upstream & proxy failed"},
        {Road::Responses, page(503, "Service Unavailable", nginx),
         "Error: API Error (503): Service Unavailable - 502 Bad Gateway"},
        {Road::Chat, WholeJson(""), "Error: Stream ended before the server sent any response data."},
        {Road::Responses, WholeJson(""), "Error: Stream ended before the server sent any response data."},
        {Road::Chat, WholeJson(R"({"choices":[{"message":{"content":"cut)"),
         "Error: The server's reply is not valid JSON."},
        {Road::Chat, WholeJson(deep), "Error: The server's reply is not valid JSON."},
        {Road::Responses, WholeJson(deep), "Error: The server's reply is not valid JSON."},
        {Road::Chat, WholeJson(R"({"error":{"message":"Rate limit reached","code":429}})"),
         "Error: The server answered with an error: Rate limit reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        server.SetReply(c.reply);
        MyFrame* frame = Exchange(c.road);
        const std::string shown = TranscriptText(frame);
        EXPECT_TRUE(Contains(shown, c.shown)) << shown;
        // Holds for all the cases, so neither a tag from a page nor a <think> marker may reach the
        // transcript.
        EXPECT_FALSE(Contains(shown, "<")) << shown;
        // The one message left is the user's own.
        EXPECT_EQ(frame->GetChatHistory()->m_messages.size(), 1u) << "no empty reply is kept";
    }
}

// A remote endpoint that hangs up without a word is a connection failure; it is not told
// that it may be the local server still loading its model.
TEST_F(ReplyBodiesTest, ASilentRemoteEndpointIsNotCalledTheLocalServer) {
    // A server of its own, so the fixture's keeps its normal behaviour. It hangs up before a body,
    // and the client sees the exchange end with no message at all.
    cw_test::OpenAiStandIn silent;
    silent.SetHangUpBeforeBody(true);
    UseRoad(app, *service, silent, Road::Chat);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 15000));
    const std::string shown = TranscriptText(frame);
    EXPECT_TRUE(Contains(shown, "Connection to the model endpoint failed (Network Error: No message received).")) << shown;
    EXPECT_FALSE(Contains(shown, "llama-server")) << shown;
    EXPECT_FALSE(Contains(shown, "loading")) << shown;
}

// JSON strings of a stream may hold a lone surrogate escape, or half of a pair that a proxy
// cut between two events: the lone one becomes U+FFFD, the halves join, the rest stays, in
// the answer and in the reasoning, on both roads.
TEST_F(ReplyBodiesTest, SurrogateEscapesInStreamedTextKeepTheReply) {
    // Sends the reasoning pieces before the text pieces, each in an event of its own, so a pair
    // cut between two pieces is also cut between two events.
    auto chat = [](const std::vector<std::string>& reasoning, const std::vector<std::string>& text) {
        StandInReply reply;
        reply.chunks.push_back(cw_test::ChatRoleChunk());
        for (const std::string& piece : reasoning)
            reply.chunks.push_back(cw_test::ChatDeltaChunk("{\"reasoning_content\":" + piece + "}"));
        for (const std::string& piece : text)
            reply.chunks.push_back(cw_test::ChatDeltaChunk("{\"content\":" + piece + "}"));
        reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
        reply.chunks.push_back(cw_test::SseDone());
        return reply;
    };
    auto responses = [](const std::vector<std::string>& reasoning, const std::string& reasoningWhole,
                        const std::vector<std::string>& text, const std::string& textWhole) {
        return ResponsesStream(ResponsesText(reasoning, reasoningWhole, text, textWhole));
    };
    const struct {
        const char* name;
        Road road;
        StandInReply reply;
        std::string reasoning; // as saved
        std::string answer;
    } cases[] = {
        {"lone high in text", Road::Chat, chat({}, {R"("Café \ud800 open")", R"(" late.")"}), "",
         "Café " + kReplacement + " open late."},
        {"lone low in text", Road::Chat, chat({}, {R"("Tea \udc00")", R"("\udc01 time.")"}), "",
         "Tea " + kReplacement + kReplacement + " time."},
        {"pair split across text deltas", Road::Chat, chat({}, {R"("Smile \ud83d")", R"("\ude00 wide.")"}),
         "", "Smile " + kGrin + " wide."},
        {"U+10FFFF split across text deltas", Road::Chat,
         chat({}, {R"("Last \udbff")", R"("\udfff and \udbfe")", R"("\udc00 too.")"}), "",
         "Last " + kLast + " and \xF4\x8F\xA0\x80 too."},
        {"high left alone at a delta's end", Road::Chat, chat({}, {R"("Half \ud83d")", R"(" done.")"}), "",
         "Half " + kReplacement + " done."},
        {"pair split across reasoning deltas", Road::Chat,
         chat({R"("Think \ud83d")", R"("\ude00 twice, \udfff once")"}, {R"("Answer.")"}),
         "Think " + kGrin + " twice, " + kReplacement + " once", "Answer."},
        {"reasoning ends on half a pair", Road::Chat, chat({R"("Ponder \ud83d")"}, {R"("\ude00Reply.")"}),
         "Ponder " + kReplacement, kReplacement + "Reply."},
        {"lone high in text", Road::Responses,
         responses({}, "", {R"("Café \ud800 open")", R"(" late.")"}, R"("Café \ud800 open late.")"), "",
         "Café " + kReplacement + " open late."},
        {"pair split across text deltas", Road::Responses,
         responses({}, "", {R"("Smile \ud83d")", R"("\ude00 wide.")"}, R"("Smile \ud83d\ude00 wide.")"), "",
         "Smile " + kGrin + " wide."},
        {"U+10FFFF split across text deltas", Road::Responses,
         responses({}, "", {R"("Last \udbff")", R"("\udfff end.")"}, R"("Last \udbff\udfff end.")"), "",
         "Last " + kLast + " end."},
        {"lone low and split pair in reasoning", Road::Responses,
         responses({R"("Think \udc00 then \ud83d")", R"("\ude00.")"}, R"("Think \udc00 then \ud83d\ude00.")",
                   {R"("Answer.")"}, R"("Answer.")"),
         "Think " + kReplacement + " then " + kGrin + ".", "Answer."},
        {"high left alone at the text's end", Road::Responses,
         responses({}, "", {R"("Ends \ud83d")"}, R"("Ends \ud83d")"), "", "Ends " + kReplacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + RoadName(c.road));
        server.SetReply(c.reply);
        MyFrame* frame = Exchange(c.road);
        ChatHistory* history = frame->GetChatHistory();
        ASSERT_EQ(history->m_messages.size(), 2u) << TranscriptText(frame);
        // The saved text is checked as well as the transcript, because it is what a later request
        // would be built from.
        const std::string saved = history->LastAssistantText();
        EXPECT_TRUE(Contains(saved, c.answer)) << saved;
        if (!c.reasoning.empty()) {
            // The tags stand directly around the expected text, so a stray or lost character at
            // either end of the reasoning fails the check.
            EXPECT_TRUE(Contains(saved, "<think>" + c.reasoning + "</think>")) << saved;
        }
        const std::string shown = TranscriptText(frame);
        EXPECT_TRUE(Contains(shown, c.answer)) << shown;
        EXPECT_FALSE(Contains(shown, "Error")) << shown;
    }
}

// Fixture for agent turns. A test fills script with the replies for the turn in order, sends one
// message and runs the turn to its end.
class ReplyBodiesAgentTest : public cw_test::ScriptedAgentTest {};

// A tool call the server sends in a whole JSON reply runs like a streamed one, and the turn
// goes on: llama-server's shape (no index in the calls) and the Responses one.
TEST_F(ReplyBodiesAgentTest, ToolCallsOfAWholeJsonReplyRun) {
    // The arguments are a JSON string that holds JSON, hence the backslashes: decoded once, they
    // read {"path":"notes-one.txt"}, the form SentArguments returns.
    const std::string chatCall =
        R"({"choices":[{"finish_reason":"tool_calls","index":0,"message":{"role":"assistant","content":"",)"
        R"("tool_calls":[{"type":"function","function":{"name":"read","arguments":"{\"path\":\"notes-one.txt\"}"},)"
        R"("id":"OFiT4b0zI1USPEUet25L6mpdBlc4cu5n"}]}}],"object":"chat.completion",)"
        R"("usage":{"completion_tokens":12,"prompt_tokens":40,"total_tokens":52}})";
    const std::string chatDone =
        R"({"choices":[{"finish_reason":"stop","index":0,"message":{"role":"assistant","content":"All read."}}],)"
        R"("object":"chat.completion"})";
    const std::string responsesCall =
        R"({"id":"resp_1","object":"response","status":"completed","error":null,"output":[)"
        R"({"type":"function_call","id":"fc_1","call_id":"OFiT4b0zI1USPEUet25L6mpdBlc4cu5n","name":"read",)"
        R"("arguments":"{\"path\":\"notes-one.txt\"}","status":"completed"}],"usage":{"input_tokens":40,"output_tokens":12}})";
    const std::string responsesDone =
        R"({"id":"resp_2","object":"response","status":"completed","output":[{"type":"message","id":"m2",)"
        R"("role":"assistant","content":[{"type":"output_text","text":"All read."}]}]})";
    for (const Road road : {Road::Chat, Road::Responses}) {
        SCOPED_TRACE(RoadName(road));
        // The fixture serves both roads, so the count of replies served starts again with the new
        // script. The server's list of requests goes on growing, which is why its size is noted
        // first and compared with before + 2.
        served = 0;
        const size_t before = server.Requests().size();
        script = road == Road::Chat
                     ? std::vector<StandInReply>{WholeJson(chatCall), WholeJson(chatDone)}
                     : std::vector<StandInReply>{WholeJson(responsesCall), WholeJson(responsesDone)};
        UseRoad(app, *service, server, road);
        MyFrame* frame = SendFromNewFrame("read my notes");
        RunTurn(frame);
        const std::vector<cw_test::StandInRequest> requests = server.Requests();
        // Two requests make the turn: the user's message, answered by the call, and the tool's
        // result, answered by the final text. One would mean the call was not run, three that
        // something was asked again.
        ASSERT_EQ(requests.size(), before + 2) << TranscriptText(frame);
        EXPECT_EQ(SentArguments(requests.back().body), R"({"path":"notes-one.txt"})");
        // The call's id has to come back unchanged, because both APIs use it to match a result to
        // its call.
        EXPECT_TRUE(Contains(requests.back().body, "OFiT4b0zI1USPEUet25L6mpdBlc4cu5n"));
        // The tool's marker in the second request shows that the call was run and its result sent.
        // The cut at 3000 bytes keeps a failure message readable.
        EXPECT_TRUE(Contains(requests.back().body, "[tool: read]")) << requests.back().body.substr(0, 3000);
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "All read.");
    }
}

// An agent turn whose answer holds a lone surrogate escape ends with that answer: it is
// kept, and no request goes out again with the same history.
TEST_F(ReplyBodiesAgentTest, AnAnswerWithALoneSurrogateEndsTheTurn) {
    // One reply is scripted, and it finishes with "stop" and no tool call, so the turn has no
    // reason to ask a second time.
    script = {cw_test::Stream({cw_test::ChatDeltaChunk(R"({"content":"Checked the notes \udc00 twice."})")},
                              "stop")};
    UseRoad(app, *service, server, Road::Chat);
    MyFrame* frame = SendFromNewFrame("check my notes");
    RunTurn(frame);
    EXPECT_EQ(server.Requests().size(), 1u) << TranscriptText(frame);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Checked the notes " + kReplacement + " twice.");
}

// Tool-call arguments with a lone surrogate escape, or a pair cut between two deltas: the
// call runs with U+FFFD or the joined character, and the turn sends no request without a
// reason.
TEST_F(ReplyBodiesAgentTest, SurrogateEscapesInToolArgumentsKeepTheCall) {
    auto chatCall = [](const std::vector<std::string>& pieces) {
        StandInReply reply;
        reply.chunks.push_back(cw_test::ChatRoleChunk());
        // The first delta carries the id, the type and the tool's name; later ones have just the
        // index and more arguments, so the reader must join the pieces by index. If the name came
        // again in each delta, the case would no longer look like a real stream.
        bool first = true;
        for (const std::string& piece : pieces) {
            reply.chunks.push_back(cw_test::ChatDeltaChunk(
                R"({"tool_calls":[{"index":0,)" +
                std::string(first ? R"("id":"c1","type":"function","function":{"name":"read",)"
                                  : R"("function":{)") +
                R"("arguments":)" + piece + "}}]}"));
            first = false;
        }
        reply.chunks.push_back(cw_test::ChatFinishChunk("tool_calls"));
        reply.chunks.push_back(cw_test::SseDone());
        return reply;
    };
    auto responsesCall = [](const std::vector<std::string>& pieces, const std::string& whole) {
        return ResponsesStream(ResponsesCall("c1", "read", pieces, whole));
    };
    auto responsesDone = ResponsesStream(ResponsesText({}, "", {R"("done")"}, R"("done")"));
    const struct {
        const char* name;
        Road road;
        StandInReply call;
        std::string arguments;
    } cases[] = {
        {"lone high", Road::Chat, chatCall({R"("{\"path\":\"a\ud800b.txt\"}")"}),
         "{\"path\":\"a" + kReplacement + "b.txt\"}"},
        {"lone low", Road::Chat, chatCall({R"("{\"path\":\"")", R"("\udc00b.txt\"}")"}),
         "{\"path\":\"" + kReplacement + "b.txt\"}"},
        {"pair split across deltas", Road::Chat,
         chatCall({R"("{\"path\":\"a\ud83d")", R"("\ude00b.txt\"}")"}), "{\"path\":\"a" + kGrin + "b.txt\"}"},
        {"lone high", Road::Responses,
         responsesCall({R"("{\"path\":\"a\ud800b.txt\"}")"}, R"("{\"path\":\"a\ud800b.txt\"}")"),
         "{\"path\":\"a" + kReplacement + "b.txt\"}"},
        {"pair split across deltas", Road::Responses,
         responsesCall({R"("{\"path\":\"a\ud83d")", R"("\ude00b.txt\"}")"},
                       R"("{\"path\":\"a\ud83d\ude00b.txt\"}")"),
         "{\"path\":\"a" + kGrin + "b.txt\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + RoadName(c.road));
        served = 0;
        const size_t before = server.Requests().size();
        // The call comes first and the closing answer second, in the format of the case's road.
        script = {c.call, c.road == Road::Chat ? cw_test::Answer("done") : responsesDone};
        UseRoad(app, *service, server, c.road);
        MyFrame* frame = SendFromNewFrame("read it");
        RunTurn(frame);
        const std::vector<cw_test::StandInRequest> requests = server.Requests();
        // A repaired call must cost no extra request: a turn that rejected the arguments and asked
        // the model again would go past before + 2.
        ASSERT_EQ(requests.size(), before + 2) << TranscriptText(frame);
        // The history sent back must hold the repaired arguments, since a lone surrogate has no
        // valid UTF-8 form.
        EXPECT_EQ(SentArguments(requests.back().body), c.arguments);
        EXPECT_TRUE(Contains(requests.back().body, "[tool: read]")) << requests.back().body.substr(0, 3000);
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "done");
    }
}

} // namespace
