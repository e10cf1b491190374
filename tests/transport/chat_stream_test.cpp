// The stream reader on in-memory bodies: framing, limits, chunk handling and the final event.
#include "transport/chat_stream.h"

#include "support/openai_standin.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <streambuf>

using namespace cw_test;

namespace {

// Plays the owner of a request and keeps what the reader posts. Deltas stay separate entries so a
// test can count the posts, and both kinds of ending raise the same counter, so a second final
// event or a missing one shows up whichever kind it is.
class RecordingSink : public ChatStreamSink {
public:
    // The return value tells the reader whether anyone still listens. With ownerAlive false the
    // first delta is still recorded, and the reader is expected to stop there.
    bool PostDelta(std::string&& text) override {
        deltas.push_back(text);
        return ownerAlive;
    }
    // The text is copied at the moment of completion. A delta posted afterwards would be in
    // Deltas() but not in completeText, so tests that compare both with one expected string also
    // catch late text.
    void PostComplete(std::unique_ptr<AssistantCompletePayload> p) override {
        ++finals;
        completeText = Deltas(); // the reply is what the deltas carried
        payload = std::move(p);
    }
    void PostFailed(const std::string& text) override {
        ++finals;
        failure = text;
    }
    bool IsCancelled() const override { return cancelled; }
    // Stays 0 until the reader asks for a timeout, which lets the tests tell a chat stream, which
    // sets 120, from a Responses stream, which sets none.
    void SetReceiveTimeout(int seconds) override { timeout = seconds; }

    std::string Deltas() const {
        std::string all;
        for (const auto& d : deltas) all += d;
        return all;
    }

    std::vector<std::string> deltas;
    int finals = 0;
    std::string completeText;
    std::unique_ptr<AssistantCompletePayload> payload;
    std::string failure;
    bool cancelled = false;
    bool ownerAlive = true;
    int timeout = 0;
};

// Runs one read on the calling thread, so the sink can be inspected as soon as this returns. The
// end of the string plays the part of the server closing the connection.
void ReadBody(RecordingSink& sink, const std::string& body, bool responses = false) {
    ChatStreamReader reader(sink, responses, ChatTurnStats());
    reader.MarkRequestSent();
    std::istringstream in(body);
    reader.Read(in);
}

// Hands the body out in pieces of 1 to 7 bytes, so lines and events arrive split anywhere.
class PiecewiseBuffer : public std::streambuf {
public:
    // The buffer owns its copy of the body because the get area points straight into it; the
    // object must outlive the istream that reads from it.
    PiecewiseBuffer(std::string body, unsigned seed) : m_body(std::move(body)), m_rng(seed) {}

protected:
    // Called when the current piece is used up. The draw gives 1 to 7 bytes, capped by what is
    // left: with 3 bytes remaining a draw of 5 hands out 3. to_int_type keeps a 0xFF byte from
    // being taken for the end of the stream.
    int_type underflow() override {
        if (m_pos >= m_body.size()) return traits_type::eof();
        const size_t n = std::min<size_t>(1 + m_rng() % 7, m_body.size() - m_pos);
        char* start = m_body.data() + m_pos;
        setg(start, start, start + n);
        m_pos += n;
        return traits_type::to_int_type(*start);
    }

private:
    std::string m_body;
    size_t m_pos = 0;
    // The generator's sequence is fixed by its seed, so a failing seed cuts the body at the same
    // places when it is run again.
    std::mt19937 m_rng;
};

// What a user would see of one read: the streamed text, the final text and its measures.
struct ReadOutcome {
    std::string deltas;
    std::string reply;
    std::string failure;
    // Stays -1 when no payload arrived, so a failed read cannot compare equal to a completed one
    // that counted zero bytes.
    int thinkBytes = -1;
    int replyBytes = -1;
    std::string finishReason;

    bool operator==(const ReadOutcome& o) const {
        return deltas == o.deltas && reply == o.reply && failure == o.failure && thinkBytes == o.thinkBytes &&
               replyBytes == o.replyBytes && finishReason == o.finishReason;
    }
};

// GoogleTest finds this operator through the type's namespace and prints both outcomes as text
// when a comparison fails; without it the message would be a dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadOutcome& o) {
    return out << "{deltas \"" << o.deltas << "\", reply \"" << o.reply << "\", failure \"" << o.failure
               << "\", think " << o.thinkBytes << ", reply bytes " << o.replyBytes << ", finish \""
               << o.finishReason << "\"}";
}

// A negative seed reads the body from one string, any other seed reads it through PiecewiseBuffer.
// Both streams are built each time, but only the chosen one is read. On a failure there is no
// payload, so the measures keep their defaults.
ReadOutcome ReadOnce(const std::string& body, bool responses, int seed) {
    RecordingSink sink;
    ChatStreamReader reader(sink, responses, ChatTurnStats());
    reader.MarkRequestSent();
    std::istringstream whole(body);
    PiecewiseBuffer pieces(body, static_cast<unsigned>(seed));
    std::istream split(&pieces);
    reader.Read(seed < 0 ? static_cast<std::istream&>(whole) : split);
    EXPECT_EQ(sink.finals, 1);
    ReadOutcome o;
    o.deltas = sink.Deltas();
    o.reply = sink.completeText;
    o.failure = sink.failure;
    if (sink.payload) {
        o.thinkBytes = sink.payload->stats.thinkBytes;
        o.replyBytes = sink.payload->stats.replyBytes;
        o.finishReason = sink.payload->stats.finishReason;
    }
    return o;
}

// Wraps a JSON event under the name found in its own type field. The search string is 8 characters
// long, so for {"type":"response.refusal.delta" it matches at 1 and the name starts at 9. The
// event's type must therefore come before any nested one and be written without blanks around the
// colon.
std::string Resp(const std::string& json) {
    const size_t at = json.find("\"type\":\"") + 8;
    return SseEvent(json.substr(at, json.find('"', at) - at), json);
}

// Answer text and reasoning in every shape servers stream them, on both roads.
TEST(ChatStream, AnswerAndReasoningShapes) {
    const std::string openAiRole = ChatDeltaChunk(R"({"role":"assistant","content":null,"refusal":null})");
    // Left open on purpose: each case appends its output items and closes the array and both
    // objects itself.
    const std::string completedMessage =
        R"({"type":"response.completed","response":{"status":"completed","output":[)";
    struct Case {
        const char* name;
        bool responses;
        std::string body;
        std::string reply;
        int thinkBytes;
        int replyBytes;
    };
    // Chat cases expect a newline after the closing think tag, Responses cases do not. In "refusal
    // after reasoning" the counts are 2 for "hm" and 3 for "No.", so neither the tags nor that
    // newline add to them. Several Responses cases send the same text as deltas, in a done event
    // and in the completion; it must appear once, as "Step one. Step two." does with its 19 bytes.
    const Case cases[] = {
        {"refusal only", false,
         openAiRole + ChatRefusalChunk("I'm sorry, ") + ChatRefusalChunk("I can't help with that.") +
             ChatFinishChunk("stop") + SseDone(),
         "I'm sorry, I can't help with that.", 0, 34},
        {"refusal after some content", false,
         openAiRole + ChatContentChunk("Let me see. ") + ChatDeltaChunk(R"({"content":null,"refusal":"No."})") +
             ChatFinishChunk("stop") + SseDone(),
         "Let me see. No.", 0, 15},
        {"refusal after reasoning", false,
         ChatReasoningChunk("hm") + ChatRefusalChunk("No.") + ChatFinishChunk("stop") + SseDone(),
         "<think>hm</think>\nNo.", 2, 3},
        {"text parts", false,
         ChatDeltaChunk(R"({"content":[{"type":"text","text":"Hi"},{"type":"text","text":" there"}]})") +
             ChatDeltaChunk(R"({"content":[{"type":"text","text":"!"}]})") + ChatFinishChunk("stop") + SseDone(),
         "Hi there!", 0, 9},
        {"thinking then text parts", false,
         ChatDeltaChunk(R"({"content":[{"type":"thinking","thinking":[{"type":"text","text":"Let me "}]}]})") +
             ChatDeltaChunk(R"({"content":[{"type":"thinking","thinking":[{"type":"text","text":"think."}]}]})") +
             ChatDeltaChunk(R"({"content":[{"type":"text","text":"Answer."}]})") + ChatFinishChunk("stop") +
             SseDone(),
         "<think>Let me think.</think>\nAnswer.", 13, 7},
        {"thinking, reasoning and text parts in one chunk", false,
         ChatDeltaChunk(R"({"content":[{"type":"thinking","thinking":"a"},{"type":"text","text":"b"},)"
                        R"({"type":"reasoning","reasoning":"c"},{"type":"text","text":[{"type":"text","text":"d"}]}]})") +
             ChatFinishChunk("stop") + SseDone(),
         "<think>a</think>\nb<think>c</think>\nd", 2, 3},
        {"unknown part types", false,
         ChatDeltaChunk(R"({"content":[{"type":"image_url","image_url":{"url":"data:x"}},{"type":"reference","text":"[1]"},)"
                        R"({"type":"text","text":"ok"},{"text":"untyped"},7,null]})") +
             ChatFinishChunk("stop") + SseDone(),
         "ok", 0, 2},
        {"content that is an object", false,
         ChatDeltaChunk(R"({"content":{"type":"text","text":"x"}})") + ChatContentChunk("y") +
             ChatFinishChunk("stop") + SseDone(),
         "y", 0, 1},
        {"reasoning-text events", true,
         Resp(R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning","id":"rs_1","summary":[]}})") +
             Resp(R"({"type":"response.reasoning_text.delta","item_id":"rs_1","output_index":0,"content_index":0,"delta":"Step one. "})") +
             Resp(R"({"type":"response.reasoning_text.delta","item_id":"rs_1","output_index":0,"content_index":0,"delta":"Step two."})") +
             Resp(R"({"type":"response.reasoning_text.done","item_id":"rs_1","output_index":0,"content_index":0,"text":"Step one. Step two."})") +
             Resp(R"({"type":"response.output_text.delta","output_index":1,"content_index":0,"delta":"Done."})") +
             Resp(completedMessage +
                  R"({"type":"reasoning","id":"rs_1","summary":[],"content":[{"type":"reasoning_text","text":"Step one. Step two."}]},)"
                  R"({"type":"message","content":[{"type":"output_text","text":"Done."}]}]}})"),
         "<think>Step one. Step two.</think>Done.", 19, 5},
        {"reasoning text beside a summary", true,
         Resp(R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"Short."})") +
             Resp(R"({"type":"response.reasoning_text.delta","output_index":0,"content_index":0,"delta":"Long."})") +
             Resp(R"({"type":"response.output_text.delta","output_index":1,"content_index":0,"delta":"Ok"})") +
             Resp(completedMessage +
                  R"({"type":"reasoning","summary":[{"type":"summary_text","text":"Short."}],"content":[{"type":"reasoning_text","text":"Long."}]},)"
                  R"({"type":"message","content":[{"type":"output_text","text":"Ok"}]}]}})"),
         "<think>Short.Long.</think>Ok", 11, 2},
        {"reasoning text only in the completion", true,
         Resp(completedMessage + R"({"type":"reasoning","summary":[],"content":[{"type":"reasoning_text","text":"Why."}]},)"
                                 R"({"type":"message","content":[{"type":"output_text","text":"Because."}]}]}})"),
         "<think>Why.</think>Because.", 4, 8},
        {"Responses refusal", true,
         Resp(R"({"type":"response.refusal.delta","output_index":0,"content_index":0,"delta":"No."})") +
             Resp(R"({"type":"response.refusal.done","output_index":0,"content_index":0,"refusal":"No."})") +
             Resp(completedMessage + R"({"type":"message","content":[{"type":"refusal","refusal":"No."}]}]}})"),
         "No.", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadOutcome expected;
        // The streamed text and the final text must be the same string, so whatever the reader
        // adds, such as think tags or text found only in the completion, has to go out as a delta
        // too.
        expected.deltas = c.reply;
        expected.reply = c.reply;
        expected.thinkBytes = c.thinkBytes;
        expected.replyBytes = c.replyBytes;
        expected.finishReason = "stop";
        EXPECT_EQ(ReadOnce(c.body, c.responses, -1), expected);
        // Twenty different ways of cutting the body must give the result of the uncut read,
        // wherever a cut falls: inside a field name, a JSON escape or a line end.
        for (int seed = 1; seed <= 20; ++seed)
            EXPECT_EQ(ReadOnce(c.body, c.responses, seed), expected) << "seed " << seed;
    }
}

TEST(ChatStream, ContentReasoningUsageAndFinish) {
    RecordingSink sink;
    // The finish reason comes before the usage chunk, so the reader has to go on reading after it
    // or the token counts would be lost.
    ReadBody(sink, ChatRoleChunk() + ChatReasoningChunk("a") + ChatContentChunk("b") + ChatFinishChunk("length") +
                       ChatUsageChunk(31, 7, 30, true) + SseDone());
    ASSERT_EQ(sink.finals, 1);
    EXPECT_EQ(sink.failure, "");
    EXPECT_EQ(sink.Deltas(), "<think>a</think>\nb");
    EXPECT_EQ(sink.completeText, "<think>a</think>\nb");
    ASSERT_TRUE(sink.payload);
    const ChatTurnStats& s = sink.payload->stats;
    EXPECT_EQ(s.finishReason, "length");
    EXPECT_EQ(s.thinkBytes, 1);
    EXPECT_EQ(s.replyBytes, 1);
    EXPECT_EQ(sink.payload->promptTokens, 31);
    EXPECT_EQ(sink.payload->completionTokens, 7);
    EXPECT_EQ(s.cachedTokens, 30);
    EXPECT_TRUE(s.hasServerTimings);
    EXPECT_EQ(s.serverPredictedN, 7);
    EXPECT_DOUBLE_EQ(s.serverPromptMs, 0.763);
    EXPECT_GE(s.firstByteMs, 0.0);
    // Times differ from run to run, so only their order is checked. The first token is the
    // reasoning "a" and the first answer token is the later "b".
    EXPECT_GE(s.firstAnswerTokenMs, s.firstTokenMs);
    EXPECT_GE(s.totalMs, s.lastTokenMs);
    EXPECT_EQ(s.toolCallCount, 0);
    EXPECT_EQ(sink.payload->toolCallsJson, "");
    EXPECT_EQ(sink.timeout, 120);
}

TEST(ChatStream, FinishWithoutUsageThenUsageChunk) {
    RecordingSink sink;
    // The connection closes after the usage chunk, before [DONE]: the reply is complete.
    ReadBody(sink, ChatContentChunk("x") + ChatFinishChunk("stop") + ChatUsageChunk(5, 1, 0, false));
    ASSERT_TRUE(sink.payload);
    EXPECT_EQ(sink.payload->promptTokens, 5);
    EXPECT_EQ(sink.payload->stats.finishReason, "stop");

    RecordingSink closed;
    // A finish reason alone makes the reply complete, even without usage or [DONE]. The prompt
    // count is then -1, meaning not reported, rather than 0.
    ReadBody(closed, ChatContentChunk("x") + ChatFinishChunk("stop"));
    ASSERT_TRUE(closed.payload);
    EXPECT_EQ(closed.payload->promptTokens, -1);
}

TEST(ChatStream, ReasoningOnlyIsClosedAtTheEnd) {
    RecordingSink sink;
    // No answer text follows to end the reasoning, so the reader closes the tag itself when the
    // stream ends, without the newline that would lead into an answer.
    ReadBody(sink, ChatReasoningChunk("hmm") + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(sink.completeText, "<think>hmm</think>");
    EXPECT_EQ(sink.Deltas(), "<think>hmm</think>");
    EXPECT_EQ(sink.payload->stats.thinkBytes, 3);
    EXPECT_EQ(sink.payload->stats.replyBytes, 0);
}

TEST(ChatStream, ToolCalls) {
    RecordingSink sink;
    // Chunks are joined by index: the two for index 2 give {"p" and :1}, which make {"p":1}. That
    // call has no id, so it gets call_2 from its index. Index 130 is dropped, and the list comes
    // out in index order although index 0 arrived last.
    ReadBody(sink, ChatToolCallChunk(2, "", "read", "{\"p\"") + ChatToolCallChunk(2, "", "", ":1}") +
                       ChatToolCallChunk(130, "x", "ignored", "{}") + ChatToolCallChunk(0, "id0", "ls", "") +
                       ChatFinishChunk("tool_calls") + SseDone());
    ASSERT_TRUE(sink.payload);
    EXPECT_EQ(sink.payload->toolCallsJson,
              R"([{"id":"id0","type":"function","function":{"name":"ls","arguments":""}},)"
              R"({"id":"call_2","type":"function","function":{"name":"read","arguments":"{\"p\":1}"}}])");
    EXPECT_EQ(sink.payload->stats.toolCallCount, 2);

    // Text-protocol tool calls at line starts are counted, others are not.
    RecordingSink text;
    // Of the three markers, the one after two blanks and the one at the line start count; the one
    // after "see" stands inside a sentence and does not, which leaves 2.
    ReadBody(text, ChatContentChunk("Sure.\n  <tool_call>{}</tool_call>\nsee <tool_call>\n<|tool_call>x") +
                       ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(text.payload->stats.toolCallCount, 2);
}

TEST(ChatStream, ArgumentsOverFourMegabytesFail) {
    RecordingSink sink;
    std::string body;
    // Four pieces of 1 MiB reach 4,194,304 bytes, which is still accepted; the single "b" after
    // them passes the limit. The sum over all chunks of a call counts, not the size of one chunk.
    const std::string piece(1 << 20, 'a');
    for (int i = 0; i < 4; ++i) body += ChatToolCallChunk(0, i == 0 ? "c" : "", i == 0 ? "w" : "", piece);
    body += ChatToolCallChunk(0, "", "", "b") + ChatFinishChunk("tool_calls") + SseDone();
    ReadBody(sink, body);
    EXPECT_EQ(sink.failure, "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it "
                            "is stuck in a loop. The tool call was not run.");
    EXPECT_FALSE(sink.payload);
}

// An event is read in the reader's own line buffer: ill-formed bytes become U+FFFD, and an
// event of hundreds of kilobytes (a hostile endpoint's) arrives whole, before and after others.
TEST(ChatStream, IllFormedBytesAndLongEventsArriveAsSent) {
    const std::string longText(300000, 'x');
    RecordingSink sink;
    // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
    // "b" is one. The third chunk ends two bytes into a three-byte character, and that fragment
    // becomes a single U+FFFD.
    ReadBody(sink, ChatContentChunk("a\xFF" "b") + ChatContentChunk(longText) + ChatContentChunk("c\xE2\x82") +
                       ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(sink.failure, "");
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 300,000 characters.
    EXPECT_TRUE(sink.completeText == "a\xEF\xBF\xBD" "b" + longText + "c\xEF\xBF\xBD") << sink.completeText.size();

    // A server that ignored streaming sends the reply as one document: mended the same way.
    RecordingSink whole;
    ReadBody(whole, std::string(R"({"id":"x","choices":[{"message":{"content":"d)") + "\xFF" + longText +
                        R"("}}]})");
    EXPECT_EQ(whole.failure, "");
    EXPECT_TRUE(whole.completeText == "d\xEF\xBF\xBD" + longText) << whole.completeText.size();
}

TEST(ChatStream, MalformedLinesAndErrors) {
    RecordingSink lenient;
    // A chat stream skips data that is broken JSON or not an object and goes on. The same two
    // lines end a Responses stream, as the first two cases below expect.
    ReadBody(lenient, ChatContentChunk("a") + "data: {broken\n\n" + "data: [1,2]\n\n" + ": comment\n" +
                          ChatContentChunk("b") + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(lenient.completeText, "ab");

    struct Case {
        std::string body;
        bool responses;
        std::string failure;
    };
    // An error field counts by being present, so even null fails the stream with a general text.
    // [DONE] does not end a Responses stream: without a completed or error event the reply is
    // treated as cut off. A body that starts as plain JSON gets messages of its own.
    const Case cases[] = {
        {"data: {broken\n\n", true, "Invalid JSON in the Responses stream."},
        {"data: [1]\n\n", true, "Malformed event in the Responses stream."},
        {SseData(R"({"error":{"message":"model crashed"}})"), false, "Stream error: model crashed"},
        {SseData(R"({"error":null})"), false, "Stream error: Server returned an error mid-stream"},
        {SseData(R"({"error":"plain"})"), false, "Stream error: plain"},
        {"", false, "Stream ended before the server sent any response data."},
        // One JSON document in place of a stream is read whole.
        {R"({"id":"x","choices":[]})", false, "The server's JSON reply holds no chat completion."},
        {R"({"id":"x","choices":[{"message":{"content":"hi"}}])", false,
         "The server's reply is not valid JSON."},
        {R"({"id":"x","error":{"message":"quota"}})", true, "The server answered with an error: quota"},
        {ChatContentChunk("a"), false, "Stream ended unexpectedly before the server sent a terminal event."},
        {SseData(R"({"type":"response.created"})") + SseDone(), true,
         "Stream ended unexpectedly before the server sent a terminal event."},
        {SseData(R"({"type":"error","message":"overloaded"})"), true, "overloaded"},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        ReadBody(sink, c.body, c.responses);
        EXPECT_EQ(sink.finals, 1) << c.body;
        EXPECT_EQ(sink.failure, c.failure) << c.body;
    }
}

TEST(ChatStream, ResponsesEventsOverMultipleDataLines) {
    RecordingSink sink;
    // The data lines of one event are joined before parsing, so the reasoning object may be broken
    // between two lines. The empty data line at the top must be skipped before parsing, because
    // invalid JSON is fatal on this road.
    const std::string body =
        "data:\n\n: keep-alive\nid: 1\n\n" // an empty event and other fields are nothing
        "event: response.reasoning_summary_text.delta\n"
        "data: {\"type\":\"response.reasoning_summary_text.delta\",\n"
        "data: \"output_index\":0,\"summary_index\":0,\"delta\":\"Hm.\"}\n\n" +
        SseEvent("response.output_text.delta",
                 R"({"type":"response.output_text.delta","output_index":1,"content_index":0,"delta":"Yes"})") +
        SseEvent("response.completed",
                 R"({"type":"response.completed","response":{"status":"completed","output":[],"usage":{"input_tokens":9,"output_tokens":2,"input_tokens_details":{"cached_tokens":4}}}})");
    ReadBody(sink, body, true);
    EXPECT_EQ(sink.failure, "");
    EXPECT_EQ(sink.completeText, "<think>Hm.</think>Yes");
    ASSERT_TRUE(sink.payload);
    EXPECT_EQ(sink.payload->stats.finishReason, "stop");
    EXPECT_EQ(sink.payload->promptTokens, 9);
    EXPECT_EQ(sink.payload->stats.cachedTokens, 4);
    // An empty output array is stored as an empty string, not as "[]".
    EXPECT_EQ(sink.payload->responsesOutputJson, "");
    EXPECT_EQ(sink.timeout, 0); // Responses keeps the long wait
}

TEST(ChatStream, ImagesKeptOnce) {
    RecordingSink sink;
    // One chunk names images in three shapes: an object with a nested url, an object with a direct
    // url, and a bare string. Sent twice, that makes six entries, of which two distinct ones stay,
    // in order of first arrival.
    const std::string image =
        SseData(R"({"choices":[{"delta":{"images":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}},{"url":"data:image/png;base64,AA"},"data:image/png;base64,BB"]}}]})");
    ReadBody(sink, image + image + ChatFinishChunk("stop") + SseDone());
    ASSERT_TRUE(sink.payload);
    EXPECT_EQ(sink.payload->images, (std::vector<std::string>{"data:image/png;base64,AA", "data:image/png;base64,BB"}));
}

TEST(ChatStream, RepetitionStopsTheReply) {
    RecordingSink sink;
    // The tool call comes first and is complete, so its absence from the payload shows that a
    // reply stopped for repetition gives up its calls as well.
    std::string body = ChatToolCallChunk(0, "c", "read", "{}");
    const std::string sentence = "I will say this sentence once more now. ";
    ASSERT_EQ(sentence.size(), 40u);
    for (int i = 0; i < 2000; ++i) body += ChatContentChunk(sentence);
    body += ChatFinishChunk("stop") + SseDone();
    ReadBody(sink, body);
    ASSERT_TRUE(sink.payload);
    EXPECT_TRUE(sink.payload->stats.stoppedByRepetition);
    EXPECT_EQ(sink.payload->toolCallsJson, "");
    // The 2,000 sentences would make 80,000 bytes. At 40 bytes each, the 820th is the first to
    // reach 32,768, and the stop must come within the next 1,024 bytes.
    EXPECT_GE(sink.completeText.size(), 32768u);
    EXPECT_LT(sink.completeText.size(), 32768u + 1024);
}

TEST(ChatStream, RepetitionIsFoundAfterALongVariedStart) {
    // The reader keeps only the reply's end for the check: a loop after 200 KB is found as
    // soon as it would be at the start, and the start alone is no loop.
    std::string start;
    // 7919 and 100003 share no factor, so the numbers do not recur within the roughly 10,600 lines
    // needed, and the start holds no repeated line.
    for (int i = 0; start.size() < 200000; ++i) start += "Point " + std::to_string(i * 7919 % 100003) + " holds.\n";
    const std::string sentence = "I will say this sentence once more now. ";
    std::string body = ChatContentChunk(start);
    for (int i = 0; i < 2000; ++i) body += ChatContentChunk(sentence);
    body += ChatFinishChunk("stop") + SseDone();
    RecordingSink sink;
    ReadBody(sink, body);
    ASSERT_TRUE(sink.payload);
    EXPECT_TRUE(sink.payload->stats.stoppedByRepetition);
    EXPECT_GE(sink.completeText.size(), start.size() + 32768u);
    EXPECT_LT(sink.completeText.size(), start.size() + 32768u + 1024);

    RecordingSink varied;
    // Repeating 100,000 bytes once, far from where they first stood, is not a loop and must pass
    // whole.
    ReadBody(varied, ChatContentChunk(start) + ChatContentChunk(start.substr(0, 100000)) + ChatFinishChunk("stop") +
                         SseDone());
    ASSERT_TRUE(varied.payload);
    EXPECT_FALSE(varied.payload->stats.stoppedByRepetition);
    EXPECT_EQ(varied.completeText, start + start.substr(0, 100000));
}

TEST(ChatStream, LineLimit) {
    const size_t limit = 67108864;
    const std::string prefix = "data: ";
    std::string exact = prefix + "{\"choices\":[{\"delta\":{\"content\":\"";
    const std::string tail = "\"},\"finish_reason\":\"stop\"}]}";
    // The filler brings the line to exactly 64 MiB, counting the "data: " prefix but not the line
    // end. That length is still accepted; one more byte is not.
    exact += std::string(limit - exact.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), limit);
    RecordingSink ok;
    ReadBody(ok, exact + "\n" + SseDone());
    EXPECT_EQ(ok.failure, "");
    ASSERT_TRUE(ok.payload);

    RecordingSink over;
    // The extra "x" also spoils the JSON, but the expected message is about the length: an
    // oversized line is refused before it is parsed.
    ReadBody(over, exact + "x\n" + SseDone());
    EXPECT_EQ(over.failure, "Stream aborted: the server sent a single line larger than this client will buffer.");
}

TEST(ChatStream, CancelAndOwnerGone) {
    RecordingSink cancelled;
    // Set before the read starts. A cancelled request ends silently, with neither a completion nor
    // a failure.
    cancelled.cancelled = true;
    ReadBody(cancelled, ChatContentChunk("a") + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(cancelled.finals, 0);

    RecordingSink gone;
    gone.ownerAlive = false;
    // The owner's first answer is already false, so one delta goes out and the reader stops
    // without a final event, though a finish chunk was waiting.
    ReadBody(gone, ChatContentChunk(std::string(5000, 'a')) + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(gone.deltas.size(), 1u);
    EXPECT_EQ(gone.finals, 0);
}

} // namespace
