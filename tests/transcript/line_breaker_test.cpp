#include "transcript/line_breaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cw_layout::BrokenLine;
using cw_layout::LineBreaker;

// Each character one unit wide; the lines as text.
std::vector<std::string> Break(const std::string& text, int first, int other, size_t from = 0) {
    std::vector<std::string> lines;
    LineBreaker breaker(from, first, other);
    auto emit = [&](const BrokenLine& line) {
        lines.push_back(text.substr(line.start, line.end - line.start));
    };
    for (size_t i = from; i < text.size(); ++i)
        breaker.Add(1, text[i] == ' ' || text[i] == '\t', emit);
    const BrokenLine open = breaker.Open();
    if (open.end > open.start)
        emit(open);
    return lines;
}

TEST(LineBreaker, BreaksAfterSpacesAndCutsWordsWiderThanTheLine) {
    struct Case {
        std::string text;
        int first, other;
        std::vector<std::string> lines;
    } cases[] = {
        {"aaa bbb ccc", 7, 7, {"aaa bbb ", "ccc"}},
        {"aaa bbb ccc", 6, 6, {"aaa ", "bbb ", "ccc"}},
        {"aaa bbb", 20, 20, {"aaa bbb"}},
        // Spaces hang past the edge rather than start a line.
        {"aaaa    bbbb", 4, 4, {"aaaa    ", "bbbb"}},
        // A word wider than the line is cut at the edge, on a line of its own.
        {"ab cdefghijkl", 4, 4, {"ab ", "cdef", "ghij", "kl"}},
        {"xxxxxxxxxx", 3, 3, {"xxx", "xxx", "xxx", "x"}},
        // The first line has its own width (a hanging indent).
        {"aa bb cc dd", 6, 3, {"aa bb ", "cc ", "dd"}},
        // No width at all still puts one character on each line.
        {"abc", 0, 0, {"a", "b", "c"}},
        {"a\tb", 2, 2, {"a\t", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Break(c.text, c.first, c.other), c.lines) << c.text;
}

TEST(LineBreaker, BreakingAgainFromALineStartGivesTheSameLines) {
    const std::string text = "one two three " + std::string(50, 'w') + " four five six seven eight";
    const std::vector<std::string> all = Break(text, 12, 10);
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<std::string> rest = Break(text, i == 0 ? 12 : 10, 10, start);
        rest.insert(rest.begin(), all.begin(), all.begin() + long(i));
        EXPECT_EQ(rest, all) << "from line " << i;
        start += all[i].size();
    }
}

// A digit starts a grapheme cluster that many units wide; each '+' after it continues the
// cluster (no width of its own); other characters are one unit.
std::vector<std::string> BreakClusters(const std::string& text, int width) {
    std::vector<std::string> lines;
    LineBreaker breaker(0, width, width);
    auto emit = [&](const BrokenLine& line) {
        lines.push_back(text.substr(line.start, line.end - line.start));
    };
    for (char c : text) {
        if (c == '+')
            breaker.AddJoined(0);
        else
            breaker.Add(c >= '2' && c <= '9' ? c - '0' : 1, c == ' ', emit);
    }
    const BrokenLine open = breaker.Open();
    if (open.end > open.start)
        emit(open);
    return lines;
}

TEST(LineBreaker, NeverStartsALineInsideAGraphemeCluster) {
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        // A cluster that does not fit goes to the next line whole.
        {"ab 3++ cd", 4, {"ab ", "3++ ", "cd"}},
        // A word of clusters wider than the line is cut between clusters.
        {"a2+2+2+", 4, {"a2+", "2+2+"}},
        // A cluster wider than the line stands alone, whole.
        {"5++a", 3, {"5++", "a"}},
        {"4+++4+++", 3, {"4+++", "4+++"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BreakClusters(c.text, c.width), c.lines) << c.text;
}

} // namespace

// A mark after a blank continues the blank's cluster ('^' here, no width): a line ends after
// the mark, never between the blank and it.
TEST(LineBreaker, AMarkAfterABlankStaysOnTheBlanksLine) {
    const std::string text = "aaa ^bbb ^^ccc";
    std::vector<std::string> lines;
    LineBreaker breaker(0, 5, 5);
    auto emit = [&](const BrokenLine& line) { lines.push_back(text.substr(line.start, line.end - line.start)); };
    for (char c : text) {
        if (c == '^')
            breaker.AddJoined(0);
        else
            breaker.Add(1, c == ' ', emit);
    }
    lines.push_back(text.substr(breaker.Open().start));
    EXPECT_EQ(lines, (std::vector<std::string>{"aaa ^", "bbb ^^", "ccc"}));
}

namespace {

// As Break, with '\n' a line break, the first line of each paragraph first wide, and spaces
// hanging past the edge or not.
std::vector<std::string> BreakLines(const std::string& text, int first, int other, bool hang) {
    std::vector<std::string> lines;
    LineBreaker breaker(0, first, other);
    breaker.SetSpacesHang(hang);
    auto emit = [&](const BrokenLine& line) { lines.push_back(text.substr(line.start, line.end - line.start)); };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            breaker.HardBreak(first, emit);
        else
            breaker.Add(1, text[i] == ' ', emit);
    }
    emit(breaker.Open());
    return lines;
}

} // namespace

TEST(LineBreaker, LineBreaksEndLinesAndSpacesMayBeMadeToFit) {
    struct Case {
        std::string text;
        int first, other;
        bool hang;
        std::vector<std::string> lines;
    } cases[] = {
        // A break ends the line, empty or not; the next starts as a paragraph's first.
        {"ab\ncd", 9, 9, true, {"ab", "cd"}},
        {"ab\n\ncd\n", 9, 9, true, {"ab", "", "cd", ""}},
        {"aaaaaa bb\naaaaaa bb", 7, 4, true, {"aaaaaa ", "bb", "aaaaaa ", "bb"}},
        // A space that does not fit goes with the word before it to the next line.
        {"aaa bbb ccc", 7, 7, true, {"aaa bbb ", "ccc"}},
        {"aaa bbb ccc", 7, 7, false, {"aaa ", "bbb ccc"}},
        {"aaa bbb\nccc ddd", 7, 7, false, {"aaa bbb", "ccc ddd"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BreakLines(c.text, c.first, c.other, c.hang), c.lines) << c.text;
}
