#include "mainwindow/stream_step.h"

#include <gtest/gtest.h>

#include <string>

using cw_stream::PrefixForWork;
using cw_stream::WorkOf;

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// A step of the same work holds far fewer short code blocks than lines of prose, and a step
// of prose holds about as many bytes as units.
TEST(StreamStep, AStepHoldsAsMuchTextAsItsWorkAllows) {
    const std::string blocks = Repeat("Step:\n```\nvalue = compute(x, 3)\n```\n", 2000);
    const std::string prose = Repeat(std::string(79, 'a') + "\n", 2000);
    const size_t units = 64 * 1024;
    const size_t blockStep = PrefixForWork(blocks, units);
    const size_t proseStep = PrefixForWork(prose, units);
    EXPECT_LE(CountOf(blocks.substr(0, blockStep), "```"), 2 * units / cw_stream::kFenceWork + 1);
    EXPECT_GT(proseStep, units * 4 / 5);
    EXPECT_LE(WorkOf(prose.substr(0, proseStep)), units);
    EXPECT_LE(WorkOf(blocks.substr(0, blockStep)), units);
    // What fits goes whole.
    EXPECT_EQ(PrefixForWork(blocks, WorkOf(blocks)), blocks.size());
    EXPECT_EQ(PrefixForWork(blocks, WorkOf(blocks) - 1), blocks.size() - 1);
}

// A step is cut between characters, and never shows nothing.
TEST(StreamStep, AStepEndsBetweenCharactersAndHoldsOneAtLeast) {
    const std::string text = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80 end";
    for (size_t units = 0; units < WorkOf(text) + 2; ++units) {
        size_t work = 0;
        const size_t n = PrefixForWork(text, units, &work);
        SCOPED_TRACE(units);
        ASSERT_GE(n, 2u);
        ASSERT_LE(n, text.size());
        EXPECT_TRUE(n == text.size() || (static_cast<unsigned char>(text[n]) & 0xC0) != 0x80);
        EXPECT_EQ(work, WorkOf(text.substr(0, n)));
        EXPECT_TRUE(work <= units || n == 2);
    }
    EXPECT_EQ(PrefixForWork("", 10), 0u);
    // A fence costs its work at the start of a line only, after up to three blanks.
    EXPECT_EQ(WorkOf("a```"), 4u);
    EXPECT_EQ(WorkOf("   ~~~"), 6 + cw_stream::kFenceWork);
    EXPECT_EQ(WorkOf("x\n```"), 5 + cw_stream::kLineWork + cw_stream::kFenceWork);
}
