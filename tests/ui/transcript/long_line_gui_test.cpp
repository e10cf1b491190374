// Replies built to defeat the transcript's layout, streamed through the real window and its
// agent loop: one line of megabytes without a break, and a word far wider than the view.
// The reply must end, the composer take the next message, and every character be reachable.
#include "ui/mainwindow/my_frame.h"

#include "agent/agent_loop.h"
#include "conversation/chat_history.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <chrono>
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
    static wxRect LineOnScreen(ChatDisplayCtrl* ctrl, long pos) {
        const wxRichTextLine* line = ctrl->GetBuffer().GetLineAtPosition(pos);
        if (!line)
            return wxRect();
        const wxRect rect = ctrl->GetScaledRect(wxRect(line->GetAbsolutePosition(), line->GetSize()));
        int x = 0, y = 0;
        ctrl->CalcScrolledPosition(rect.x, rect.y, &x, &y);
        return wxRect(x, y, rect.width, rect.height);
    }
};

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

} // namespace
