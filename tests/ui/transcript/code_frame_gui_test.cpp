// A code block's frame streamed through the real window: whatever script or tabs a row holds,
// or its language label, the row's right border is drawn at the same pixel column as every
// other row's, before the Copy button is clicked and after, and the button puts the code on
// the clipboard exactly as it arrived.
#include "ui/mainwindow/my_frame.h"

#include "app/text_utils.h"
#include "support/client_view.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/markdown_stream_renderer.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using cw_test::PumpWindowsUntil;

struct Row {
    const char* name;
    const char* code; // UTF-8
};

// Code lines in every script a frame must hold; each is one frame row.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"ASCII", "int main() { return 0; }"},
        {"Latin, precomposed and combining", "caf\u00E9 = cafe\u0301 + na\u00EFve"},
        {"Hebrew with points", "s = \"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05B9\u05DC\u05B8\u05DD\""},
        {"Hebrew alone", "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05B9\u05DC\u05B8\u05DD"},
        {"Thai", "t = \"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E0A\u0E32\u0E27\u0E42\u0E25\u0E01\""},
        {"Devanagari", "d = \"\u0928\u092E\u0938\u094D\u0924\u0947 \u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F\""},
        {"CJK", "c = \"\u6F22\u5B57\u304B\u306A\u30AB\u30CA \u4E2D\u6587\""},
        {"Korean", "k = \"\uC548\uB155\uD558\uC138\uC694 \uC138\uACC4\""},
        {"emoji", "e = \"ok \U0001F44D \U0001F389 done\""},
        {"tabs", "\tif (x)\treturn;"},
        {"tabs and CJK", "\t\u6F22\u5B57\tx"},
        {"empty", ""},
    };
    return rows;
}

class CodeFrameTest : public cw_test::ScriptedAgentTest {
protected:
    // Scrolls the view so that the height y of the buffer is in its middle, and draws it.
    static void ScrollToMiddle(ChatDisplayCtrl* ctrl, int y) {
        int ppx = 0, ppy = 0;
        ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
        ctrl->Scroll(0, std::max(0, y - ctrl->GetClientSize().y / 2) / std::max(1, ppy));
        ctrl->Refresh();
        ctrl->Update();
        cw_test::PumpWindowsFor(20);
    }
    static wxImage View(ChatDisplayCtrl* ctrl) { return cw_test::ClientView(ctrl); }
    // The rightmost column of rows [top, top + height) holding ink, against the colour at the
    // band's right end; -1 when none does.
    static int RightmostInk(const wxImage& image, int top, int height) {
        const unsigned char* px = image.GetData();
        int rightmost = -1;
        for (int y = std::max(0, top); y < std::min(image.GetHeight(), top + height); ++y) {
            const unsigned char* back = px + 3 * (size_t(y) * image.GetWidth() + size_t(image.GetWidth() - 2));
            for (int x = image.GetWidth() - 3; x > rightmost; --x) {
                const unsigned char* p = px + 3 * (size_t(y) * image.GetWidth() + size_t(x));
                if (std::abs(p[0] - back[0]) + std::abs(p[1] - back[1]) + std::abs(p[2] - back[2]) > 60) {
                    rightmost = x;
                    break;
                }
            }
        }
        return rightmost;
    }
};

TEST_F(CodeFrameTest, TheRightBorderLinesUpOnEveryScriptAndCopyGivesTheCode) {
    std::string code;
    for (const Row& row : Rows())
        code += std::string(code.empty() ? "" : "\n") + row.code;
    // A line too long for one row, in wide characters: it goes on in a second row.
    std::string wide;
    for (int i = 0; i < 30; ++i)
        wide += "\u6F22";
    code += "\n" + wide;
    // A second block, its language label in CJK.
    script = {cw_test::Answer("Here:\n```python\n" + code + "\n```\nand\n```\u65E5\u672C\u8A9E\nx = 1\n```\nafter")};
    UseRemote(server);
    MyFrame* frame = SendFromNewFrame("show it");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000));
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    PumpWindowsUntil([&] { return !ctrl->LayoutPending(); }, 2000);
    ctrl->LayoutContent();

    const wxString shown = ctrl->GetValue();
    const wxString border = wxString::FromUTF8("\u2502");
    // Every framed row: the header row, one for each line, two for the long one; then the
    // second block's header and row.
    std::vector<long> rowEnds; // the position of each row's right border
    for (size_t at = shown.find(border); at != wxString::npos; at = shown.find(border, at + 1)) {
        const size_t nl = shown.find('\n', at);
        if (nl != wxString::npos && nl > at + 1 && shown.rfind(border, nl - 1) == nl - 1) {
            rowEnds.push_back(long(nl - 1));
            at = nl;
        }
    }
    ASSERT_EQ(rowEnds.size(), Rows().size() + 5) << shown.utf8_string();

    auto bordersLineUp = [&] {
        int expected = -1;
        for (size_t i = 0; i < rowEnds.size(); ++i) {
            const size_t n = Rows().size();
            const std::string name = i == 0       ? "header"
                                     : i <= n     ? Rows()[i - 1].name
                                     : i <= n + 2 ? "long, wide"
                                     : i == n + 3 ? "CJK label"
                                                  : "after the CJK label";
            SCOPED_TRACE(name);
            wxRect caret;
            ASSERT_TRUE(ctrl->GetCaretPositionForIndex(rowEnds[i], caret));
            ScrollToMiddle(ctrl, caret.y);
            const wxPoint at = ctrl->GetPhysicalPoint(caret.GetPosition());
            const wxImage view = View(ctrl);
            ASSERT_GE(at.y, 0);
            ASSERT_LE(at.y + caret.height, view.GetHeight());
            const int right = RightmostInk(view, at.y + 1, caret.height - 2);
            ASSERT_GT(right, 0);
            if (expected < 0)
                expected = right;
            EXPECT_EQ(right, expected) << shown.substr(size_t(ctrl->GetBuffer().GetLineAtPosition(rowEnds[i])->GetAbsoluteRange().GetStart()),
                                                       80).utf8_string();
        }
    };
    bordersLineUp();

    // The Copy button, clicked as a user clicks it.
    MarkdownStreamRenderer* renderer = frame->GetChatDisplay()->Renderer();
    ASSERT_EQ(renderer->m_copyButtons.size(), 2u);
    const long button = renderer->m_copyButtons[0].start + 2;
    wxRect caret;
    ASSERT_TRUE(ctrl->GetCaretPositionForIndex(button - 1, caret));
    ScrollToMiddle(ctrl, caret.y);
    wxPoint point = ctrl->GetPhysicalPoint(caret.GetPosition());
    point.x += 3;
    point.y += caret.height / 2;
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(point);
    up.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(up);
    cw_test::PumpWindowsFor(20);
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->Open());
    const bool got = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    ASSERT_TRUE(got);
    EXPECT_EQ(data.GetText().utf8_string(), code);
    // The label the click changed is written the toolkit's way: the rows about it keep their
    // borders.
    ASSERT_TRUE(renderer->m_copyButtons[0].copied);
    bordersLineUp();
}

} // namespace
