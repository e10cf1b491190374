// A long saved chat opened in the real window: written in steps with the window's events
// between them, its end first, it shows, copies and exports as the chat written at once; a
// message sent before the last step goes out at once and is answered below the whole chat;
// another chat clicked meanwhile opens instead.
#include "ui/mainwindow/my_frame.h"

#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "support/export_capture.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "tools/web/reminder_store.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_export_window.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/markdown_stream_renderer.h"

#include <wx/clipbrd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

// Lines of varied words with now and then a heading, a list item and bold words.
std::string Reply(size_t bytes, uint32_t seed) {
    // None of the marker texts the tests search for, such as "first question" or "THE CHAT'S LAST
    // LINE", can be formed from these words, so a find can only hit the message that holds the
    // marker.
    static const char* const kWords[] = {"harbour", "lantern", "quiet", "orbit", "meadow", "copper",
                                         "signal",  "drift",   "x",     "of",    "the",    "42"};
    std::string out;
    // The size is tested once per line, so the result overshoots bytes by at most the last pass.
    // The same seed gives the same text every time, which keeps the offsets and counts repeatable.
    for (size_t line = 0; out.size() < bytes; ++line) {
        // A linear congruential step in uint32_t: it wraps modulo 2^32, which is defined for
        // unsigned arithmetic. The checks below each take different bits of this one value.
        seed = seed * 1664525u + 1013904223u;
        // A pass that writes a heading never also starts a bullet: seed >> 8 is then some 50k, so
        // seed >> 9 is 25k, whose remainder by 40 is a multiple of 5 and never 1.
        if ((seed >> 8) % 50 == 0) out += "## Part " + std::to_string(line) + "\n";
        if ((seed >> 9) % 40 == 1) out += "- ";
        // Gives 2 to 15 words, so no line is empty.
        const size_t words = 2 + (seed >> 16) % 14;
        for (size_t w = 0; w < words; ++w) {
            seed = seed * 1664525u + 1013904223u;
            const std::string word = kWords[(seed >> 20) % 12];
            out += (seed >> 4) % 19 == 0 ? "**" + word + "**" : word;
            // The last word of a line takes the line break, so the text ends in one. Callers
            // append "```" straight after it and rely on the fence starting its own line.
            out += w + 1 < words ? " " : "\n";
        }
    }
    return out;
}

class LongChatTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        exports = std::make_unique<cw_test::ExportCapture>();
    }
    // Reverse order of SetUp: the export capture goes before the window fixture it was created on
    // top of.
    void TearDown() override {
        exports.reset();
        WindowTest::TearDown();
    }
    // A saved chat of three long replies (one with a reasoning block), code blocks above and
    // in the end part.
    std::string WriteLongChat(const std::string& name) {
        ChatHistory h;
        h.AddUserMessage("first question", "", {});
        h.AddAssistantMessage(Reply(900000, 1) + "```\nfirst code\n```\nend of the first", "gpt-test");
        h.AddUserMessage("second question", "", {});
        // The reasoning block closes directly against the visible reply, with only Reply's own
        // line break before the closing tag. "end of the second" marks the middle of the chat for
        // the order checks.
        h.AddAssistantMessage("<think>" + Reply(20000, 2) + "</think>" + Reply(1200000, 3) + "end of the second",
                              "gpt-test");
        h.AddUserMessage("third question", "", {});
        h.AddAssistantMessage(Reply(1000000, 4) + "```\nlast code\n```\nTHE CHAT'S LAST LINE", "gpt-test");
        const std::string path = GetConversationsDir() + "/" + name + ".json";
        // A failed save is recorded as a test failure but does not stop the helper; the path is
        // returned either way.
        EXPECT_TRUE(h.SaveToFile(path, {"gpt-test"}, true));
        return path;
    }
    // A saved chat whose last reply is long, with numbered and nested lists, tables and code
    // blocks holding list and table rows about where its end part starts, and a code block
    // across that place; reasoning blocks above it end without a line break.
    std::string WriteLongLastReply(const std::string& name, size_t& codeBlocks) {
        ChatHistory h;
        h.AddUserMessage("first question", "", {});
        h.AddAssistantMessage("<think>a thought left open</think>the answer below it\n<think>one</think><think>two</think>"
                              "done",
                              "gpt-test");
        h.AddUserMessage("second question", "", {});
        std::string last = "START OF THE LAST REPLY\n" + Reply(700000, 5) + "```\nearly code\n```\n";
        // Counts the fenced blocks as they are written: one here for the early block, one per
        // round of the loop, and one more for the long block after it. The caller compares the
        // total with the number of copy buttons, so a fence added here must be counted too.
        codeBlocks = 1;
        // A round adds about 190 bytes, so going from 700,000 to 850,000 takes roughly 800 rounds.
        // Every construct thus recurs at short distances, and a cut anywhere in this stretch falls
        // in or beside one of them.
        for (int i = 0; last.size() < 850000; ++i, ++codeBlocks) {
            const std::string n = std::to_string(i);
            last += "1. numbered " + n + "\n2. and the next\n- a bullet\n  - nested\n\n";
            last += "| col a | col b |\n|---|---|\n| " + n + " | **bold** |\n\n";
            // The blank line and the rows that look like a list and a table sit inside the fence.
            // Text split there and read without knowing the fence is open would turn them into
            // real lists or tables.
            last += "```python\nprint(" + n + ")\n\n- not a list\n| not a table |\n```\n\n";
            last += "a paragraph line\nanother one\n\n";
        }
        last += "```\n";
        // The 4000 rows come to 106,890 bytes in a single block, followed by about 30,000 bytes of
        // ordinary text.
        for (int i = 0; i < 4000; ++i) last += "row " + std::to_string(i) + " of the long block\n";
        last += "```\n" + Reply(30000, 6) + "THE CHAT'S LAST LINE";
        ++codeBlocks;
        h.AddAssistantMessage(last, "gpt-test");
        const std::string path = GetConversationsDir() + "/" + name + ".json";
        EXPECT_TRUE(h.SaveToFile(path, {"gpt-test"}, true));
        return path;
    }
    // Both conditions matter: the last step can be written while its layout is still due, and
    // heights and hit tests read then would belong to an unfinished layout.
    static bool Settled(MyFrame* frame) {
        return !frame->GetConversations()->ReplayInProgress() && !frame->GetChatCtrl()->LayoutPending();
    }
    std::string Exported(MyFrame* frame) { return exports->Export(frame); }
    // Everything compared between two ways of opening the same chat. Positions and pixel height
    // are included, so text that matches but is laid out or indexed differently still fails.
    struct Shown {
        std::string text, selected, exported;
        int height = 0;
        size_t bubbles = 0;
        std::vector<std::string> copyButtons; // where each stands and the code it copies
    };
    // The end is on screen: laid out, the view at the bottom.
    static bool ShowsEnd(ChatDisplayCtrl* ctrl) {
        int vx = 0, vy = 0, ppx = 0, ppy = 0, vw = 0, vh = 0, cw = 0, ch = 0;
        ctrl->GetViewStart(&vx, &vy);
        ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
        ctrl->GetVirtualSize(&vw, &vh);
        ctrl->GetClientSize(&cw, &ch);
        // A paragraph has no lines until it has been laid out, so text that is in the buffer but
        // not yet laid out does not count as shown. An empty buffer, or a last child that is not a
        // paragraph, gives false too.
        auto& kids = ctrl->GetBuffer().GetChildren();
        auto* last = kids.IsEmpty() ? nullptr : dynamic_cast<wxRichTextParagraph*>(kids.GetLast()->GetData());
        // The view start is in scroll units and the sizes are in pixels, with two units of slack.
        // With 10 pixels a unit, a client height of 680 and a virtual height of 3000, a start of
        // 230 passes (2300 + 680 + 20 = 3000) and 229 does not.
        return !ctrl->IsFrozen() && last && !last->GetLines().empty() &&
               vy * std::max(1, ppy) + ch + 2 * std::max(1, ppy) >= vh;
    }
    static std::string Clipboard() {
        wxTextDataObject data;
        // Both failure paths return a placeholder instead of an empty string, so a comparison with
        // the expected selection fails rather than matching nothing with nothing.
        if (!wxTheClipboard->Open()) return "(no clipboard)";
        const bool got = wxTheClipboard->GetData(data);
        wxTheClipboard->Close();
        return got ? data.GetText().utf8_string() : std::string("(nothing)");
    }
    // Takes the snapshot through the same calls a user's actions lead to, so it replaces any
    // selection and leaves none. Read a selection you care about before calling it.
    Shown Show(MyFrame* frame) {
        ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
        // The cached height and the bubble rectangles come from layout, so it is brought up to
        // date before they are read.
        ctrl->LayoutContent();
        Shown shown;
        shown.text = TranscriptText(frame);
        ctrl->SelectAll();
        shown.selected = ctrl->GetStringSelection().utf8_string();
        ctrl->SelectNone();
        shown.exported = Exported(frame);
        shown.height = ctrl->GetBuffer().GetCachedSize().y;
        shown.bubbles = ctrl->m_bubbleRects.size();
        MarkdownStreamRenderer* renderer = frame->GetChatDisplay()->Renderer();
        // Each entry reads like "120-180: code". A button whose text was moved without its
        // offsets, or which points to another block's code, changes the entry; an index out of
        // range throws from at().
        for (const CodeCopyButton& b : renderer->m_copyButtons)
            shown.copyButtons.push_back(std::to_string(b.start) + "-" + std::to_string(b.end) + ": " +
                                        renderer->CodeBlocks().at(size_t(b.blockIndex)));
        return shown;
    }
    std::unique_ptr<cw_test::ExportCapture> exports;
    cw_test::OpenAiStandIn server;
};

// Opens each chat twice in the same window, first in one go as the reference and then in the
// smallest steps, and compares the two snapshots.
TEST_F(LongChatTest, AChatOpenedInStepsShowsCopiesAndExportsAsTheChatOpenedAtOnce) {
    struct Case {
        const char* name;
        std::string path;
        size_t codeBlocks;
        const char* lastReplyStart; // not yet shown when the end is
    };
    // Filled in by the writer below, so the file has to be written before the case list copies the
    // count.
    size_t blocks = 0;
    const std::string longLast = WriteLongLastReply("long_last", blocks);
    const std::vector<Case> cases = {
        {"long replies above the end", WriteLongChat("long"), 2, nullptr},
        {"a long last reply", longLast, blocks, "START OF THE LAST REPLY"},
    };
    MyFrame* frame = NewFrame();
    // Line wrapping depends on the width, so both openings are measured in one window of fixed
    // size; otherwise the heights could not be compared.
    frame->SetSize(900, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& path = c.path;
        frame->GetNewChat()->OnNewChat();
        // With this setting the load returns with no replay left to do, which the check after it
        // confirms. That opening is the reference for everything below.
        frame->GetConversations()->SetStepwiseReplayForTesting(UINT64_MAX, 150);
        ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
        EXPECT_FALSE(frame->GetConversations()->ReplayInProgress());
        ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
        const Shown atOnce = Show(frame);
        ASSERT_NE(atOnce.text.find("THE CHAT'S LAST LINE"), std::string::npos);

        // Checked against the number of fences written to the file, because two openings that both
        // lost a button would still agree with each other.
        ASSERT_EQ(atOnce.copyButtons.size(), c.codeBlocks);

        frame->GetNewChat()->OnNewChat();
        // The lowest values make even this load go in steps: the replay must still be running when
        // LoadConversation returns.
        frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
        ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
        EXPECT_TRUE(frame->GetConversations()->ReplayInProgress()) << "written at once";
        // The end shows while the messages above it are still being written; a Select All and a
        // copy then take the whole chat once it is in.
        ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
        // Settled is the way out if the end never shows early; the wait then stops without running
        // to the timeout, and the next check reports that the replay was already over.
        ASSERT_TRUE(PumpWindowsUntil([&] { return ShowsEnd(ctrl) || Settled(frame); }, 60000));
        ASSERT_TRUE(frame->GetConversations()->ReplayInProgress()) << "the end showed only after all of it";
        const std::string early = TranscriptText(frame);
        EXPECT_NE(early.find("THE CHAT'S LAST LINE"), std::string::npos);
        EXPECT_EQ(early.find("first question"), std::string::npos);
        if (c.lastReplyStart) {
            EXPECT_EQ(early.find(c.lastReplyStart), std::string::npos) << "the whole last reply";
        }
        // Both are asked for while the first messages are still absent, and their results are read
        // only after everything has settled. They must cover the whole chat, not just the part
        // present at this moment.
        ctrl->SelectAll();
        ctrl->Copy();
        ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
        EXPECT_TRUE(ctrl->GetStringSelection().utf8_string() == atOnce.selected) << "Select All during the steps";
        EXPECT_TRUE(Clipboard() == atOnce.selected) << "a copy during the steps";
        ctrl->SelectNone();
        const Shown inSteps = Show(frame);

        // These strings run to megabytes. Comparing them inside EXPECT_TRUE and printing only the
        // sizes keeps a failure readable, where EXPECT_EQ would print both texts.
        EXPECT_TRUE(inSteps.text == atOnce.text) << inSteps.text.size() << " against " << atOnce.text.size();
        EXPECT_TRUE(inSteps.selected == atOnce.selected);
        EXPECT_TRUE(inSteps.exported == atOnce.exported);
        EXPECT_EQ(inSteps.height, atOnce.height);
        EXPECT_EQ(inSteps.bubbles, atOnce.bubbles);
        EXPECT_EQ(inSteps.copyButtons, atOnce.copyButtons);
    }
}

// Inserting text above the view shifts every position and pixel offset below it. The test notes
// the text at the top of the view and the selected text beforehand, and expects the same text in
// both places afterwards.
TEST_F(LongChatTest, AReaderScrolledUpInTheEndKeepsTheirPlaceWhenTheRestMovesInAbove) {
    const std::string path = WriteLongChat("long");
    MyFrame* frame = NewFrame();
    frame->SetSize(900, 700);
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    ASSERT_TRUE(PumpWindowsUntil([&] { return ShowsEnd(ctrl) || Settled(frame); }, 60000));
    // The rest must still be due here, or nothing would move in above the reader and the checks
    // below would prove nothing.
    ASSERT_TRUE(frame->GetChatDisplay()->EarlierPending());
    // A few screens up, within the last reply.
    int vx = 0, vy = 0, ppx = 0, ppy = 0;
    ctrl->GetViewStart(&vx, &vy);
    ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
    // The client height is in pixels and the scroll position in units: at 600 pixels and 10 a
    // unit, three screens are 180 units. The lower bound of 0 covers a view that starts nearer the
    // top.
    ctrl->Scroll(vx, std::max(0, vy - 3 * ctrl->GetClientSize().y / std::max(1, ppy)));
    // Has the display take note of the new scroll position; the check after it makes sure it no
    // longer follows the end, since a view that did would move away from the reader's place.
    frame->GetChatDisplay()->UpdateStickiness();
    ASSERT_FALSE(frame->GetChatDisplay()->IsFollowingEnd());
    // Reads from the character under a fixed point near the top left corner to the end of its
    // line, at most 200 positions on. It starts at the character hit, so a shift within the line
    // shows as well. Without a line break, find gives npos and substr keeps the whole piece.
    auto lineAtTop = [&] {
        ctrl->LayoutContent();
        long pos = 0;
        ctrl->HitTest(wxPoint(20, 20), &pos);
        const std::string text = ctrl->GetRange(pos, std::min(ctrl->GetLastPosition(), pos + 200)).utf8_string();
        return text.substr(0, text.find('\n'));
    };
    const std::string before = lineAtTop();
    // Counted from the end of the text, 35 positions long. The numbers themselves change once text
    // goes in above, so the selected words are compared and not the positions.
    const long selFrom = ctrl->GetLastPosition() - 40, selTo = ctrl->GetLastPosition() - 5;
    ctrl->SetSelection(selFrom, selTo);
    const std::string selected = ctrl->GetStringSelection().utf8_string();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    // Proves that the earlier messages did arrive, so the comparisons below are made after a real
    // insertion.
    ASSERT_NE(TranscriptText(frame).find("first question"), std::string::npos);
    // Two empty lines would compare equal, so the noted line must hold some text.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(lineAtTop(), before);
    EXPECT_EQ(ctrl->GetStringSelection().utf8_string(), selected) << "the selection moved with its text";
}

TEST_F(LongChatTest, AMessageSentBeforeTheLastStepGoesOutAndIsAnsweredBelowTheWholeChat) {
    cw_test::StandInReply answer;
    answer.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("the answer to it"),
                     cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    // The reply is scripted before the message is sent, so it is ready whenever the request
    // arrives.
    server.SetReply(answer);
    UseRemote(server);
    const std::string path = WriteLongChat("long");
    MyFrame* frame = NewFrame();
    frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    // Waits for the state in which the chat's end is written and the earlier messages are still to
    // come, so that the send falls between the two.
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetChatDisplay()->EarlierPending(); }, 60000));

    frame->GetInput()->SetValue("and a fourth");
    frame->GetSend()->OnSend();
    // Still in progress directly after OnSend, with no events pumped between: the send did not
    // finish the replay itself before returning.
    EXPECT_TRUE(frame->GetConversations()->ReplayInProgress()) << "the send waited for the rest";
    // A zero wait inside the pump only polls. Blocking here would stop the window's events, which
    // the send and the remaining steps need.
    ASSERT_TRUE(PumpWindowsUntil([&] { return server.WaitForRequests(1, std::chrono::milliseconds(0)); }, 30000));
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy() && Settled(frame); }, 60000));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string body = server.Requests()[0].body;
    // The request carries the saved chat's last reply as well as the new words, although the
    // transcript was incomplete when it was sent.
    EXPECT_NE(body.find("THE CHAT'S LAST LINE"), std::string::npos);
    EXPECT_NE(body.find("and a fourth"), std::string::npos);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "the answer to it");
    const std::string text = TranscriptText(frame);
    const size_t end = text.find("THE CHAT'S LAST LINE");
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(text.find("first question"), text.find("end of the second"));
    EXPECT_LT(text.find("end of the second"), end);
    EXPECT_LT(end, text.find("and a fourth"));
    EXPECT_LT(text.find("and a fourth"), text.find("the answer to it"));
}

// Another writer during the steps has the chat's end written first and goes below it; the
// earlier messages still go in above.
TEST_F(LongChatTest, AnotherWriterDuringTheStepsWritesBelowTheChatsEnd) {
    UseRemote(server);
    // The first case creates a real reminder, so the store is cleared before the test and again at
    // its end to keep it from reaching other tests.
    GetReminderStore().ResetForTesting();
    const std::string path = WriteLongChat("long");
    MyFrame* frame = NewFrame();
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"a typed command's answer",
         [&] {
             // A typed command takes the same send call as a message, but is answered in the app;
             // the check at the end that the server got no request covers this.
             frame->GetInput()->SetValue("/reminder_create in 2 hours | call Bob");
             frame->GetSend()->OnSend();
         },
         "Reminder created."},
        {"a notice", [&] { frame->GetChatDisplay()->AppendSystemMessage("a late notice"); }, "a late notice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame->GetNewChat()->OnNewChat();
        frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
        ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
        ASSERT_TRUE(frame->GetConversations()->ReplayInProgress());
        c.write();
        // Checked with no events pumped since the write, so the chat's end must have been written
        // within that call and not by a later step.
        EXPECT_NE(TranscriptText(frame).find("THE CHAT'S LAST LINE"), std::string::npos) << "the end is written first";
        ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy() && Settled(frame); }, 60000));
        const std::string text = TranscriptText(frame);
        const size_t first = text.find("first question");
        const size_t end = text.find("THE CHAT'S LAST LINE");
        const size_t shown = text.find(c.shown);
        // All three positions are checked first because npos is the largest size_t: a missing text
        // would otherwise count as standing below the chat's end.
        ASSERT_NE(first, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        ASSERT_NE(shown, std::string::npos);
        EXPECT_LT(first, end);
        EXPECT_GT(shown, end);
    }
    EXPECT_TRUE(server.Requests().empty());
    GetReminderStore().ResetForTesting();
}

// The second load comes without any events pumped after the first, so it surely meets a replay in
// progress. Both the transcript and the history's file path must then belong to the short chat.
TEST_F(LongChatTest, AnotherChatClickedWhileALongOneIsWrittenOpensInstead) {
    const std::string path = WriteLongChat("long");
    ChatHistory small;
    small.AddUserMessage("a short one", "", {});
    small.AddAssistantMessage("short answer", "gpt-test");
    const std::string smallPath = GetConversationsDir() + "/short.json";
    ASSERT_TRUE(small.SaveToFile(smallPath, {"gpt-test"}, true));
    MyFrame* frame = NewFrame();
    frame->GetConversations()->SetStepwiseReplayForTesting(1, 1);
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    ASSERT_TRUE(frame->GetConversations()->ReplayInProgress());
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(smallPath));
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    const std::string text = TranscriptText(frame);
    EXPECT_NE(text.find("short answer"), std::string::npos);
    EXPECT_EQ(text.find("first question"), std::string::npos) << "the long chat went on writing";
    EXPECT_EQ(frame->GetChatHistory()->m_filePath, smallPath);
}

} // namespace

namespace {

// Covers the time before any step is written, while the file itself is still being read: the old
// chat stays in place meanwhile, and a result that is no longer wanted must be dropped.
TEST_F(LongChatTest, ALongFileIsReadOnAWorkerAndTheLatestClickWins) {
    const std::string path = WriteLongChat("long");
    ChatHistory small;
    small.AddUserMessage("a short one", "", {});
    small.AddAssistantMessage("short answer", "gpt-test");
    const std::string smallPath = GetConversationsDir() + "/short.json";
    ASSERT_TRUE(small.SaveToFile(smallPath, {"gpt-test"}, true));
    MyFrame* frame = NewFrame();
    ConversationController* conversations = frame->GetConversations();
    // At 1, the long chat's load returns before its file has been read, as the file path check
    // below shows.
    conversations->SetBackgroundReadBytesForTesting(1);

    ASSERT_TRUE(conversations->LoadConversation(path));
    // The reading already counts as replay in progress, which is why waiting for Settled also
    // waits for the file.
    EXPECT_TRUE(conversations->ReplayInProgress());
    EXPECT_NE(frame->GetChatHistory()->m_filePath, path) << "the chat being left stays until the file is read";
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    EXPECT_EQ(frame->GetChatHistory()->m_filePath, path);
    EXPECT_NE(TranscriptText(frame).find("THE CHAT'S LAST LINE"), std::string::npos);

    frame->GetNewChat()->OnNewChat();
    ASSERT_TRUE(conversations->LoadConversation(path));
    ASSERT_TRUE(conversations->LoadConversation(smallPath)); // clicked before the first was read
    ASSERT_TRUE(PumpWindowsUntil([&] { return Settled(frame); }, 60000));
    // Settled can hold for the short chat while the earlier read is still under way, so events are
    // pumped a little longer before the result is judged.
    cw_test::PumpWindowsFor(200); // the first read's result, if it were to open after all
    EXPECT_EQ(frame->GetChatHistory()->m_filePath, smallPath);
    EXPECT_EQ(TranscriptText(frame).find("first question"), std::string::npos);
    EXPECT_NE(TranscriptText(frame).find("short answer"), std::string::npos);
}

} // namespace
