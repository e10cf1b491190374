// Properties of the transcript's display-free text handling that must hold for any sequence
// of code points and any widths: the direction of a text and the mark it is shaped behind,
// the pieces a long paragraph is shaped in, and the lines the breaker makes of their advances.
#include "fuzz_check.h"
#include "transcript/line_breaker.h"
#include "transcript/text_direction.h"
#include "transcript/text_pieces.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Lenient UTF-8: any value a lead byte's form can carry (surrogates, past U+10FFFF included);
// a byte that starts no sequence stands for itself.
std::u32string Decode(const uint8_t* data, size_t size) {
    std::u32string out;
    for (size_t i = 0; i < size;) {
        const uint8_t b = data[i];
        const size_t n = b >= 0xF0 && b < 0xF8   ? 4
                         : b >= 0xE0 && b < 0xF0 ? 3
                         : b >= 0xC0 && b < 0xE0 ? 2
                                                 : 1;
        if (n == 1 || i + n > size) {
            out += char32_t(b);
            ++i;
            continue;
        }
        char32_t c = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (data[i + k] & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

bool Joins(const std::u32string& text, size_t i) {
    if (i == 0)
        return false;
    const char32_t c = text[i];
    return (c >= 0x300 && c < 0x370) || (c >= 0xFE00 && c < 0xFE10) || c == 0x200D || text[i - 1] == 0x200D;
}

int AdvanceOf(char32_t c) {
    if (c % 97 == 0)
        return 900; // wider than most lines
    return int(1 + ((uint32_t(c) * 2654435761u) >> 27));
}

struct Line {
    size_t start, end;
    int width;
};

std::vector<Line> Break(const std::u32string& text, const std::vector<int>& advances, size_t from, int first,
                        int other) {
    std::vector<Line> lines;
    cw_layout::LineBreaker breaker(from, first, other);
    auto emit = [&](const cw_layout::BrokenLine& l) { lines.push_back({l.start, l.end, l.width}); };
    for (size_t i = from; i < text.size(); ++i) {
        if (Joins(text, i))
            breaker.AddJoined(advances[i]);
        else
            breaker.Add(advances[i], text[i] == U' ' || text[i] == U'\t', emit);
    }
    const cw_layout::BrokenLine open = breaker.Open();
    if (open.end > open.start || lines.empty())
        emit(open);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first line is never wider than the others (a paragraph's first line may be indented).
    const int first = 1 + (data[0] * 7) % 1500, other = first + (data[1] * 13) % 1500;
    const std::u32string given = Decode(data + 2, size - 2);

    // Direction: only R and AL letters ask for a mark; the byte order mark, noncharacters and
    // what is not a code point never do.
    bool anyRightToLeft = false;
    cw_text::Strong firstStrong = cw_text::Strong::None;
    for (char32_t c : given) {
        const cw_text::Strong s = cw_text::StrongOf(c);
        if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE || c == 0xFEFF || c > 0x10FFFF ||
            (c >= 0xD800 && c < 0xE000) || c < 0x20)
            CHECK(s == cw_text::Strong::None);
        CHECK(cw_text::RightToLeftLetter(c) == (s == cw_text::Strong::RightToLeft));
        anyRightToLeft = anyRightToLeft || s == cw_text::Strong::RightToLeft;
        if (firstStrong == cw_text::Strong::None)
            firstStrong = s;
    }
    CHECK(cw_text::FirstStrong(given.data(), given.size()) == firstStrong);
    for (bool paragraph : {false, true}) {
        const wchar_t mark = cw_text::ShapingMark(paragraph, given.data(), given.size());
        CHECK(anyRightToLeft ? mark == (paragraph ? 0x200F : 0x200E) : mark == 0);
        if (mark) {
            // The text behind its mark takes the paragraph's direction.
            std::u32string marked = char32_t(mark) + given;
            CHECK(cw_text::FirstStrong(marked.data(), marked.size()) ==
                  (paragraph ? cw_text::Strong::RightToLeft : cw_text::Strong::LeftToRight));
        }
    }

    // Pieces: a paragraph of several pieces, made of the input over and over.
    std::u32string text;
    while (!given.empty() && text.size() < 9000)
        text += given;
    auto at = [&](long i) { return text[size_t(i)]; };
    for (bool isText : {true, false}) {
        long from = 0;
        while (from < long(text.size())) {
            const long end = cw_layout::PieceEnd(at, from, long(text.size()), isText);
            CHECK(end > from && end <= long(text.size()));
            CHECK(end - from <= cw_layout::kPieceChars + cw_layout::kCutSearch);
            if (!isText)
                CHECK(end == long(text.size()) || end % cw_layout::kPieceChars == 0);
            else if (end < long(text.size()) && !cw_layout::SafeCut(at(end - 1), at(end)))
                // Cut unsafely only where no safe place lay within the search.
                for (long k = std::max(from + 1, end - cw_layout::kCutSearch + 1); k < end; ++k)
                    CHECK(!cw_layout::SafeCut(at(k - 1), at(k)));
            from = end;
        }
    }

    // Lines: they follow one another over the whole text, none starts inside a cluster, each
    // fits its room but for one cluster alone or the blanks it ends with, and breaking again
    // from a line's start gives the same lines after it.
    std::vector<int> advances(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        advances[i] = Joins(text, i) ? 0 : AdvanceOf(text[i]); // a cluster's width on its first
    const std::vector<Line> lines = Break(text, advances, 0, first, other);
    CHECK(!lines.empty() && lines.front().start == 0 && lines.back().end == text.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        const Line& line = lines[n];
        CHECK(line.end > line.start || text.empty());
        if (n > 0)
            CHECK(line.start == lines[n - 1].end && !Joins(text, line.start));
        long sum = 0, inked = 0;
        for (size_t i = line.start; i < line.end; ++i) {
            sum += advances[i];
        }
        CHECK(sum == line.width);
        size_t inkEnd = line.end;
        for (;;) { // blanks, with what their clusters hold
            size_t k = inkEnd;
            while (k > line.start && Joins(text, k - 1))
                --k;
            if (k == line.start || (text[k - 1] != U' ' && text[k - 1] != U'\t'))
                break;
            inkEnd = k - 1;
        }
        for (size_t i = line.start; i < inkEnd; ++i)
            inked += advances[i];
        long inkedClusters = 0;
        for (size_t i = line.start; i < inkEnd; ++i)
            inkedClusters += !Joins(text, i);
        CHECK(inked <= (n == 0 ? first : other) || inkedClusters <= 1);
    }
    if (lines.size() > 2) {
        const size_t n = 1 + data[0] % (lines.size() - 1);
        const std::vector<Line> again = Break(text, advances, lines[n].start, other, other);
        CHECK(again.size() == lines.size() - n);
        for (size_t k = 0; k < again.size(); ++k)
            CHECK(again[k].start == lines[n + k].start && again[k].end == lines[n + k].end);
    }
    return 0;
}
