// Character advances from the shaper: text whose characters are each a cluster of their own is
// shaped without a layout, and must come out as the layout measures the same characters.
#include "platform/text_shaping.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/fontutil.h>
#include <wx/graphics.h>

#include <string>
#include <vector>

namespace {

struct Shaped {
    std::vector<int> advances;
    std::vector<uint8_t> continues;
};

Shaped Shape(wxGCDC& dc, const wxFont& font, const std::wstring& text) {
    Shaped out;
    const bool ok = cw_platform::ShapeTextAdvances(dc.GetGraphicsContext()->GetNativeContext(),
                                                   font.GetNativeFontInfo()->description, text.data(),
                                                   text.size(), out.advances, out.continues);
    EXPECT_TRUE(ok);
    return out;
}

// Kerning pairs, ligature candidates, accented Latin, CJK, kana and Hangul, varied (no one
// letter repeated), at sizes where a pixel's rounding shows.
TEST(TextShapingTest, LoneCharactersShapeAsTheLayoutMeasuresThem) {
    wxBitmap bitmap(64, 64, 24);
    wxMemoryDC memory(bitmap);
    wxGCDC dc(memory);
    ASSERT_TRUE(dc.GetGraphicsContext());
    const std::wstring texts[] = {
        L"AVATAR To Wo Ty LT fi fl ffi office 7.5, \"quoted\" (x) [y] {z} -- Yo! V.A.",
        L"Za\u00e7\u00e3o \u00fcber na\u00efve fa\u00e7ade \u00c5ngstr\u00f6m \u0141\u00f3d\u017a "
        L"\u0159\u00ed\u010d "
        L"\u00df\u00f8\u00e6",
        L"\u6f22\u5b57\u304b\u306a\u30ab\u30ca\u6df7\u3058\u308a\u306e\u6587\u7ae0\u3002\uac00\ub098\ub2e4 "
        L"\ud55c\uad6d\uc5b4 text",
        L"QmFzZTY0IHRleHQgb2YgdmFyaWVkIGxldHRlcnM+/w0K9zXy1aBcDeFgHiJkLmNoPqRsTuVwXyZ",
    };
    for (const int points : {11, 17, 24})
        for (const std::wstring& text : texts) {
            const wxFont font(wxFontInfo(points).Family(wxFONTFAMILY_SWISS));
            const Shaped lone = Shape(dc, font, text);
            // A combining mark after the text makes it one the layout shapes; the characters
            // before the last keep their advances.
            const Shaped laid = Shape(dc, font, text + L"\u0301");
            ASSERT_EQ(lone.advances.size(), text.size());
            ASSERT_EQ(laid.advances.size(), text.size() + 1);
            EXPECT_EQ(std::vector<uint8_t>(text.size(), 0), lone.continues);
            EXPECT_EQ(1, laid.continues.back());
            for (size_t i = 0; i + 1 < text.size(); ++i)
                ASSERT_EQ(laid.advances[i], lone.advances[i])
                    << "at " << i << " of \"" << wxString(text).utf8_string() << "\" at " << points << " pt";
        }
}

// Emoji and pictographs among words, with what joins them (skin tones, variation selectors,
// keycaps, tags) and flags, even and odd runs of their letters, items coming again: their
// clusters are found without a layout, and must come out as the layout finds and measures them.
TEST(TextShapingTest, EmojiClustersShapeAsTheLayoutMeasuresThem) {
    wxBitmap bitmap(64, 64, 24);
    wxMemoryDC memory(bitmap);
    wxGCDC dc(memory);
    ASSERT_TRUE(dc.GetGraphicsContext());
    const std::wstring texts[] = {
        L"\U0001F600 ok \U0001F680 \u2705 \U0001F44D\U0001F3FD done the \U0001F525 \U0001F389 \U0001F600 ok "
        L"\U0001F680 \U0001F44D\U0001F3FD \U0001F44D",
        L"\u2764\uFE0F \u2764 \u263A\uFE0E 1\uFE0F\u20E3 #\uFE0F\u20E3 \u2615\u2614 AVATAR To \u2708\uFE0F x",
        L"\U0001F1EB\U0001F1F7 \U0001F1EF\U0001F1F5\U0001F1E9\U0001F1EA\U0001F1EB x \U0001F1FA \U0001F1FA\U0001F1F8"
        L"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F end",
        L"\uFE0F\U0001F3FB at the start, \U0001F3FB\U0001F3FB twice, \u00e9t\u00e9 \u6f22\u5b57 \U0001F9D1\U0001F3FE x",
    };
    for (const int points : {11, 17, 24})
        for (const std::wstring& text : texts) {
            const wxFont font(wxFontInfo(points).Family(wxFONTFAMILY_SWISS));
            const Shaped direct = Shape(dc, font, text);
            // A combining mark after the text makes it one only the layout shapes.
            const Shaped laid = Shape(dc, font, text + L"\u0301");
            ASSERT_EQ(direct.advances.size(), text.size());
            ASSERT_EQ(laid.advances.size(), text.size() + 1);
            const std::string shown = wxString(text).utf8_string();
            for (size_t i = 0; i < text.size(); ++i) {
                ASSERT_EQ(laid.continues[i], direct.continues[i]) << "at " << i << " of \"" << shown << "\"";
                if (i + 1 < text.size())
                    ASSERT_EQ(laid.advances[i], direct.advances[i])
                        << "at " << i << " of \"" << shown << "\" at " << points << " pt";
            }
        }
}

// Texts shaped together, partly on other threads, come out as each shaped alone here: varied
// Latin, both paths of the shaper (clusters, joined emoji, both directions), in two fonts
// taking turns, more texts than there are threads.
TEST(TextShapingTest, TextsShapedTogetherMeasureAsEachAlone) {
    wxBitmap bitmap(64, 64, 24);
    wxMemoryDC memory(bitmap);
    wxGCDC dc(memory);
    ASSERT_TRUE(dc.GetGraphicsContext());
    const wxFont regular(wxFontInfo(17).Family(wxFONTFAMILY_SWISS));
    const wxFont bold(wxFontInfo(24).Family(wxFONTFAMILY_SWISS).Bold());
    const std::wstring seeds[] = {
        L"AVATAR To Wo fi ffi 7.5, \"quoted\" QmFzZTY0IHRleHQ+/w0K9zXy1aBcDeFgHiJk ",
        L"na\u00efve fa\u00e7ade \u6f22\u5b57\u304b\u306a \uac00\ub098\ub2e4 e\u0301 ",
        L"\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EB\U0001F1F7 \u0645\u0631\u062d\u0628\u0627 "
        L"\u05e9\u05dc\u05d5\u05dd ",
    };
    std::vector<std::wstring> texts;
    for (size_t i = 0; i < 24; ++i) {
        std::wstring text;
        for (size_t k = 0; k < 40 + i * 7; ++k)
            text += seeds[(i + k) % std::size(seeds)].substr(k % 11);
        texts.push_back(text);
    }
    void* cairo = dc.GetGraphicsContext()->GetNativeContext();
    cw_platform::ShapingWorkers workers;
    std::vector<cw_platform::ShapeJob> jobs(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        jobs[i].text = texts[i].data();
        jobs[i].length = texts[i].size();
        jobs[i].fontDescription = ((i / 3) % 2 ? bold : regular).GetNativeFontInfo()->description;
    }
    for (int round = 0; round < 2; ++round) { // the second after the fonts were proven
        for (auto& job : jobs)
            job.ok = false;
        cw_platform::ShapeTextAdvancesBatch(cairo, jobs.data(), jobs.size(), &workers);
        for (size_t i = 0; i < texts.size(); ++i) {
            Shaped alone;
            ASSERT_TRUE(cw_platform::ShapeTextAdvances(cairo, jobs[i].fontDescription, texts[i].data(),
                                                       texts[i].size(), alone.advances, alone.continues));
            ASSERT_TRUE(jobs[i].ok) << i;
            EXPECT_EQ(alone.advances, jobs[i].advances) << i;
            EXPECT_EQ(alone.continues, jobs[i].continues) << i;
        }
    }
}

// A worker's measure is compared only for the kinds of text a batch holds: each kind's own
// characters are told apart, and whatever has no kind of its own goes with Latin.
TEST(TextShapingTest, EachKindOfTextIsProbedForItsOwnCharacters) {
    using namespace cw_platform;
    const struct {
        std::wstring text;
        uint32_t kinds;
    } cases[] = {
        {L"plain ASCII, code = [x * 2 for x in y]", 0},
        {L"na\u00efve \u0436\u0443\u043a \u03b1\u03b2 \u2500\u2502\u256d", 0}, // Latin-1, Cyrillic, Greek, frames
        {L"\u6f22\u5b57 \u304b\u306a \u30ab\u30ca \uff21 \U00020000", 1u << kProbeCjk},
        {L"\uac00\ub098 \u1100 \u3131", 1u << kProbeHangul},
        {L"e\u0301 \u200d \u2764\ufe0f \U0001F680 \U0001F1EB\U0001F1F7 \U000E0067", 1u << kProbeMarksAndEmoji},
        {L"\u0645\u0631\u062d\u0628\u0627 \ufb50 \ufe70 \u0710", 1u << kProbeArabic},
        {L"\u05e9\u05dc\u05d5\u05dd \ufb1d", 1u << kProbeHebrew},
        {L"\u0915\u094d\u0937 \u0b95 \u0d15", 1u << kProbeIndic},
        {L"\u0e01\u0e33 \u0e81 \u1000 \u1780", 1u << kProbeThai},
        {L"a \u05e9 \u6f22 \U0001F680", (1u << kProbeHebrew) | (1u << kProbeCjk) | (1u << kProbeMarksAndEmoji)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeScripts(c.text.data(), c.text.size()), c.kinds | (1u << kProbeLatin))
            << std::string(wxString(c.text).utf8_str());
}

} // namespace

// The levels a line is reordered by: odd for right to left, numbers and left-to-right words
// inside right-to-left text above it; what UTF-8 cannot hold counts as one character.
TEST(TextShapingTest, BidiLevelsFollowTheBaseDirection) {
    struct Case {
        std::wstring text;
        bool rightToLeft;
        std::vector<uint8_t> levels;
    };
    const std::vector<Case> cases = {
        {L"ab \u05D0\u05D1 cd", false, {0, 0, 0, 1, 1, 0, 0, 0}},
        {L"\u05D0 ab 12 \u05D1", true, {1, 1, 2, 2, 2, 2, 2, 1, 1}}, // the number follows the word
        {L"\u05D0 12", false, {1, 1, 2, 2}},
        {L"\u0645 \u0661\u0662", true, {1, 1, 2, 2}},
        {std::wstring(L"a") + wchar_t(0) + wchar_t(0xD800) + L"\u05D0", false, {0, 0, 0, 1}},
        {L"", true, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> levels;
        ASSERT_TRUE(cw_platform::BidiLevels(c.text.data(), c.text.size(), c.rightToLeft, levels));
        EXPECT_EQ(levels, c.levels) << c.text.size();
    }
}
