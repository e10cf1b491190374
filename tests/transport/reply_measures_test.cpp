// The measures of a streamed reply, however its pieces split its tags.
#include "transport/reply_measures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Measured {
    size_t think;
    size_t reply;
    int toolCalls;
    bool operator==(const Measured&) const = default;
};

// Argument-dependent lookup finds this operator, so a failed EXPECT_EQ prints named counts instead
// of a dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const Measured& m) {
    return out << "{think " << m.think << ", reply " << m.reply << ", tool calls " << m.toolCalls << "}";
}

Measured Of(const ReplyMeasures& m) {
    return {m.ThinkBytes(), m.ReplyBytes(), m.LineStartToolCalls()};
}

// Sizes are bytes, not characters: the accented letter in the third case takes two, giving 6.
// Whitespace before the first reply text is skipped, also after a think block, so "\nAnswer."
// counts 7.
TEST(ReplyMeasures, CountThinkBlocksReplyBytesAndLineStartToolCallsWhereverPiecesSplit) {
    struct Case {
        std::string reply;
        Measured expected;
    };
    // A tool tag counts when only indentation stands before it on its line: of the three opening
    // tags in the "Sure." case, the one after "see " is left out, giving 2. Tags inside a think
    // block add only to that block's bytes.
    const Case cases[] = {
        {"", {0, 0, 0}},
        {"  \n hello", {0, 5, 0}},
        {"  h\xC3\xA9llo", {0, 6, 0}},
        {" \n\t", {0, 0, 0}},
        {"<think>abc</think>\nAnswer.", {3, 7, 0}},
        {"<think>x</think>  ", {1, 0, 0}},
        {"<think>unclosed <thi", {13, 0, 0}}, // a block never closed runs to the end
        {"a<think>b</think>c<think>dd</think>e", {3, 3, 0}},
        {"</think>only close", {0, 18, 0}},
        {"<think></think></think>", {0, 8, 0}},
        {"<thin<think>x</think>", {1, 5, 0}},
        {"<<think>>", {1, 1, 0}},
        {"<think>a<think>b</think>c", {9, 1, 0}},
        {"Sure.\n  <tool_call>{}</tool_call>\nsee <tool_call>\n<|tool_call>x", {0, 63, 2}},
        {"\t<|tool_call>", {0, 12, 1}},
        {"x<tool_call>", {0, 12, 0}},
        {"\r\n<tool_call>", {0, 11, 1}},
        {"\r<tool_call>", {0, 11, 0}},
        {"<tool_call><tool_call>", {0, 22, 1}},
        {"<tool_<think>z</think>call>", {1, 11, 1}}, // the text around a block is one
        {"<think>\n<tool_call></think>", {12, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ReplyMeasures whole;
        whole.Add(c.reply);
        EXPECT_EQ(Of(whole), c.expected);
        ReplyMeasures bytes;
        for (const char b : c.reply) bytes.Add(std::string(1, b));
        EXPECT_EQ(Of(bytes), c.expected) << "a byte a piece";
        // Both pieces are non-empty, as cut runs from 1 to size - 1. The boundary also falls
        // inside tags, so judging a piece on its own would fail here.
        for (size_t cut = 1; cut < c.reply.size(); ++cut) {
            ReplyMeasures two;
            two.Add(c.reply.substr(0, cut));
            two.Add(c.reply.substr(cut));
            EXPECT_EQ(Of(two), c.expected) << "cut at " << cut;
        }
    }
}

} // namespace
