// Chat requests end to end against the OpenAI-compatible stand-in server.
#include "transport/chat_request.h"
#include "app/text_utils.h"
#include "transport/chat_worker.h"

#include "app/chat_target.h"
#include "support/chat_event_recorder.h"
#include "support/openai_standin.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "transport/tls_setup.h"
#include "app/json_helpers.h"
#include "transport/transport_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace cw_test;
using namespace std::chrono_literals;

namespace {

const char* const kBody = R"({"model":"tiny","stream":true,"messages":[{"role":"user","content":"Hi"}]})";

// Lets a long event be written over several source lines. A line break inside an SSE event would
// cut its data line, so the breaks are removed; the indentation left behind is only blanks between
// JSON tokens.
std::string OneLine(std::string json) {
    json.erase(std::remove(json.begin(), json.end(), '\n'), json.end());
    return json;
}

// The address is assigned again after the target is made, so the tests use exactly what the server
// reports, whatever the maker does with it.
ChatTarget TargetFor(const OpenAiStandIn& server) {
    ChatTarget target = MakeLocalChatTarget(server.BaseUrl(), "models/tiny.gguf");
    target.base_url = server.BaseUrl();
    return target;
}

// What a window holds for its requests. The destructor body clears the token while all members
// still exist; then the launcher goes before the token and the recorder it points to, because
// members are destroyed in reverse order of declaration.
struct Fixture {
    ChatEventRecorder owner;
    AliveToken alive = MakeAliveToken();
    ChatRequestLauncher launcher{&owner, alive};
    // Lets the recorder fetch the streamed text from the launcher when it is woken. Without this
    // link the delta events carry no text, as the test with a bare recorder shows.
    Fixture() { owner.TakeStreamTextFrom(&launcher); }
    // As a window does before it goes: afterwards no worker is inside a post to the owner.
    ~Fixture() { ClearAliveToken(alive); }
};

// Runs one request to its final event and returns that event.
RecordedChatEvent RunToFinal(Fixture& f, const ChatTarget& target, const std::string& body = kBody, int id = 7) {
    EXPECT_TRUE(f.launcher.Start(target, body, id));
    EXPECT_TRUE(f.owner.WaitForFinal(20s));
    f.launcher.Finish();
    // The list is read after Finish and must hold exactly one event. The checks are EXPECT and not
    // ASSERT because a function that returns a value cannot use ASSERT; an empty event is returned
    // if nothing came, so the caller fails on its own checks instead of reading past the end.
    const auto finals = f.owner.Finals();
    EXPECT_EQ(finals.size(), 1u);
    return finals.empty() ? RecordedChatEvent() : finals.back();
}

TEST(ChatWorker, ReasoningThenAnswerWithUsage) {
    OpenAiStandIn server;
    StandInReply reply;
    reply.chunks = {ChatRoleChunk(),          ChatReasoningChunk("Let me"), ChatReasoningChunk(" think."),
                    ChatContentChunk("Hello"), ChatContentChunk(" world"),   ChatFinishChunk("stop"),
                    ChatUsageChunk(31, 7, 30, true), SseDone()};
    server.SetReply(reply);
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, TargetFor(server));
    ASSERT_EQ(final.type, EVT_ASSISTANT_COMPLETE);
    EXPECT_EQ(final.requestId, 7);
    EXPECT_EQ(final.text, "<think>Let me think.</think>\nHello world");
    EXPECT_EQ(f.owner.DeltaText(), final.text);
    for (const auto& e : f.owner.Events()) EXPECT_EQ(e.requestId, 7);
    ASSERT_TRUE(final.payload);
    const ChatTurnStats& s = final.payload->stats;
    EXPECT_EQ(s.model, "models/tiny.gguf");
    EXPECT_EQ(s.isRemote, 0);
    EXPECT_EQ(s.finishReason, "stop");
    EXPECT_EQ(final.payload->promptTokens, 31);
    EXPECT_EQ(final.payload->completionTokens, 7);
    EXPECT_EQ(s.cachedTokens, 30);
    EXPECT_TRUE(s.hasServerTimings);
    // "Let me" and " think." give 6 + 7 = 13 bytes, "Hello world" gives 11. The tags and the
    // newline between them are in the text but in neither count.
    EXPECT_EQ(s.thinkBytes, 13);
    EXPECT_EQ(s.replyBytes, 11);
    EXPECT_GE(s.firstByteMs, 0.0);
    EXPECT_GE(s.totalMs, s.firstByteMs);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(std::string(kBody).size()));
    // A chat body goes out byte for byte. Compare the Responses test below, where the body is
    // rewritten before sending.
    EXPECT_EQ(requests[0].body, kBody);
}

TEST(ChatWorker, FailureTexts) {
    struct Case {
        StandInReply reply;
        bool responses;
        std::string text;
    };
    std::vector<Case> cases;
    {
        // With no content type and no body the message still ends in its separator, followed by
        // nothing.
        StandInReply r;
        r.status = 500;
        r.contentType = "";
        cases.push_back({r, false, "API Error (500): Internal Server Error - "});
    }
    {
        StandInReply r;
        r.status = 404;
        r.contentType = "application/json";
        r.chunks = {R"({"error":{"message":"no such model"}})"};
        cases.push_back({r, false, R"(API Error (404): Not Found - {"error":{"message":"no such model"}})"});
    }
    {
        // The status is left at its default and the reply is whole JSON, so the failure is found
        // in the body; only the server's message is shown, without the code.
        StandInReply r;
        r.contentType = "application/json";
        r.chunked = false;
        r.chunks = {R"({"error":{"message":"quota","code":429}})"};
        cases.push_back({r, false, "The server answered with an error: quota"});
    }
    {
        StandInReply r;
        r.contentType = "application/json";
        r.chunked = false;
        r.chunks = {R"({"id":"resp_1","object":"response"})"};
        cases.push_back({r, true, "Error: Invalid Responses field: status"});
    }
    {
        // A login page in place of the API answers with HTML. The message quotes the page's title
        // rather than its markup.
        StandInReply r;
        r.contentType = "text/html";
        r.chunked = false;
        r.chunks = {"<html><head><title>Sign in to the hotel Wi-Fi</title></head><body>...</body></html>"};
        cases.push_back({r, true,
                         "The Responses endpoint returned text/html instead of a stream. Start of reply: "
                         "Sign in to the hotel Wi-Fi"});
    }
    {
        // Without a body there is nothing to quote, so the "Start of reply" part is left out.
        StandInReply r;
        r.contentType = "application/x-ndjson";
        r.chunked = false;
        cases.push_back({r, true, "The Responses endpoint returned application/x-ndjson instead of a stream."});
    }
    {
        StandInReply r;
        r.chunks = {ChatContentChunk("cut")};
        r.dropBeforeEnd = true;
        cases.push_back({r, false, "Stream ended unexpectedly before the server sent a terminal event."});
    }
    for (const Case& c : cases) {
        // Each case gets its own server and fixture, so replies, events and request ids of one
        // case cannot reach the next.
        OpenAiStandIn server;
        server.SetReply(c.reply);
        ChatTarget target = TargetFor(server);
        // The request path alone is enough to have the reply read as a Responses one; is_responses
        // is not set here.
        if (c.responses) target.request_path = "/v1/responses";
        Fixture f;
        const RecordedChatEvent final = RunToFinal(f, target);
        EXPECT_EQ(final.type, EVT_REQUEST_FAILED) << c.text;
        EXPECT_EQ(final.text, c.text);
    }
}

// llama-server's refusal of a prompt longer than its context: one sentence for the user,
// and the prompt's size for the window, instead of the server's JSON.
TEST(ChatWorker, AContextRefusalIsOneSentenceThatCarriesThePromptSize) {
    OpenAiStandIn server;
    StandInReply r;
    r.status = 400;
    r.contentType = "application/json";
    r.chunked = false;
    r.chunks = {R"({"error":{"code":400,"message":"request (20031 tokens) exceeds the available context size )"
                R"((8192 tokens), try increasing it","type":"exceed_context_size_error","n_prompt_tokens":20031,)"
                R"("n_ctx":8192}})"};
    server.SetReply(r);
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, TargetFor(server));
    EXPECT_EQ(final.type, EVT_REQUEST_FAILED);
    // The sentence rounds to thousands, 20031 to 20k and 8192 to 8k, while the event's number
    // keeps the exact prompt size.
    EXPECT_EQ(final.text,
              "This request is too long for the model: it needs about 20k tokens, and the model's context holds 8k.");
    EXPECT_EQ(final.number, 20031);
    EXPECT_EQ(final.requestId, 7);
}

TEST(ChatWorker, LongErrorBodyIsCut) {
    OpenAiStandIn server;
    StandInReply r;
    r.status = 503;
    r.contentType = "text/plain";
    // Of the 70,000 bytes, 65,536 are kept and 4,464 dropped; the suffix comes on top of the limit
    // and is not counted in it.
    r.chunks = {std::string(70000, 'e')};
    server.SetReply(r);
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, TargetFor(server));
    const std::string prefix = "API Error (503): Service Unavailable - ";
    EXPECT_EQ(final.text, prefix + std::string(65536, 'e') + " ... (truncated)");
}

TEST(ChatWorker, ResponsesStreamAccepted) {
    OpenAiStandIn server;
    StandInReply reply;
    // Mixed case and a charset parameter: the media type has to be recognised without regard to
    // either.
    reply.contentType = "Text/Event-Stream; charset=utf-8";
    reply.chunks = {
        SseEvent("response.created", R"({"type":"response.created","response":{"status":"in_progress"}})"),
        SseEvent("response.reasoning_summary_text.delta",
                 R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"Plan."})"),
        SseEvent("response.output_text.delta",
                 R"({"type":"response.output_text.delta","output_index":1,"content_index":0,"delta":"Reading."})"),
        SseEvent("response.output_item.added",
                 R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read","arguments":""}})"),
        SseEvent("response.function_call_arguments.delta",
                 R"({"type":"response.function_call_arguments.delta","output_index":2,"item_id":"fc_1","delta":"{\"p\":1}"})"),
        SseEvent("response.completed", OneLine(R"({"type":"response.completed","response":{"status":"completed","output":[
            {"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Plan."}],"encrypted_content":"enc"},
            {"type":"message","id":"m1","content":[{"type":"output_text","text":"Reading."}]},
            {"type":"function_call","id":"fc_1","call_id":"call_1","name":"read","arguments":"{\"p\":1}","status":"completed"}],
            "usage":{"input_tokens":12,"output_tokens":5}}})")),
    };
    server.SetReply(reply);
    ChatTarget target = TargetFor(server);
    target.is_responses = true;
    target.is_local = false;
    Fixture f;
    // The caller hands over a chat-style body. The checks on the sent request show the conversion:
    // messages become input, temperature is left out, store is set to false, and the encrypted
    // reasoning is asked for through include.
    const std::string body =
        R"({"model":"gpt-6","stream":true,"temperature":1,"tools":[{"type":"function","function":{"name":"read"}}],"messages":[{"role":"user","content":"Hi"}]})";
    const RecordedChatEvent final = RunToFinal(f, target, body);
    ASSERT_EQ(final.type, EVT_ASSISTANT_COMPLETE) << final.text;
    EXPECT_EQ(final.text, "<think>Plan.</think>Reading.");
    ASSERT_TRUE(final.payload);
    // The response's status is "completed", but its output holds a function call, so the finish
    // reason becomes the one a chat stream would give. The call arrives as an added item, a delta
    // and part of the completion, and still counts once.
    EXPECT_EQ(final.payload->stats.finishReason, "tool_calls");
    EXPECT_EQ(final.payload->stats.isRemote, 1);
    EXPECT_EQ(final.payload->stats.toolCallCount, 1);
    EXPECT_EQ(final.payload->promptTokens, 12);
    EXPECT_EQ(final.payload->toolCallsJson,
              R"([{"id":"call_1","type":"function","function":{"name":"read","arguments":"{\"p\":1}"}}])");
    // The output items are kept with their encrypted reasoning, beside the plain text and the tool
    // calls taken from them.
    EXPECT_NE(final.payload->responsesOutputJson.find("\"encrypted_content\":\"enc\""), std::string::npos);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Accept"), "text/event-stream");
    Poco::JSON::Object::Ptr sent = ParseJsonObject(requests[0].body);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->has("temperature"));
    EXPECT_FALSE(sent->getValue<bool>("store"));
    EXPECT_TRUE(sent->has("input"));
    EXPECT_EQ(cw_json::CompactJson(sent->getArray("include")), R"(["reasoning.encrypted_content"])");
}

// The ChatGPT plan route with a stand-in token source.
struct TokenDouble {
    // Guards all fields below, which the worker thread and the test both use. The installed
    // callbacks hold a pointer to this object, so it must outlive the workers; the tests declare
    // it before their fixtures, which are therefore destroyed first.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = true;
    int waiting = 0; // calls that have reached the wait
    int invalidated = 0;
    std::string token = "tok-123";
    bool ok = true;

    TokenDouble() {
        SetChatAccountTokens(
            {[this](const std::string&, std::string& t, std::string& error) {
                 // The wait gives up the mutex while it blocks, so Release can get in. The call is
                 // counted before the wait, which tells a test that the worker has arrived, not
                 // that it has its token.
                 std::unique_lock<std::mutex> lock(mutex);
                 ++waiting;
                 cv.notify_all();
                 cv.wait(lock, [&] { return release; });
                 t = token;
                 if (!ok) error = "Sign in to ChatGPT again.";
                 return ok;
             },
             [this](const std::string&) {
                 std::lock_guard<std::mutex> lock(mutex);
                 ++invalidated;
             }});
    }
    // Takes the callbacks out again, so later tests do not call into a destroyed object.
    ~TokenDouble() { SetChatAccountTokens({}); }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex);
        release = false;
    }
    // The count is a running total over the object's life and does not go down when a call
    // returns, so a later worker has to be waited for with a higher number.
    bool WaitForWaiting(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return waiting >= count; });
    }
    // The lock ends before the notification, so a woken worker does not run straight into a mutex
    // that is still held.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        cv.notify_all();
    }
};

TEST(ChatWorker, ChatGptPlanRoute) {
    TokenDouble tokens;
    OpenAiStandIn server;
    StandInReply r;
    r.status = 401;
    r.chunks = {R"({"error":{"code":"subscription_sharing_invalid_user","message":"bad"}})"};
    r.contentType = "application/json";
    server.SetReply(r);
    ChatTarget target = TargetFor(server);
    target.request_path = "/responses";
    target.chatgpt_account = "acct-1";
    // An ordinary key is set as well, to show that the plan account wins: the request carries the
    // account's bearer token and no x-api-key header.
    target.auth_header_name = "x-api-key";
    target.auth_header_value = "ignored";
    Fixture f;
    RecordedChatEvent final = RunToFinal(f, target);
    EXPECT_EQ(final.text, ChatGptPlanErrorMessage("subscription_sharing_invalid_user") +
                              " Details: bad [subscription_sharing_invalid_user]");
    // The refused token is reported back once, so that the token source can drop it.
    EXPECT_EQ(tokens.invalidated, 1);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(requests[0].Header("x-api-key"), "");

    // 200 with a JSON body on the plan route: the plan error text.
    StandInReply json;
    json.contentType = "application/json";
    json.chunked = false;
    json.chunks = {R"({"error":{"code":"subscription_sharing_usage_limit_exceeded"}})"};
    server.SetReply(json);
    Fixture g;
    final = RunToFinal(g, target);
    EXPECT_EQ(final.text, FormatChatGptPlanHttpError(200, json.chunks[0]));

    // No token: the token call's message, and nothing is sent.
    tokens.ok = false;
    Fixture h;
    final = RunToFinal(h, target);
    EXPECT_EQ(final.text, "Sign in to ChatGPT again.");
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(ChatWorker, PlanAccountThatIsNotSignedIn) {
    SetChatAccountTokens({}); // the real sign-in service, which knows no account here
    OpenAiStandIn server;
    ChatTarget target = TargetFor(server);
    target.chatgpt_account = "no-such-account";
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, target);
    EXPECT_EQ(final.type, EVT_REQUEST_FAILED);
    EXPECT_FALSE(final.text.empty());
    // Connections are counted, not requests: without a token the worker must not even connect.
    EXPECT_EQ(server.Connections(), 0);
}

TEST(ChatWorker, RefusedHeadersAreNeverSent) {
    OpenAiStandIn server;
    // A line break in a value or a name would start a header line of its own, and a second
    // Content-Length could contradict the real body size. The last name is in lower case because
    // header names are compared without regard to case.
    const std::vector<std::pair<std::string, std::string>> bad[] = {
        {{"X-Trace", "a\r\nInjected: yes"}},
        {{"X-Bad\nName", "v"}},
        {{"content-length", "5"}},
    };
    for (const auto& headers : bad) {
        ChatTarget target = TargetFor(server);
        target.extra_headers = headers;
        Fixture f;
        const RecordedChatEvent final = RunToFinal(f, target);
        EXPECT_EQ(final.type, EVT_REQUEST_FAILED);
        EXPECT_NE(final.text.find("No request was sent."), std::string::npos) << final.text;
    }
    // The key's header goes through the same check as the extra ones; one trailing line break is
    // enough to refuse it.
    ChatTarget key = TargetFor(server);
    key.auth_header_name = "Authorization";
    key.auth_header_value = "Bearer sk-1\n";
    Fixture f;
    EXPECT_EQ(RunToFinal(f, key).type, EVT_REQUEST_FAILED);
    EXPECT_EQ(server.Connections(), 0);

    // Extra headers replace earlier ones of the same name.
    StandInReply ok;
    ok.chunks = {ChatContentChunk("k"), ChatFinishChunk("stop"), SseDone()};
    server.SetReply(ok);
    ChatTarget extra = TargetFor(server);
    extra.auth_header_name = "Authorization";
    extra.auth_header_value = "Bearer one";
    // An entry with an empty name is passed over and does not fail the request, unlike the
    // malformed headers above.
    extra.extra_headers = {{"Authorization", "Bearer two"}, {"", "skipped"}, {"X-Title", "Coralwing"}};
    Fixture g;
    EXPECT_EQ(RunToFinal(g, extra).type, EVT_ASSISTANT_COMPLETE);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer two");
    EXPECT_EQ(server.Requests()[0].Header("X-Title"), "Coralwing");
}

TEST(ChatWorker, HttpsFlagUsesTlsEvenForAnHttpAddress) {
    OpenAiStandIn server; // plain HTTP: a TLS hello makes it hang up
    ChatTarget target = TargetFor(server);
    target.is_https = true;
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, target);
    EXPECT_EQ(final.type, EVT_REQUEST_FAILED);
    EXPECT_TRUE(server.Requests().empty());

    ChatTarget scheme = TargetFor(server);
    // The other half of the rule: the https scheme in the address asks for TLS, while is_https
    // keeps whatever TargetFor set for a plain address.
    scheme.base_url = "https://127.0.0.1:" + std::to_string(server.Port());
    Fixture g;
    EXPECT_EQ(RunToFinal(g, scheme).type, EVT_REQUEST_FAILED);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ChatWorker, StreamsOverVerifiedTls) {
    cw_test::TestPki pki;
    std::string error;
    ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", pki, error)) << error;
    ::setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
    cw_tls_testing::Reset(); // the context reads the trust store when it is set up
    const std::string stream =
        ChatContentChunk("over ") + ChatContentChunk("TLS") + ChatFinishChunk("stop") + SseDone();
    cw_test::StubHttpServer server(
        [&](const cw_test::StubRequest&) { return cw_test::Reply(200, "text/event-stream", stream); },
        pki.serverCert, pki.serverKey);
    ChatTarget target = MakeLocalChatTarget("https://localhost:" + std::to_string(server.Port()), "m");
    target.base_url = "https://localhost:" + std::to_string(server.Port());
    target.auth_header_name = "Authorization";
    target.auth_header_value = "Bearer sk-test";
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, target);
    EXPECT_EQ(final.type, EVT_ASSISTANT_COMPLETE) << final.text;
    EXPECT_EQ(final.text, "over TLS");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "POST");
    ::unsetenv("SSL_CERT_FILE");
    // Reset a second time, after the variable is gone, so later tests set up their context from
    // the normal trust store and not from this test's authority.
    cw_tls_testing::Reset();
}

TEST(ChatWorker, CharacterSplitAcrossNetworkChunks) {
    OpenAiStandIn server;
    const std::string line = ChatContentChunk("caf\xC3\xA9!");
    const size_t cut = line.find("\xC3") + 1; // between the two bytes of the e-acute
    StandInReply reply;
    reply.chunkDelayMs = 30; // longer than the 12 ms batch, so each piece is posted on its own
    reply.chunks = {ChatContentChunk("one "), line.substr(0, cut), line.substr(cut), ChatContentChunk(" two"),
                    ChatFinishChunk("stop"), SseDone()};
    server.SetReply(reply);
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, TargetFor(server));
    EXPECT_EQ(final.text, "one caf\xC3\xA9! two");
    size_t deltas = 0;
    for (const auto& e : f.owner.Events()) {
        if (e.type != EVT_STREAM_DELTA) continue;
        ++deltas;
        // SanitizeUtf8 changes ill-formed text, so equality means that each posted piece is whole
        // UTF-8: the half character had to be held back until its second byte came.
        EXPECT_EQ(SanitizeUtf8(e.text), e.text);
    }
    EXPECT_GE(deltas, 2u);
}

TEST(ChatWorker, TextHeldForTheBatchIsPostedWhenNothingMoreArrives) {
    // Two pieces close together, then a pause: the second is within the batch interval of
    // the first and is held, but not until the next piece comes.
    OpenAiStandIn server;
    StandInReply reply;
    reply.chunks = {ChatRoleChunk(), ChatContentChunk("Words"), ChatContentChunk(" before the pause"),
                    ChatContentChunk(" and after"), ChatFinishChunk("stop"), SseDone()};
    // Chunks count from 0 and the role chunk is one of them, so index 3 is " and after" and the
    // pause of 1,500 ms comes just before it.
    reply.pausesMs = {{3, 1500}};
    server.SetReply(reply);
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, TargetFor(server));
    EXPECT_EQ(final.text, "Words before the pause and after");
    const auto sent = server.ChunkTimes();
    // One time per chunk, six in all. Checked with ASSERT because sent[3] is read below as the
    // moment the pause ended.
    ASSERT_EQ(sent.size(), 6u);
    std::string postedBeforeThePause;
    for (const auto& e : f.owner.Events()) {
        if (e.type == EVT_STREAM_DELTA && e.postedAt < sent[3]) postedBeforeThePause += e.text;
    }
    EXPECT_EQ(postedBeforeThePause, "Words before the pause");
}

TEST(ChatWorker, StreamedTextWakesTheOwnerOnlyWhenItWillNotLookAnyway) {
    // Works on the buffer between worker and owner without any thread. AddStreamText returns true
    // when the caller has to wake the owner; ScheduleFlush returns the bytes waiting, 2 for "ab",
    // and 0 when asked with another request's id.
    ChatRequestControl control(7);
    EXPECT_TRUE(control.AddStreamText("a"));   // wakes the owner
    EXPECT_FALSE(control.AddStreamText("b"));  // a wake is on its way
    EXPECT_EQ(control.TakeStreamText(8), ""); // another request's text is none of its
    EXPECT_EQ(control.ScheduleFlush(8), 0u);
    EXPECT_EQ(control.ScheduleFlush(7), 2u);   // woken: the owner flushes soon
    EXPECT_FALSE(control.AddStreamText("c"));  // and takes this then
    EXPECT_EQ(control.TakeStreamText(7), "abc");
    EXPECT_TRUE(control.AddStreamText("d"));   // the first text after a flush wakes it
    EXPECT_EQ(control.TakeStreamText(7), "d");

    // Through a worker: an owner that never takes the text is woken once, and nothing is lost.
    OpenAiStandIn server;
    StandInReply reply;
    reply.chunkDelayMs = 30; // longer than the 12 ms batch, so each piece is a batch of its own
    reply.chunks = {ChatContentChunk("one"), ChatContentChunk(" two"), ChatContentChunk(" three"),
                    ChatFinishChunk("stop"), SseDone()};
    server.SetReply(reply);
    ChatEventRecorder owner; // takes nothing itself
    AliveToken alive = MakeAliveToken();
    ChatRequestLauncher launcher{&owner, alive};
    ASSERT_TRUE(launcher.Start(TargetFor(server), kBody, 7));
    ASSERT_TRUE(owner.WaitForFinal(20s));
    size_t deltas = 0;
    for (const auto& e : owner.Events()) {
        if (e.type != EVT_STREAM_DELTA) continue;
        ++deltas;
        EXPECT_EQ(e.text, "");
        EXPECT_EQ(e.requestId, 7);
    }
    EXPECT_EQ(deltas, 1u);
    // "one", " two" and " three" are 3 + 4 + 6 = 13 bytes, all still waiting although only one
    // wake was posted.
    EXPECT_EQ(launcher.PendingStreamBytes(7), 13u);
    EXPECT_EQ(launcher.TakeStreamText(7), "one two three");
    // The final event carries the whole reply even though the owner has already taken the same
    // text: a plain take leaves a copy behind for the completion.
    EXPECT_EQ(owner.Finals().back().text, "one two three");
    launcher.Finish();
    EXPECT_EQ(launcher.TakeStreamText(7), "");
    ClearAliveToken(alive);
}

TEST(ChatWorker, ABacklogIsTakenInStepsThatEndOnACharacter) {
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    ChatRequestControl control(7);
    // Seven bytes: two letters, the three-byte euro sign, two letters. A step of 3 would end after
    // the first byte of the sign, so it gives back only "ab".
    control.AddStreamText("ab" + euro + "cd");
    EXPECT_EQ(control.TakeStreamText(7, 3), "ab") << "the step ends before a cut character";
    EXPECT_EQ(control.TakeStreamText(7, 1), euro) << "a character longer than the step goes whole";
    EXPECT_FALSE(control.AddStreamText("e")) << "text is left: the owner comes back for it unwoken";
    EXPECT_EQ(control.PendingStreamBytes(), 3u);
    EXPECT_EQ(control.TakeStreamText(7, 2), "cd");
    EXPECT_EQ(control.TakeStreamText(7, 2), "e");
    EXPECT_EQ(control.PendingStreamBytes(), 0u);
    EXPECT_TRUE(control.AddStreamText("f")) << "all taken: the next text wakes the owner";
    EXPECT_EQ(control.TakeStreamText(7, 2), "f");

    // Steps over a large backlog keep every byte in order, with text added between them.
    std::string big;
    for (int i = 0; i < 5000; ++i) big += std::to_string(i) + euro;
    control.AddStreamText(big);
    std::string taken;
    bool addedMore = false;
    // Each turn takes the next step in the loop condition and ends on an empty one. The text is
    // 33,890 bytes long, so emptying it takes at least 34 steps.
    for (std::string step; !(step = control.TakeStreamText(7, 1000)).empty();) {
        EXPECT_LE(step.size(), 1000u);
        EXPECT_EQ(SanitizeUtf8(step), step);
        taken += step;
        // std::exchange returns the old value, so the second copy is added once, after the first
        // step, while most of the first copy is still waiting.
        if (!std::exchange(addedMore, true)) control.AddStreamText(big);
    }
    EXPECT_TRUE(taken == big + big) << "taken " << taken.size() << " of " << 2 * big.size() << " bytes";
}

TEST(ChatWorker, ABatchGivenUpByTheReaderReadsAsTextAddedAlike) {
    // A batch moved into an empty buffer and one appended to text left behind are taken,
    // woken for and completed as the same text added by copy, in both kinds of take.
    using Take = ChatRequestControl::Take;
    const std::string big(200000, 'x');
    for (const Take take : {Take::Copy, Take::HandOver}) {
        SCOPED_TRACE(take == Take::Copy ? "copy" : "hand over");
        ChatRequestControl control(7);
        EXPECT_TRUE(control.AddStreamBatch("ab"));
        // Taking one byte leaves "b" behind, so the next batch has to be appended. The batches
        // before and after meet an empty buffer, which is the case where a string can be moved in
        // whole.
        EXPECT_EQ(control.TakeStreamText(7, 1, take), "a");
        EXPECT_FALSE(control.AddStreamBatch("cd")) << "text is left: the owner comes back for it";
        EXPECT_EQ(control.TakeStreamText(7, std::string::npos, take), "bcd");
        // A copy is given away because the batch takes over its string, and big is compared again
        // below and used in the second round.
        EXPECT_TRUE(control.AddStreamBatch(std::string(big)));
        EXPECT_EQ(control.TakeStreamText(7, std::string::npos, take), big);
        EXPECT_TRUE(control.AddStreamBatch("e"));
        // Copy keeps the whole reply for the completion. HandOver leaves only what was not taken
        // yet, the final "e".
        EXPECT_EQ(control.TakeReplyText(), take == Take::Copy ? "abcd" + big + "e" : "e");
    }
}

TEST(ChatWorker, TheCompletionMovesTheRepliesTextOutOfTheRequestOnceAllIsTaken) {
    std::string reply;
    for (int i = 0; reply.size() < 3'000'000; ++i) reply += "line " + std::to_string(i) + " \xE2\x82\xAC\n";
    // Held by shared_ptr because each payload's textSource shares ownership of the request's
    // buffer.
    auto control = std::make_shared<ChatRequestControl>(7);
    // Pieces are cut by bytes and may fall inside a euro sign; the buffer has to join them again
    // in order.
    for (size_t at = 0; at < reply.size(); at += 65536) control->AddStreamText(std::string_view(reply).substr(at, 65536));

    // An owner still taking its steps: the completion gets a copy, the steps go on.
    AssistantCompletePayload early;
    early.textSource = control;
    std::string taken = control->TakeStreamText(7, 100000);
    EXPECT_TRUE(early.TakeText() == reply);
    EXPECT_EQ(early.TakeText(), "") << "taken once";
    for (std::string step; !(step = control->TakeStreamText(7, 100000)).empty();) taken += step;
    EXPECT_TRUE(taken == reply);

    // All taken: the text moves, and the request holds none of it any more.
    AssistantCompletePayload last;
    last.textSource = control;
    EXPECT_TRUE(last.TakeText() == reply);
    EXPECT_EQ(control->PendingStreamBytes(), 0u);
    EXPECT_EQ(control->TakeReplyText(), "");
}

// An owner that keeps what it takes (the window, in the conversation) has it handed over:
// the request keeps none of it, and the completion gives only what was never taken.
TEST(ChatWorker, AHandedOverTakeLeavesTheRequestOnlyWhatWasNeverTaken) {
    const std::string euro = "\xE2\x82\xAC";
    std::string reply;
    for (int i = 0; reply.size() < 200'000; ++i) reply += "row " + std::to_string(i) + " " + euro + "\n";
    struct Case {
        const char* name;
        size_t step;       // bytes a take holds at most
        size_t addedEvery; // the reply arrives in pieces this long, one before each take
        size_t takes;      // takes before the completion (0: until nothing is left)
    };
    // In the third case 3,001 bytes arrive for each 2,003 taken, so a backlog grows and takes go
    // on after the last piece. In the last case five takes of at most 9,001 bytes cover 45,005 of
    // more than 200,000, and the completion has to deliver the rest.
    const Case cases[] = {
        {"all at once", std::string::npos, std::string::npos, 0},
        {"in steps of a backlog", 7001, std::string::npos, 0},
        {"arriving while taken", 2003, 3001, 0},
        {"the completion before the last steps", 9001, std::string::npos, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto control = std::make_shared<ChatRequestControl>(7);
        size_t added = 0;
        auto arrive = [&] {
            const size_t n = std::min(c.addedEvery, reply.size() - added);
            control->AddStreamText(std::string_view(reply).substr(added, n));
            added += n;
        };
        std::string kept;
        for (size_t takes = 0; c.takes == 0 || takes < c.takes; ++takes) {
            if (added < reply.size()) arrive();
            std::string step = control->TakeStreamText(7, c.step, ChatRequestControl::Take::HandOver);
            // An empty step ends the loop only once the whole reply has been added; before that,
            // more text is still to come.
            if (step.empty() && added == reply.size()) break;
            EXPECT_EQ(SanitizeUtf8(step), step);
            kept += step;
            EXPECT_EQ(control->PendingStreamBytes(), added - kept.size());
        }
        while (added < reply.size()) arrive();
        AssistantCompletePayload payload;
        payload.textSource = control;
        const std::string rest = payload.TakeText();
        // Set because the owner already holds the earlier part, so the returned text must be
        // appended to it and not shown as the whole reply. For an owner that takes copies, checked
        // below, it stays false.
        EXPECT_TRUE(payload.textInConversation);
        EXPECT_TRUE(kept + rest == reply) << kept.size() << " + " << rest.size() << " of " << reply.size();
        EXPECT_EQ(control->TakeReplyText(), "");
    }

    // An owner that takes copies is given the whole reply at the end, as before.
    auto control = std::make_shared<ChatRequestControl>(7);
    control->AddStreamText(reply);
    EXPECT_FALSE(control->TakeStreamText(7, 1000).empty());
    AssistantCompletePayload payload;
    payload.textSource = control;
    EXPECT_TRUE(payload.TakeText() == reply);
    EXPECT_FALSE(payload.textInConversation);
}

// A list nested one level deeper on each line: blank runs that line up at many distances
// without repeating, the worst case of a repetition check that compares each period alone.
std::string NestedList(size_t bytes) {
    // A line at depth d has 2d + 7 bytes, so n lines make n² + 6n. For 1 MiB that is 1,022 lines,
    // the longest of them 2,049 bytes. The text stops after a whole line and so ends a little over
    // the requested size.
    std::string text;
    for (size_t depth = 0; text.size() < bytes; ++depth) text += std::string(2 * depth, ' ') + "- item\n";
    return text;
}

TEST(ChatWorker, AHugeNestedListStreamsThroughTheRepetitionCheck) {
    // In the reasoning (short tail), the answer and a tool call's arguments, a line per chunk.
    const std::string thought = NestedList(1 << 20);
    const std::string answer = NestedList(9 << 20);
    // Kept at 3 MiB because arguments beyond 4 MB would end the reply for their size before the
    // repetition check is the thing being measured.
    const std::string arguments = NestedList(3 << 20);
    StandInReply reply;
    reply.chunks.push_back(ChatRoleChunk());
    // Needs text that ends in a line break, as NestedList's does. Without it find returns npos,
    // npos + 1 wraps to 0, and the position would jump back to the start.
    const auto lines = [&](const std::string& text, auto chunk) {
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at) + 1;
            reply.chunks.push_back(chunk(text.substr(at, end - at)));
            at = end;
        }
    };
    lines(thought, [](const std::string& line) { return ChatReasoningChunk(line); });
    lines(answer, [](const std::string& line) { return ChatContentChunk(line); });
    lines(arguments, [](const std::string& line) { return ChatToolCallChunk(0, "", "", line); });
    reply.chunks.push_back(ChatFinishChunk("tool_calls"));
    reply.chunks.push_back(SseDone());
    OpenAiStandIn server;
    server.SetReply(reply);
    Fixture f;
    ASSERT_TRUE(f.launcher.Start(TargetFor(server), kBody, 7));
    // A watchdog only: the check's cost is bounded by RepetitionLoop's work test. Checking
    // each period on its own kept the worker busy for 54 s here, against 3 s.
    ASSERT_TRUE(f.owner.WaitForFinal(30s));
    f.launcher.Finish();
    const RecordedChatEvent final = f.owner.Finals().back();
    ASSERT_EQ(final.type, EVT_ASSISTANT_COMPLETE) << final.text.substr(0, 200);
    EXPECT_EQ(final.text, "<think>" + thought + "</think>\n" + answer);
    ASSERT_TRUE(final.payload);
    EXPECT_FALSE(final.payload->stats.stoppedByRepetition);
    // In a raw string \n is a backslash and an "n", which is how the line breaks are escaped
    // inside the JSON arguments.
    EXPECT_NE(final.payload->toolCallsJson.find(R"(- item\n  - item\n    - item\n)"), std::string::npos);
}

// Some servers label their event streams JSON: the body decides, not the label.
TEST(ChatWorker, AStreamLabelledJsonIsStillAStream) {
    OpenAiStandIn server;
    StandInReply reply;
    reply.contentType = "application/json";
    reply.chunks = {ChatRoleChunk(), ChatContentChunk("Hello"), ChatFinishChunk("stop"), SseDone()};
    server.SetReply(reply);
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, TargetFor(server));
    ASSERT_EQ(final.type, EVT_ASSISTANT_COMPLETE) << final.text;
    EXPECT_EQ(final.text, "Hello");
}

// A whole JSON reply is read within the bound of one streamed line: a server that sends
// more is cut off, whatever it announced.
TEST(ChatWorker, AWholeJsonReplyIsBounded) {
    // One size well inside the 64 MiB bound and one just beyond it.
    for (const size_t size : {size_t(1) << 20, size_t(65) << 20}) {
        SCOPED_TRACE(size);
        OpenAiStandIn server;
        StandInReply reply;
        reply.contentType = "application/json";
        reply.chunks = {R"({"choices":[{"finish_reason":"stop","message":{"content":")"};
        size_t sent = 0;
        unsigned seed = 7;
        // Produces the body piece by piece, so 65 MiB need not be held as a list of chunks. After
        // the filler it sends the closing JSON once and then returns false; done lives in the
        // lambda itself, which is why it is mutable.
        reply.moreChunks = [&, done = false](std::string& chunk) mutable {
            if (done)
                return false;
            if (sent >= size) {
                chunk = R"("}}]})";
                done = true;
                return true;
            }
            chunk.clear();
            for (int i = 0; i < 4096; ++i) {
                // Pseudo-random letters, so the repetition check finds nothing to stop. The low
                // bits of such a generator repeat quickly, so the index uses the bits above the
                // sixteenth. None of the 30 characters needs escaping in JSON, so one character is
                // one byte.
                seed = seed * 1103515245u + 12345u;
                chunk += "abcdefghij klmnopqrst uvwxyz.,"[(seed >> 16) % 30];
            }
            sent += chunk.size();
            return true;
        };
        server.SetReply(reply);
        Fixture f;
        const RecordedChatEvent final = RunToFinal(f, TargetFor(server));
        if (size < (size_t(64) << 20)) {
            ASSERT_EQ(final.type, EVT_ASSISTANT_COMPLETE) << final.text.substr(0, 200);
            // 1 MiB is exactly 256 pieces of 4,096 bytes, so the filler ends on the requested size
            // with nothing over.
            EXPECT_EQ(final.text.size(), size); // whole pieces of 4 KiB
        } else {
            EXPECT_EQ(final.type, EVT_REQUEST_FAILED);
            EXPECT_EQ(final.text,
                      "Stream aborted: response exceeded the maximum size this client will accept.");
        }
    }
}

TEST(ChatWorker, ServerHangingUpDuringTheBodyIsAFailureNotACrash) {
    OpenAiStandIn server;
    server.SetHangUpBeforeBody(true);
    // 32 MiB is far more than socket buffers normally take in one go, so the worker is still
    // writing when the server hangs up. The write then fails with a broken pipe, whose signal
    // would end the process by default; it has to arrive as a failure event.
    const std::string big = R"({"model":"m","messages":[{"role":"user","content":")" + std::string(32 << 20, 'x') + "\"}]}";
    Fixture f;
    const RecordedChatEvent final = RunToFinal(f, TargetFor(server), big);
    EXPECT_EQ(final.type, EVT_REQUEST_FAILED);
    EXPECT_NE(final.text.find("Broken pipe"), std::string::npos) << final.text;
}

TEST(ChatWorker, LauncherStates) {
    Fixture f;
    ChatTarget empty;
    empty.base_url = "";
    // Start accepts a target without an address and returns true; the failure comes as an event.
    // The launcher stays busy until Finish, however quickly the worker ends, which is why the
    // second Start is refused.
    EXPECT_TRUE(f.launcher.Start(empty, kBody, 3));
    EXPECT_TRUE(f.launcher.IsBusy());
    EXPECT_FALSE(f.launcher.Start(empty, kBody, 4)); // busy
    ASSERT_TRUE(f.owner.WaitForCount(1, 10s));
    auto events = f.owner.Events();
    // One event, with id 3: the refused start with id 4 posts nothing.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVT_REQUEST_FAILED);
    EXPECT_EQ(events[0].text, "Selected AI connection has no server address. No request was sent.");
    EXPECT_EQ(events[0].requestId, 3);
    f.launcher.Finish();
    EXPECT_FALSE(f.launcher.IsBusy());

    ChatTarget broken;
    // A target that carries its own error fails with that text, although it also has an address.
    broken.error = "The connection has no key.";
    broken.base_url = "http://127.0.0.1:1";
    EXPECT_TRUE(f.launcher.Start(broken, kBody, 5));
    ASSERT_TRUE(f.owner.WaitForCount(2, 10s));
    EXPECT_EQ(f.owner.Events()[1].text, "The connection has no key.");
    f.launcher.Finish();

    f.launcher.Cancel(); // idle: nothing happens
    EXPECT_FALSE(f.launcher.IsBusy());

    // An owner that has gone: no event, and the launcher is not left busy.
    ClearAliveToken(f.alive);
    EXPECT_FALSE(f.launcher.Start(empty, kBody, 6));
    EXPECT_FALSE(f.launcher.IsBusy());
}

// Cancelling: no completion or failure, and the server sees the connection closed.
void ExpectQuietAfterCancel(Fixture& f, const OpenAiStandIn& server) {
    // The order matters: Cancel must have freed the launcher already, then the server is given
    // time to see its connections close. A missing event cannot be waited for, so the pause gives
    // a late one the chance to show up before the list is checked.
    EXPECT_FALSE(f.launcher.IsBusy());
    EXPECT_TRUE(server.WaitAllClosed(5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(f.owner.Finals().empty());
}

TEST(ChatWorker, CancelBeforeConnect) {
    TokenDouble tokens;
    tokens.Hold();
    OpenAiStandIn server;
    ChatTarget target = TargetFor(server);
    target.chatgpt_account = "acct";
    Fixture f;
    ASSERT_TRUE(f.launcher.Start(target, kBody, 1));
    ASSERT_TRUE(tokens.WaitForWaiting(1)); // the worker waits for its token
    // Cancel has to return while the token is still held, since Release comes after it; a Cancel
    // that waited for the worker here would never come back.
    f.launcher.Cancel();
    tokens.Release();
    ExpectQuietAfterCancel(f, server);
    EXPECT_EQ(server.Connections(), 0);

    // Cancelled straight after Start, while the token is held so no worker can get past its
    // wait before the cancel: whatever the worker reached, nothing reaches the server.
    Fixture held;
    for (int i = 0; i < 20; ++i) {
        tokens.Hold();
        ASSERT_TRUE(held.launcher.Start(target, kBody, 2));
        held.launcher.Cancel();
        tokens.Release();
        // The first part counted one call, so round i waits for i + 2. Without this wait the next
        // Hold could catch the previous worker still on its way to the token.
        ASSERT_TRUE(tokens.WaitForWaiting(i + 2)); // this worker is done with the double
    }
    ExpectQuietAfterCancel(held, server);
    EXPECT_EQ(server.Connections(), 0);

    // Without a hold the worker may already have sent when the cancel lands; then the
    // connection is closed and still nothing is reported.
    Fixture plain;
    // Start succeeds straight after the last round's Cancel, with no Finish between them:
    // cancelling alone leaves the launcher ready for a new request.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(plain.launcher.Start(TargetFor(server), kBody, 3));
        plain.launcher.Cancel();
    }
    ExpectQuietAfterCancel(plain, server);
}

TEST(ChatWorker, CancelWhileWaitingForTheHeader) {
    OpenAiStandIn server;
    StandInReply reply;
    reply.neverAnswer = true;
    server.SetReply(reply);
    Fixture f;
    ASSERT_TRUE(f.launcher.Start(TargetFor(server), kBody, 1));
    // The request has arrived in full, so the worker is past sending; the short pause lets it
    // settle into waiting for the header, the state this test wants to cancel.
    ASSERT_TRUE(server.WaitForRequests(1, 5s));
    std::this_thread::sleep_for(50ms);
    f.launcher.Cancel();
    ExpectQuietAfterCancel(f, server);
    // Stricter than the helper's check: no header came, so there must be no delta either.
    EXPECT_TRUE(f.owner.Events().empty());
}

TEST(ChatWorker, CancelMidStream) {
    OpenAiStandIn server;
    StandInReply reply;
    reply.chunkDelayMs = 20;
    // 500 pieces 20 ms apart last about 10 seconds, so a cancel after two events lands in
    // mid-stream. They add up to 2,000 bytes, far too few for the repetition check to end the
    // reply first.
    for (int i = 0; i < 500; ++i) reply.chunks.push_back(ChatContentChunk("tok "));
    reply.chunks.push_back(ChatFinishChunk("stop"));
    reply.chunks.push_back(SseDone());
    server.SetReply(reply);
    Fixture f;
    ASSERT_TRUE(f.launcher.Start(TargetFor(server), kBody, 1));
    ASSERT_TRUE(f.owner.WaitForCount(2, 10s));
    f.launcher.Cancel();
    ExpectQuietAfterCancel(f, server);
}

} // namespace
