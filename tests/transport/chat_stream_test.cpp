// The stream reader on in-memory bodies: framing, limits, chunk handling and the final event.
#include "transport/chat_stream.h"

#include "support/openai_standin.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace cw_test;

namespace {

class RecordingSink : public ChatStreamSink {
public:
    bool PostDelta(const std::string& text) override {
        deltas.push_back(text);
        return ownerAlive;
    }
    void PostComplete(const std::string& text, std::unique_ptr<AssistantCompletePayload> p) override {
        ++finals;
        completeText = text;
        payload = std::move(p);
    }
    void PostFailed(const std::string& text) override {
        ++finals;
        failure = text;
    }
    bool IsCancelled() const override { return cancelled; }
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

void ReadBody(RecordingSink& sink, const std::string& body, bool responses = false) {
    ChatStreamReader reader(sink, responses, ChatTurnStats());
    reader.MarkRequestSent();
    std::istringstream in(body);
    reader.Read(in);
}

TEST(ChatStream, ContentReasoningUsageAndFinish) {
    RecordingSink sink;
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
    ReadBody(closed, ChatContentChunk("x") + ChatFinishChunk("stop"));
    ASSERT_TRUE(closed.payload);
    EXPECT_EQ(closed.payload->promptTokens, -1);
}

TEST(ChatStream, ReasoningOnlyIsClosedAtTheEnd) {
    RecordingSink sink;
    ReadBody(sink, ChatReasoningChunk("hmm") + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(sink.completeText, "<think>hmm</think>");
    EXPECT_EQ(sink.Deltas(), "<think>hmm</think>");
    EXPECT_EQ(sink.payload->stats.thinkBytes, 3);
    EXPECT_EQ(sink.payload->stats.replyBytes, 0);
}

TEST(ChatStream, ToolCalls) {
    RecordingSink sink;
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
    ReadBody(text, ChatContentChunk("Sure.\n  <tool_call>{}</tool_call>\nsee <tool_call>\n<|tool_call>x") +
                       ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(text.payload->stats.toolCallCount, 2);
}

TEST(ChatStream, ArgumentsOverFourMegabytesFail) {
    RecordingSink sink;
    std::string body;
    const std::string piece(1 << 20, 'a');
    for (int i = 0; i < 4; ++i) body += ChatToolCallChunk(0, i == 0 ? "c" : "", i == 0 ? "w" : "", piece);
    body += ChatToolCallChunk(0, "", "", "b") + ChatFinishChunk("tool_calls") + SseDone();
    ReadBody(sink, body);
    EXPECT_EQ(sink.failure, "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it "
                            "is stuck in a loop. The tool call was not run.");
    EXPECT_FALSE(sink.payload);
}

TEST(ChatStream, MalformedLinesAndErrors) {
    RecordingSink lenient;
    ReadBody(lenient, ChatContentChunk("a") + "data: {broken\n\n" + "data: [1,2]\n\n" + ": comment\n" +
                          ChatContentChunk("b") + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(lenient.completeText, "ab");

    struct Case {
        std::string body;
        bool responses;
        std::string failure;
    };
    const Case cases[] = {
        {"data: {broken\n\n", true, "Invalid JSON in the Responses stream."},
        {"data: [1]\n\n", true, "Malformed event in the Responses stream."},
        {SseData(R"({"error":{"message":"model crashed"}})"), false, "Stream error: model crashed"},
        {SseData(R"({"error":null})"), false, "Stream error: Server returned an error mid-stream"},
        {SseData(R"({"error":"plain"})"), false, "Stream error: plain"},
        {"", false, "Stream ended before the server sent any response data."},
        {"{\"id\":\"x\",\"choices\":[{\"message\":{\"content\":\"hi\"}}]}", false,
         "Stream ended before the server sent any response data."},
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
    EXPECT_EQ(sink.payload->responsesOutputJson, "");
    EXPECT_EQ(sink.timeout, 0); // Responses keeps the long wait
}

TEST(ChatStream, ImagesKeptOnce) {
    RecordingSink sink;
    const std::string image =
        SseData(R"({"choices":[{"delta":{"images":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}},{"url":"data:image/png;base64,AA"},"data:image/png;base64,BB"]}}]})");
    ReadBody(sink, image + image + ChatFinishChunk("stop") + SseDone());
    ASSERT_TRUE(sink.payload);
    EXPECT_EQ(sink.payload->images, (std::vector<std::string>{"data:image/png;base64,AA", "data:image/png;base64,BB"}));
}

TEST(ChatStream, RepetitionStopsTheReply) {
    RecordingSink sink;
    std::string body = ChatToolCallChunk(0, "c", "read", "{}");
    const std::string sentence = "I will say this sentence once more now. ";
    ASSERT_EQ(sentence.size(), 40u);
    for (int i = 0; i < 2000; ++i) body += ChatContentChunk(sentence);
    body += ChatFinishChunk("stop") + SseDone();
    ReadBody(sink, body);
    ASSERT_TRUE(sink.payload);
    EXPECT_TRUE(sink.payload->stats.stoppedByRepetition);
    EXPECT_EQ(sink.payload->toolCallsJson, "");
    EXPECT_GE(sink.completeText.size(), 32768u);
    EXPECT_LT(sink.completeText.size(), 32768u + 1024);
}

TEST(ChatStream, LineLimit) {
    const size_t limit = 67108864;
    const std::string prefix = "data: ";
    std::string exact = prefix + "{\"choices\":[{\"delta\":{\"content\":\"";
    const std::string tail = "\"},\"finish_reason\":\"stop\"}]}";
    exact += std::string(limit - exact.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), limit);
    RecordingSink ok;
    ReadBody(ok, exact + "\n" + SseDone());
    EXPECT_EQ(ok.failure, "");
    ASSERT_TRUE(ok.payload);

    RecordingSink over;
    ReadBody(over, exact + "x\n" + SseDone());
    EXPECT_EQ(over.failure, "Stream aborted: the server sent a single line larger than this client will buffer.");
}

TEST(ChatStream, CancelAndOwnerGone) {
    RecordingSink cancelled;
    cancelled.cancelled = true;
    ReadBody(cancelled, ChatContentChunk("a") + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(cancelled.finals, 0);

    RecordingSink gone;
    gone.ownerAlive = false;
    ReadBody(gone, ChatContentChunk(std::string(5000, 'a')) + ChatFinishChunk("stop") + SseDone());
    EXPECT_EQ(gone.deltas.size(), 1u);
    EXPECT_EQ(gone.finals, 0);
}

} // namespace
