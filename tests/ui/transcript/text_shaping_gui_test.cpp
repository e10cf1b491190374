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

} // namespace
