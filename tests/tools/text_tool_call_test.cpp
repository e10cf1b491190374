#include "tools/text_tool_call.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kExample = "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";
const std::string kMissingName = "missing <name>...</name> tag. Format must be: " + kExample;
const std::string kMissingArgs = "missing </args> tag. Format must be: " + kExample;
const std::string kUnclosedTag =
    "unterminated tool call: the block must end with </tool_call>; a stray closing tag such as </name> or "
    "</args> is not a valid closer. Format must be: " +
    kExample;
const std::string kUnclosedCall =
    "unterminated tool call: the block must end with </tool_call> or <tool_call|>; no other tag is a valid "
    "closer. Format must be: " +
    kExample;

struct FoundCase {
    const char* label;
    std::string reply;
    std::string name;
    std::string args;
    bool valid;
    std::string error;
    std::string remaining;
};

TEST(ParseTextToolCall, ReadsCalls) {
    const FoundCase cases[] = {
        {"well-formed, name case and blanks", "Hello <tool_call><name>READ</name><args> C:\\x.txt </args></tool_call> bye",
         "read", "C:\\x.txt", true, "", "Hello  bye"},
        {"inside a code fence the call still runs", "Run:\n```\n<tool_call><name>read</name><args>a.txt</args></tool_call>\n```\n",
         "read", "a.txt", true, "", "Run:\n```\n\n```\n"},
        {"only the first of two", "<tool_call><name>pwd</name></tool_call> and <tool_call><name>grep</name><args>x</args></tool_call>",
         "pwd", "", true, "", " and <tool_call><name>grep</name><args>x</args></tool_call>"},
        {"unknown tool counts as found", "<tool_call><name>nope</name></tool_call>", "nope", "", false,
         "unknown tool: nope", ""},
        {"validator message", "<tool_call><name>read</name></tool_call>", "read", "", false, "read needs a file path.", ""},
        {"placeholder ARGS", "<tool_call><name>read</name><args>ARGS</args></tool_call>", "read", "ARGS", false,
         "the <args> value \"ARGS\" is a placeholder copied from the format example, so nothing was run. Send the "
         "real arguments: " + kExample, ""},
        {"placeholder ellipsis", "<tool_call><name>read</name><args> \xE2\x80\xA6 </args></tool_call>", "read",
         "\xE2\x80\xA6", false,
         "the <args> value \"\xE2\x80\xA6\" is a placeholder copied from the format example, so nothing was run. "
         "Send the real arguments: " + kExample, ""},
        {"function with parameter", "<tool_call><function=read><parameter=path>a.txt</parameter></function></tool_call>",
         "read", "a.txt", true, "", ""},
        {"function without arguments", "<tool_call><function=pwd></function></tool_call>", "pwd", "", true, "", ""},
        {"function header closed by </function>", "<tool_call><function>READ</function></tool_call>", "read", "",
         false, "read needs a file path.", ""},
        {"template opener reads tags", "<|tool_call>call<name>pwd</name></tool_call>", "pwd", "", true, "", ""},
        {"call form braces, tool_call closer", "<|tool_call>call:read{path}</tool_call>x", "read", "path", true, "", "x"},
        {"call form args tags in braces", "<|tool_call>call:read{<args>a.txt</args>}<tool_call|>", "read", "a.txt",
         true, "", ""},
        {"call form args: prefix", "<|tool_call>call:read{ARGS: a.txt}<tool_call|>", "read", "a.txt", true, "", ""},
        {"call form name and args", "<|tool_call>call: read <args>a.txt</args> junk<tool_call|>", "read", "a.txt",
         true, "", ""},
        {"call form with name tags", "<|tool_call>call:<name>pwd</name><tool_call|>", "pwd", "", true, "", ""},
        {"args holding </think> after a name", "plan <tool_call><name>read</name><args>about </think> tags</args></tool_call>",
         "read", "about </think> tags", true, "", "plan "},
        {"block followed by reasoning", "<tool_call><name>pwd</name></tool_call><think>x</think> y", "pwd", "", true, "",
         "<think>x</think> y"},
        {"after a closed reasoning section", "<think>a</think><tool_call><name>pwd</name></tool_call>", "pwd", "", true,
         "", "<think>a</think>"},
        // Blocks without a closer.
        {"one stray closer", "<tool_call><name>read</name><args>.</args></tool_call_end>", "read", ".", true, "", ""},
        {"stray closer cut at the end", "ok <tool_call><name>read</name><args>.</args></tool_ca", "read", ".", true, "",
         "ok "},
        {"unclosed call form braces", "<|tool_call>call:read{<args>a.txt</args>}", "read", "a.txt", true, "", ""},
        {"unclosed call form tag", "<|tool_call>call:read <path>a.txt</args>", "read", "a.txt", true, "", ""},
        {"unclosed call form args closers", "<|tool_call>call:read</args> a.txt </args>", "read", "a.txt", true, "", ""},
        {"unclosed call form name only", "<|tool_call>call:pwd</args>", "pwd", "", true, "", ""},
        {"unclosed call form name line", "<|tool_call>call:read\n a.txt\n</args>  ", "read", "a.txt", true, "", ""},
        {"elided old call", "<tool_call><name>pwd</name><args>x ... [TRUNCATED: 50 more bytes of this old, "
                            "already-executed tool call elided to fit context. Not runnable as shown]</args></tool_call>",
         "pwd", "x ... [TRUNCATED: 50 more bytes of this old, already-executed tool call elided to fit context. Not "
                "runnable as shown]",
         false,
         "No tool was executed. These arguments contain text copied from an OLD tool call whose arguments were "
         "shortened in the conversation history (the marker \"... elided to fit context\"). That copy is truncated: "
         "running it would execute or write only part of the original. Rewrite the complete arguments instead of "
         "copying the shortened form. Never include the elision marker in a tool call.",
         ""},
    };
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TextToolCallParse parse = ParseTextToolCall(c.reply);
        ASSERT_TRUE(parse.found);
        EXPECT_TRUE(parse.rejectedBlocks.empty());
        EXPECT_EQ(parse.call.name, c.name);
        EXPECT_EQ(parse.call.args, c.args);
        EXPECT_EQ(parse.call.valid, c.valid);
        EXPECT_EQ(parse.call.error, c.error);
        EXPECT_EQ(parse.remainingText, c.remaining);
        EXPECT_EQ(parse.call.timeoutMs, 0);
        EXPECT_FALSE(parse.call.exemptFromMalformedLimit);
    }
}

TEST(ParseTextToolCall, RawRunsFromOpenerToCloserOrEnd) {
    EXPECT_EQ(ParseTextToolCall("a <tool_call><name>pwd</name></tool_call> b").call.raw,
              "<tool_call><name>pwd</name></tool_call>");
    EXPECT_EQ(ParseTextToolCall("a <tool_call><name>read</name><args>.</args></x>").call.raw,
              "<tool_call><name>read</name><args>.</args></x>");
}

struct RejectCase {
    const char* label;
    std::string reply;
    std::string reason;
    std::string remaining;
};

TEST(ParseTextToolCall, RejectsBlocksWithTheFormatLesson) {
    const RejectCase cases[] = {
        {"JSON instead of tags", "x<tool_call>{\"name\": \"read\", \"arguments\": {\"path\": \"a\"}}</tool_call>y",
         kMissingName, "xy"},
        {"unclosed name tag", "<tool_call><name>read<args>a</args></tool_call>", kMissingName, ""},
        {"unclosed args tag", "<tool_call><name>read</name><args>a.txt</tool_call>", kMissingArgs, ""},
        {"empty name", "<tool_call><name> </name></tool_call>", "empty <name>...</name> tag. Tool name is required.",
         ""},
        {"two parameters", "<tool_call><function=write><parameter=path>a</parameter><parameter=text>b</parameter></function></tool_call>",
         "missing <name>...</name> tag: you wrote \"<function=write><parameter=path>a</parameter><parameter=text\", "
         "but the tool name goes in <name>...</name>, not <function>, and arguments go in <args>...</args>, not "
         "<parameter>. Format must be: " + kExample,
         ""},
        {"call form without name", "<|tool_call>call: {x}<tool_call|>",
         "gemma-native tool call had no name between <|tool_call>call: and the first '{' or '<tool_call|>'", ""},
        {"call form brace not closed", "<|tool_call>call:read{x<tool_call|>",
         "gemma-native tool call had '{' with no matching '}' before <tool_call|>", ""},
        {"call form name and args, args not closed", "<|tool_call>call:read <args>x<tool_call|>", kMissingArgs, ""},
        {"call-form closer after the tag opener", "a<tool_call><name>read</name><args>x</args><tool_call|>",
         kUnclosedTag, "a"},
        {"five stray closers", "<tool_call><name>read</name><args>.</args></a></b></c></d></e>", kUnclosedTag, ""},
        {"bare template opener at the end", "Let me check <|tool_call>call", kUnclosedTag, "Let me check "},
        {"unclosed call form", "<|tool_call>call:read", kUnclosedCall, ""},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TextToolCallParse parse = ParseTextToolCall(c.reply);
        EXPECT_FALSE(parse.found);
        ASSERT_EQ(parse.rejectedBlocks.size(), 1u);
        EXPECT_EQ(parse.rejectedBlocks[0].second, c.reason);
        EXPECT_EQ(parse.remainingText, c.remaining);
        EXPECT_NE(c.reply.find(parse.rejectedBlocks[0].first), std::string::npos) << "preview is the block";
    }
}

TEST(ParseTextToolCall, ReasoningHidesCalls) {
    const char* const replies[] = {
        "Plain answer without tools.",
        "<think>maybe <tool_call><name>pwd</name></tool_call></think>Done.",
        "<think>never closed <tool_call><name>pwd</name></tool_call>",
        "<tool_call><name>pwd</name></tool_call> then </think> the answer",
        "<tool_call>I wonder</think> later <think>",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        const TextToolCallParse parse = ParseTextToolCall(reply);
        EXPECT_FALSE(parse.found);
        EXPECT_TRUE(parse.rejectedBlocks.empty());
        EXPECT_EQ(parse.remainingText, reply);
    }
    // A lone "</think>" with nothing open is skipped, and the scan goes on after it.
    const TextToolCallParse after = ParseTextToolCall("x</think><tool_call><name>pwd</name></tool_call>");
    EXPECT_TRUE(after.found);
}

TEST(ParseTextToolCall, BlockSizeLimit) {
    const std::string opener = "<tool_call><name>read</name><args>";
    const std::string closer = "</args></tool_call>";
    const std::string fill(65536 - opener.size() - closer.size(), 'a');
    const TextToolCallParse exact = ParseTextToolCall(opener + fill + closer);
    ASSERT_TRUE(exact.found);
    EXPECT_EQ(exact.call.raw.size(), 65536u);
    EXPECT_TRUE(exact.call.valid);

    const TextToolCallParse over = ParseTextToolCall("p" + opener + fill + "a" + closer + "q");
    EXPECT_FALSE(over.found);
    ASSERT_EQ(over.rejectedBlocks.size(), 1u);
    EXPECT_EQ(over.rejectedBlocks[0].second, "tool call block exceeded 65536 byte limit");
    EXPECT_EQ(over.remainingText, "pq");
    EXPECT_NE(over.rejectedBlocks[0].first.find(" bytes omitted from this diagnostic preview]"), std::string::npos);

    const TextToolCallParse unclosed = ParseTextToolCall("p" + opener + fill + fill);
    ASSERT_EQ(unclosed.rejectedBlocks.size(), 1u);
    EXPECT_EQ(unclosed.rejectedBlocks[0].second,
              "unterminated tool call exceeded 65536 bytes before a valid closer was found");
    EXPECT_EQ(unclosed.remainingText, "p");
}

TEST(ToolCallMarkup, LengthsOfTheTags) {
    using namespace ToolCallMarkup;
    EXPECT_EQ(kOpenTag.size(), 11u);
    EXPECT_EQ(kOpenTemplate.size(), 16u);
    EXPECT_EQ(kOpenCall.size(), 17u);
    EXPECT_EQ(kFormatExample.size(), 62u);
    EXPECT_EQ(kFormatHint.size(), 79u);
    size_t start = 0, length = 0;
    ASSERT_TRUE(FindToolCallStart("ab<|tool_call>call:x", start, length));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(length, 17u);
}

} // namespace
