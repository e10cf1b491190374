#include "transcript/think_splitter.h"

#include <gtest/gtest.h>

namespace {

// Feeds the chunks and joins the output as "R[...]" for reasoning and "A[...]" for answer,
// merging adjacent pieces of one kind.
std::string Stream(const std::vector<std::string>& chunks) {
    ThinkSplitter s;
    std::vector<ThinkPiece> pieces;
    for (const auto& c : chunks) s.Feed(c, pieces);
    bool inThink = false;
    s.Finish(pieces, &inThink);
    std::string out;
    int last = -1;
    for (const auto& p : pieces) {
        if (p.text.empty()) continue;
        int kind = p.reasoning ? 1 : 0;
        if (kind != last) {
            if (last >= 0) out += "]";
            out += p.reasoning ? "R[" : "A[";
            last = kind;
        }
        out += p.text;
    }
    if (last >= 0) out += "]";
    return out;
}

} // namespace

TEST(ThinkSplitter, TagsSplitAcrossChunksNeverShow) {
    EXPECT_EQ(Stream({"<thi", "nk>why</thi", "nk>answer"}), "R[why]A[answer]");
    EXPECT_EQ(Stream({"\n  <think>", "a", "b</think>c"}), "R[ab]A[c]");
    EXPECT_EQ(Stream({"<thinking>x"}), "A[<thinking>x]");
    EXPECT_EQ(Stream({"hello <think>no</think>"}), "A[hello <think>no</think>]");
    EXPECT_EQ(Stream({"<thi"}), "A[<thi]"); // undecided at the end: answer text
    EXPECT_EQ(Stream({"<think>tail"}), "R[tail]");
}

TEST(ThinkSplitter, EveryByteBoundaryGivesTheSameSplit) {
    const std::string reply = "<think>caf\xC3\xA9 \xE2\x82\xAC</think>## Answer\nok";
    for (std::size_t cut1 = 0; cut1 <= reply.size(); ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= reply.size(); cut2 += 3) {
            std::string got =
                Stream({reply.substr(0, cut1), reply.substr(cut1, cut2 - cut1), reply.substr(cut2)});
            ASSERT_EQ(got, "R[caf\xC3\xA9 \xE2\x82\xAC]A[## Answer\nok]") << cut1 << "," << cut2;
        }
    }
    // Byte by byte, the reasoning never splits a multi-byte character between pieces.
    ThinkSplitter s;
    std::vector<ThinkPiece> pieces;
    for (char c : reply) s.Feed(std::string(1, c), pieces);
    for (const auto& p : pieces)
        if (p.reasoning && !p.text.empty()) {
            EXPECT_NE(static_cast<unsigned char>(p.text[0]) & 0xC0, 0x80);
        }
}

TEST(ThinkSplitter, CompleteReplyWithSeveralSections) {
    auto pieces = SplitCompleteReply("\n<think> one</think> first <think>two</think>\nsecond");
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_TRUE(pieces[0].reasoning);
    EXPECT_EQ(pieces[0].text, "one");
    EXPECT_EQ(pieces[1].text, " first ");
    EXPECT_TRUE(pieces[2].reasoning);
    EXPECT_EQ(pieces[2].text, "two");
    EXPECT_EQ(pieces[3].text, "\nsecond"); // the answer's own line, as it streamed
    pieces = SplitCompleteReply("x<think>open");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].text, "open");
    // An empty section shows nothing, so the answer still loses its leading blank lines.
    pieces = SplitCompleteReply("<think>\n</think>\n\nHello");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, "Hello");
}
