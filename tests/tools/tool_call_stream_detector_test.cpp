#include "tools/tool_call_stream_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ToolCallStreamDetector, HidesBlockSplitAcrossChunks) {
    ToolCallStreamDetector d;
    EXPECT_FALSE(d.Feed("Hello <tool"));
    EXPECT_EQ(d.visible, "");
    EXPECT_EQ(d.pending, "Hello <tool");
    EXPECT_FALSE(d.Feed("_call><name>ls</name>"));
    EXPECT_EQ(d.visible, "Hello ");
    EXPECT_TRUE(d.inToolCall);
    EXPECT_EQ(d.openerLength, 11u);
    EXPECT_TRUE(d.Feed("<args>.</args></tool_call> done"));
    EXPECT_TRUE(d.stopped);
    EXPECT_FALSE(d.Feed(" more"));
    EXPECT_EQ(d.visible, "Hello ");
    EXPECT_EQ(d.pending.find(" more"), std::string::npos);

    d.Reset();
    EXPECT_TRUE(d.visible.empty());
    EXPECT_TRUE(d.pending.empty());
    EXPECT_FALSE(d.stopped || d.inToolCall || d.inThink);
    EXPECT_EQ(d.openerLength, 0u);
}

TEST(ToolCallStreamDetector, EveryChunkingGivesTheSameVisibleText) {
    const std::string before = "Intro <b>text</b> with <think>a plan</think> and more words. ";
    const std::string reply = before + "<tool_call><name>read</name><args>a.txt</args></tool_call> trailing text";
    for (size_t size = 1; size <= 24; ++size) {
        SCOPED_TRACE(size);
        ToolCallStreamDetector d;
        int stops = 0;
        for (size_t i = 0; i < reply.size(); i += size) stops += d.Feed(reply.substr(i, size)) ? 1 : 0;
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(d.visible, before);
    }
}

TEST(ToolCallStreamDetector, TemplateOpenerWaitsForItsNextByte) {
    ToolCallStreamDetector d;
    EXPECT_FALSE(d.Feed("abc <|tool_call>call"));
    EXPECT_EQ(d.visible, "");
    EXPECT_TRUE(d.Feed(":x{}<tool_call|>"));
    EXPECT_EQ(d.visible, "abc ");

    // The tag-form opener is closed only by </tool_call>.
    ToolCallStreamDetector tag;
    EXPECT_FALSE(tag.Feed("<|tool_call>call<name>x</name><tool_call|>"));
    EXPECT_TRUE(tag.Feed("</tool_call>"));
}

TEST(ToolCallStreamDetector, BlocksInsideReasoningAreReleased) {
    ToolCallStreamDetector d;
    EXPECT_FALSE(d.Feed("<think>I could call <tool_call>...</tool_call></think>Answer"));
    EXPECT_EQ(d.visible, "<think>I could call <tool_call>...</tool_call></think>");
    EXPECT_EQ(d.pending, "Answer");

    ToolCallStreamDetector split;
    split.Feed("<think>abc</th");
    EXPECT_TRUE(split.inThink);
    split.Feed("ink> rest of the answer text");
    EXPECT_FALSE(split.inThink);
    EXPECT_EQ(split.visible, "<think>abc</think> rest of"); // 16 bytes held back
}

TEST(ToolCallStreamDetector, ReasoningWithoutOpenerTag) {
    // Looks like a call (name tags before the "</think>"): stays held.
    ToolCallStreamDetector call;
    EXPECT_FALSE(call.Feed("plan: <tool_call><name>x</name>"));
    EXPECT_FALSE(call.Feed("...</think> answer"));
    EXPECT_EQ(call.visible, "plan: ");
    EXPECT_TRUE(call.inToolCall);
    EXPECT_TRUE(call.Feed("</tool_call>"));

    // No name tags: the opener was reasoning, released through the "</think>".
    ToolCallStreamDetector prose;
    EXPECT_FALSE(prose.Feed("plan: <tool_call> maybe"));
    EXPECT_FALSE(prose.Feed(" later</think> answer"));
    EXPECT_EQ(prose.visible, "plan: <tool_call> maybe later</think>");
    EXPECT_FALSE(prose.inToolCall);
    EXPECT_EQ(prose.pending, " answer");
}

TEST(ToolCallStreamDetector, OverlongBlockStopsOnce) {
    ToolCallStreamDetector d;
    EXPECT_FALSE(d.Feed("x<tool_call><name>read</name><args>"));
    const std::string chunk(1000, 'a');
    int stops = 0;
    for (int i = 0; i < 80; ++i) stops += d.Feed(chunk) ? 1 : 0;
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(d.stopped);
    EXPECT_EQ(d.visible, "x");
    EXPECT_LE(d.pending.size(), 65536u + chunk.size());
}

TEST(ToolCallStreamDetector, HoldsBackOnlyAPossibleTagStart) {
    ToolCallStreamDetector d;
    d.Feed("The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(d.pending.size(), 16u);
    EXPECT_EQ(d.visible + d.pending, "The quick brown fox jumps over the lazy dog");
}

} // namespace
