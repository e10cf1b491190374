// The connection test against the OpenAI stand-in: request bodies, the plain chat, the ping
// round trip, every failure text, and the key kept out of what the dialog gets.
#include "connections/connection_test.h"

#include "support/openai_standin.h"
#include "support/temp_home.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using cw_test::StandInReply;
using cw_test::StandInRequest;
using Poco::JSON::Array;
using Poco::JSON::Object;

// The cast to an object pointer throws when the text is not JSON or its root is not an object, so
// a malformed body fails the calling test by exception and does not come back as a null pointer.
Object::Ptr Json(const std::string& text) {
    return Poco::JSON::Parser().parse(text).extract<Object::Ptr>();
}

// The body goes out in one piece with chunked transfer off. It is sent as given, which lets the
// refusal tests use plain text or an empty body despite the JSON content type.
StandInReply JsonReply(int status, const std::string& body,
                       const std::string& contentType = "application/json") {
    StandInReply r;
    r.status = status;
    r.contentType = contentType;
    r.chunked = false;
    r.chunks = {body};
    return r;
}

// Both arguments are spliced in as raw JSON, so the caller supplies the quotes: R"("OK")" gives a
// string and "null" gives a null content. An empty toolCallsJson leaves the member out, while "[]"
// sends an empty array; PlainChatOutcomes uses both shapes. The finish reason stays "stop" even
// when there are tool calls.
std::string Assistant(const std::string& contentJson, const std::string& toolCallsJson = "") {
    std::string message = R"({"role":"assistant","content":)" + contentJson;
    if (!toolCallsJson.empty())
        message += R"(,"tool_calls":)" + toolCallsJson;
    return R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":)" + message +
           R"(},"finish_reason":"stop"}]})";
}

// Builds a tool call array with one entry. argumentsJson is raw JSON too: R"("{}")" is a string
// holding an object, the usual wire form, while "{}" is a bare object. An empty id omits the
// member, which gives a call that no tool result could refer to.
std::string PingCall(const std::string& argumentsJson, const std::string& id = "call_1") {
    std::string call = R"({"type":"function",)";
    if (!id.empty())
        call += R"("id":")" + id + R"(",)";
    return "[" + call + R"("function":{"name":"ping","arguments":)" + argumentsJson + "}}]";
}

bool ValidUtf8(const std::string& s) {
    // FromUTF8 yields an empty wxString for malformed input, so a non-empty input that converts to
    // nothing is invalid. The second test keeps a truly empty string valid.
    return !wxString::FromUTF8(s).empty() || s.empty();
}

// Plays a scripted conversation: Script sets the replies, TestEndpointConnection posts to the
// local server, and the handler picks the reply by the position of the request. The recorded
// requests then show what was sent.
class ConnectionTestTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_standin.SetHandler([this](const StandInRequest& r) {
            // Script replaces the same list and counter from the test body, so both sides take
            // this lock. It is held while the reply is built.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counts from zero since the last Script call. With three replies, requests 0, 1 and 2
            // get their own, and request 3 gets index 2 again.
            const size_t n = m_seen++;
            // Must come before the index below: on an empty list size() - 1 would wrap around to a
            // huge value.
            if (m_replies.empty())
                return JsonReply(500, "no script");
            return m_replies[n < m_replies.size() ? n : m_replies.size() - 1](r);
        });
    }
    // Replies in order; the last one repeats.
    void Script(std::vector<std::function<StandInReply(const StandInRequest&)>> replies) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies = std::move(replies);
        // Without this reset, a second script in the same test would start at the position the
        // first one reached. The tests that loop over cases call Script once per case.
        m_seen = 0;
    }
    // Captures by value, so the reply stays usable after the arguments, often temporaries, are
    // gone.
    static std::function<StandInReply(const StandInRequest&)> Fixed(int status, const std::string& body) {
        return [status, body](const StandInRequest&) { return JsonReply(status, body); };
    }
    // A complete request for the running server. Passing false turns the tool stage off and
    // supplies the note that ToolsNotTested expects back unchanged.
    ConnectionTestRequest Request(bool tools = true) const {
        ConnectionTestRequest q;
        q.chatUrl = m_standin.BaseUrl() + "/v1/chat/completions";
        q.model = "test-model";
        q.authHeaderName = "Authorization";
        q.authHeaderValue = "Bearer sk-test-SECRET";
        q.extraHeaders = {{"X-Title", "Coralwing"}};
        q.reasoningLevel = "auto";
        q.reasoningDialect = "openai";
        q.testTools = tools;
        q.toolsNote = tools ? "" : "XML fallback is selected";
        // The bare key, without the "Bearer " prefix. A reply can quote the key in this form, and
        // the refusal test expects such a quote to come back as [redacted].
        q.apiKey = "sk-test-SECRET";
        return q;
    }

    cw_test::OpenAiStandIn m_standin;
    std::mutex m_mutex;
    std::vector<std::function<StandInReply(const StandInRequest&)>> m_replies;
    size_t m_seen = 0;
};

} // namespace

// Level "auto" adds no reasoning member in the two dialects tried, so the provider's default
// applies. For other levels the dialect decides the member name and shape, and an empty dialect
// gives the same "reasoning" object as "openrouter".
TEST(ConnectionTestBody, ReasoningMemberByLevelAndDialect) {
    // An empty member means that no reasoning member is expected. The value is compared as JSON
    // text, so a plain string carries its own quotes. The last field names the token limit member,
    // which differs for the "openai" dialect.
    struct Case {
        std::string level, dialect, member, value;
        const char* tokens;
    };
    const std::vector<Case> cases = {
        {"auto", "openai", "", "", "max_completion_tokens"},
        {"none", "openai", "reasoning_effort", "\"none\"", "max_completion_tokens"},
        {"high", "openai", "reasoning_effort", "\"high\"", "max_completion_tokens"},
        {"low", "template", "chat_template_kwargs", R"({"enable_thinking":true})", "max_tokens"},
        {"none", "template", "chat_template_kwargs", R"({"enable_thinking":false})", "max_tokens"},
        {"none", "openrouter", "reasoning", R"({"enabled":false})", "max_tokens"},
        {"medium", "", "reasoning", R"({"effort":"medium"})", "max_tokens"},
        {"auto", "template", "", "", "max_tokens"}};
    for (const Case& c : cases) {
        // The null prior message and empty call id ask for an opening request, here without tools.
        const Object::Ptr body = Json(BuildTestRequestBody("m", false, c.level, c.dialect, nullptr, ""));
        EXPECT_EQ(body->getValue<std::string>("model"), "m");
        EXPECT_EQ(body->getValue<int>(c.tokens), 1024) << c.level << c.dialect;
        EXPECT_FALSE(body->getValue<bool>("stream"));
        // Four members are the model, the token limit, the stream flag and the messages; the fifth
        // is the reasoning member. The count catches stray members that the checks by name would
        // miss.
        EXPECT_EQ(body->size(), c.member.empty() ? 4u : 5u) << c.level << c.dialect;
        if (!c.member.empty()) {
            std::ostringstream v;
            // Writing the member back to text lets one comparison cover both the string form and
            // the nested object form, including extra keys.
            Poco::JSON::Stringifier::stringify(body->get(c.member), v);
            EXPECT_EQ(v.str(), c.value) << c.level << c.dialect;
        }
        const Array::Ptr messages = body->getArray("messages");
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ(messages->getObject(0)->getValue<std::string>("content"), "Reply with exactly OK.");
        EXPECT_FALSE(body->has("tools"));
    }
}

// The same builder makes both turns of the tool test. Without a prior message it asks for the
// call; with one it sends that message back and adds the tool result.
TEST(ConnectionTestBody, ToolRequestAndFollowUp) {
    Object::Ptr call = Json(BuildTestRequestBody("m", true, "auto", "openai", nullptr, ""));
    EXPECT_EQ(call->getArray("messages")->getObject(0)->getValue<std::string>("content"),
              "Call ping exactly once with no arguments, then reply with exactly the text it returns.");
    ASSERT_EQ(call->getArray("tools")->size(), 1u);
    const Object::Ptr fn = call->getArray("tools")->getObject(0)->getObject("function");
    EXPECT_EQ(call->getArray("tools")->getObject(0)->getValue<std::string>("type"), "function");
    EXPECT_EQ(fn->getValue<std::string>("name"), "ping");
    EXPECT_EQ(fn->getValue<std::string>("description"),
              "Returns a fixed connectivity marker. No file or shell access.");
    const Object::Ptr params = fn->getObject("parameters");
    EXPECT_EQ(params->getValue<std::string>("type"), "object");
    // Ping takes no parameters: both lists are present but empty, and additional properties are
    // forbidden. This matches the reply check in PingOutcomes, which refuses arguments with a
    // member.
    EXPECT_EQ(params->getObject("properties")->size(), 0u);
    EXPECT_EQ(params->getArray("required")->size(), 0u);
    EXPECT_FALSE(params->getValue<bool>("additionalProperties"));
    // Naming the function obliges the model to call it, so a reply without a call says something
    // about tool support and not about the model's preference.
    EXPECT_EQ(call->getObject("tool_choice")->getValue<std::string>("type"), "function");
    EXPECT_EQ(call->getObject("tool_choice")->getObject("function")->getValue<std::string>("name"), "ping");
    EXPECT_FALSE(call->getValue<bool>("parallel_tool_calls"));

    // The reasoning_content member and the null content stand for parts a rebuilt message could
    // lose. Some providers need their own fields back in the next turn, so the message must be
    // returned as it came.
    const Object::Ptr prior = Json(
        R"({"role":"assistant","content":null,"reasoning_content":"hm","tool_calls":[{"id":"call_9"}]})");
    const Object::Ptr follow = Json(BuildTestRequestBody("m", true, "low", "openrouter", prior, "call_9"));
    const Array::Ptr messages = follow->getArray("messages");
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ(messages->getObject(1)->getValue<std::string>("reasoning_content"), "hm"); // kept whole
    EXPECT_TRUE(messages->getObject(1)->isNull("content"));
    EXPECT_EQ(messages->getObject(2)->getValue<std::string>("role"), "tool");
    // The id ties the result to the call in the message before it; the chat protocol needs the two
    // to match.
    EXPECT_EQ(messages->getObject(2)->getValue<std::string>("tool_call_id"), "call_9");
    EXPECT_EQ(messages->getObject(2)->getValue<std::string>("content"), "CORALWING_PROBE_OK");
    // In the second turn a further call would end the exchange without text, so calling is
    // switched off. The tool definition itself is still sent, as the last check shows.
    EXPECT_EQ(follow->getValue<std::string>("tool_choice"), "none");
    EXPECT_FALSE(follow->has("parallel_tool_calls"));
    EXPECT_TRUE(follow->has("tools"));
}

// Follows the passing path through three requests: plain chat, ping call, tool result. The
// arguments string has spaces around the braces and the marker sits inside a sentence, so neither
// has to match the bare text.
TEST_F(ConnectionTestTest, ChatAndPingRoundTripPass) {
    Script({Fixed(200, Assistant(R"("OK")")), Fixed(200, Assistant("null", PingCall(R"(" {} ")"))),
            Fixed(200, Assistant(R"("The marker is CORALWING_PROBE_OK, as asked.")"))});
    const TestConnectionResult r = TestEndpointConnection(Request());
    EXPECT_TRUE(r.chat.ok) << r.chat.error;
    EXPECT_TRUE(r.toolsTested);
    EXPECT_TRUE(r.tools.ok) << r.tools.error;
    EXPECT_EQ(r.chat.status, 200);
    EXPECT_EQ(r.model, "test-model");
    EXPECT_EQ(r.reasoningLevel, "auto");
    // Message and content are working data between the stages. They must be empty in the returned
    // result even on success, so reply text does not travel on to the caller.
    EXPECT_TRUE(r.chat.message.isNull());
    EXPECT_TRUE(r.tools.message.isNull());
    EXPECT_TRUE(r.chat.content.empty());
    EXPECT_TRUE(r.tools.content.empty());

    const std::vector<StandInRequest> seen = m_standin.Requests();
    // Stops the test before seen[2] is read below, which would be out of range after a shorter
    // exchange.
    ASSERT_EQ(seen.size(), 3u);
    for (const StandInRequest& q : seen) {
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.target, "/v1/chat/completions");
        EXPECT_EQ(q.Header("Authorization"), "Bearer sk-test-SECRET");
        EXPECT_EQ(q.Header("X-Title"), "Coralwing");
        EXPECT_EQ(q.Header("User-Agent"), "Coralwing/1.0");
        EXPECT_EQ(q.Header("Accept"), "application/json");
        EXPECT_EQ(q.Header("Content-Type"), "application/json");
        // The length counts bytes of the body, as HTTP requires, not characters.
        EXPECT_EQ(q.Header("Content-Length"), std::to_string(q.body.size()));
    }
    const Array::Ptr followMessages = Json(seen[2].body)->getArray("messages");
    ASSERT_EQ(followMessages->size(), 3u);
    // "call_1" is the default id of PingCall, so the follow-up took the id from the reply and did
    // not make one up.
    EXPECT_EQ(followMessages->getObject(2)->getValue<std::string>("tool_call_id"), "call_1");
}

// The cases follow the order of the checks: exactly one choice, then an object message with the
// assistant role, then some text or tool call, then text. The last case has a valid call but null
// content, so it gets past the third check and fails the fourth.
TEST_F(ConnectionTestTest, PlainChatOutcomes) {
    const std::string choice = R"({"index":0,"message":{"role":"assistant","content":"OK"}})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"choices":[)" + choice + "," + choice + "]}", "Expected one chat completion choice."},
        {R"({"choices":[]})", "Expected one chat completion choice."},
        {R"([1,2])", "Expected one chat completion choice."},
        {R"({"choices":[{"message":{"content":"OK"}}]})", "Response is not an assistant chat message."},
        {R"({"choices":[{"message":"OK"}]})", "Response is not an assistant chat message."},
        {Assistant(R"("")"), "Provider returned no text or tool call. Try a lower reasoning level."},
        {Assistant("null", "[]"), "Provider returned no text or tool call. Try a lower reasoning level."},
        {Assistant("null", PingCall(R"("{}")")), "Chat returned no text."}};
    for (const auto& [body, error] : cases) {
        Script({Fixed(200, body)});
        const TestConnectionResult r = TestEndpointConnection(Request());
        EXPECT_FALSE(r.chat.ok) << body;
        EXPECT_EQ(r.chat.error, error) << body;
        // A failed chat ends the run before the tool stage, which is why one scripted reply per
        // case is enough.
        EXPECT_FALSE(r.toolsTested) << body;
    }
    // Truncated JSON must give an error text and not an exception. The wording is left open here.
    Script({Fixed(200, "{\"choices\":[")});
    EXPECT_FALSE(TestEndpointConnection(Request()).chat.error.empty());
}

// A call counts only when it is the sole one, has an id, names ping and has an empty object as
// arguments. Each failing case breaks one of these; an empty arguments string is refused as well.
TEST_F(ConnectionTestTest, PingOutcomes) {
    const std::string noPing = "No valid ping function call returned; tool support was not verified.";
    const std::string twoCalls =
        R"([{"id":"a","type":"function","function":{"name":"ping","arguments":"{}"}},)"
        R"({"id":"b","type":"function","function":{"name":"ping","arguments":"{}"}}])";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Assistant("null", PingCall(R"("{\"a\":1}")")), noPing},
        {Assistant("null", PingCall(R"("")")), noPing},
        {Assistant("null", twoCalls), noPing},
        {Assistant("null", PingCall(R"("{}")", "")), noPing},
        {Assistant("null", R"([{"id":"x","type":"function","function":{"name":"pong","arguments":"{}"}}])"),
         noPing},
        {Assistant(R"("I won't call tools.")"), noPing},
        {Assistant("null", PingCall("{}")), ""}}; // arguments sent as an object pass too
    for (const auto& [ping, error] : cases) {
        // The server's request log keeps growing across the cases, so each case counts from its
        // own start.
        const size_t before = m_standin.Requests().size();
        // The third reply is scripted even where the run should stop after two. An unwanted
        // follow-up would then be answered normally and show up in the request count.
        Script({Fixed(200, Assistant(R"("OK")")), Fixed(200, ping),
                Fixed(200, Assistant(R"("CORALWING_PROBE_OK")"))});
        const TestConnectionResult r = TestEndpointConnection(Request());
        EXPECT_TRUE(r.chat.ok);
        EXPECT_TRUE(r.toolsTested);
        EXPECT_EQ(r.tools.ok, error.empty()) << ping;
        EXPECT_EQ(r.tools.error, error) << ping;
        // No follow-up after a bad call.
        EXPECT_EQ(m_standin.Requests().size() - before, error.empty() ? 3u : 2u) << ping;
    }
}

// The marker may stand inside other text, as the round trip test shows, but its letter case must
// match.
TEST_F(ConnectionTestTest, MarkerMustComeBackExactly) {
    Script({Fixed(200, Assistant(R"("OK")")), Fixed(200, Assistant("null", PingCall(R"("{}")"))),
            Fixed(200, Assistant(R"("coralwing_probe_ok")"))});
    const TestConnectionResult r = TestEndpointConnection(Request());
    EXPECT_TRUE(r.chat.ok);
    EXPECT_FALSE(r.tools.ok);
    EXPECT_EQ(r.tools.error, "Tool result was sent, but the model did not return the expected marker.");
}

// The error is the status line, then " - " and a detail when there is one. The detail is
// error.message if present, else error itself when it is a string, else the raw body, cut to at
// most 160 bytes. An empty body leaves the separator out.
TEST_F(ConnectionTestTest, RefusedRequestsAndTheirDetails) {
    const std::string thousand(1000, 'e');
    // 60 check marks of three bytes: byte 160 falls inside one.
    std::string marks;
    // The marks take 180 bytes, over the limit of 160. The cut falls back to the last whole mark:
    // 53 marks of three bytes make 159.
    for (int i = 0; i < 60; ++i)
        marks += "\xE2\x9C\x93";
    struct Case {
        int status;
        std::string body, error;
    };
    const std::vector<Case> cases = {
        {401, R"({"error":{"message":"Invalid key"}})", "HTTP 401 Unauthorized - Invalid key"},
        {500, thousand, "HTTP 500 Internal Server Error - " + thousand.substr(0, 160)},
        {400, R"({"error":"bad"})", "HTTP 400 Bad Request - bad"},
        {400, R"({"error":{"code":7}})", R"(HTTP 400 Bad Request - {"error":{"code":7}})"},
        {404, "", "HTTP 404 Not Found"},
        {500, marks, "HTTP 500 Internal Server Error - " + marks.substr(0, 159)},
        {401, R"({"error":{"message":"Incorrect API key provided: sk-test-SECRET."}})",
         "HTTP 401 Unauthorized - Incorrect API key provided: [redacted]."}};
    for (const Case& c : cases) {
        Script({Fixed(c.status, c.body)});
        const TestConnectionResult r = TestEndpointConnection(Request());
        EXPECT_FALSE(r.chat.ok);
        // The status survives a refusal, so callers can tell a rejected key from a wrong path.
        EXPECT_EQ(r.chat.status, c.status);
        EXPECT_EQ(r.chat.error, c.error);
        // Half a character at the cut would make the text invalid UTF-8, and the conversion for
        // display would then return nothing.
        EXPECT_TRUE(ValidUtf8(r.chat.error)) << c.status;
        EXPECT_FALSE(r.toolsTested);
        EXPECT_GE(r.chat.elapsedMs, 0);
    }
}

TEST_F(ConnectionTestTest, ToolsNotTested) {
    Script({Fixed(200, Assistant(R"("OK")"))});
    const TestConnectionResult r = TestEndpointConnection(Request(false));
    EXPECT_TRUE(r.chat.ok);
    // This flag is what separates "skipped" from "failed": tools.ok is false in both cases, and a
    // skipped stage has status 0 and no error.
    EXPECT_FALSE(r.toolsTested);
    EXPECT_FALSE(r.tools.ok);
    EXPECT_EQ(r.tools.status, 0);
    EXPECT_EQ(r.tools.error, "");
    EXPECT_EQ(r.toolsNote, "XML fallback is selected");
    EXPECT_EQ(m_standin.Requests().size(), 1u);
}

TEST(ConnectionTestRun, NoServerAnswers) {
    ConnectionTestRequest q;
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // without any server being started.
    q.chatUrl = "http://127.0.0.1:1/v1/chat/completions";
    q.model = "m";
    q.reasoningLevel = "auto";
    const TestConnectionResult r = TestEndpointConnection(q);
    EXPECT_FALSE(r.chat.ok);
    // Status 0 means that no HTTP answer arrived. The reason is then found in the error text
    // alone.
    EXPECT_EQ(r.chat.status, 0);
    EXPECT_FALSE(r.chat.error.empty());
}
