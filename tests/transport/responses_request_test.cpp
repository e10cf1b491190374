/*
 * Checks how a chat request body is turned into a Responses request, on the API-key route and on
 * the ChatGPT plan route, which one flag selects. Convert runs the builder and parses its text
 * back into an object for field checks, while ErrorOf turns a refusal into its message for
 * comparison. The first tests cover the mapping of settings, tools and messages; the later ones
 * replay assistant turns that carry stored output, which has to agree with the tool calls that
 * were executed. Bodies are fixed strings, and the tests share no changing state.
 */
#include "app/json_helpers.h"
#include "transport/responses_request.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <stdexcept>

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// EXPECT_TRUE records a failure but lets the function go on, because an ASSERT macro cannot be
// used in a function that returns a value. A null pointer therefore still reaches the caller,
// whose next access then fails too.
Object::Ptr Convert(const std::string& body, bool plan) {
    Object::Ptr out = ParseJsonObject(cw_responses::BuildResponsesRequest(body, plan));
    EXPECT_TRUE(out);
    return out;
}

// Only std::runtime_error becomes text; an exception of another type leaves this helper and fails
// the calling test. The "(no error)" marker makes an accepted body differ from each expected
// message. With the default flag, a refusal is checked on the API-key route.
std::string ErrorOf(const std::string& body, bool plan = false) {
    try {
        cw_responses::BuildResponsesRequest(body, plan);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// Both route tests convert this one body, so a change here shifts the item counts and indexes in
// each of them. Its seven messages cover two system messages, mixed text and image content, a turn
// with text plus two calls, and null call arguments.
const char* const kToolBody = R"({
  "model": "gpt-6", "stream": true, "temperature": 0.2, "max_tokens": 100,
  "reasoning_effort": "high", "prompt_cache_key": "conv-1", "parallel_tool_calls": true,
  "tools": [
    {"type": "function", "function": {"name": "read", "description": "Read a file",
      "parameters": {"type": "object", "properties": {"path": {"type": "string"}}, "x-extra": 1}}},
    {"type": "function", "function": {"name": "ls"}}
  ],
  "messages": [
    {"role": "system", "content": "You are helpful."},
    {"role": "system", "content": "Second system."},
    {"role": "user", "content": [{"type": "text", "text": "Look"},
      {"type": "image_url", "image_url": {"url": "data:image/png;base64,AAAA", "detail": "high"}}]},
    {"role": "assistant", "content": "Reading it.", "tool_calls": [
      {"id": "call_1", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}},
      {"id": "call_2", "type": "function", "function": {"name": "ls", "arguments": null}}]},
    {"role": "tool", "tool_call_id": "call_1", "content": "file text"},
    {"role": "tool", "tool_call_id": "call_2", "content": "a b"},
    {"role": "assistant", "content": "Done."}
  ]})";

// On this route the token limit is renamed to max_output_tokens, temperature is dropped, and
// system messages stay ordinary input items, so no instructions field appears.
TEST(ResponsesRequest, ApiKeyRoute) {
    Object::Ptr out = Convert(kToolBody, false);
    EXPECT_EQ(out->getValue<std::string>("model"), "gpt-6");
    EXPECT_TRUE(out->getValue<bool>("stream"));
    EXPECT_FALSE(out->getValue<bool>("store"));
    EXPECT_EQ(out->getValue<std::string>("prompt_cache_key"), "conv-1");
    EXPECT_EQ(out->getObject("reasoning")->getValue<std::string>("effort"), "high");
    EXPECT_EQ(out->getValue<int>("max_output_tokens"), 100);
    EXPECT_TRUE(out->getValue<bool>("parallel_tool_calls"));
    EXPECT_FALSE(out->has("temperature"));
    EXPECT_FALSE(out->has("instructions"));
    EXPECT_EQ(cw_json::CompactJson(out->getArray("include")), R"(["reasoning.encrypted_content"])");

    Array::Ptr tools = out->getArray("tools");
    ASSERT_EQ(tools->size(), 2u);
    Object::Ptr read = tools->getObject(0);
    EXPECT_EQ(read->getValue<std::string>("type"), "function");
    EXPECT_EQ(read->getValue<std::string>("name"), "read");
    EXPECT_EQ(read->getValue<std::string>("description"), "Read a file");
    // The parameter schema is passed through with keys the converter has no use for, such as
    // x-extra.
    EXPECT_EQ(read->getObject("parameters")->getValue<int>("x-extra"), 1);
    EXPECT_FALSE(read->getValue<bool>("strict"));
    Object::Ptr ls = tools->getObject(1);
    EXPECT_EQ(ls->size(), 3u); // type, name, strict
    EXPECT_FALSE(ls->has("description"));

    Array::Ptr input = out->getArray("input");
    // Seven messages become nine items, because the assistant turn with text and two calls splits
    // into three: 2 system + 1 user + 3 + 2 tool results + 1 final answer.
    ASSERT_EQ(input->size(), 9u);
    // Comparing compact JSON pins the order of the members as well as their values, so setting the
    // same fields in another order would fail here.
    EXPECT_EQ(cw_json::CompactJson(input->getObject(0)), R"({"role":"system","content":"You are helpful."})");
    EXPECT_EQ(input->getObject(1)->getValue<std::string>("role"), "system");
    EXPECT_EQ(cw_json::CompactJson(input->getObject(2)),
              R"({"role":"user","content":[{"type":"input_text","text":"Look"},)"
              R"({"type":"input_image","image_url":"data:image/png;base64,AAAA","detail":"high"}]})");
    EXPECT_EQ(cw_json::CompactJson(input->getObject(3)), R"({"role":"assistant","content":"Reading it."})");
    EXPECT_EQ(cw_json::CompactJson(input->getObject(4)),
              R"({"type":"function_call","call_id":"call_1","name":"read","arguments":"{\"path\":\"a\"}"})");
    // Item 5 is call_2, whose arguments are null in the chat body; they are sent as the text of an
    // empty object.
    EXPECT_EQ(input->getObject(5)->getValue<std::string>("arguments"), "{}");
    EXPECT_EQ(cw_json::CompactJson(input->getObject(6)),
              R"({"type":"function_call_output","call_id":"call_1","output":"file text"})");
    EXPECT_EQ(cw_json::CompactJson(input->getObject(8)), R"({"role":"assistant","content":"Done."})");
}

// The plan route differs in four ways: the first system text moves to instructions, later system
// messages take the role "developer", the token limit is left out, and the functions are nested in
// one namespace entry.
TEST(ResponsesRequest, ChatGptPlanRoute) {
    Object::Ptr out = Convert(kToolBody, true);
    EXPECT_EQ(out->getValue<std::string>("instructions"), "You are helpful.");
    EXPECT_FALSE(out->has("max_output_tokens"));
    Array::Ptr tools = out->getArray("tools");
    ASSERT_EQ(tools->size(), 1u);
    Object::Ptr ns = tools->getObject(0);
    EXPECT_EQ(ns->getValue<std::string>("type"), "namespace");
    EXPECT_EQ(ns->getValue<std::string>("name"), "coralwing");
    EXPECT_EQ(ns->getValue<std::string>("description"),
              "Coralwing tools that act on the user's own computer: files, shell, Python, web fetch.");
    EXPECT_EQ(ns->getArray("tools")->size(), 2u);
    Array::Ptr input = out->getArray("input");
    // One fewer than on the other route, since the first system message has left the input. The
    // indexes below shift with it: call_1 is item 3 here and item 4 there.
    ASSERT_EQ(input->size(), 8u);
    EXPECT_EQ(cw_json::CompactJson(input->getObject(0)), R"({"role":"developer","content":"Second system."})");
    EXPECT_EQ(input->getObject(3)->getValue<std::string>("namespace"), "coralwing");

    // A leading system message with array content is an item, as "developer".
    Object::Ptr arrayFirst = Convert(
        R"({"model":"m","messages":[{"role":"system","content":[{"type":"text","text":"S"}]},{"role":"user","content":"hi"}]})",
        true);
    // Only plain string content is lifted into instructions, so an array stays in the input even
    // when it is the first message.
    EXPECT_FALSE(arrayFirst->has("instructions"));
    EXPECT_EQ(arrayFirst->getArray("input")->getObject(0)->getValue<std::string>("role"), "developer");
}

// Shows which fields depend on others. An empty tools array removes both tools and
// parallel_tool_calls, although the latter is true in the body, and a null reasoning_effort counts
// as none given, which also removes include.
TEST(ResponsesRequest, KeysAndDefaults) {
    Object::Ptr plain = Convert(R"({"model":"m","messages":[],"tools":[],"parallel_tool_calls":true,
        "reasoning_effort":null,"max_tokens":5,"max_completion_tokens":9})",
                                false);
    // The body does not mention stream, so this is the default; an explicit false is kept, as
    // checked further down.
    EXPECT_TRUE(plain->getValue<bool>("stream"));
    EXPECT_FALSE(plain->has("tools"));
    EXPECT_FALSE(plain->has("parallel_tool_calls"));
    EXPECT_FALSE(plain->has("include"));
    EXPECT_FALSE(plain->has("reasoning"));
    // max_completion_tokens wins when both limits are given: 9 is sent and 5 is ignored.
    EXPECT_EQ(plain->getValue<int>("max_output_tokens"), 9);

    EXPECT_FALSE(Convert(R"({"model":"m","stream":false,"messages":[]})", false)->getValue<bool>("stream"));
    // The mapping of effort "none" depends on the model name: gpt-6-astra gets "low", while gpt-6
    // in the next check keeps "none".
    EXPECT_EQ(Convert(R"({"model":"gpt-6-astra","reasoning_effort":"none","messages":[]})", false)
                  ->getObject("reasoning")
                  ->getValue<std::string>("effort"),
              "low");
    EXPECT_EQ(Convert(R"({"model":"gpt-6","reasoning_effort":"none","messages":[]})", false)
                  ->getObject("reasoning")
                  ->getValue<std::string>("effort"),
              "none");

    // Invalid UTF-8 is replaced before parsing and never reaches the server.
    const std::string out = cw_responses::BuildResponsesRequest(
        "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"a\xC0z\"}]}", false);
    // The single bad byte between a and z turns into the three bytes of U+FFFD, and its neighbours
    // stay intact. The raw text is searched, so parsing cannot hide the difference.
    EXPECT_NE(out.find("a\xEF\xBF\xBDz"), std::string::npos);
}

TEST(ResponsesRequest, Refusals) {
    struct Case {
        std::string body;
        std::string message;
    };
    // A row gives a body and the exact message it must raise. Some rows show that presence alone
    // is enough: functions is refused even when null. In the last row both calls also lack a
    // function name, yet the repeated id is what gets reported, so ids are checked before names.
    const Case cases[] = {
        {"[1]", "Invalid chat request."},
        {R"({"model":"m","modalities":["image"],"messages":[]})",
         "This Responses connection supports text chat and function tools only."},
        {R"({"model":"m","functions":null,"messages":[]})",
         "This Responses connection supports text chat and function tools only."},
        {R"({"messages":[]})", "Invalid Responses field: model"},
        {R"({"model":"m"})", "Chat request has no messages array."},
        {R"({"model":"m","messages":{}})", "Chat request has no messages array."},
        {R"({"model":"m","messages":[{"role":"critic","content":"x"}]})",
         "Unsupported message role for this Responses connection: critic"},
        {R"({"model":"m","messages":[{"role":"assistant","content":"x","function_call":{}}]})",
         "Legacy function_call history is not supported on this Responses connection."},
        {R"({"model":"m","messages":[{"role":"user","content":"x","tool_call_id":"c"}]})",
         "Unexpected tool_call_id on a non-tool message."},
        {R"({"model":"m","messages":[{"role":"tool","tool_call_id":"c","content":[{"type":"text","text":"x"}]}]})",
         "Tool result message has no text content."},
        {R"({"model":"m","messages":[{"role":"tool","content":"x"}]})", "Invalid Responses field: tool_call_id"},
        {R"({"model":"m","messages":[{"role":"user","content":null}]})", "Chat message has no content."},
        {R"({"model":"m","messages":[{"role":"user","content":5}]})", "Unsupported chat content."},
        {R"({"model":"m","messages":[{"role":"assistant","content":[{"type":"image_url","image_url":{"url":"u"}}]}]})",
         "Unsupported attachment type on this Responses connection."},
        {R"({"model":"m","messages":[{"role":"user","content":[{"type":"file","file":{}}]}]})",
         "Unsupported attachment type on this Responses connection."},
        {R"({"model":"m","reasoning_effort":3,"messages":[]})", "Invalid Responses field: reasoning_effort"},
        {R"({"model":"m","tools":[5],"messages":[]})", "Invalid tool catalog entry."},
        {R"({"model":"m","tools":[{"type":"web_search"}],"messages":[]})",
         "Only function tools are supported on this Responses connection."},
        {R"({"model":"m","tools":[{"type":"function"}],"messages":[]})", "Tool catalog entry has no function object."},
        {R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":{}}]})",
         "Assistant tool_calls is not an array."},
        {R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[1]}]})",
         "Invalid tool_calls entry."},
        {R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[{"id":"a"}]}]})",
         "tool_calls entry has no function object."},
        {R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[{"id":"a","function":{}},{"id":"a","function":{}}]}]})",
         "Assistant tool_calls contains an empty or duplicate call id."},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.body), c.message) << c.body;
    // Malformed JSON is checked apart from the table because ErrorOf turns only std::runtime_error
    // into text, while this macro accepts an exception of whatever type the parser throws.
    EXPECT_ANY_THROW(cw_responses::BuildResponsesRequest("{not json", false));
}

// An assistant turn whose stored output holds three calls, of which two were executed.
std::string ReplayBody(const std::string& storedThirdArgs, const std::string& extraStored = "") {
    // Both parameters are spliced in as raw JSON. storedThirdArgs therefore brings its own quotes,
    // and extraStored has to start with a comma because it continues the array after the third
    // call. The assistant content is the number 12, a kind of value refused in a user message, so
    // a successful conversion shows that the stored output takes its place.
    return R"({"model":"m","messages":[{"role":"user","content":"go"},
      {"role":"assistant","content":12,"tool_calls":[
        {"id":"c1","type":"function","function":{"name":"read","arguments":"{\"p\":1}"}},
        {"id":"c2","type":"function","function":{"name":"ls","arguments":"{}"}}],
       "cw_responses_output":[
        {"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"gAAAA-secret"},
        {"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":"Let me look."}]},
        {"type":"function_call","id":"fc_1","call_id":"c1","name":"read","arguments":"{\"p\":1}","namespace":"coralwing"},
        {"type":"function_call","id":"fc_2","call_id":"c2","name":"ls","arguments":"{}"},
        {"type":"function_call","id":"fc_3","call_id":"c3","name":"read","arguments":)" +
           storedThirdArgs + "}" + extraStored + R"(]},
      {"role":"tool","tool_call_id":"c1","content":"one"},
      {"role":"tool","tool_call_id":"c2","content":"two"}]})";
}

TEST(ResponsesReplay, StoredOutputWithPartlyExecutedBatch) {
    for (bool plan : {false, true}) {
        Array::Ptr input = Convert(ReplayBody(R"("{\"p\":3}")"), plan)->getArray("input");
        // Nine items: the user message, five stored items, one made-up result for the call that
        // was not executed, and the two real results.
        ASSERT_EQ(input->size(), 9u);
        EXPECT_EQ(cw_json::CompactJson(input->getObject(1)),
                  R"({"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"gAAAA-secret"})");
        EXPECT_EQ(input->getObject(2)->getValue<std::string>("id"), "msg_1");
        // Only the first stored call carries a namespace. The plan route has to add it to the
        // other two, and the API-key route has to remove it from the first.
        for (unsigned i = 3; i <= 5; ++i) {
            Object::Ptr call = input->getObject(i);
            if (plan)
                EXPECT_EQ(call->getValue<std::string>("namespace"), "coralwing");
            else
                EXPECT_FALSE(call->has("namespace"));
        }
        EXPECT_EQ(input->getObject(5)->getValue<std::string>("call_id"), "c3");
        // Call c3 was never run, so it gets an explanatory result in order that no call is left
        // without an output. It stands after the stored items and before the real results of c1
        // and c2.
        EXPECT_EQ(cw_json::CompactJson(input->getObject(6)),
                  R"({"type":"function_call_output","call_id":"c3","output":"This tool call was not executed: )"
                  R"(Coralwing selected only part of this batch. Request it again if still needed."})");
        EXPECT_EQ(input->getObject(7)->getValue<std::string>("call_id"), "c1");
        EXPECT_EQ(input->getObject(8)->getValue<std::string>("output"), "two");
    }
}

// Agreement is needed in one direction: a stored call may lack an execution, but an executed call
// has to appear in the stored output with the same arguments. Here c1 ran with p = 1 while the
// stored item says 2.
TEST(ResponsesReplay, StoredOutputMustAgreeWithExecutedCalls) {
    const std::string mismatch = R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[
        {"id":"c1","function":{"name":"read","arguments":"{\"p\":1}"}}],
        "cw_responses_output":[{"type":"function_call","call_id":"c1","name":"read","arguments":"{\"p\":2}"}]}]})";
    EXPECT_EQ(ErrorOf(mismatch), "Saved Responses output does not match the executed tool call.");
    // The extra item reuses c3, the id of the third stored call, so ids must be unique within the
    // stored output itself.
    EXPECT_EQ(ErrorOf(ReplayBody(R"("x")", R"(,{"type":"function_call","call_id":"c3","name":"a","arguments":""})")),
              "Saved Responses output contains an empty or duplicate call id.");
    EXPECT_EQ(ErrorOf(ReplayBody(R"("x")", R"(,{"type":"web_search_call"})")),
              "Saved Responses output contains an unsupported item.");
    const std::string missing = R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[
        {"id":"c1","function":{"name":"read","arguments":"{}"}}],
        "cw_responses_output":[{"type":"message","content":[]}]}]})";
    EXPECT_EQ(ErrorOf(missing), "Saved Responses output is missing an executed tool call.");
}

// Null content is accepted for an assistant turn that has tool calls, though a user message with
// null content is refused. No empty text item is sent: the call is the only item.
TEST(ResponsesReplay, RebuiltTurnWithoutText) {
    Array::Ptr input = Convert(R"({"model":"m","messages":[{"role":"assistant","content":null,"tool_calls":[
        {"id":"c1","type":"function","function":{"name":"ls","arguments":null}}]}]})",
                               false)
                           ->getArray("input");
    ASSERT_EQ(input->size(), 1u);
    EXPECT_EQ(cw_json::CompactJson(input->getObject(0)),
              R"({"type":"function_call","call_id":"c1","name":"ls","arguments":"{}"})");
}

} // namespace
