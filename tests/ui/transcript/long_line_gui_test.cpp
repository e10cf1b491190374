// Replies built to defeat the transcript's layout, streamed through the real window and its
// agent loop: one line of megabytes without a break, and a word far wider than the view.
// The reply must end, the composer take the next message, and every character be reachable.
#include "ui/mainwindow/my_frame.h"

#include "agent/agent_loop.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "support/client_view.h"
#include "support/display_lines.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/stderr_capture.h"
#include "support/window_fixture.h"
#include "ui/transcript/advance_store.h"
#include "ui/transcript/line_store.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/text_extent_cache.h"
#include "ui/transcript/transcript_paragraph.h"

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using cw_test::Answer;
using cw_test::PumpWindowsUntil;

class LongLineTest : public cw_test::ScriptedAgentTest {
protected:
    // text streamed in deltas of 64 KiB, as a hostile endpoint sends it.
    static cw_test::StandInReply InDeltas(const std::string& text) {
        std::vector<std::string> chunks;
        for (size_t at = 0; at < text.size(); at += 65536)
            chunks.push_back(cw_test::ChatContentChunk(text.substr(at, 65536)));
        return cw_test::Stream(std::move(chunks), "stop");
    }
    // The display line holding the character at pos, in the view's pixels.
    // The display line holding pos, in the view.
    static wxRect LineOnScreen(ChatDisplayCtrl* ctrl, long pos) {
        cw_test::ShownLine line;
        if (!cw_test::DisplayLineAt(ctrl->GetBuffer(), pos, line))
            return wxRect();
        const wxRect rect = ctrl->GetScaledRect(wxRect(line.position, line.size));
        int x = 0, y = 0;
        ctrl->CalcScrolledPosition(rect.x, rect.y, &x, &y);
        return wxRect(x, y, rect.width, rect.height);
    }
};

// A long paragraph's advances are kept in chunks: pieces that cross a chunk's end, narrow and
// wide, read back as stored, and keeping fewer pieces (cut at a chunk's end and inside one)
// lets more be added after them.
TEST(AdvanceStoreTest, AdvancesReadBackAcrossChunksAndAfterPiecesAreDropped) {
    CwAdvanceStore store;
    std::vector<std::vector<uint16_t>> stored;
    auto add = [&](long length, bool wide) {
        std::vector<uint16_t> advances(static_cast<size_t>(length));
        for (long i = 0; i < length; ++i)
            advances[size_t(i)] = uint16_t((wide && i % 97 == 0 ? 300 : 1) + (i * 7 + long(stored.size())) % 200);
        CwAdvanceStore::Piece piece;
        piece.start = int32_t(store.MeasuredEnd());
        piece.length = int32_t(length);
        store.Add(piece, advances);
        stored.push_back(std::move(advances));
    };
    auto check = [&] {
        long sum = 0;
        for (size_t p = 0; p < stored.size(); ++p)
            for (long i = 0; i < long(stored[p].size()); ++i) {
                ASSERT_EQ(store.Advance(store.Pieces()[p], i), stored[p][size_t(i)]) << p << " " << i;
                sum += stored[p][size_t(i)];
            }
        EXPECT_EQ(store.Sum(0, store.MeasuredEnd()), sum);
    };
    add(65536, false); // ends at the first chunk's end
    for (int i = 0; i < 40; ++i)
        add(4093 + i, i % 3 == 0);
    add(70000, false); // longer than a chunk
    check();
    store.KeepPieces(1);
    stored.resize(1);
    add(5000, false);
    add(5000, true);
    check();
    store.KeepPieces(2);
    stored.resize(2);
    add(65536 * 2 + 11, false);
    check();
}

// A line's top is worked out from its block's and the steps above it: against tops kept
// whole, every top, every line reaching a height and every line count above one agree, through
// blocks, lines of hundreds of heights (more than the steps have indexes for), lines dropped
// and laid out again, and steps of nothing.
TEST(LineStoreTest, TopsAndTheLinesAtAHeightAgreeWithTopsKeptWhole) {
    struct Kept {
        int y, height;
    };
    std::mt19937 random(7);
    CwLineStore store;
    std::vector<Kept> kept;
    int y = 3;
    auto push = [&](int heights) {
        const int height = 10 + int(random() % unsigned(heights));
        CwLineStore::Line line;
        line.start = uint32_t(kept.size() * 5);
        store.Push(line, y, height, height / 4);
        kept.push_back({y, height});
        y += height + (random() % 3 == 0 ? int(random() % 7) : 0); // the room between paragraphs
    };
    // Past a few hundred heights a line takes the nearest one kept: tops stay exact.
    auto check = [&](bool exactHeights) {
        ASSERT_EQ(store.Count(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(store.Y(i), kept[i].y) << i;
            if (exactHeights)
                ASSERT_EQ(store.Height(i), kept[i].height) << i;
            kept[i].height = store.Height(i);
        }
        const int bottom = kept.empty() ? 0 : kept.back().y + kept.back().height;
        for (int at = -5; at <= bottom + 5; at += 1 + int(random() % 4)) {
            size_t reaching = 0, above = 0;
            while (reaching < kept.size() && kept[reaching].y + kept[reaching].height < at)
                ++reaching;
            while (above < kept.size() && kept[above].y <= at)
                ++above;
            ASSERT_EQ(store.Reaching(at), reaching) << at;
            ASSERT_EQ(store.StartingAbove(at), above) << at;
        }
    };
    for (int i = 0; i < 300; ++i)
        push(3);
    check(true);
    store.Truncate(130);
    kept.resize(130);
    y = kept.back().y + kept.back().height;
    for (int i = 0; i < 700; ++i) // far more heights than the steps have indexes for
        push(400);
    check(false);
    store.Truncate(64);
    kept.resize(64);
    y = kept.back().y + kept.back().height;
    for (int i = 0; i < 5; ++i) {
        push(2);
        y = kept.back().y; // the next stands where this one does
    }
    push(2);
    check(true);
    store.Clear();
    kept.clear();
    y = 0;
    push(2);
    check(true);
}

TEST_F(LongLineTest, AHugeLineEndsAndTheComposerTakesTheNextMessage) {
    // Megabytes of one line without a blank; a bound the window keeps easily, and could not
    // while it laid out such a line in quadratic time.
    std::string line(12 << 20, 'x');
    line += "TAIL";
    script = {InDeltas(line), Answer("second answer")};
    UseRemote(server);
    const auto sent = std::chrono::steady_clock::now();
    MyFrame* frame = SendFromNewFrame("first");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000)) << "the reply never ended";
    // A watchdog, far above what the window needs: one layout call can hold the GUI thread
    // past the pump's own bound, so the time is checked as well.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(25)) << "the window was held up";
    EXPECT_TRUE(frame->GetChatHistory()->LastAssistantText() == line);
    SendFrom(frame, "second");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && served >= 2; }, 20000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "second answer");
    EXPECT_TRUE(cw_test::Contains(cw_test::TranscriptText(frame), "second answer"));
}

TEST_F(LongLineTest, AWordWiderThanTheViewWrapsAndItsEndIsOnScreen) {
    // A run of brackets, a long URL and a base64 blob: each one word far wider than the view.
    std::vector<std::string> words = {
        std::string(400000, '['), "https://example.com/" + std::string(3000, 'a'), std::string(20000, 'Q')};
    for (std::string& word : words)
        word += "ENDWORD";
    for (const std::string& word : words) {
        served = 0;
        script = {InDeltas("See " + word)};
        UseRemote(server);
        MyFrame* frame = SendFromNewFrame("show it");
        ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 60000));
        ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
        PumpWindowsUntil([&] { return !ctrl->LayoutPending(); }, 2000);
        ctrl->ScrollToBottomNow();
        const wxString text = ctrl->GetValue();
        const long end = long(text.rfind("ENDWORD")) + 7; // after the word's last character
        ASSERT_GT(end, 7);
        const wxSize client = ctrl->GetClientSize();
        const wxRect last = LineOnScreen(ctrl, end - 1);
        EXPECT_GT(last.height, 0);
        EXPECT_GE(last.x, 0);
        EXPECT_LE(last.GetRight(), client.x) << "the word's end lies past the right edge";
        EXPECT_GE(last.y, 0);
        EXPECT_LE(last.GetBottom(), client.y) << "the word's end is not in the view";
        // The word begins lines above: it wrapped rather than ran on past the edge.
        EXPECT_LT(LineOnScreen(ctrl, end - long(word.size())).y, last.y);
    }
}

// Paragraphs of words in many scripts: accented Latin, combining marks, emoji joined into a
// family, flags, CJK, Arabic and Hebrew. Each word is a list of grapheme clusters, so the
// places a line may start are known.
struct MixedText {
    std::u32string text;
    std::vector<bool> clusterStart; // per code point of text
    std::vector<size_t> paragraphStarts;

    void Add(const std::u32string& cluster) {
        for (size_t i = 0; i < cluster.size(); ++i)
            clusterStart.push_back(i == 0);
        text += cluster;
    }
    std::string Utf8() const {
        std::string out;
        for (char32_t c : text)
            AppendUtf8(out, c);
        return out;
    }

    static MixedText Make(int paragraphs, size_t length) {
        const std::u32string family = U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
        const std::vector<std::vector<std::u32string>> words = {
            {U"c", U"a", U"f", U"\u00E9"},
            {U"na", U"\u00EF", U"ve"},
            {U"\u00C5ngstr\u00F6m"},
            {U"fa\u00E7ade"},
            {U"e\u0301", U"te\u0301"},
            {U"Z", U"a\u0335\u0321", U"l", U"g\u0308", U"o"},
            {U"n\u0303", U"o"},
            {family},
            {family, family},
            {U"\U0001F1EB\U0001F1F7"},
            {U"\U0001F1EF\U0001F1F5", U"\U0001F1E7\U0001F1F7"},
            {U"\u2764\uFE0F"},
            {U"\U0001F44D\U0001F3FD"},
            {U"\u6F22", U"\u5B57"},
            {U"\u6771", U"\u4EAC", U"\u90FD"},
            {U"\u65E5", U"\u672C", U"\u8A9E", U"\u306E", U"\u6587", U"\u7AE0"},
            {U"\u0645\u0631\u062D\u0628\u0627"},
            {U"\u0627\u0644\u0633\u0644\u0627\u0645"},
            {U"\u0639\u0644\u064A\u0643\u0645"},
            {U"\u0627\u0644\u0639\u0631\u0628\u064A\u0629"},
            {U"\u05E9\u05DC\u05D5\u05DD"},
            {U"\u05E2\u05D1\u05E8\u05D9\u05EA"},
            {U"layout"},
            {U"wrapping"},
            {U"Stra\u00DFe"},
            {U"\u0141\u00F3d\u017A"},
            {U"12,480"},
        };
        // The fifth paragraph is of emoji and words alone, which the shaper takes without a layout.
        const std::vector<std::vector<std::u32string>> emoji = {
            {U"\U0001F600"}, {U"\U0001F680", U"\U0001F680"}, {U"\u2705"}, {U"\U0001F44D\U0001F3FD"},
            {U"\U0001F1EB\U0001F1F7"}, {U"\u2764\uFE0F"}, {U"\u2615"}, {U"ok"}, {U"done"}, {U"the"},
        };
        MixedText out;
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7fff;
        };
        for (int p = 0; p < paragraphs; ++p) {
            if (p > 0) {
                out.Add(U"\n");
                out.Add(U"\n");
            }
            out.paragraphStarts.push_back(out.text.size());
            const size_t start = out.text.size();
            // The fourth paragraph reads right to left: it starts with an Arabic word.
            if (p == 3)
                out.Add(U"\u0645\u0631\u062D\u0628\u0627");
            else
                for (char32_t c : std::u32string(U"Layout"))
                    out.Add(std::u32string(1, c));
            const auto& from = p == 4 ? emoji : words;
            for (int w = 0; out.text.size() - start < length; ++w) {
                if (w > 0 && next() % 9 != 0) // now and then two words run together
                    out.Add(U" ");
                for (const std::u32string& cluster : from[next() % from.size()])
                    // Each listed piece split into its clusters: a character with the marks,
                    // joiners, selectors and modifiers after it, or a pair of flag letters.
                    for (size_t i = 0; i < cluster.size();) {
                        size_t n = 1;
                        while (i + n < cluster.size() &&
                               (cluster[i + n] == 0x200D || cluster[i + n - 1] == 0x200D ||
                                (cluster[i + n] >= 0x300 && cluster[i + n] < 0x370) ||
                                cluster[i + n] == 0xFE0F ||
                                (cluster[i + n] >= 0x1F3FB && cluster[i + n] <= 0x1F3FF) ||
                                (cluster[i] >= 0x1F1E6 && cluster[i] <= 0x1F1FF && n == 1)))
                            ++n;
                        out.Add(cluster.substr(i, n));
                        i += n;
                    }
            }
        }
        return out;
    }
};

// The reply in deltas of about a kilobyte, cut between code points but not between clusters'
// characters: a family or a flag often arrives in two deltas.
cw_test::StandInReply InSmallDeltas(const std::string& text) {
    std::vector<std::string> chunks;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.size(), at + 997);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        chunks.push_back(cw_test::ChatContentChunk(text.substr(at, end - at)));
        at = end;
    }
    return cw_test::Stream(std::move(chunks), "stop");
}

// The width of the paragraph's characters [start, end) (relative) as drawn, blanks at the end
// left out: each child's part of a line is drawn, and measured here, as one text in the
// paragraph's direction.
int DrawnWidth(wxRichTextParagraph* para, wxDC& dc, long start, long end, wchar_t mark) {
    const long base = para->GetRange().GetStart();
    wxString all = para->GetTextForRange(wxRichTextRange(base + start, base + end - 1));
    while (!all.empty() && (all.Last() == ' ' || all.Last() == '\t')) {
        all.RemoveLast();
        --end;
    }
    int width = 0;
    for (auto node = para->GetChildren().GetFirst(); node; node = node->GetNext()) {
        wxRichTextObject* child = node->GetData();
        const long a = std::max(start + base, child->GetRange().GetStart());
        const long b = std::min(end + base - 1, child->GetRange().GetEnd());
        if (b < a)
            continue;
        dc.SetFont(
            para->GetBuffer()->GetFontTable().FindFont(para->GetCombinedAttributes(child->GetAttributes())));
        const wxString part = para->GetTextForRange(wxRichTextRange(a, b));
        const bool rtl = std::any_of(part.begin(), part.end(), [](wxUniChar c) {
            return (c.GetValue() >= 0x590 && c.GetValue() < 0x900) ||
                   (c.GetValue() >= 0xFB1D && c.GetValue() < 0xFF00);
        });
        // A part holding right-to-left words is drawn in the paragraph's direction, behind
        // its mark.
        width += dc.GetTextExtent(rtl ? wxString(mark) + part : part).x;
    }
    return width;
}

// Long paragraphs of mixed scripts at the largest font: each display line, measured by the
// toolkit as one text (as it is drawn), fits in the view; no line starts inside a grapheme
// cluster; and the lines break where the toolkit's own layout of the same paragraph breaks.
TEST_F(LongLineTest, MixedScriptParagraphsFitTheViewAndBreakAsTheToolkitBreaksThem) {
    app.chat_font_size = 24;
    const MixedText mixed = MixedText::Make(5, 4400);
    script = {InSmallDeltas(mixed.Utf8())};
    UseRemote(server);
    MyFrame* frame = SendFromNewFrame("show it");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000));
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    PumpWindowsUntil([&] { return !ctrl->LayoutPending(); }, 2000);
    ctrl->LayoutContent();
    const wxString reply(reinterpret_cast<const wchar_t*>(mixed.text.data()), mixed.text.size());
    const int view = ctrl->GetClientSize().x;
    wxClientDC dc(ctrl);
    int checked = 0;
    // Each long line of the reply, in a paragraph of its own or sharing one with the others.
    for (auto node = ctrl->GetBuffer().GetChildren().GetFirst(); node; node = node->GetNext()) {
        auto* para = dynamic_cast<CwTranscriptParagraph*>(node->GetData());
        if (!para || para->GetRange().GetLength() < 1000)
            continue;
        ASSERT_TRUE(para->OwnLines());
        const wxString all = para->GetTextForRange(para->GetRange());
        const long base = para->GetRange().GetStart();
        const wxRichTextAttr attr = para->GetCombinedAttributes();
        const int rightIndent = para->ConvertTenthsMMToPixels(dc, attr.GetRightIndent());
        // The room between the indents (a right-to-left line stands at the right edge).
        const int firstX = para->ConvertTenthsMMToPixels(dc, attr.GetLeftIndent());
        const int otherX = firstX + para->ConvertTenthsMMToPixels(dc, attr.GetLeftSubIndent());
        for (long next = 0; next < long(all.length());) {
            const long segment = next;
            const size_t breakAt = all.find('\n', size_t(segment));
            const long segmentEnd = breakAt == wxString::npos ? long(all.length()) : long(breakAt);
            next = segmentEnd + 1;
            if (segmentEnd - segment < 1000)
                continue;
            const wxString text = all.substr(size_t(segment), size_t(segmentEnd - segment));
            const size_t at = reply.find(text.substr(0, 200));
            ASSERT_NE(at, wxString::npos) << "a long line that is not the reply's";
            ++checked;
            // Drawn in the direction of its first strong letter, behind its mark.
            wchar_t mark = 0x200E;
            for (wxUniChar c : text) {
                if (CwParagraphDirection::RightToLeft(wchar_t(c.GetValue()))) {
                    mark = 0x200F;
                    break;
                }
                if (CwParagraphDirection::LeftToRight(wchar_t(c.GetValue())))
                    break;
            }
            std::vector<long> own;
            for (const cw_test::ShownLine& line : cw_test::DisplayLines(para)) {
                const wxRichTextRange range = line.range;
                const long from = range.GetStart() - base;
                if (from < segment || from >= segmentEnd)
                    continue;
                own.push_back(from - segment);
                const wxString shown = para->GetTextForRange(range);
                const size_t first = size_t(from - segment) + at;
                EXPECT_TRUE(first >= mixed.clusterStart.size() || mixed.clusterStart[first])
                    << "a line starts inside a cluster: " << shown.utf8_string();
                const int right =
                    line.position.x + DrawnWidth(para, dc, from, from + range.GetLength(), mark);
                EXPECT_LE(right, view) << "past the edge by " << right - view << " [" << range.GetStart() << ","
                                       << range.GetEnd() << "] of " << base << ": " << shown.utf8_string();
            }
            // Where a layout measured by the toolkit a whole line at a time breaks the same
            // text: after the last blank at which the line still fits, or a word wider than the
            // line after its last cluster that fits.
            std::vector<long> toolkit;
            for (long start = 0; start < long(text.length());) {
                const int room = para->LaidOutWidth() - (toolkit.empty() ? firstX : otherX) - rightIndent;
                toolkit.push_back(start);
                auto fits = [&](long end) {
                    return DrawnWidth(para, dc, segment + start, segment + end, mark) <= room;
                };
                long best = -1;
                for (long end = start + 1; end <= long(text.length()); ++end) {
                    if (end < long(text.length()) && text[size_t(end - 1)] != ' ')
                        continue;
                    if (!fits(end))
                        break;
                    best = end;
                }
                for (long end = start + 1, fitted = -1; best < 0 && end <= long(text.length()); ++end) {
                    if (end < long(text.length()) && !mixed.clusterStart[at + size_t(end)])
                        continue;
                    if (fits(end))
                        fitted = end;
                    else
                        best = fitted > 0 ? fitted : end; // a cluster wider than the line stands alone
                }
                start = best;
            }
            const auto differ = std::mismatch(own.begin(), own.end(), toolkit.begin(), toolkit.end());
            EXPECT_TRUE(differ.first == own.end() && differ.second == toolkit.end())
                << "line " << differ.first - own.begin() << " starts at "
                << (differ.first == own.end() ? -1 : *differ.first) << " rather than "
                << (differ.second == toolkit.end() ? -1 : *differ.second) << ": "
                << (differ.first == own.begin() || differ.first == own.end()
                        ? std::string()
                        : text.substr(size_t(*(differ.first - 1)), size_t(*differ.first - *(differ.first - 1)))
                              .utf8_string())
                << "|" << (differ.first == own.end() ? std::string() : text.substr(size_t(*differ.first), 20).utf8_string());
        }
    }
    EXPECT_EQ(checked, 5);
}

// Which columns of rows [top, top + height) of image hold ink (differ from the colour at its
// top left).
std::vector<bool> InkedColumns(const wxImage& image, int top, int height, int left, int width) {
    const unsigned char* px = image.GetData();
    const unsigned char* back = px;
    std::vector<bool> inked(size_t(std::max(0, width)), false);
    for (int y = std::max(0, top); y < std::min(image.GetHeight(), top + height); ++y)
        for (int x = 0; x < width && left + x < image.GetWidth(); ++x) {
            const unsigned char* p = px + 3 * (size_t(y) * image.GetWidth() + size_t(left + x));
            if (std::abs(p[0] - back[0]) + std::abs(p[1] - back[1]) + std::abs(p[2] - back[2]) > 60)
                inked[size_t(x)] = true;
        }
    return inked;
}

size_t Differing(const std::vector<bool>& a, const std::vector<bool>& b) {
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += a[i] != b[i];
    return n;
}

// A wrapped line of a left-to-right paragraph that starts with an Arabic or Hebrew word is
// drawn as the paragraph reads: the word at the line's left, where the toolkit puts it in
// the paragraph's direction, not at its right end as if the line began a paragraph of its own.
TEST_F(LongLineTest, AWrappedLineStartingWithARightToLeftWordKeepsTheParagraphsDirection) {
    app.chat_font_size = 24;
    const MixedText mixed = MixedText::Make(1, 4400);
    script = {InSmallDeltas(mixed.Utf8())};
    UseRemote(server);
    MyFrame* frame = SendFromNewFrame("show it");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000));
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    PumpWindowsUntil([&] { return !ctrl->LayoutPending(); }, 2000);
    ctrl->LayoutContent();
    auto rtl = [](wxUniChar c) {
        return (c.GetValue() >= 0x590 && c.GetValue() < 0x900) ||
               (c.GetValue() >= 0xFB1D && c.GetValue() < 0xFF00);
    };
    auto latin = [](wxUniChar c) { return c.GetValue() < 0x80 && wxIsalpha(c); };
    int compared = 0;
    for (auto node = ctrl->GetBuffer().GetChildren().GetFirst(); node && compared < 4;
         node = node->GetNext()) {
        auto* para = dynamic_cast<CwTranscriptParagraph*>(node->GetData());
        if (!para || para->GetRange().GetLength() < 1000)
            continue;
        ASSERT_TRUE(para->OwnLines());
        const wxFont font = ctrl->GetBuffer().GetFontTable().FindFont(para->GetCombinedAttributes());
        for (const cw_test::ShownLine& line : cw_test::DisplayLines(para)) {
            if (compared >= 4)
                break;
            wxString shown = para->GetTextForRange(line.range);
            shown.Trim();
            if (shown.empty() || !rtl(shown[0]) || std::none_of(shown.begin(), shown.end(), latin))
                continue;
            // The line in the middle of the view, as the window shows it.
            int ppx = 0, ppy = 0;
            ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
            ctrl->Scroll(0, std::max(0, line.position.y - ctrl->GetClientSize().y / 2) /
                                std::max(1, ppy));
            ctrl->Refresh();
            ctrl->Update();
            int vx = 0, vy = 0;
            ctrl->GetViewStart(&vx, &vy);
            const int top = line.position.y - vy * ppy;
            const int height = line.size.y;
            const int width = ctrl->GetClientSize().x - line.position.x;
            const wxImage view = cw_test::ClientView(ctrl);
            ASSERT_GE(top, 0);
            ASSERT_LE(top + height, view.GetHeight());
            // The toolkit's drawing of the line's text in the paragraph's direction, and on its own.
            auto drawn = [&](const wxString& text) {
                wxBitmap bitmap(width, height);
                wxMemoryDC dc(bitmap);
                dc.SetBackground(*wxBLACK_BRUSH);
                dc.Clear();
                dc.SetFont(font);
                dc.SetTextForeground(*wxWHITE);
                dc.DrawText(text, 0, 0);
                dc.SelectObject(wxNullBitmap);
                return InkedColumns(bitmap.ConvertToImage(), 0, height, 0, width);
            };
            const std::vector<bool> inParagraph = drawn(wxString(wchar_t(0x200E)) + shown);
            const std::vector<bool> alone = drawn(shown);
            if (Differing(inParagraph, alone) < 20)
                continue; // the line reads the same either way
            const std::vector<bool> seen =
                InkedColumns(view, top, height, line.position.x, width);
            EXPECT_LT(Differing(seen, inParagraph), Differing(seen, alone))
                << "drawn as if the line began a paragraph: " << shown.utf8_string();
            ++compared;
        }
    }
    EXPECT_GT(compared, 0) << "no wrapped line starts with a right-to-left word";
}

// Megabytes of one line at the largest font, selected whole and in part as a user selects
// it: every part of the view asked to be drawn again is a rectangle the display takes (the
// rich text control's own refresh of a selection megabytes long overflowed its height, and
// the drawing library reported a bug on standard error).
TEST_F(LongLineTest, SelectingAHugeLineAtTheLargestFontRefreshesOnlyValidRectangles) {
    app.chat_font_size = 24;
    std::string line;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t seed = 7;
    while (line.size() < (size_t(5) << 20)) {
        seed = seed * 1103515245u + 12345u;
        line += alphabet[(seed >> 16) % alphabet.size()];
    }
    script = {InDeltas(line)};
    UseRemote(server);
    MyFrame* frame = SendFromNewFrame("show it");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 60000));
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    PumpWindowsUntil([&] { return !ctrl->LayoutPending(); }, 5000);
    ctrl->Update();
    cw_test::StderrCapture capture;
    ctrl->SetFocus();
    ctrl->ScrollToBottomNow();
    ctrl->Update();
    ctrl->SelectAll();
    ctrl->Update();
    ctrl->SelectNone();
    ctrl->Update();
    // From the top of the reply to the middle of it, seen from its end.
    ctrl->SetSelection(10, ctrl->GetLastPosition() * 3 / 4);
    ctrl->Update();
    PumpWindowsUntil([] { return false; }, 200);
    const std::string err = capture.Stop();
    EXPECT_EQ(cw_test::CountLinesWith(err, "Invalid rectangle"), 0) << err.substr(0, 2000);
    EXPECT_TRUE(ctrl->GetValue().Contains(wxString::FromAscii(line.substr(line.size() - 64).c_str())));
}

} // namespace
