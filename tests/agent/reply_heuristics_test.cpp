// The tests on replies without a tool call that decide whether a loop note is sent.
#include "agent/reply_heuristics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReplyHeuristics, ProgressNarration) {
    const struct {
        const char* reply;
        bool narration;
    } cases[] = {
        {"Found the file. Now I'll update the config.", true},
        {"Done; let me know if you need anything else.", false},
        {"Here is what I will change:", true},
        {"Shall I apply these (yes/no?):", false},
        {"Which file? Pick one:", true},
        {"**Next, I'll run the tests.**", true},
        {"I\xE2\x80\x99m going to check the log \xE2\x80\x94 then report", true},
        {"I\xE2\x80\x99ll now write the summary", true},
        {"Step 3: build the installer", true},
        {"Step three is done.", false},
        {"Let me check the other folder.", true},
        {"The totals match.", false},
        {"Checked the logs -- now reading the config", true},
        {"<think>Now I'll look</think>The file holds 3 lines.", false},
        {"<think>plan</think>Let me read it.", true},
        {"", false},
        {" \n\t", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsProgressNarrationReply(c.reply), c.narration) << c.reply;

    // Long answers are never narration, whatever their last words.
    const std::string fits(600 - 13, 'x'); // 600 bytes between the first and last non-blank byte
    // ". Now read it" is 13 bytes, so 587 + 13 = 600 still passes; the blanks at both ends are not
    // counted.
    EXPECT_TRUE(IsProgressNarrationReply("  " + fits + ". Now read it  \n"));
    // One more x makes 601 bytes, and the same ending no longer counts.
    EXPECT_FALSE(IsProgressNarrationReply(fits + "x. Now read it"));
}

TEST(ReplyHeuristics, ToolCallInsideReasoning) {
    // The reasoning here has no opening tag, just a closing one; with <think> put in front, the
    // same text is not reported.
    const std::string hidden =
        "reasoning text <tool_call><name>read</name><args>a.txt</args></tool_call></think>Done.";
    EXPECT_TRUE(HasToolCallInsideReasoning(hidden));
    EXPECT_FALSE(HasToolCallInsideReasoning("<think>" + hidden));
    EXPECT_FALSE(HasToolCallInsideReasoning("<tool_call><name>read</name></tool_call>")); // no </think>
    EXPECT_FALSE(HasToolCallInsideReasoning("short</think><tool_call><name>x</name></tool_call>"));
    // The name stands after </tool_call>, so the block itself is empty and doesn't count as a
    // call.
    EXPECT_FALSE(HasToolCallInsideReasoning("long enough reasoning <tool_call></tool_call><name>x</think>"));
    EXPECT_FALSE(HasToolCallInsideReasoning("long enough reasoning, no call at all</think>Answer"));
}

TEST(ReplyHeuristics, StripThinkBlocks) {
    using cw_reply_heuristics::StripThinkBlocks;
    // An unclosed block is dropped up to the end of the text, so d goes too.
    EXPECT_EQ(StripThinkBlocks("a<think>b</think>c<think>d"), "ac");
    EXPECT_EQ(StripThinkBlocks("<think>x</think>y<think>z</think>w"), "yw");
    // A closing tag without an opening one removes everything before it.
    EXPECT_EQ(StripThinkBlocks("stray reasoning</think>answer"), "answer");
    EXPECT_EQ(StripThinkBlocks("plain"), "plain");
}

} // namespace
