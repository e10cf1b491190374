// What the loop makes of a completed reply: native batches and their notices, text-protocol
// calls, empty replies and the loop notes.
#include "agent/loop_fixture.h"

#include "app/json_helpers.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace cw_agent_test;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A call as the model would send it. The arguments are kept as raw text and not as an object, so a
// test can cut them off in the middle.
struct NativeCall {
    std::string name;
    std::string arguments; // the JSON text, sent as a string
    std::string id;        // "" = no id member
};

// Makes a JSON string by escaping quotes and backslashes: a"b becomes "a\"b". Control characters
// such as a newline are not escaped, so callers must not pass them.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Builds the array of native calls. Arguments go through Quote as one string, so cut-off argument
// text still leaves the outer array valid, and the loop meets the damage when it parses that one
// call.
std::string ToolCallsJson(const std::vector<NativeCall>& calls) {
    std::string json = "[";
    for (size_t i = 0; i < calls.size(); ++i) {
        json += i ? "," : "";
        json += "{";
        // An empty id leaves the member out altogether, which stands for a provider that sends no
        // ids.
        if (!calls[i].id.empty())
            json += "\"id\":" + Quote(calls[i].id) + ",";
        json += R"("type":"function","function":{"name":)" + Quote(calls[i].name) +
                ",\"arguments\":" + Quote(calls[i].arguments) + "}}";
    }
    return json + "]";
}

// The archive name is quoted here as part of the arguments, and the whole text is quoted again in
// ToolCallsJson.
NativeCall Zip(const std::string& archive, const std::string& id) {
    return {"zip_inspect", "{\"args\":" + Quote(archive) + "}", id};
}

// Each test starts inside a running turn and feeds completed replies through Complete. It then
// reads the effect from the history, from the recorded request bodies and from the loop's end
// event.
class ReplyTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        loop.BeginTurn();
        loop.SetRequestProtocol(protocol);
    }
    // The window's part of a completed reply (the loop stores the calls that run), then the loop's.
    bool Complete(const std::string& text, const std::string& toolCalls = {}) {
        const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
        // An empty assistant message already at the end is filled in place. Adding another would
        // leave a stray empty message in the history.
        if (!history.IsTrailingAssistantEmpty())
            history.AddAssistantMessage("", "test-model");
        // A blank reply leaves the stored message empty, while the loop below still gets the text
        // as it came.
        if (!blank)
            history.SetLastAssistantContent(text);
        return loop.HandleAssistantReply(text, toolCalls);
    }
    // Collects the ids of the calls kept in the history, in message order. A stored call without
    // an id gives "", so it still counts.
    std::vector<std::string> StoredCallIds() const {
        std::vector<std::string> ids;
        for (const ChatMessage& m : history.m_messages) {
            // Messages without tool calls give a null pointer here, which the loop condition
            // checks before it asks for the size.
            const Poco::JSON::Array::Ptr calls = m->getArray("tool_calls");
            for (size_t i = 0; calls && i < calls->size(); ++i)
                ids.push_back(cw_json::MemberText(calls->getObject(static_cast<unsigned>(i)), "id"));
        }
        return ids;
    }
};

// Of ten safe calls the first eight run and 10 - 8 = 2 are dropped. The dropped ones are neither
// stored nor answered, so the history holds no call without a result.
TEST_F(ReplyTest, CeilingRunsEightCallsBeforeOneRequest) {
    std::vector<NativeCall> calls;
    for (int i = 1; i <= 10; ++i)
        calls.push_back(Zip("a" + std::to_string(i) + ".zip", "c" + std::to_string(i)));
    EXPECT_TRUE(Complete("", ToolCallsJson(calls)));
    const std::vector<ResultMessage> results = ToolResults(history);
    ASSERT_EQ(results.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i].callId, "c" + std::to_string(i + 1));
        EXPECT_TRUE(Contains(results[i].content, "a" + std::to_string(i + 1) + ".zip"));
    }
    // A notice about the whole batch is put on the first result and is not repeated on the second.
    EXPECT_TRUE(Contains(results[0].content,
                         "[notice] You emitted more tool calls than the per-turn batch ceiling "
                         "(8). The last 2 call(s) were dropped."));
    EXPECT_FALSE(Contains(results[1].content, "[notice]"));
    EXPECT_EQ(bodies.size(), 1u); // one request after the whole batch
    EXPECT_EQ(StoredCallIds().size(), 8u);
    // One answer per stored id: a missing or a double answer would break the pairing of calls and
    // results.
    for (const auto& [id, answers] : AnswersPerCallId(history))
        EXPECT_EQ(answers, 1) << id;
}

// The batch runs up to the first call that does not fit, here the write. The zip_inspect after it
// is left out too, though the same tool ran as c1, because running it would skip over the write.
TEST_F(ReplyTest, LeadingRunOfBatchSafeCalls) {
    EXPECT_TRUE(Complete("", ToolCallsJson({Zip("a.zip", "c1"),
                                            {"pwd", "{}", "c2"},
                                            {"write", R"({"path":"w.txt","content":"x"})", "c3"},
                                            Zip("b.zip", "c4")})));
    const std::vector<ResultMessage> results = ToolResults(history);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(
        Contains(results[0].content,
                 "[notice] Coralwing ran the first 2 read-only calls of your reply together. The other 2 "
                 "call(s) (write, zip_inspect) are not batch-safe and were not run;"));
    // The calls that were not run are not stored either, so c3 and c4 do not wait for answers.
    EXPECT_EQ(StoredCallIds(), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(bodies.size(), 1u);
}

// A write cut the batch short in the test above, but here two changes with separate paths both run
// and no notice is given.
TEST_F(ReplyTest, IndependentWritesRunAsABatch) {
    EXPECT_TRUE(Complete("", ToolCallsJson({{"write", R"({"path":"a.txt","content":"x"})", "c1"},
                                            {"mkdir", R"({"path":"sub"})", "c2"}})));
    const std::vector<ResultMessage> results = ToolResults(history);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].callId, "c2");
    EXPECT_FALSE(Contains(results[0].content, "[notice]"));
}

// Three different reasons lead to the same outcome: one result carrying a notice, one stored call
// and one further request.
TEST_F(ReplyTest, OnlyTheFirstCallRuns) {
    // In each row, notice is a part of the expected text and stored lists the ids left in the
    // history. The row without ids expects one empty string: the call is kept, but has no id.
    const struct {
        const char* what;
        std::vector<NativeCall> calls;
        std::string notice;
        std::vector<std::string> stored;
    } cases[] = {
        {"not batch-safe",
         {{"pwd", "{}", "c1"}, {"powershell", R"({"command":"Get-Date"})", "c2"}},
         "[notice] This native response contained 2 tool calls, but only independent tools explicitly marked "
         "batch-safe may execute before you inspect any intermediate result. Coralwing executed only the "
         "first call.",
         {"c1"}},
        {"no usable ids",
         {Zip("a.zip", ""), Zip("b.zip", ""), Zip("c.zip", "")},
         "[notice] You emitted 3 tool calls in one assistant turn, but this provider did not supply usable "
         "tool "
         "call ids, so Coralwing executed only the first one",
         {""}},
        {"truncated JSON after a good call",
         {Zip("a.zip", "c1"), {"zip_inspect", "{\"args\":\"b.z", "c2"}},
         "[notice] One or more native tool calls contained truncated or invalid JSON arguments. Coralwing "
         "did not "
         "persist or execute those unsafe calls.",
         {"c1"}},
    };
    // The rows share one fixture. History and bodies are emptied and a new turn is begun, so the
    // counts of one below belong to the current row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        history.Clear();
        bodies.clear();
        loop.BeginTurn();
        loop.SetRequestProtocol(kToolProtocolNative);
        EXPECT_TRUE(Complete("", ToolCallsJson(c.calls)));
        const std::vector<ResultMessage> results = ToolResults(history);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(Contains(results[0].content, c.notice)) << results[0].content;
        EXPECT_EQ(StoredCallIds(), c.stored);
        EXPECT_EQ(bodies.size(), 1u);
    }
}

// The arguments break off inside a string and no good call comes before them. The call is not
// stored, so its answer has an empty id; naming c1 would point to a call the history does not
// hold.
TEST_F(ReplyTest, TruncatedFirstCallIsAnsweredWithoutAnId) {
    EXPECT_TRUE(Complete("", ToolCallsJson({{"zip_inspect", "{\"args\":\"a.z", "c1"}})));
    const std::vector<ResultMessage> results = ToolResults(history);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].callId, "");
    EXPECT_TRUE(Contains(results[0].content, "Native tool arguments were incomplete or invalid JSON."));
    EXPECT_TRUE(StoredCallIds().empty()); // the unsafe call is not kept
    EXPECT_EQ(loop.MalformedRun(), 1);
    EXPECT_EQ(bodies.size(), 1u); // the turn goes on
}

// The payload is valid JSON but an object, not an array, so no single call can be picked out. The
// whole payload is answered once and counts as one malformed call.
TEST_F(ReplyTest, UnparsableCallsBecomeOneMalformedCall) {
    EXPECT_TRUE(Complete("", "{\"not\":\"an array\"}"));
    const std::vector<ResultMessage> results = ToolResults(history);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(Contains(results[0].content, "Native tool call payload could not be parsed."));
    EXPECT_EQ(loop.MalformedRun(), 1);
}

// The limit is two empty replies in a row, not two in a turn. The sequence is empty, call, empty,
// empty: the first and third replies are recovered and the fourth ends the turn.
TEST_F(ReplyTest, EmptyReplies) {
    // Whitespace alone counts as empty. The recovery text goes into the next request.
    EXPECT_TRUE(Complete(" \n"));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(Contains(bodies[0], "EMPTY ASSISTANT RESPONSE RECOVERY:"));
    EXPECT_TRUE(Complete("", ToolCallsJson({Zip("a.zip", "c1")}))); // calls only: not empty
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_FALSE(Contains(bodies[1], "EMPTY ASSISTANT RESPONSE RECOVERY:"));
    EXPECT_TRUE(Complete(""));
    EXPECT_TRUE(loop.IsTurnInProgress()); // recovered a second time: the count was reset
    // Follows the empty reply above with no call in between, so this is the second in a row.
    EXPECT_FALSE(Complete("\t"));
    EXPECT_FALSE(loop.IsTurnInProgress());
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::StreamError);
    EXPECT_EQ(sink.LoopEnd()->message,
              "Agent stopped: the model returned an empty response twice in a row. Send "
              "`continue` to resume from the completed tool result.");
    ASSERT_FALSE(history.m_messages.empty());
    EXPECT_NE(cw_json::MemberText(history.m_messages.back(), "role"), "assistant"); // empty ones dropped
}

// Covers the two notes the loop can send back, one for a call written inside the reasoning and one
// for a step that was announced but not made, and the limits on them.
TEST_F(ReplyTest, LoopNotes) {
    // There is a closing think tag but no opening one. The text before it is still taken as
    // reasoning, so the call in it is not run and "Ok." is the visible reply.
    const std::string hidden =
        "plan the read <tool_call><name>read</name><args>a.txt</args></tool_call></think>Ok.";
    const std::string reasoningNote = "Your previous reply wrote a tool call inside your reasoning";
    const std::string narrationNote = "Your previous reply described a next step but contained no tool call";

    // A narration before any call of the turn ends it; a call hidden in the reasoning gets its note at once.
    EXPECT_FALSE(Complete("Let me look at the file."));
    // The narration above ended its turn, so the hidden call needs a new one.
    loop.BeginTurn();
    EXPECT_TRUE(Complete(hidden));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(Contains(bodies.back(), reasoningNote));
    EXPECT_FALSE(Complete(hidden)); // never two notes in a row
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Normal);

    loop.BeginTurn();
    bodies.clear();
    EXPECT_TRUE(Complete("", ToolCallsJson({Zip("n.zip", "n1")})));
    // The same kind of text ended the turn at the top of this test. Here a call has already run in
    // the turn, so the model gets a note and another chance.
    EXPECT_TRUE(Complete("Found it. Now I'll read the config."));
    EXPECT_TRUE(Contains(bodies.back(), narrationNote));
    for (const ChatMessage& m : history.m_messages) // sent with one request, never stored
        EXPECT_FALSE(Contains(cw_json::MemberText(m, "content"), narrationNote));

    // 24 notes a turn, each after a call; the 25th is refused.
    loop.BeginTurn();
    // The rounds below make 49 replies that go on, 25 calls and 24 notes. A cap of 60 lies above
    // that, so the limit on notes is what ends the turn.
    loop.SetStepCap(60);
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(
            Complete("", ToolCallsJson({Zip("z" + std::to_string(i) + ".zip", "z" + std::to_string(i))})));
        // Allowed each time because a call has run since the last note.
        ASSERT_TRUE(Complete(hidden)) << i;
    }
    ASSERT_TRUE(Complete("", ToolCallsJson({Zip("last.zip", "last")})));
    // A call came just before, so the rule against two notes in a row does not apply. The refusal
    // comes from the count: 24 notes have been used.
    EXPECT_FALSE(Complete(hidden));
    EXPECT_FALSE(loop.IsTurnInProgress());
}

// Under the native protocol a tag block in the text is plain prose. It is not run and gets no
// error answer; the reply ends the turn like any other final text.
TEST_F(ReplyTest, NativeReplyWithTagTextEndsNormally) {
    EXPECT_FALSE(Complete("Calling <tool_call><name>pwd</name><args></args></tool_call>"));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Normal);
    EXPECT_TRUE(ToolResults(history).empty());
}

// No call is running, so the stop takes effect when the reply comes in. True here means the reply
// was taken, not that the turn goes on.
TEST_F(ReplyTest, StopBeforeTheReplyEndsCancelled) {
    loop.RequestStop();
    EXPECT_TRUE(Complete("", ToolCallsJson({Zip("a.zip", "c1")})));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped by user.");
    // Calls the loop directly and not through Complete, so no assistant message is added for a
    // reply outside a turn.
    EXPECT_FALSE(loop.HandleAssistantReply("late", "")); // no turn
}

TEST_F(ReplyTest, TextProtocolCalls) {
    // SetUp has already given the loop the fixture's earlier value, so the protocol of this turn
    // is set on the loop itself.
    loop.SetRequestProtocol(kToolProtocolXml);
    protocol = kToolProtocolXml;
    EXPECT_TRUE(Complete("Checking where I am.\n<tool_call><name>pwd</name><args></args></tool_call>"));
    ASSERT_EQ(ToolResults(history).size(), 1u);
    // The assistant message keeps its prose, without the block.
    bool prose = false;
    // The result is stored after the prose, so the search goes over all messages and not just the
    // last. The line break before the block is part of what stays.
    for (const ChatMessage& m : history.m_messages)
        prose |= cw_json::MemberText(m, "content") == "Checking where I am.\n";
    EXPECT_TRUE(prose);

    const size_t before = history.m_messages.size();
    EXPECT_TRUE(Complete("<tool_call><name>zip_inspect</name><args>b.zip</args></tool_call>"));
    // The call alone: its assistant message goes, its result stays.
    EXPECT_EQ(history.m_messages.size(), before + 1); // the result, then the next request's message
    EXPECT_TRUE(Contains(ToolResults(history).back().content, "b.zip"));

    EXPECT_TRUE(Complete("Let me check <|tool_call>call"));
    EXPECT_EQ(loop.MalformedRun(), 1);
    EXPECT_TRUE(Contains(ToolResults(history).back().content, "[tool: tool]"));

    // Text with no call and no announced next step ends the turn normally, even after calls have
    // run in it.
    EXPECT_FALSE(Complete("All done."));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Normal);
}

} // namespace
