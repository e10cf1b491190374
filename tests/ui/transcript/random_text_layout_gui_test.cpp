// A few hundred random strings of mixed scripts and kinds of code point (controls, nulls,
// marks, joiners, bidi controls, noncharacters, private use), short and long, laid out in
// the transcript at three widths and two font sizes, and drawn: every layout returns, its
// lines follow one another over the whole paragraph, and the text reads back as written.
#include "support/transcript_window.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/transcript_paragraph.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Code points of many kinds, each range picked alike often.
std::wstring RandomText(uint32_t& seed, size_t length) {
    static const std::pair<uint32_t, uint32_t> kRanges[] = {
        {0x20, 0x7E},       {0x00, 0x1F},       {0x80, 0x9F},         {0xA0, 0x24F},    {0x300, 0x36F},
        {0x370, 0x3FF},     {0x400, 0x4FF},     {0x590, 0x5FF},       {0x600, 0x6FF},   {0x700, 0x7BF},
        {0x900, 0x97F},     {0xE00, 0xE7F},     {0x1100, 0x11FF},     {0x200B, 0x200F}, {0x2028, 0x202E},
        {0x2066, 0x2069},   {0x3040, 0x30FF},   {0x4E00, 0x4FFF},     {0xAC00, 0xAD00}, {0xE000, 0xE0FF},
        {0xFB1D, 0xFDFF},   {0xFE00, 0xFE0F},   {0xFE70, 0xFEFF},     {0xFFF0, 0xFFFF}, {0x1F1E6, 0x1F1FF},
        {0x1F300, 0x1F6FF}, {0x1F3FB, 0x1F3FF}, {0x10FFFE, 0x10FFFF}, {0x20, 0x20},     {0x200D, 0x200D},
        {0xD800, 0xDFFF},
    };
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::wstring text;
    while (text.size() < length) {
        const auto& [low, high] = kRanges[next() % std::size(kRanges)];
        const uint32_t c = low + next() % (high - low + 1);
        if (c != '\n' && c != '\r' && c != 0x2028 && c != 0x2029) // one paragraph each
            text += wchar_t(c);
    }
    return text;
}

TEST(RandomTextLayout, MixedStringsLayOutAndDrawAtEveryWidthAndSize) {
    cw_test::TranscriptWindow window;
    ChatDisplayCtrl* ctrl = window.ctrl;
    uint32_t seed = 20241228;
    std::vector<std::wstring> written;
    for (int i = 0; i < 300; ++i) {
        // Mostly short, some past the length the transcript lays out itself.
        const size_t length = i % 25 == 0 ? 2500 + (seed >> 20) % 6000 : 1 + (seed >> 24) % 120;
        written.push_back(RandomText(seed, length));
    }
    for (int points : {9, 20}) {
        ctrl->Clear();
        wxRichTextAttr attr;
        attr.SetFontPointSize(points);
        attr.SetTextColour(*wxWHITE);
        for (const std::wstring& text : written) {
            ctrl->AppendStyled(wxString(text), attr);
            ctrl->AppendStyled("\n", attr);
        }
        for (int width : {900, 360, 140}) {
            SCOPED_TRACE(testing::Message() << points << " pt, " << width << " px");
            window.frame->SetSize(width, 700);
            window.frame->Layout();
            wxTheApp->ProcessPendingEvents();
            ASSERT_TRUE(ctrl->LayoutContent());
            // Every paragraph drawn, from the top to the bottom of the transcript.
            int ppx = 0, ppy = 0;
            ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
            const int height = ctrl->GetBuffer().GetCachedSize().y;
            for (int y = 0; y < height; y += ctrl->GetClientSize().y) {
                ctrl->Scroll(0, y / std::max(1, ppy));
                ctrl->Refresh();
                ctrl->Update();
            }
            size_t paragraph = 0;
            for (auto node = ctrl->GetBuffer().GetChildren().GetFirst(); node && paragraph < written.size();
                 node = node->GetNext(), ++paragraph) {
                auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
                ASSERT_NE(para, nullptr);
                const wxRichTextRange range = para->GetRange();
                const wxString text =
                    para->GetTextForRange(wxRichTextRange(range.GetStart(), range.GetEnd() - 1));
                ASSERT_TRUE(text == wxString(written[paragraph]))
                    << "paragraph " << paragraph << " reads otherwise";
                long next = range.GetStart();
                for (const wxRichTextLine* line : para->GetLines()) {
                    const wxRichTextRange lr = line->GetAbsoluteRange();
                    ASSERT_EQ(lr.GetStart(), next) << "paragraph " << paragraph << " has a gap or overlap";
                    ASSERT_GE(lr.GetEnd(), lr.GetStart());
                    next = lr.GetEnd() + 1;
                }
                EXPECT_GE(next, range.GetEnd()) << "paragraph " << paragraph << " is not laid out to its end";
            }
            ASSERT_EQ(paragraph, written.size());
        }
    }
}

} // namespace
