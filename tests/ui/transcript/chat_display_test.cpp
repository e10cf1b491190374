#include "app/fonts.h"
#include "app/themes.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/transcript_paragraph.h"
#include "transcript/markdown_lines.h"
#include "ui/transcript/markdown_stream_renderer.h"
#include "ui/transcript/styled_text.h"
#include "ui/transcript/text_extent_cache.h"
#include "support/client_view.h"
#include "support/display_lines.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/richtext/richtextxml.h>
#include <wx/sstream.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

namespace {

std::string Text(wxRichTextCtrl* ctrl) { return std::string(ctrl->GetValue().utf8_str()); }

void Pump() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// A shown window with a transcript control and its writer.
struct Transcript {
    explicit Transcript(bool chatCtrl = true) {
        frame = new wxFrame(nullptr, wxID_ANY, "transcript", wxDefaultPosition, wxSize(900, 700));
        if (chatCtrl) {
            chat = new ChatDisplayCtrl(frame);
            ctrl = chat;
        } else {
            ctrl = new wxRichTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                      wxRE_MULTILINE | wxRE_READONLY);
        }
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(ctrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        display = std::make_unique<ChatDisplay>(ctrl);
        display->ApplyTheme(ResolveTheme("dark"));
        Pump();
    }
    ~Transcript() {
        display.reset();
        frame->Destroy();
        Pump();
    }
    // Until the view is mapped and painted once (a few tries on a slow display server).
    void WaitForFirstPaint() {
        for (int i = 0; i < 200 && chat->m_paintedPixels == 0; ++i) {
            Pump();
            chat->Refresh();
            chat->Update();
            wxMilliSleep(10);
        }
    }
    void Stream(const std::string& reply, size_t step) {
        display->BeginAssistantMessage("model", wxColour(125, 212, 160));
        for (size_t i = 0; i < reply.size(); i += step) display->AppendAssistantDelta(reply.substr(i, step));
        display->EndAssistantMessage();
    }
    wxFrame* frame = nullptr;
    wxRichTextCtrl* ctrl = nullptr;
    ChatDisplayCtrl* chat = nullptr;
    std::unique_ptr<ChatDisplay> display;
};

// Ranges of every paragraph and leaf, to compare the local bookkeeping with a full recount.
std::vector<std::pair<long, long>> AllRanges(wxRichTextBuffer& buffer) {
    std::vector<std::pair<long, long>> out;
    out.emplace_back(buffer.GetOwnRange().GetStart(), buffer.GetOwnRange().GetEnd());
    for (auto p = buffer.GetChildren().GetFirst(); p; p = p->GetNext()) {
        auto* para = dynamic_cast<wxRichTextCompositeObject*>(p->GetData());
        out.emplace_back(p->GetData()->GetRange().GetStart(), p->GetData()->GetRange().GetEnd());
        if (!para) continue;
        for (auto c = para->GetChildren().GetFirst(); c; c = c->GetNext())
            out.emplace_back(c->GetData()->GetRange().GetStart(), c->GetData()->GetRange().GetEnd());
    }
    return out;
}

const char* const kReplies[] = {
    "# Title\nSome **bold** and *italic* and `code` text.\n\n- one\n- two\n  - nested\n1. first\n",
    "Before\n```python\ndef f():\n    return \"caf\xC3\xA9 \xE2\x82\xAC\"\n```\nAfter the block\n---\nend",
    "```\nunclosed block line\n",
    "### h3 with `tick`\n***strong*** snake_case_name **open\n\xF0\x9F\x98\x80 emoji line",
    "```cpp\n" "int x = 0; // a long line that needs more than sixty-eight bytes to be written in full here\n```\n",
    "![pic](/no/such/file.png)\n![](https://e.com/x.png)\nplain",
};

// A left-button drag from one point to another, through the control's own mouse handling.
void DragWithMouse(wxWindow* ctrl, wxPoint from, wxPoint to) {
    const auto send = [ctrl](wxEventType type, wxPoint at, bool down) {
        wxMouseEvent event(type);
        event.m_x = at.x;
        event.m_y = at.y;
        event.m_leftDown = down;
        event.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(event);
    };
    send(wxEVT_LEFT_DOWN, from, true);
    send(wxEVT_MOTION, (from + to) / 2, true);
    send(wxEVT_MOTION, to, true);
    send(wxEVT_LEFT_UP, to, false);
}

} // namespace

// Styled text reads as the characters it was given after erases and splits: a run of one
// character outside ASCII, or a long one of an ASCII character (a row's padding), is kept as
// one entry whatever part of it an erase or a split takes, and a blank of a width of its own
// keeps its place and width.
TEST(TranscriptStyledText, RunsAndPadsKeepTheirCharactersThroughErasesAndSplits) {
    const std::wstring head = L"\u256D\u2500\u2500\u2500\u2500\u256E\n\u2502 \u00E9\u00E9x\u2500";
    // From position 22: "ab", 10 blanks, "c", 9 blanks, 10 "=", "d".
    const std::wstring tail = L"\u2500\u2500\u2500 \u2502\n\u2500\u2500ab" + std::wstring(10, L' ') + L"c" +
                              std::wstring(9, L' ') + std::wstring(10, L'=') + L"d";
    const long padAt = long(head.size());
    const std::wstring all = head + L" " + tail;
    const struct {
        const char* name;
        long from, count; // erased
    } erases[] = {
        {"nothing", 0, 0},
        {"inside a run", 2, 2},
        {"a run's start", 0, 3},
        {"a run's end", 4, 3},
        {"two runs of one character meet", 12, 2},
        {"the blank of its own width", padAt - 1, 3},
        {"all but the first", 1, long(all.size()) - 1},
        {"inside a run of blanks", 26, 4},
        {"the character between two runs of blanks", 34, 1},
        {"from one run of blanks into the next", 30, 8},
        {"a run of blanks and all after it", 40, 15},
    };
    for (const auto& e : erases) {
        for (long split : {3L, 10L, padAt, padAt + 2, 28L, 47L}) {
            SCOPED_TRACE(std::string(e.name) + ", split at " + std::to_string(split));
            wxRichTextAttr plain, bold;
            bold.SetFontWeight(wxFONTWEIGHT_BOLD);
            CwStyledText piece(nullptr, plain);
            piece.Append(head.data(), head.size(), plain);
            piece.AppendPad(3, plain);
            piece.Append(tail.data(), tail.size(), bold);
            long end = 0;
            piece.CalculateRange(0, end);
            std::wstring model = all;
            long pad = padAt;
            if (e.count > 0) {
                piece.DeleteRange(wxRichTextRange(e.from, e.from + e.count - 1));
                model.erase(size_t(e.from), size_t(e.count));
                pad = pad < e.from ? pad : pad < e.from + e.count ? -1 : pad - e.count;
                piece.CalculateRange(0, end);
            }
            auto expectReads = [](const CwStyledText& part, const std::wstring& text, long padAt) {
                ASSERT_EQ(part.Length(), long(text.size()));
                for (long i = 0; i < part.Length(); ++i) {
                    EXPECT_EQ(part.CharAt(i), text[size_t(i)]) << i;
                    EXPECT_EQ(part.PadAt(i), i == padAt ? 3 : -1) << i;
                }
            };
            expectReads(piece, model, pad);
            if (split <= 0 || split >= piece.Length())
                continue;
            std::unique_ptr<wxRichTextObject> rest(piece.DoSplit(split));
            auto* second = dynamic_cast<CwStyledText*>(rest.get());
            ASSERT_NE(second, nullptr);
            expectReads(piece, model.substr(0, size_t(split)), pad < split ? pad : -1);
            expectReads(*second, model.substr(size_t(split)), pad >= split ? pad - split : -1);
            // The split-off part holds the styles of its characters, the very objects the
            // first part holds (pieces share their styles).
            const wxRichTextAttr& last = second->StyleAt(second->Runs().back().style);
            const long lastAt = long(model.size()) - 1, lastWas = lastAt >= e.from ? lastAt + e.count : lastAt;
            EXPECT_TRUE(last == (lastWas > padAt ? bold : plain));
            for (size_t i = 0; i < piece.StyleCount(); ++i)
                if (piece.StyleAt(i) == last)
                    EXPECT_EQ(&piece.StyleAt(i), &last);
        }
    }
}

// Characters outside ASCII read back whether the piece gives them a byte of its own or, once
// those are taken (or another character's slot is), keeps them apart: many CJK ones, a null,
// a frame's corners; the ASCII check over any range agrees, also after an erase and a split.
TEST(TranscriptStyledText, CharactersOutsideAsciiReadBackPastThePiecesOwnBytes) {
    std::wstring text = L"\u256D\u2500\u256E x";
    for (int i = 0; i < 300; ++i) {
        text += wchar_t(0x4E00 + i * 7);
        text += i % 3 ? L"ab" : L"\u05D0";
        if (i % 97 == 0)
            text += L'\0';
    }
    wxRichTextAttr plain;
    CwStyledText piece(nullptr, plain);
    piece.Append(text.data(), text.size(), plain);
    long end = 0;
    piece.CalculateRange(0, end);
    auto expectReads = [](const CwStyledText& part, const std::wstring& model) {
        ASSERT_EQ(part.Length(), long(model.size()));
        for (long i = 0; i < part.Length(); ++i)
            ASSERT_EQ(part.CharAt(i), model[size_t(i)]) << i;
        for (long from = 0; from < part.Length(); ++from)
            for (long n : {1L, 2L, 5L, 40L}) {
                const long to = std::min(part.Length(), from + n);
                const bool ascii = std::all_of(model.begin() + from, model.begin() + to,
                                               [](wchar_t c) { return c > 0 && c < 0x80; });
                ASSERT_EQ(part.AsciiBetween(from, to), ascii) << from << ".." << to;
            }
    };
    expectReads(piece, text);
    piece.DeleteRange(wxRichTextRange(5, 400));
    std::wstring model = text;
    model.erase(5, 396);
    piece.CalculateRange(0, end);
    expectReads(piece, model);
    const long split = 211;
    std::unique_ptr<wxRichTextObject> rest(piece.DoSplit(split));
    auto* second = dynamic_cast<CwStyledText*>(rest.get());
    ASSERT_NE(second, nullptr);
    expectReads(piece, model.substr(0, size_t(split)));
    expectReads(*second, model.substr(size_t(split)));
    const wchar_t more[] = L"\u2502 \u4E00\u05D0\u2500";
    second->Append(more, 5, plain);
    expectReads(*second, model.substr(size_t(split)) + more);
}

// A reply of many short code blocks reads as its frames everywhere, as the toolkit's own
// control holds them: across pieces of styled text, through the provisional lines a stream
// writes and takes back, and after a Copy label is written again in the middle.
TEST(TranscriptStyledText, ShortCodeBlocksReadAsTheirFramesAsTheToolkitsControl) {
    std::string reply;
    for (int i = 0; i < 200; ++i) {
        reply += "Step " + std::to_string(i) + ":\n```\n";
        switch (i % 4) {
        case 0: reply += "x = " + std::to_string(i) + "\n"; break;
        case 1: reply += "        indented = [0,          0]\n"; break;
        case 2: reply += "==========\n\nafter an empty row\n"; break;
        default: reply += std::string(150, 'a') + "          b\n"; break; // three rows
        }
        reply += "```\n";
    }
    Transcript chat, plain(false);
    chat.Stream(reply, 61);
    plain.Stream(reply, 61);
    auto sameEverywhere = [&](const char* when) {
        SCOPED_TRACE(when);
        const wxString shown = plain.ctrl->GetValue();
        ASSERT_GT(shown.length(), CwStyledText::kMaxChars) << "the reply fills fewer pieces than the test needs";
        EXPECT_EQ(chat.ctrl->GetValue(), shown);
        // Ranges and selections from anywhere: a border, a row's padding, across pieces.
        for (long from = 0; from + 300 < long(shown.length()); from += 4999) {
            for (long n : {1L, 9L, 80L, 300L})
                EXPECT_EQ(chat.ctrl->GetRange(from, from + n), plain.ctrl->GetRange(from, from + n)) << from << "+" << n;
            chat.ctrl->SetSelection(from, from + 200);
            plain.ctrl->SetSelection(from, from + 200);
            EXPECT_EQ(chat.ctrl->GetStringSelection(), plain.ctrl->GetStringSelection()) << from;
        }
        chat.ctrl->SelectNone();
        plain.ctrl->SelectNone();
    };
    sameEverywhere("streamed");
    for (Transcript* t : {&chat, &plain}) {
        auto& buttons = t->display->Renderer()->m_copyButtons;
        ASSERT_EQ(buttons.size(), 200u);
        ASSERT_TRUE(t->display->Renderer()->SetCopyButtonState(buttons[101], true));
    }
    sameEverywhere("after a Copy label changed");
    EXPECT_NE(chat.ctrl->GetValue().Find("Copied"), wxNOT_FOUND);
}

TEST(TranscriptFastPath, LocalRangesMatchAFullRecount) {
    Transcript t;
    wxRichTextAttr a, b;
    a.SetTextColour(*wxRED);
    b.SetTextColour(*wxBLUE);
    t.chat->AppendStyled("hello", a);
    t.chat->AppendStyled(" world\nsecond", b);
    t.chat->AppendStyled("\n\nthird", a);
    ASSERT_TRUE(t.chat->RemoveTail(t.chat->GetLastPosition() - 3));
    t.chat->AppendStyled("RD\nx", b);
    EXPECT_FALSE(t.chat->RemoveTail(2)); // not in the last paragraph
    // A replacement inside an earlier paragraph near the end, across two runs.
    ASSERT_TRUE(t.chat->ReplaceNearEnd(3, 8, "P", b)); // "hello world" -> "helPrld"
    ASSERT_TRUE(t.chat->ReplaceNearEnd(7, 7, "!", a)); // insert at the paragraph's end
    EXPECT_FALSE(t.chat->ReplaceNearEnd(2, 9, "x\ny", a));
    auto local = AllRanges(t.chat->GetBuffer());
    t.chat->GetBuffer().UpdateRanges();
    EXPECT_EQ(local, AllRanges(t.chat->GetBuffer()));
    EXPECT_EQ(Text(t.ctrl), "helPrld!\nsecond\n\nthRD\nx");
    EXPECT_EQ(t.ctrl->GetLastPosition(), long(std::string("helPrld!\nsecond\n\nthRD\nx").size()));
    EXPECT_EQ(t.ctrl->GetRange(9, 15), "second");
}

// Positions and sizes of every paragraph, its lines and leaves.
std::vector<wxRect> Geometry(wxRichTextBuffer& buffer) {
    std::vector<wxRect> out;
    out.emplace_back(wxPoint(0, 0), buffer.GetCachedSize());
    for (auto p = buffer.GetChildren().GetFirst(); p; p = p->GetNext()) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(p->GetData());
        out.push_back(p->GetData()->GetRect());
        if (!para) continue;
        for (const wxRichTextLine* line : para->GetLines()) out.emplace_back(line->GetAbsolutePosition(), line->GetSize());
        for (auto c = para->GetChildren().GetFirst(); c; c = c->GetNext()) out.push_back(c->GetData()->GetRect());
    }
    return out;
}

TEST(TranscriptFastPath, TailLayoutMatchesAFullLayout) {
    Transcript t;
    t.display->AppendUserMessage("first question", "m", {});
    t.display->AppendAssistantMessage("m", "An answer with a [list]\n- a\n- b\n```\ncode\n```", *wxGREEN);
    for (int i = 0; i < 30; ++i) t.display->AppendUserMessage("more history " + std::to_string(i), "m", {});
    Pump();
    t.Stream(std::string(kReplies[0]) + kReplies[1] + std::string(300, 'w') + "\n", 5);
    Pump();
    t.chat->LayoutContent();
    const auto tail = Geometry(t.chat->GetBuffer());
    t.chat->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    t.chat->MarkFullRefresh();
    t.chat->LayoutContent();
    const auto full = Geometry(t.chat->GetBuffer());
    ASSERT_EQ(tail.size(), full.size());
    int shown = 0;
    for (size_t i = 0; i < tail.size() && shown < 5; ++i)
        if (tail[i] != full[i]) {
            ++shown;
            ADD_FAILURE() << "item " << i << ": tail " << tail[i].x << "," << tail[i].y << " " << tail[i].width << "x"
                          << tail[i].height << " full " << full[i].x << "," << full[i].y << " " << full[i].width
                          << "x" << full[i].height;
        }
}

TEST(TranscriptFastPath, LongReplayLaysOutTheEndFirstAndTheRestInIdleTime) {
    Transcript t;
    t.display->BeginReplayBatch();
    t.display->Clear();
    for (int i = 0; i < 120; ++i) {
        t.display->AppendUserMessage("question " + std::to_string(i), "m", {});
        t.display->AppendAssistantMessage("m", "answer with `code`\n```\nx = " + std::to_string(i) + "\n```", *wxGREEN);
    }
    t.display->EndReplayBatch();
    t.chat->LayoutContent();
    EXPECT_TRUE(t.chat->LayoutPending());
    for (int i = 0; i < 2000 && t.chat->LayoutPending(); ++i) {
        wxYield(); // the scroll bar appears: a size event and a new layout
        t.chat->LayoutContent();
        wxIdleEvent idle;
        t.chat->GetEventHandler()->ProcessEvent(idle);
    }
    ASSERT_FALSE(t.chat->LayoutPending());
    const auto lazy = Geometry(t.chat->GetBuffer());
    const auto bubbles = t.chat->m_bubbleRects.size();
    t.chat->isFollowingEnd = [] { return false; }; // the reference: one synchronous layout
    t.chat->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    t.chat->MarkFullRefresh();
    t.chat->LayoutContent();
    EXPECT_EQ(lazy, Geometry(t.chat->GetBuffer()));
    EXPECT_EQ(bubbles, 120u);
    EXPECT_EQ(t.chat->m_bubbleRects.size(), 120u);
}

TEST(TranscriptFastPath, ScrollingUpBeforeIdleTimeShowsLaidOutText) {
    Transcript t;
    // Idle time is kept from the control: the reader is quicker than it.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    t.display->BeginReplayBatch();
    t.display->Clear();
    for (int i = 0; i < 120; ++i) {
        t.display->AppendUserMessage("question " + std::to_string(i), "m", {});
        t.display->AppendAssistantMessage("m", "answer with `code`\n```\nx = " + std::to_string(i) + "\n```", *wxGREEN);
    }
    t.display->EndReplayBatch();
    for (int i = 0; i < 5; ++i) {
        wxYield(); // the pin to the end, the scroll bar's size event
        t.chat->LayoutContent();
    }
    const bool pending = t.chat->LayoutPending();
    // The reader jumps to the top: the paragraphs painted there have real lines.
    t.chat->Scroll(0, 0);
    t.chat->Refresh();
    t.chat->Update();
    int vx = 0, vy = 0, ppx = 0, ppy = 0;
    t.chat->GetViewStart(&vx, &vy);
    t.chat->GetScrollPixelsPerUnit(&ppx, &ppy);
    const int bottom = vy * ppy + t.chat->GetClientSize().GetHeight();
    int withoutLines = 0;
    for (auto n = t.chat->GetBuffer().GetChildren().GetFirst(); n; n = n->GetNext()) {
        auto* para = wxDynamicCast(n->GetData(), wxRichTextParagraph);
        if (!para || para->GetPosition().y > bottom) break;
        if (para->GetRange().GetLength() > 1 && para->GetLines().empty()) ++withoutLines;
    }
    wxIdleEvent::SetMode(wxIDLE_PROCESS_ALL);
    ASSERT_TRUE(pending);
    EXPECT_EQ(withoutLines, 0);
    EXPECT_EQ(vy, 0);
}

// Widened into kept room, a write holds the characters a string made from it holds, malformed
// text (nothing) included, and the room's old contents never show through.
TEST(TranscriptStreaming, AWriteWidensAsAStringMadeFromItWould) {
    const std::vector<std::string> texts = {
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",               // Hebrew
        "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",          // Arabic
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xE6\xBC\xA2\xE5\xAD\x97", // emoji, CJK
        "\xEF\xBB\xBF\xE2\x94\x82 x",                         // byte order mark, box drawing
        std::string("a\0b\xC3\xA9", 5),                          // a null inside
        "\xE2\x94",                                               // cut short
        "ok \xC0\xAF",                                            // overlong
        "\xED\xA0\x80",                                          // a surrogate's bytes
        "\xF4\x90\x80\x80",                                     // past the last code point
        "\xFF",
        "",
    };
    std::wstring room(64, L'#');
    for (const std::string& text : texts) {
        const std::wstring_view got = MarkdownStreamRenderer::WidenInto(text, room);
        const wxString made = wxString::FromUTF8(text.data(), text.size());
        EXPECT_EQ(std::wstring(got), made.ToStdWstring()) << ::testing::PrintToString(text);
    }
}

TEST(TranscriptStreaming, ByteByByteEqualsOneChunkAndThePlainControl) {
    for (const char* reply : kReplies) {
        if (!reply) continue;
        Transcript whole, bytes, plain(false);
        whole.Stream(reply, 1 << 20);
        bytes.Stream(reply, 1);
        plain.Stream(reply, 3);
        EXPECT_EQ(Text(bytes.ctrl), Text(whole.ctrl)) << reply;
        EXPECT_EQ(Text(plain.ctrl), Text(whole.ctrl)) << reply;
        EXPECT_EQ(bytes.display->Renderer()->CodeBlocks(), whole.display->Renderer()->CodeBlocks()) << reply;
        ASSERT_EQ(bytes.display->Renderer()->m_copyButtons.size(), whole.display->Renderer()->m_copyButtons.size());
        for (const auto& button : whole.display->Renderer()->m_copyButtons)
            EXPECT_EQ(whole.ctrl->GetRange(button.start, button.end), cw_markdown::kCopyLabelStyled);
        auto local = AllRanges(bytes.chat->GetBuffer());
        bytes.chat->GetBuffer().UpdateRanges();
        EXPECT_EQ(local, AllRanges(bytes.chat->GetBuffer())) << reply;
    }
}

TEST(TranscriptStreaming, LongCodeLineWrapsIntoFrameRows) {
    Transcript t;
    const std::string line(150, 'x');
    t.Stream("```rust\n" + line + "\n```\n", 7);
    const std::string text = Text(t.ctrl);
    EXPECT_NE(text.find("\xE2\x94\x82 </> Rust"), std::string::npos);
    EXPECT_NE(text.find("[  Copy  ] \xE2\x94\x82"), std::string::npos);
    EXPECT_NE(text.find("\xE2\x94\x82 " + std::string(68, 'x') + " \xE2\x94\x82\n"), std::string::npos);
    EXPECT_NE(text.find("\xE2\x94\x82 " + std::string(14, 'x') + std::string(54, ' ') + " \xE2\x94\x82\n"),
              std::string::npos);
    ASSERT_EQ(t.display->Renderer()->CodeBlocks().size(), 1u);
    EXPECT_EQ(t.display->Renderer()->CodeBlocks()[0], line);
}

TEST(TranscriptStreaming, ThinkTagsSplitAcrossChunksNeverShow) {
    Transcript t;
    t.display->BeginAssistantMessage("model", *wxGREEN);
    for (const char* chunk : {"\n <thi", "nk>pondering caf\xC3", "\xA9</thi", "nk>\n\nThe **answer**", "\n"}) {
        t.display->AppendAssistantDelta(chunk);
        const std::string now = Text(t.ctrl);
        EXPECT_EQ(now.find("<th"), std::string::npos) << now;
        EXPECT_EQ(now.find("</"), std::string::npos) << now;
    }
    t.display->EndAssistantMessage();
    // Line breaks after visible reasoning stay.
    EXPECT_EQ(Text(t.ctrl), "model  \npondering caf\xC3\xA9\n\nThe answer\n\n\n");
}

TEST(TranscriptLiveReply, SpinnerShowsUntilFirstTextAndNeverInBatches) {
    Transcript t;
    t.display->BeginAssistantMessage("m", *wxGREEN);
    EXPECT_EQ(Text(t.ctrl), "m  |\n");
    t.display->AdvanceThinkingIndicator();
    EXPECT_EQ(Text(t.ctrl), "m  /\n");
    t.display->AppendAssistantDelta("  \n");
    EXPECT_EQ(Text(t.ctrl), "m  /\n"); // whitespace only: still waiting
    t.display->AppendAssistantDelta("hi");
    EXPECT_EQ(Text(t.ctrl), "m  \nhi");
    t.display->EndAssistantMessage();
    EXPECT_EQ(Text(t.ctrl), "m  \nhi\n\n\n");

    t.display->Clear();
    t.display->BeginReplayBatch();
    t.display->BeginAssistantMessage("m", *wxGREEN);
    t.display->AppendAssistantDelta("partial line");
    EXPECT_EQ(Text(t.ctrl), "m  \n"); // batch mode shows no spinner and no provisional line
    t.display->EndAssistantMessage();
    t.display->EndReplayBatch();
    EXPECT_EQ(Text(t.ctrl), "m  \npartial line\n\n\n");
}

TEST(TranscriptLiveReply, NoticeAboveTheLiveReplyShiftsEveryRange) {
    Transcript t;
    t.display->AppendSystemMessage("first");
    t.display->BeginAssistantMessage("m", *wxGREEN);
    const int replyStart = t.display->ReplyStart();
    // No content yet: the notice goes above the header.
    t.display->InsertSystemMessageAboveActive("above header");
    EXPECT_EQ(t.display->ReplyStart(), replyStart + int(std::string("above header\n\n").size()));
    EXPECT_EQ(Text(t.ctrl), "first\n\nabove header\n\nm  |\n");

    // A notice during a running tool card lands above the card and moves the reply's code
    // buttons and provisional line with it.
    t.display->AppendAssistantDelta("```py\nx = 1\n```\ntail");
    auto* r = t.display->Renderer();
    ASSERT_EQ(r->m_copyButtons.size(), 1u);
    const auto before = r->m_copyButtons[0];
    const int provisional = r->m_provisionalStart;
    t.display->m_runningStart = replyStart; // a card remembered at the reply's old start
    t.display->m_runningEnd = replyStart + 1;
    t.display->m_runningActive = true;
    ChatDisplay::FileCardAction aboveCard;
    aboveCard.start = 5;
    aboveCard.end = 6;
    t.display->m_fileCards.push_back(aboveCard); // above the insertion point: unchanged
    const int at = replyStart;
    t.display->InsertSystemMessageAboveActive("note");
    const int delta = int(std::string("note\n\n").size());
    EXPECT_EQ(t.display->m_runningStart, at + delta);
    EXPECT_EQ(r->m_copyButtons[0].start, before.start + delta);
    EXPECT_EQ(r->m_provisionalStart, provisional + delta);
    EXPECT_EQ(t.display->m_fileCards[0].start, 5);
    EXPECT_EQ(t.ctrl->GetRange(r->m_copyButtons[0].start, r->m_copyButtons[0].end), cw_markdown::kCopyLabelStyled);
    t.display->m_runningActive = false;
    t.display->m_runningStart = t.display->m_runningEnd = -1;
    t.display->AppendAssistantDelta(" end\n");
    t.display->EndAssistantMessage();
    const std::string text = Text(t.ctrl);
    EXPECT_NE(text.find("tail end\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("tailtail"), std::string::npos) << text;
}

TEST(TranscriptLiveReply, DiscardRemovesTheReplyAndItsButtons) {
    Transcript t;
    t.display->AppendAssistantMessage("m", "```\nkeep\n```", *wxGREEN);
    const std::string kept = Text(t.ctrl);
    t.display->BeginAssistantMessage("m", *wxGREEN);
    t.display->AppendAssistantDelta("```\ngone\n```\nmore");
    EXPECT_EQ(t.display->Renderer()->m_copyButtons.size(), 2u);
    t.display->DiscardAssistantMessage();
    EXPECT_EQ(Text(t.ctrl), kept);
    EXPECT_EQ(t.display->Renderer()->m_copyButtons.size(), 1u);
    EXPECT_EQ(t.display->Renderer()->CodeBlocks().size(), 2u); // texts stay, indices stay valid
}

TEST(TranscriptLiveReply, CompleteReplyWithSeveralReasoningSections) {
    Transcript t;
    t.display->AppendAssistantMessage("m", "<think>one</think>A **b**\n<think>two</think>C", *wxGREEN);
    EXPECT_EQ(Text(t.ctrl), "m  \none\nA b\ntwo\nC\n\n\n");
}

// A stored reply replays (reopen, restart, theme change) as it looked while it streamed, its
// reasoning block on lines of its own, whichever road closed the block.
TEST(TranscriptLiveReply, AStoredReplyReplaysAsItStreamed) {
    const struct {
        const char* reply;
        const char* shown;
    } cases[] = {
        {"<think>thinking briefly</think>\nHello there.", "model  \nthinking briefly\nHello there.\n\n\n"},
        {"<think>thinking briefly</think>Hello there.", "model  \nthinking briefly\nHello there.\n\n\n"},
        {"<think>a</think>  b", "model  \na\nb\n\n\n"},
        {"\n <think>pondering\n</think>\n\nThe **answer**\n", "model  \npondering\n\n\nThe answer\n\n\n"},
        {"<think>\n</think>\n\nNo reasoning", "model  \nNo reasoning\n\n\n"},
        {"<think>only reasoning</think>", "model  \nonly reasoning\n\n"},
    };
    for (const auto& c : cases) {
        Transcript live, replayed;
        live.Stream(c.reply, 3);
        replayed.display->BeginReplayBatch();
        replayed.display->AppendAssistantMessage("model", c.reply, wxColour(125, 212, 160));
        replayed.display->EndReplayBatch();
        EXPECT_EQ(Text(replayed.ctrl), Text(live.ctrl)) << c.reply;
        EXPECT_EQ(Text(replayed.ctrl), c.shown) << c.reply;
    }
}

AsciiFrame Frame(const std::vector<std::string>& rows) {
    AsciiFrame frame;
    for (const std::string& row : rows) {
        frame.emplace_back();
        for (char c : row) frame.back().push_back({c, c == '*' ? *wxRED : *wxBLUE});
    }
    return frame;
}

// Each frame replaces the one before it, wherever it is; what was written meanwhile stays
// and its ranges follow.
TEST(TranscriptAnimation, AFrameReplacesOnlyThePreviousFrame) {
    Transcript t;
    ToolBlock running;
    running.title = "Wait";
    running.chips = {"running"};
    running.running = true;
    t.display->AppendToolBlock(running, false);
    t.display->AppendSystemMessage("* fireworks *");
    t.display->ReplaceAnimationFrame(Frame({"*.*", "..."}));
    // The notice removes the running card above the frame.
    t.display->AppendSystemMessage("Agent mode ON.");
    ToolBlock card;
    card.title = "Read";
    card.commandEcho = "read a.txt";
    card.output = "body";
    t.display->AppendToolBlock(card, false);
    const std::string below = "Agent mode ON.\n\nRead\n> read a.txt\n[show details]\n\n";
    EXPECT_EQ(Text(t.ctrl), "* fireworks *\n\n*.*\n...\n" + below);

    t.display->ReplaceAnimationFrame(Frame({"**.**", ".*.*.", "*...*"}));
    EXPECT_EQ(Text(t.ctrl), "* fireworks *\n\n**.**\n.*.*.\n*...*\n" + below);
    const auto& toggle = t.display->m_detailsToggles.at(0);
    EXPECT_EQ(t.ctrl->GetRange(toggle.labelStart, toggle.labelEnd), "[show details]");
    t.display->ReplaceAnimationFrame(Frame({"."}));
    EXPECT_EQ(Text(t.ctrl), "* fireworks *\n\n.\n" + below);
    t.display->ToggleDetails(0);
    EXPECT_EQ(Text(t.ctrl), "* fireworks *\n\n.\nAgent mode ON.\n\nRead\n\xE2\x96\xBE read a.txt\nbody\n"
                            "[hide details]\n\n");

    // The last frame stays as text; a new animation starts at the end.
    t.display->EndAnimation();
    t.display->ReplaceAnimationFrame(Frame({"*"}));
    const std::string text = Text(t.ctrl);
    EXPECT_EQ(text.rfind("* fireworks *\n\n.\nAgent mode ON.", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 18), "[hide details]\n\n*\n") << text;
}

TEST(TranscriptCopyButtons, RelabelInPlace) {
    Transcript t;
    t.display->AppendAssistantMessage("m", "```\na\n```\n```\nb\n```", *wxGREEN);
    auto* r = t.display->Renderer();
    ASSERT_EQ(r->m_copyButtons.size(), 2u);
    const std::string before = Text(t.ctrl);
    EXPECT_TRUE(r->SetCopyButtonState(r->m_copyButtons[0], true));
    EXPECT_EQ(t.ctrl->GetRange(r->m_copyButtons[0].start, r->m_copyButtons[0].end), cw_markdown::kCopiedLabelStyled);
    EXPECT_EQ(Text(t.ctrl).size(), before.size());
    EXPECT_TRUE(r->SetCopyButtonState(r->m_copyButtons[0], false));
    EXPECT_EQ(Text(t.ctrl), before);
    CodeCopyButton bogus{0, 3, 0, true, false};
    EXPECT_FALSE(r->SetCopyButtonState(bogus, true));
    EXPECT_EQ(r->CodeBlocks()[1], "b");
}

TEST(TranscriptUserBubble, HeaderPropertiesAndGroups) {
    Transcript t;
    t.display->AppendUserMessage("hello there", "models/org/name.gguf", {});
    t.display->AppendUserMessage("", "ends/", {});
    EXPECT_EQ(Text(t.ctrl), "YOU \xE2\x86\x92 name.gguf\nhello there\n\nYOU \xE2\x86\x92 ends/\n\n\n");
    Pump();
    t.chat->LayoutContent();
    wxRichTextBuffer& buffer = t.chat->GetBuffer();
    std::vector<long> groups;
    for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
        auto& props = node->GetData()->GetProperties();
        groups.push_back(props.HasProperty("cw_user_group") ? props.GetPropertyLong("cw_user_group") : 0);
    }
    EXPECT_EQ(groups, (std::vector<long>{1, 1, 0, 2, 2, 0, 0}));
    ASSERT_EQ(t.chat->m_bubbleRects.size(), 2u);
    const auto& first = t.chat->m_bubbleRects[0].rect;
    EXPECT_GE(first.width, t.chat->FromDIP(180));
    EXPECT_LT(first.y, t.chat->m_bubbleRects[1].rect.y);
}

TEST(TranscriptLifetime, DestroyedDisplayLeavesTheControlSafe) {
    Transcript t;
    t.display->AppendSystemMessage("x");
    t.display.reset();
    EXPECT_FALSE(bool(t.chat->isFollowingEnd));
    wxScrollWinEvent scroll(wxEVT_SCROLLWIN_LINEDOWN);
    t.chat->GetEventHandler()->ProcessEvent(scroll); // would reach a freed object if still bound
    wxMouseEvent up(wxEVT_LEFT_UP);
    t.chat->GetEventHandler()->ProcessEvent(up);
    Pump();
}

TEST(TranscriptScrolling, FollowsTheEndOrKeepsTheReadersPlace) {
    Transcript t;
    for (int i = 0; i < 60; ++i) t.display->AppendSystemMessage("line " + std::to_string(i));
    Pump();
    int vx = 0, bottom = 0;
    t.chat->GetViewStart(&vx, &bottom);
    EXPECT_GT(bottom, 0);
    EXPECT_TRUE(t.display->IsFollowingEnd());

    // The reader scrolls up: new notices keep the view where it is.
    t.chat->Scroll(0, bottom / 2);
    t.chat->NotifyViewportChangedSoon();
    Pump();
    EXPECT_FALSE(t.display->IsFollowingEnd());
    int before = 0, after = 0;
    t.chat->GetViewStart(&vx, &before);
    t.display->BeginAssistantMessage("m", *wxGREEN);
    t.display->AppendAssistantDelta("a streamed line\nand more");
    t.display->EndAssistantMessage();
    t.chat->GetViewStart(&vx, &after);
    EXPECT_EQ(after, before);

    // Back at the very bottom it follows again; a sent message always goes to the end.
    t.chat->ScrollToBottomNow();
    t.chat->NotifyViewportChangedSoon();
    Pump();
    EXPECT_TRUE(t.display->IsFollowingEnd());
    t.chat->Scroll(0, 0);
    t.chat->NotifyViewportChangedSoon();
    Pump();
    t.display->AppendUserMessage("hello", "", {});
    Pump();
    EXPECT_TRUE(t.display->IsFollowingEnd());
    int end = 0;
    t.chat->GetViewStart(&vx, &end);
    EXPECT_GT(end, bottom);
}

TEST(TranscriptScrolling, WheelScrollsNineLinesPerNotch) {
    Transcript t;
    for (int i = 0; i < 200; ++i) t.display->AppendSystemMessage("line " + std::to_string(i));
    Pump();
    t.chat->Scroll(0, 100);
    auto wheel = [&](int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.SetEventObject(t.chat);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        t.chat->GetEventHandler()->ProcessEvent(e);
        int x = 0, y = 0;
        t.chat->GetViewStart(&x, &y);
        return y;
    };
    EXPECT_EQ(wheel(-120), 109);
    EXPECT_EQ(wheel(-30), 109); // a quarter notch waits for the rest
    EXPECT_EQ(wheel(-30), 109);
    EXPECT_EQ(wheel(-30), 109);
    EXPECT_EQ(wheel(-30), 118);
    EXPECT_EQ(wheel(240), 100);
    EXPECT_FALSE(t.display->IsFollowingEnd());
}

TEST(TranscriptViewCache, AnEmptyTranscriptKeepsNoCacheBitmap) {
    Transcript t;
    const auto paint = [&] {
        const long long before = t.chat->m_paintedPixels;
        for (int i = 0; i < 200 && t.chat->m_paintedPixels == before; ++i) {
            Pump();
            t.chat->Refresh();
            t.chat->Update();
            wxMilliSleep(10);
        }
        return t.chat->m_paintedPixels > before;
    };
    ASSERT_TRUE(paint());
    EXPECT_FALSE(t.chat->HasViewCache()) << "a new window's transcript is only its background";
    t.display->AppendSystemMessage("hello");
    ASSERT_TRUE(paint());
    EXPECT_TRUE(t.chat->HasViewCache());
    t.display->Clear();
    ASSERT_TRUE(paint());
    EXPECT_FALSE(t.chat->HasViewCache()) << "a new chat gives the cache back";
}

// What the window shows of the control, read back from the display.
wxImage Shown(wxWindow* window) {
    return cw_test::ClientView(window);
}

// The cache moves its pixels on every scroll and draws only the strips that changed; the
// view it shows is the one a full repaint draws.
TEST(TranscriptViewCache, AStreamedViewLooksAsDrawnAfresh) {
    Transcript t;
    t.WaitForFirstPaint();
    for (int i = 0; i < 30; ++i) t.display->AppendSystemMessage("line " + std::to_string(i));
    t.display->BeginAssistantMessage("m", *wxGREEN);
    for (int i = 0; i < 300; ++i) {
        t.display->AppendAssistantDelta(i % 40 == 39 ? " word\n\n" : (i % 7 ? " word" : " **bold**"));
        t.chat->Update();
    }
    Pump();
    t.chat->Update();
    int vx = 0, vy = 0;
    t.chat->GetViewStart(&vx, &vy);
    ASSERT_GT(vy, 0) << "the reply scrolled the view";
    const wxImage streamed = Shown(t.chat);
    t.chat->Refresh();
    t.chat->Update();
    const wxImage fresh = Shown(t.chat);
    ASSERT_EQ(streamed.GetSize(), fresh.GetSize());
    const unsigned char* px = fresh.GetData();
    const size_t pixels = size_t(fresh.GetWidth()) * fresh.GetHeight();
    size_t inked = 0;
    for (size_t i = 0; i < pixels; ++i) inked += px[3 * i] != px[0] || px[3 * i + 1] != px[1] || px[3 * i + 2] != px[2];
    ASSERT_GT(inked, pixels / 100) << "the view shows text";
    long differing = 0;
    const size_t bytes = size_t(fresh.GetWidth()) * fresh.GetHeight() * 3;
    for (size_t i = 0; i < bytes; ++i) differing += streamed.GetData()[i] != fresh.GetData()[i];
    EXPECT_EQ(differing, 0);
    t.display->EndAssistantMessage();
}

// Measured through the cache, text has the sizes the toolkit gives it, the first time and
// every time after.
TEST(TranscriptMeasures, CachedSizesAreTheToolkitsOwn) {
    wxBitmap bitmap(4, 4);
    wxMemoryDC plain(bitmap);
    wxMemoryDC target(bitmap);
    TextExtentCache cache;
    CwExtentCachingDC cached(target, cache);
    const wxFont normal = *wxNORMAL_FONT;
    const wxFont fonts[] = {normal, normal.Bold(), normal.Italic(), normal.Scaled(1.6f),
                            wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE)};
    const wxString texts[] = {"", " word", "Hello **bold** world", wxString::FromUTF8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
                              "tab\there", "g"};
    for (int pass = 0; pass < 2; ++pass) {
        for (const wxFont& font : fonts) {
            plain.SetFont(font);
            cached.SetFont(font);
            for (const wxString& text : texts) {
                wxCoord w0 = 0, h0 = 0, d0 = 0, e0 = 0, w1 = -1, h1 = -1, d1 = -1, e1 = -1;
                plain.GetTextExtent(text, &w0, &h0, &d0, &e0);
                cached.GetTextExtent(text, &w1, &h1, &d1, &e1);
                EXPECT_EQ(std::make_tuple(w0, h0, d0, e0), std::make_tuple(w1, h1, d1, e1))
                    << "pass " << pass << ", " << font.GetNativeFontInfoDesc() << ", \"" << text << "\"";
                wxArrayInt p0, p1;
                plain.GetPartialTextExtents(text, p0);
                cached.GetPartialTextExtents(text, p1);
                EXPECT_EQ(std::vector<int>(p0.begin(), p0.end()), std::vector<int>(p1.begin(), p1.end()));
                // Another font object with the same face shares the entry.
                wxCoord w2 = -1;
                cached.GetTextExtent(text, &w2, nullptr, nullptr, nullptr, &font);
                EXPECT_EQ(w2, w0);
            }
            EXPECT_EQ(plain.GetCharHeight(), cached.GetCharHeight());
            EXPECT_EQ(plain.GetCharWidth(), cached.GetCharWidth());
        }
        if (pass == 0) cache.Clear();
    }
    // The second pass over a warm cache measured nothing afresh.
    const size_t misses = cache.Misses();
    for (const wxFont& font : fonts) {
        cached.SetFont(font);
        for (const wxString& text : texts) cached.GetTextExtent(text);
    }
    EXPECT_EQ(cache.Misses(), misses);
}

// A long paragraph breaks into lines from advances kept with it, in a fixed-pitch font (kept
// as one width for many characters, and text of one-cell characters measured as cells, not
// shaped) and in a proportional one: each line is as wide as its text measured afresh, and none
// runs past the edge.
TEST(TranscriptMeasures, LongParagraphLinesAreAsWideAsTheirText) {
    const char* words[] = {"WWMWWMWW ", "iljiltli ", "\xE2\x95\xAD\xE2\x94\x80\xE2\x94\x80\xE2\x95\xAE->|x| ",
                           "caf\xC3\xA9\xE2\x86\x92 "};
    std::string text;
    while (text.size() < 9000)
        text += words[text.size() / 700 % 4];
    const wxFont fonts[] = {wxFont(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE)),
                            wxFont(wxFontInfo(11).Family(wxFONTFAMILY_SWISS))};
    for (const wxFont& font : fonts) {
        Transcript t;
        wxRichTextAttr attr;
        attr.SetFont(font);
        t.chat->AppendStyled("\n" + wxString::FromUTF8(text), attr); // past the toolkit's first paragraph
        t.chat->LayoutContent();
        auto* para = dynamic_cast<CwTranscriptParagraph*>(t.chat->GetBuffer().GetChildren().GetLast()->GetData());
        ASSERT_TRUE(para && para->OwnLines());
        const std::vector<cw_test::ShownLine> lines = cw_test::DisplayLines(para);
        ASSERT_GT(lines.size(), 10u);
        wxClientDC dc(t.chat);
        dc.SetFont(font);
        for (const cw_test::ShownLine& line : lines) {
            wxString shown = para->GetTextForRange(line.range);
            EXPECT_NEAR(line.size.x, dc.GetTextExtent(shown).x, 3) << font.GetFaceName() << ": " << shown;
            // The blank a line breaks at may hang past the edge; its ink may not.
            EXPECT_LE(line.position.x + dc.GetTextExtent(shown.Trim()).x, t.chat->GetClientSize().x);
        }
        // Only the fixed-pitch face measures cells, and only the box drawing it met is told.
        wxRichTextObject* child = para->GetChildren().GetFirst()->GetData();
        const wxFont used = t.chat->GetBuffer().GetFontTable().FindFont(para->GetCombinedAttributes(child->GetAttributes()));
        const cw_layout::Cells* cells = t.chat->ExtentCache().FindCells(t.chat->ExtentCache().FontKey(used, 1, 1));
        ASSERT_TRUE(cells) << font.GetFaceName();
        if (font.GetFamily() == wxFONTFAMILY_TELETYPE) {
            EXPECT_GT(cells->Width(), 0);
            EXPECT_EQ(cells->OneCell(L'W'), 1);
            EXPECT_NE(cells->OneCell(0x256D), -1);
            EXPECT_EQ(cells->OneCell(0x2501), -1);
            EXPECT_EQ(cells->OneCell(0xE9), 0);
        } else {
            EXPECT_EQ(cells->Width(), 0);
        }
    }
}

// A streamed append measures the text it brings, not the lines laid out and drawn before it.
TEST(TranscriptMeasures, AStreamedAppendMeasuresOnlyWhatChanged) {
    Transcript t;
    t.WaitForFirstPaint();
    t.display->BeginAssistantMessage("m", *wxGREEN);
    t.display->AppendAssistantDelta("Sure:");
    Pump();
    t.chat->Update();
    size_t worst = 0;
    for (int i = 0; i < 120; ++i) {
        const size_t before = t.chat->ExtentCache().Misses();
        t.display->AppendAssistantDelta(i % 7 ? " word" : " **bold**"); // one paragraph of many lines
        t.chat->Update();
        worst = std::max(worst, t.chat->ExtentCache().Misses() - before);
    }
    t.display->EndAssistantMessage();
    // About twenty measures each time: all but the few of the grown line come from the cache.
    EXPECT_LE(worst, 5u) << "fresh measures of one append, laid out and painted";
}

// A model can stream one long paragraph: each append measures the grown text anew, and what
// the cache keeps of those measures stays within a few megabytes however long it grows.
TEST(TranscriptMeasures, ALongStreamedParagraphKeepsTheCacheSmall) {
    Transcript t;
    t.display->BeginAssistantMessage("m", *wxGREEN);
    size_t most = 0;
    for (int i = 0; i < 200; ++i) {
        std::string piece;
        for (int w = 0; w < 100; ++w) piece += " word";
        t.display->AppendAssistantDelta(piece);
        t.chat->Update();
        most = std::max(most, t.chat->ExtentCache().StoredBytes());
    }
    t.display->EndAssistantMessage();
    EXPECT_LE(most, size_t(16) << 20);
}

// While the reply still fits in the view nothing scrolls, and only the rows from the changed
// line down are drawn again: the rows above it stay as the cache holds them.
TEST(TranscriptViewCache, StreamingIntoAShortTranscriptDrawsOnlyTheChangedRows) {
    Transcript t;
    t.WaitForFirstPaint();
    for (int i = 0; i < 3; ++i) t.display->AppendSystemMessage("line " + std::to_string(i));
    t.display->BeginAssistantMessage("m", *wxGREEN);
    t.display->AppendAssistantDelta("Sure:"); // takes the thinking indicator away
    Pump();
    t.chat->Update();
    int cw = 0, ch = 0;
    t.chat->GetClientSize(&cw, &ch);
    int checked = 0;
    for (int i = 0; i < 150; ++i) {
        wxRichTextObjectList& paras = t.chat->GetBuffer().GetChildren();
        auto* last = dynamic_cast<wxRichTextParagraph*>(paras.GetLast()->GetData());
        const std::vector<cw_test::ShownLine> lines = cw_test::DisplayLines(last);
        if (lines.empty()) {
            t.display->AppendAssistantDelta(" word");
            t.chat->Update();
            continue;
        }
        const int lineTop = lines.back().position.y;
        const long long painted0 = t.chat->m_paintedPixels;
        t.display->AppendAssistantDelta(i % 7 ? " word" : " **bold**");
        t.chat->Update();
        int vx = 0, vy = 0;
        t.chat->GetViewStart(&vx, &vy);
        ASSERT_EQ(vy, 0) << "the reply outgrew the view at append " << i;
        const long long rows = (t.chat->m_paintedPixels - painted0) / cw;
        EXPECT_LE(rows, ch - lineTop + 1) << "append " << i << " redrew rows above the changed line";
        ++checked;
    }
    t.display->EndAssistantMessage();
    EXPECT_GT(checked, 100);
}

TEST(TranscriptViewCache, StreamingAtTheBottomDrawsEachRowOncePerPaint) {
    Transcript t;
    t.WaitForFirstPaint();
    for (int i = 0; i < 60; ++i) t.display->AppendSystemMessage("line " + std::to_string(i));
    Pump();
    t.chat->Update();
    t.display->BeginAssistantMessage("m", *wxGREEN);
    t.chat->Update();
    int cw = 0, ch = 0, ppx = 0, ppy = 0, vx = 0;
    t.chat->GetClientSize(&cw, &ch);
    t.chat->GetScrollPixelsPerUnit(&ppx, &ppy);
    ASSERT_GT(ppy, 0);
    int scrolls = 0;
    for (int i = 0; i < 120; ++i) {
        // The append changes the line holding the old end and what wraps below it.
        wxRichTextObjectList& paras = t.chat->GetBuffer().GetChildren();
        auto* last = dynamic_cast<wxRichTextParagraph*>(paras.GetLast()->GetData());
        const std::vector<cw_test::ShownLine> lines = cw_test::DisplayLines(last);
        const bool laidOut = !lines.empty();
        const int lineTop = laidOut ? lines.back().position.y : 0;
        int before = 0, after = 0;
        t.chat->GetViewStart(&vx, &before);
        const long long painted0 = t.chat->m_paintedPixels;
        t.display->AppendAssistantDelta(i % 7 ? " word" : " **bold**");
        t.chat->Update();
        t.chat->GetViewStart(&vx, &after);
        if (after == before || !laidOut) continue;
        ++scrolls;
        const long long rows = (t.chat->m_paintedPixels - painted0) / cw;
        EXPECT_LE(rows, ch - (lineTop - after * ppy) + 1) << "append " << i << " scrolled by " << (after - before) * ppy;
    }
    t.display->EndAssistantMessage();
    EXPECT_GT(scrolls, 2);
}

// Characters the transcript stores as text, in every paragraph's plain-text children.
static size_t StoredChars(wxRichTextBuffer& buffer) {
    size_t chars = 0;
    for (auto p = buffer.GetChildren().GetFirst(); p; p = p->GetNext())
        if (auto* para = dynamic_cast<wxRichTextCompositeObject*>(p->GetData()))
            for (auto c = para->GetChildren().GetFirst(); c; c = c->GetNext())
                if (auto* text = dynamic_cast<wxRichTextPlainText*>(c->GetData()))
                    chars += text->GetText().length();
    return chars;
}

// Long runs of one character (deep list indentation, a looping model's repeats) read, copy,
// take removals and wrap as the text they stand for, while the transcript stores far fewer
// characters than it shows.
// One reply streamed whole, in odd pieces and into a plain control: the transcript reads as
// the plain control does either way.
struct StreamedThreeWays {
    explicit StreamedThreeWays(const std::string& reply) {
        whole.Stream(reply, 1 << 20);
        pieces.Stream(reply, 997);
        plain.Stream(reply, 4096);
        text = Text(plain.ctrl);
        EXPECT_EQ(Text(whole.ctrl), text);
        EXPECT_EQ(Text(pieces.ctrl), text);
    }
    Transcript whole, pieces, plain{false};
    std::string text;
};

TEST(TranscriptRuns, LongRunsReadAsTheirTextAndAreNotStoredCharByChar) {
    std::string nested;
    for (int depth = 0; depth < 300; ++depth)
        nested += std::string(size_t(depth) * 2, ' ') + "- item " + std::to_string(depth) + "\n";
    const std::string replies[] = {
        nested,
        "see " + std::string(5000, '=') + " and " + std::string(3000, ' ') + "then" + std::string(700, '[') +
            "\n",
        std::string(20000, '<') + "END",
    };
    for (const std::string& reply : replies) {
        StreamedThreeWays three(reply);
        Transcript &whole = three.whole, &pieces = three.pieces;
        const std::string& text = three.text;
        EXPECT_LT(StoredChars(whole.chat->GetBuffer()), text.size() / 4)
            << "the runs are stored as characters";
        auto local = AllRanges(pieces.chat->GetBuffer());
        pieces.chat->GetBuffer().UpdateRanges();
        EXPECT_EQ(local, AllRanges(pieces.chat->GetBuffer()));
        // A selection inside a run copies its characters.
        const long mid = long(wxString::FromUTF8(text).find(wxString(wxUniChar(text[text.size() / 2]), 300)));
        if (mid > 0) {
            whole.ctrl->SetSelection(mid + 10, mid + 260);
            EXPECT_EQ(whole.ctrl->GetStringSelection(), wxString(wxUniChar(text[text.size() / 2]), 250));
        }
    }
    // A removal inside a run or of all of it, the way the toolkit makes it, gives what it
    // gives to text.
    const std::string reply = "a" + std::string(3000, '-') + "b\n";
    const std::function<void(wxRichTextCtrl*, long)> edits[] = {
        [](wxRichTextCtrl* ctrl, long start) { ctrl->Remove(start + 100, start + 200); },
        [](wxRichTextCtrl* ctrl, long start) { ctrl->Remove(start + 1, start + 3001); },
        [](wxRichTextCtrl* ctrl, long start) { ctrl->Remove(start + 2990, start + 3002); },
    };
    for (const auto& edit : edits) {
        Transcript chat, plain(false);
        chat.Stream(reply, 512);
        plain.Stream(reply, 512);
        for (wxRichTextCtrl* ctrl : {chat.ctrl, plain.ctrl})
            edit(ctrl, long(ctrl->GetValue().find('a')));
        EXPECT_EQ(Text(chat.ctrl), Text(plain.ctrl));
    }
}

// The text from end - span to end wrapped: it ends lines below where it begins, and its first
// line ends inside the view.
static void ExpectWrapped(ChatDisplayCtrl* chat, long end, long span) {
    cw_test::ShownLine first, last;
    ASSERT_TRUE(cw_test::DisplayLineAt(chat->GetBuffer(), end - span, first));
    ASSERT_TRUE(cw_test::DisplayLineAt(chat->GetBuffer(), end, last));
    EXPECT_GT(last.position.y, first.position.y) << "the text did not wrap";
    EXPECT_LE(first.position.x + first.size.x, chat->GetClientSize().x);
}

// The view scrolled to the end, as drawn.
static wxImage ShownAtEnd(ChatDisplayCtrl* chat) {
    chat->ScrollToBottomNow();
    chat->Refresh();
    chat->Update();
    return Shown(chat);
}

// A laid-out top (y) in the view's pixels.
static int TopInView(ChatDisplayCtrl* chat, int y) {
    int vx = 0, vy = 0, ppx = 0, ppy = 0;
    chat->GetViewStart(&vx, &vy);
    chat->GetScrollPixelsPerUnit(&ppx, &ppy);
    return y - vy * ppy;
}

// Pixels of rows [top, top + height) and columns [x0, x1) that differ from the row's left edge.
static size_t Inked(const wxImage& shown, int top, int height, int x0, int x1) {
    const unsigned char* px = shown.GetData();
    const unsigned char* background = px + 3 * size_t(top) * shown.GetWidth();
    size_t inked = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = std::max(0, x0); x < std::min(x1, shown.GetWidth()); ++x) {
            const unsigned char* p = px + 3 * (size_t(y) * shown.GetWidth() + x);
            inked += p[0] != background[0] || p[1] != background[1];
        }
    return inked;
}

// A run wraps at the view's edge like the word it is, and its characters are drawn.
TEST(TranscriptRuns, ARunWrapsAtTheEdgeAndIsDrawn) {
    Transcript t;
    t.WaitForFirstPaint();
    t.Stream(std::string(4000, '=') + "END", 1000);
    Pump();
    t.chat->Refresh();
    t.chat->Update();
    const wxString text = t.chat->GetValue();
    const long end = long(text.find("END"));
    ASSERT_GT(end, 0);
    ExpectWrapped(t.chat, end, 4000);
    // Rows of the run's lines carry ink.
    const wxImage shown = ShownAtEnd(t.chat);
    cw_test::ShownLine line;
    ASSERT_TRUE(cw_test::DisplayLineAt(t.chat->GetBuffer(), end - 1, line));
    const int top = TopInView(t.chat, line.position.y);
    ASSERT_GE(top, 0);
    ASSERT_LE(top + line.size.y, shown.GetHeight());
    EXPECT_GT(Inked(shown, top, line.size.y, 0, shown.GetWidth() / 2), size_t(shown.GetWidth() / 20))
        << "the run's last line is blank";
}

// Text of words and blanks, n characters long.
static std::string Words(size_t n) {
    std::string out;
    for (int w = 0; out.size() < n; ++w)
        out += "word" + std::to_string(w % 97) + (w % 13 ? " " : ", ");
    out.resize(n);
    return out;
}

// A markdown table row of the given number of columns.
static std::string TableRow(int columns) {
    std::string row = "|";
    for (int c = 0; c < columns; ++c)
        row += " c" + std::to_string(c) + " |";
    return row;
}

// Long lines of ASCII text (a wide table, prose without line breaks) read, copy and keep
// their ranges as text does, while the transcript keeps most of them one byte a character.
TEST(TranscriptNarrow, LongAsciiLinesReadAsTheirTextAndAreStoredNarrow) {
    const std::string replies[] = {
        TableRow(4000) + "\n",
        Words(30000) + "\n" + TableRow(3000) + "\nend",
        // Non-ASCII text and runs of one character among the ASCII.
        Words(20000) + " caf\xC3\xA9 " + std::string(700, '=') + Words(20000) + "\xF0\x9F\x98\x80" +
            Words(25000) + std::string(5000, ' ') + "x\n",
    };
    for (const std::string& reply : replies) {
        StreamedThreeWays three(reply);
        Transcript &whole = three.whole, &pieces = three.pieces, &plain = three.plain;
        const std::string& text = three.text;
        for (Transcript* t : {&whole, &pieces}) {
            EXPECT_LT(StoredChars(t->chat->GetBuffer()), text.size() / 4) << "the ASCII text is stored wide";
            auto local = AllRanges(t->chat->GetBuffer());
            t->chat->GetBuffer().UpdateRanges();
            EXPECT_EQ(local, AllRanges(t->chat->GetBuffer()));
        }
        // Exported (as a rich copy is), the narrow pieces are their text.
        wxRichTextXMLHandler xml;
        wxStringOutputStream out;
        ASSERT_TRUE(xml.SaveFile(&whole.chat->GetBuffer(), out));
        EXPECT_NE(out.GetString().find(wxString::FromUTF8(reply.substr(6000, 60))), wxString::npos);
        // Selections inside a piece and across several copy their characters.
        const long start = long(plain.ctrl->GetValue().find(wxString::FromUTF8(reply.substr(0, 20))));
        ASSERT_GE(start, 0);
        for (auto [from, to] : {std::pair{100L, 300L}, std::pair{4000L, 13000L}, std::pair{0L, 40000L}}) {
            plain.ctrl->SetSelection(start + from, start + to);
            for (Transcript* t : {&whole, &pieces}) {
                t->ctrl->SetSelection(start + from, start + to);
                EXPECT_EQ(t->ctrl->GetStringSelection(), plain.ctrl->GetStringSelection())
                    << from << ".." << to;
                // What a copy puts on the clipboard.
                wxRichTextParagraphLayoutBox copied;
                t->chat->GetBuffer().CopyFragment(wxRichTextRange(start + from, start + to - 1), copied);
                EXPECT_EQ(copied.GetText(), plain.ctrl->GetStringSelection()) << from << ".." << to;
            }
        }
    }
    // Removals inside a piece and across pieces, and writes into the middle, the way the
    // toolkit makes them, give what they give to text.
    const std::string reply = Words(20000) + "\n";
    const std::function<void(wxRichTextCtrl*, long)> edits[] = {
        [](wxRichTextCtrl* ctrl, long start) { ctrl->Remove(start + 100, start + 200); },
        [](wxRichTextCtrl* ctrl, long start) { ctrl->Remove(start + 4000, start + 9000); },
        [](wxRichTextCtrl* ctrl, long start) { ctrl->Remove(start + 15000, start + 19990); },
        [](wxRichTextCtrl* ctrl, long start) { ctrl->Remove(start, start + 20000); },
        [](wxRichTextCtrl* ctrl, long start) {
            ctrl->SetInsertionPoint(start + 5000);
            ctrl->WriteText(wxString::FromUTF8("written caf\xC3\xA9"));
        },
        [](wxRichTextCtrl* ctrl, long start) {
            ctrl->SetInsertionPoint(start + 8192);
            ctrl->WriteText("at a seam");
            ctrl->Remove(start + 3000, start + 3010);
        },
    };
    for (const auto& edit : edits) {
        Transcript chat, plain(false);
        chat.Stream(reply, 1500);
        plain.Stream(reply, 1500);
        for (wxRichTextCtrl* ctrl : {chat.ctrl, plain.ctrl})
            edit(ctrl, long(ctrl->GetValue().find(wxString::FromUTF8(reply.substr(0, 20)))));
        EXPECT_EQ(Text(chat.ctrl), Text(plain.ctrl));
        chat.ctrl->SetSelection(3990, 4130);
        plain.ctrl->SetSelection(3990, 4130);
        EXPECT_EQ(chat.ctrl->GetStringSelection(), plain.ctrl->GetStringSelection());
    }
}

// The streaming paths that cut or rewrite the end of a long line keep its text whole.
TEST(TranscriptNarrow, CuttingTheEndOfALongLineKeepsWhatIsBeforeIt) {
    Transcript t;
    wxRichTextAttr attr;
    const wxString line = wxString::FromUTF8(Words(14000));
    for (long cut : {13000L, 12288L, 9000L, 3L}) {
        t.chat->Clear();
        t.chat->AppendStyled(line, attr);
        ASSERT_TRUE(t.chat->RemoveTail(cut));
        EXPECT_EQ(t.chat->GetValue(), line.Left(size_t(cut)));
        t.chat->AppendStyled(line, attr);
        EXPECT_EQ(t.chat->GetValue(), line.Left(size_t(cut)) + line);
        ASSERT_TRUE(t.chat->ReplaceNearEnd(cut + 5000, cut + 5005, "[*]", attr));
        EXPECT_EQ(t.chat->GetValue(), line.Left(size_t(cut)) + line.Left(5000) + "[*]" + line.Mid(5005));
        auto local = AllRanges(t.chat->GetBuffer());
        t.chat->GetBuffer().UpdateRanges();
        EXPECT_EQ(local, AllRanges(t.chat->GetBuffer())) << cut;
    }
    // A write outside the fast paths at the end of a line whose last piece is full.
    const wxString full = line.Left(3 * 4096);
    const wxString more = wxString::FromUTF8(" caf\xC3\xA9");
    t.chat->Clear();
    t.chat->AppendStyled(full, attr);
    t.chat->SetInsertionPointEnd();
    t.chat->WriteText(more);
    EXPECT_EQ(t.chat->GetValue(), full + more);
}

// A long ASCII line wraps at the view's edge, and its last characters are drawn.
TEST(TranscriptNarrow, ALongLineWrapsAtTheEdgeAndIsDrawn) {
    Transcript t;
    t.WaitForFirstPaint();
    const std::string line = Words(4096 * 5 - 3) + "END";
    t.Stream(line + "\n", 1000);
    Pump();
    const wxString text = t.chat->GetValue();
    const long end = long(text.find("END"));
    ASSERT_GT(end, 0);
    ExpectWrapped(t.chat, end, 20000);
    cw_test::ShownLine last;
    ASSERT_TRUE(cw_test::DisplayLineAt(t.chat->GetBuffer(), end, last));
    const wxImage shown = ShownAtEnd(t.chat);
    const int top = TopInView(t.chat, last.position.y);
    ASSERT_GE(top, 0);
    ASSERT_LE(top + last.size.y, shown.GetHeight());
    // The last characters are inked where the layout puts them, inside the view.
    wxRect at, after;
    ASSERT_TRUE(t.chat->GetCaretPositionForIndex(end - 1, at));
    ASSERT_TRUE(t.chat->GetCaretPositionForIndex(end + 2, after));
    ASSERT_GT(after.x, at.x);
    EXPECT_LE(after.x, shown.GetWidth());
    EXPECT_GT(Inked(shown, top, last.size.y, at.x, after.x), size_t(after.x - at.x))
        << "the line's last characters are blank";
    const unsigned char* px = shown.GetData();
    // A click there finds them.
    long hit = -1;
    t.chat->HitTest(wxPoint((at.x + after.x) / 2, top + last.size.y / 2), &hit);
    EXPECT_GE(hit, end);
    EXPECT_LE(hit, end + 2);
    // A selection of them is drawn over them alone.
    ASSERT_LT(StoredChars(t.chat->GetBuffer()), size_t(4096)) << "the line is not kept narrow";
    t.chat->SetSelection(end, end + 3);
    t.chat->Refresh();
    t.chat->Update();
    const wxImage selected = Shown(t.chat);
    size_t changedIn = 0, changedBefore = 0;
    for (int y = top; y < top + last.size.y; ++y)
        for (int x = 0; x < std::min(after.x, shown.GetWidth()); ++x) {
            const size_t i = 3 * (size_t(y) * shown.GetWidth() + x);
            const bool changed = std::equal(px + i, px + i + 3, selected.GetData() + i) == false;
            if (x >= at.x)
                changedIn += changed;
            else if (x < at.x - 2) // the highlight may start a pixel early
                changedBefore += changed;
        }
    EXPECT_GT(changedIn, size_t(after.x - at.x)) << "the selection is not drawn";
    EXPECT_EQ(changedBefore, 0u);
}

// The styles the shared-lines tests write in.
struct LineStyles {
    LineStyles() {
        body.SetTextColour(*wxGREEN);
        bold.SetTextColour(*wxGREEN);
        bold.SetFontWeight(wxFONTWEIGHT_BOLD);
        mono.SetTextColour(*wxCYAN);
        mono.SetFontFaceName("Monospace");
    }
    wxRichTextAttr body, bold, mono;
};

// Two views drawn alike to the byte, with something drawn in them.
static void ExpectSameDrawing(const wxImage& a, const wxImage& b) {
    ASSERT_EQ(a.GetSize(), b.GetSize());
    size_t differing = 0, inked = 0;
    for (size_t k = 0; k < size_t(a.GetWidth()) * a.GetHeight() * 3; ++k) {
        differing += a.GetData()[k] != b.GetData()[k];
        inked += a.GetData()[k] != a.GetData()[k % 3];
    }
    EXPECT_GT(inked, 1000u) << "nothing is drawn";
    EXPECT_EQ(differing, 0u);
}

// Lines written one after another share a paragraph of lines, which must look exactly as the
// same lines as paragraphs of their own: heights, the room between paragraphs, blank lines,
// wrapping, styled runs and a line break at the end.
TEST(TranscriptLines, LinesSharingAParagraphLookAsParagraphsOfTheirOwn) {
    const LineStyles styles;
    const wxRichTextAttr &body = styles.body, &bold = styles.bold, &mono = styles.mono;
    const std::vector<std::pair<std::string, const wxRichTextAttr*>> writes = {
        {"A first line\n", &body},
        {"\n", &body},
        {"then words ", &body},
        {"in bold", &bold},
        {" and after them\n", &body},
        {Words(700) + "\n", &body},
        {"x\n", &body},
        {"\n", &body},
        {"\n", &body},
        {"    code(1)\n    code(2)\n", &mono},
        {"the last line\n", &body},
    };
    struct Drawn {
        size_t paragraphs = 0;
        std::string text;
        wxSize size;
        wxImage image;
    };
    // One window at a time: a window covered by another shows nothing to copy.
    auto draw = [&](bool shareLines) {
        Transcript t;
        t.WaitForFirstPaint();
        for (const auto& [text, attr] : writes) t.chat->AppendStyled(wxString::FromUTF8(text), *attr, shareLines);
        t.chat->Scroll(0, 0);
        t.chat->Refresh();
        t.chat->Update();
        Pump();
        return Drawn{t.chat->GetBuffer().GetChildCount(), Text(t.ctrl), t.chat->GetBuffer().GetCachedSize(),
                     Shown(t.chat)};
    };
    const Drawn apart = draw(false), shared = draw(true);
    EXPECT_GT(apart.paragraphs, 10u);
    EXPECT_LE(shared.paragraphs, 3u) << "the lines were not shared";
    EXPECT_EQ(shared.text, apart.text);
    EXPECT_EQ(shared.size, apart.size);
    ExpectSameDrawing(apart.image, shared.image);
}

// Thousands of shared lines are kept without a toolkit line object each; drawn, hit and
// placed anywhere in the paragraph they still answer as the same lines as paragraphs of
// their own.
TEST(TranscriptLines, ThousandsOfSharedLinesLookAndAnswerAsParagraphsOfTheirOwn) {
    const LineStyles styles;
    const wxRichTextAttr &body = styles.body, &bold = styles.bold, &mono = styles.mono;
    std::vector<std::pair<std::string, const wxRichTextAttr*>> writes;
    for (int i = 0; i < 7000; ++i) {
        if (i % 50 == 49)
            writes.push_back({"\n", &body});
        else if (i % 13 == 0)
            writes.push_back({"    code(" + std::to_string(i) + ");\n", &mono});
        else if (i % 97 == 0)
            writes.push_back({Words(250 + size_t(i % 300)) + "\n", &body}); // wraps
        else if (i % 7 == 0) {
            writes.push_back({"line " + std::to_string(i) + " has ", &body});
            writes.push_back({"bold", &bold});
            writes.push_back({" words\n", &body});
        } else
            writes.push_back({"line " + std::to_string(i) + "\n", &body});
    }
    writes.push_back({"the last line", &body});
    // Where the view stands for each look: the top, past the first few thousand lines, the end.
    const int kLooks = 3;
    struct Answers {
        std::string text, selected;
        wxSize size;
        std::vector<wxImage> images;
        std::vector<long> hits;
        std::vector<wxRect> carets;
        std::vector<long> steps;
        std::vector<std::string> moves; // what each caret call and key did, from a few places
        size_t toolkitLines = 0, displayLines = 0;
    };
    // Places to move the caret from: the top, past the first 4,096 lines (a short line, the middle
    // of a wrapped one, a blank line), near the end and at the end.
    auto places = [](const std::string& text) {
        const long wrapped = long(text.find("\nword", text.find("line 4558\n")));
        return std::vector<long>{100,
                                 long(text.find("line 4502\n")) + 3,
                                 wrapped + 301,
                                 long(text.find("\n\n", text.find("line 4547"))) + 1,
                                 long(text.size()) - 300,
                                 long(text.size())};
    };
    auto answer = [&](bool shareLines) {
        Transcript t;
        t.WaitForFirstPaint();
        for (const auto& [text, attr] : writes) t.chat->AppendStyled(wxString::FromUTF8(text), *attr, shareLines);
        t.chat->LayoutContent();
        Answers a{Text(t.ctrl), "", t.chat->GetBuffer().GetCachedSize(), {}, {}, {}, {}};
        for (auto node = t.chat->GetBuffer().GetChildren().GetFirst(); node; node = node->GetNext())
            if (auto* para = dynamic_cast<CwTranscriptParagraph*>(node->GetData()); para && para->HoldsLines()) {
                a.toolkitLines += para->GetLines().size();
                a.displayLines += para->DisplayLineCount();
            }
        int ppx = 0, ppy = 0;
        t.chat->GetScrollPixelsPerUnit(&ppx, &ppy);
        const long last = t.chat->GetLastPosition();
        for (int look = 0; look < kLooks; ++look) {
            const int y = look * (a.size.y - t.chat->GetClientSize().y) / (kLooks - 1);
            t.chat->Scroll(0, y / std::max(1, ppy));
            // Drawn, and answered once a width the view settled at is laid out (a transcript
            // of thousands of paragraphs has it done in idle steps).
            for (int i = 0; i < 500 && (i == 0 || t.chat->LayoutPending()); ++i) {
                t.chat->Refresh();
                t.chat->Update();
                Pump();
            }
            a.images.push_back(Shown(t.chat));
            // A click on every few rows of the view, at a few places along them.
            for (int row = 3; row < t.chat->GetClientSize().y; row += 17)
                for (int x : {5, 60, 300, 700}) {
                    long hit = -1;
                    t.chat->HitTest(wxPoint(x, row), &hit);
                    a.hits.push_back(hit);
                }
            // The caret placed at positions around the view's first visible one.
            long first = -1;
            t.chat->HitTest(wxPoint(5, 3), &first);
            for (long pos = std::max(0L, first - 200); pos < std::min(last, first + 2000); pos += 37) {
                wxRect caret;
                t.chat->GetCaretPositionForIndex(pos, caret);
                a.carets.push_back(caret);
            }
        }
        t.chat->SetSelection(last / 2 - 3000, last / 2 + 3000);
        a.selected = t.chat->GetStringSelection().utf8_string();
        // The caret's steps down and up by lines, from the middle and near the end.
        for (long from : {last / 2, last - 700}) {
            t.chat->SetInsertionPoint(from - 1);
            t.chat->MoveRight(1); // places the caret where it is drawn
            for (int step = 0; step < 40; ++step) {
                step < 25 ? t.chat->MoveDown(1) : t.chat->MoveUp(1);
                a.steps.push_back(t.chat->GetInsertionPoint());
            }
        }
        // Every caret call and key, from each place with the view scrolled to it: where the caret
        // went and is drawn, what is selected, where the view went.
        t.chat->isFollowingEnd = [] { return false; };
        auto key = [&](int code, bool shift, bool control) {
            return [&t, code, shift, control] {
                wxKeyEvent event(wxEVT_CHAR);
                event.m_keyCode = code;
                event.m_shiftDown = shift;
                event.m_controlDown = control;
                event.SetEventObject(t.chat);
                t.chat->GetEventHandler()->ProcessEvent(event);
            };
        };
        const std::vector<std::pair<const char*, std::function<void()>>> calls = {
            {"MoveDown", [&] { t.chat->MoveDown(1); }},
            {"MoveUp", [&] { t.chat->MoveUp(1); }},
            {"MoveDown 3", [&] { t.chat->MoveDown(3); }},
            {"MoveLeft", [&] { t.chat->MoveLeft(1); }},
            {"MoveRight", [&] { t.chat->MoveRight(1); }},
            {"PageDown", [&] { t.chat->PageDown(1); }},
            {"PageUp", [&] { t.chat->PageUp(1); }},
            {"MoveToLineStart", [&] { t.chat->MoveToLineStart(); }},
            {"MoveToLineEnd", [&] { t.chat->MoveToLineEnd(); }},
            {"MoveToParagraphStart", [&] { t.chat->MoveToParagraphStart(); }},
            {"MoveToParagraphEnd", [&] { t.chat->MoveToParagraphEnd(); }},
            {"WordLeft", [&] { t.chat->WordLeft(); }},
            {"WordRight", [&] { t.chat->WordRight(); }},
            {"ShowPosition", [&] { t.chat->ShowPosition(t.chat->GetInsertionPoint()); }},
            {"Page Down", key(WXK_PAGEDOWN, false, false)},
            {"Page Up", key(WXK_PAGEUP, false, false)},
            {"Shift+Page Down", key(WXK_PAGEDOWN, true, false)},
            {"Home", key(WXK_HOME, false, false)},
            {"End", key(WXK_END, false, false)},
            {"Shift+End", key(WXK_END, true, false)},
            {"Down", key(WXK_DOWN, false, false)},
            {"Up", key(WXK_UP, false, false)},
            {"Shift+Down", key(WXK_DOWN, true, false)},
            {"Left", key(WXK_LEFT, false, false)},
            {"Right", key(WXK_RIGHT, false, false)},
            {"Ctrl+Right", key(WXK_RIGHT, false, true)},
        };
        for (long place : places(a.text))
            for (const auto& [name, call] : calls) {
                t.chat->SelectNone();
                t.chat->SetInsertionPoint(std::min(place, t.chat->GetLastPosition()));
                t.chat->ShowPosition(t.chat->GetInsertionPoint());
                const wxPoint drawnBefore = t.chat->GetCaret() ? t.chat->GetCaret()->GetPosition() : wxPoint();
                call();
                long from = 0, to = 0;
                t.chat->GetSelection(&from, &to);
                int vx = 0, vy = 0;
                t.chat->GetViewStart(&vx, &vy);
                wxRect caret;
                t.chat->GetCaretPositionForIndex(t.chat->GetInsertionPoint(), caret);
                const wxPoint drawn = t.chat->GetCaret() ? t.chat->GetCaret()->GetPosition() : wxPoint();
                std::ostringstream out;
                out << name << " from " << place << " (drawn " << drawnBefore.x << "," << drawnBefore.y << "): at " << t.chat->GetInsertionPoint() << " caret " << caret.x
                    << "," << caret.y << "," << caret.height << " drawn " << drawn.x << "," << drawn.y << " selected "
                    << from << "-" << to << " view " << vy;
                a.moves.push_back(out.str());
            }
        wxRect end;
        t.chat->GetCaretPositionForIndex(t.chat->GetLastPosition(), end);
        a.carets.push_back(end);
        return a;
    };
    const Answers apart = answer(false), shared = answer(true);
    ASSERT_GT(shared.displayLines, 7000u);
    EXPECT_LT(shared.toolkitLines, shared.displayLines / 32) << "a toolkit line object for each line";
    EXPECT_EQ(shared.text, apart.text);
    EXPECT_EQ(shared.selected, apart.selected);
    EXPECT_EQ(shared.size, apart.size);
    EXPECT_EQ(shared.hits, apart.hits);
    EXPECT_EQ(shared.carets, apart.carets);
    EXPECT_EQ(shared.steps, apart.steps);
    ASSERT_EQ(shared.moves.size(), apart.moves.size());
    for (size_t i = 0; i < apart.moves.size(); ++i) EXPECT_EQ(shared.moves[i], apart.moves[i]);
    ASSERT_EQ(shared.images.size(), apart.images.size());
    for (size_t look = 0; look < apart.images.size(); ++look) {
        SCOPED_TRACE(look);
        ExpectSameDrawing(apart.images[look], shared.images[look]);
    }
}

// A message sent while the whole transcript is selected leaves the selection on what was there:
// the new message is not highlighted, and the view looks as drawn afresh.
TEST(TranscriptSelection, ASendAfterSelectAllLeavesNoStaleHighlight) {
    Transcript t;
    t.WaitForFirstPaint();
    t.Stream("A reply of a few words\n\nand a second paragraph\n", 5);
    Pump();
    const wxString before = t.chat->GetValue();
    t.chat->SetFocus();
    t.chat->SelectAll();
    t.chat->Refresh();
    t.chat->Update();
    Pump();
    t.display->AppendUserMessage("Next question", "", {});
    Pump();
    t.chat->Update();
    EXPECT_EQ(t.chat->GetStringSelection().Find("Y"), wxNOT_FOUND) << t.chat->GetStringSelection();
    EXPECT_TRUE(before.StartsWith(t.chat->GetStringSelection()));
    const wxImage shown = Shown(t.chat);
    t.chat->Refresh();
    t.chat->Update();
    ExpectSameDrawing(Shown(t.chat), shown);
}

// The inked columns of rows [top, top + height) of an image: the first and last, -1 for none.
static std::pair<int, int> InkedSpan(const wxImage& image, int top, int height) {
    const unsigned char* px = image.GetData();
    const unsigned char* bg = px + 3 * (size_t(std::max(0, top)) * image.GetWidth() + 1);
    int first = -1, last = -1;
    for (int y = std::max(0, top); y < std::min(image.GetHeight(), top + height); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const unsigned char* p = px + 3 * (size_t(y) * image.GetWidth() + x);
            if (std::abs(int(p[0]) - bg[0]) + std::abs(int(p[1]) - bg[1]) + std::abs(int(p[2]) - bg[2]) > 60) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
    return {first, last};
}

// The display line of a transcript holding pos: its left edge, top and size in the view.
static wxRect LineInView(wxRichTextCtrl* ctrl, long pos) {
    wxRect box;
    if (cw_test::ShownLine line; cw_test::DisplayLineAt(ctrl->GetBuffer(), pos, line))
        box = wxRect(line.position, line.size);
    int x = 0, y = 0;
    ctrl->CalcScrolledPosition(box.x, box.y, &x, &y);
    return wxRect(x, y, box.width, box.height);
}

// Right-to-left lines share a paragraph with the lines around them, stand at the right edge
// (a user's message in its bubble too), and a drag over part of one copies what the toolkit's
// own control copies for the same text at the same place in the line.
TEST(TranscriptRightToLeft, LinesStandAtTheRightEdgeAndADragCopiesAsTheToolkitsControl) {
    const std::string hebrew = "\xD7\x90\xD7\x97\xD7\xAA \xD7\xA9\xD7\xAA\xD7\x99\xD7\x99\xD7\x9D "
                               "\xD7\xA9\xD7\x9C\xD7\x95\xD7\xA9 \xD7\x90\xD7\xA8\xD7\x91\xD7\xA2";
    const std::string arabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83 \xD9\x81\xD9\x8A "
                               "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";
    const std::string mixed = "English words and \xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA in them";
    const std::vector<std::string> lines = {"An English line first", hebrew, mixed, arabic, hebrew + " 42", "The end"};
    std::string reply;
    for (const std::string& line : lines) reply += line + "\n";
    struct Line {
        wxRect box;
        std::pair<int, int> ink;
        long start = 0;
    };
    // Each drag: the line, and the two places along it as fractions of its width, or a second line.
    struct Drag {
        size_t line;
        double from, to;
        size_t toLine;
    };
    const std::vector<Drag> drags = {
        {1, 0.05, 0.2, 1}, {1, 0.75, 0.98, 1}, {1, 0.3, 0.6, 1}, {1, 0.0, 1.0, 1}, {2, 0.55, 0.95, 2},
        {2, 0.1, 0.4, 2},  {3, 0.6, 0.9, 3},   {3, 0.1, 0.35, 3}, {1, 0.5, 0.5, 3}, {0, 0.5, 0.5, 2},
    };
    struct Seen {
        std::vector<Line> lines;
        std::vector<std::string> copies;
        std::set<wxRichTextParagraph*> shared; // the paragraphs holding the lines after the first
        int width = 0;
    };
    auto see = [&](bool ours) {
        Transcript t(ours);
        if (ours) t.WaitForFirstPaint();
        t.Stream(reply, 7);
        Pump();
        Seen seen;
        seen.width = t.ctrl->GetClientSize().x;
        const wxString text = t.ctrl->GetValue();
        if (!ours) { // the toolkit's own control, each line in a paragraph of its own, placed as ours are
            for (auto node = t.ctrl->GetBuffer().GetChildren().GetFirst(); node; node = node->GetNext())
                if (auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData())) {
                    const wxString own = para->GetTextForRange(para->GetRange());
                    if (!own.empty() && CwParagraphDirection::RightToLeft(wchar_t(own[0].GetValue())))
                        para->GetAttributes().SetAlignment(wxTEXT_ALIGNMENT_RIGHT);
                }
            t.ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
            t.ctrl->LayoutContent();
        }

        t.ctrl->Scroll(0, 0);
        t.ctrl->Refresh();
        t.ctrl->Update();
        Pump();
        const wxImage shown = Shown(t.ctrl);
        for (const std::string& line : lines) {
            Line l;
            l.start = long(text.find(wxString::FromUTF8(line)));
            l.box = LineInView(t.ctrl, l.start);
            if (&line != &lines.front()) seen.shared.insert(t.ctrl->GetBuffer().GetParagraphAtPosition(l.start));
            l.ink = InkedSpan(shown, l.box.y, l.box.height);
            seen.lines.push_back(l);
        }
        for (const Drag& drag : drags) {
            const Line &a = seen.lines[drag.line], &b = seen.lines[drag.toLine];
            const wxPoint from(a.box.x + int(a.box.width * drag.from), a.box.y + a.box.height / 2);
            const wxPoint to(b.box.x + int(b.box.width * drag.to), b.box.y + b.box.height / 2);
            t.ctrl->SelectNone();
            DragWithMouse(t.ctrl, from, to);
            seen.copies.push_back(t.ctrl->GetStringSelection().utf8_string());
        }
        // A mouse selection goes to the primary selection, whose data the toolkit would keep
        // past the test's end.
        if (wxTheClipboard->Open()) {
            wxTheClipboard->UsePrimarySelection(true);
            wxTheClipboard->Clear();
            wxTheClipboard->UsePrimarySelection(false);
            wxTheClipboard->Close();
        }
        return seen;
    };
    const Seen ours = see(true), toolkit = see(false);
    EXPECT_EQ(ours.shared.size(), 1u) << "the right-to-left lines keep paragraphs of their own";
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const Line& line = ours.lines[i];
        ASSERT_GE(line.ink.first, 0) << "the line is not drawn";
        const bool rightToLeft = i == 1 || i == 3 || i == 4;

        if (rightToLeft) {
            // As far from the right edge as a left-to-right line is from the left one.
            EXPECT_GT(line.ink.first, ours.width / 3);
            EXPECT_GE(line.ink.second, ours.width - ours.lines[0].ink.first - 8);
        } else {
            EXPECT_LE(line.ink.first, ours.lines[0].ink.first + 2);
            EXPECT_LT(line.ink.second, ours.width / 2 + 150);
        }
    }
    ASSERT_EQ(ours.copies.size(), toolkit.copies.size());
    for (size_t i = 0; i < drags.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(ours.copies[i].empty());
        EXPECT_EQ(ours.copies[i], toolkit.copies[i]);
    }


    // A user's message that reads right to left stands at the right edge of its bubble.
    Transcript t;
    t.WaitForFirstPaint();
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    t.display->AppendUserMessage(shalom, "", {});
    t.display->AppendUserMessage("Hi", "", {});
    Pump();
    t.chat->Refresh();
    t.chat->Update();
    const wxImage shown = Shown(t.chat);
    ASSERT_EQ(t.chat->m_bubbleRects.size(), 2u);
    const wxString text = t.chat->GetValue();
    for (int i = 0; i < 2; ++i) {
        const wxRect bubble = t.chat->m_bubbleRects[size_t(i)].rect;
        const wxRect line = LineInView(t.chat, long(text.find(wxString::FromUTF8(i == 0 ? shalom : "Hi"))));
        // The text's ink, inside the bubble's colour.
        const unsigned char* px = shown.GetData();
        const int y = line.y + line.height / 2;
        int left = -1, right = -1;
        const unsigned char* fill = px + 3 * (size_t(y) * shown.GetWidth() + bubble.x + 8);
        for (int x = bubble.x + 8; x < bubble.GetRight() - 8; ++x)
            for (int dy = -line.height / 3; dy <= line.height / 3; ++dy) {
                const unsigned char* p = px + 3 * (size_t(y + dy) * shown.GetWidth() + x);
                if (std::abs(int(p[0]) - fill[0]) + std::abs(int(p[1]) - fill[1]) + std::abs(int(p[2]) - fill[2]) > 60) {
                    left = left < 0 ? x : left;
                    right = x;
                }
            }
        SCOPED_TRACE(i);
        ASSERT_GE(left, 0) << "the message is not drawn";
        const int inner = t.chat->FromDIP(14);
        if (i == 0) {
            EXPECT_GE(right, bubble.GetRight() - 2 * inner);
            EXPECT_GT(left, bubble.x + 3 * inner);
        } else {
            EXPECT_LE(left, bubble.x + 2 * inner);
            EXPECT_LT(right, bubble.GetRight() - 3 * inner);
        }
    }
}

// A line of a reply holding several styled runs and right-to-left text stands in its visual
// order, as the shaper lays the same styled text out in one go (a label's markup: one layout,
// Unicode's bidirectional order across the styles; the toolkit's own rich text control draws
// the runs in logical order), and a drag over what is drawn copies it.
TEST(TranscriptRightToLeft, StyledRunsStandInVisualOrderAndADragCopiesWhatIsUnderIt) {
    const std::string one = "\xD7\x90\xD7\x97\xD7\xAA", two = "\xD7\xA9\xD7\xAA\xD7\x99\xD7\x99\xD7\x9D",
                      three = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\xA9", four = "\xD7\x90\xD7\xA8\xD7\x91\xD7\xA2";
    const std::string marhaba = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", code = "\xD9\x83\xD9\x88\xD8\xAF",
                      bik = "\xD8\xA8\xD9\x83 \xD9\x81\xD9\x8A";
    // Each line as runs: its text and whether it is the styled one (bold, or code).
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> runs;
        bool code = false;
    };
    const std::vector<Case> cases = {
        {"bold at the start", {{one, true}, {" " + two + " " + three, false}}},
        {"bold in the middle", {{one + " ", false}, {two, true}, {" " + three + " " + four, false}}},
        {"bold at the end", {{one + " " + two + " ", false}, {three, true}}},
        {"Arabic with inline code", {{marhaba + " ", false}, {code, true}, {" " + bik, false}}, true},
        {"English with a bold Hebrew word", {{"English " + one + " ", false}, {two, true}, {" words", false}}},
        {"Hebrew with a bold English word and digits", {{one + " ", false}, {"Bold", true}, {" " + three + " 42", false}}},
    };
    std::string reply = "The lines below share a paragraph\n";
    for (const Case& c : cases) {
        for (const auto& [text, styled] : c.runs)
            reply += styled ? (c.code ? "`" + text + "`" : "**" + text + "**") : text;
        reply += "\n";
    }
    auto plain = [](const Case& c) {
        std::string out;
        for (const auto& run : c.runs) out += run.first;
        return out;
    };

    Transcript t;
    t.WaitForFirstPaint();
    t.Stream(reply, 5);
    Pump();
    t.ctrl->Scroll(0, 0);
    for (int i = 0; i < 2; ++i) {
        t.ctrl->Refresh();
        t.ctrl->Update();
        Pump();
    }
    const wxImage shown = Shown(t.ctrl);
    const wxString value = t.ctrl->GetValue();
    std::vector<long> starts; // of each case's line
    for (const Case& c : cases) {
        const size_t at = value.find(wxString::FromUTF8(plain(c)), starts.empty() ? 0 : size_t(starts.back()) + 1);
        ASSERT_NE(at, wxString::npos) << c.name;
        starts.push_back(long(at));
    }
    // The columns [first, last] of line i whose hit test finds a character of [from, to), and
    // whether the first column's is from (the range reads from its left).
    struct Span {
        int first = -1, last = -1;
        bool fromLeft = true;
    };
    auto hitSpan = [&](size_t i, long from, long to) {
        const wxRect box = LineInView(t.ctrl, starts[i]);
        Span span;
        for (int x = box.x; x <= box.GetRight(); ++x) {
            long pos = -1;
            t.ctrl->HitTest(wxPoint(x, box.y + box.height / 2), &pos);
            if (pos < from || pos >= to) continue;
            if (span.first < 0) span.fromLeft = pos == from;
            span.first = span.first < 0 ? x : span.first;
            span.last = x;
        }
        return span;
    };

    // The reference: each line in a label of its own, in the transcript's font, its styled run red.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "reference", wxPoint(0, 0), wxSize(1200, 600));
    frame->SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    std::vector<wxStaticText*> labels;
    for (const Case& c : cases) {
        wxString markup;
        for (const auto& [text, styled] : c.runs) {
            const wxString escaped = wxString::FromUTF8(text);
            if (!styled)
                markup += escaped;
            else
                markup += c.code ? "<span foreground='#ff0000'><tt>" + escaped + "</tt></span>"
                                 : "<span foreground='#ff0000' weight='bold'>" + escaped + "</span>";
        }
        auto* label = new wxStaticText(frame, wxID_ANY, "");
        label->SetFont(t.ctrl->GetFont());
        label->SetForegroundColour(*wxBLACK);
        label->SetLabelMarkup(markup);
        sizer->Add(label, 0, wxALL, 6);
        labels.push_back(label);
    }
    frame->SetSizer(sizer);
    frame->Show();
    frame->Layout();
    for (int i = 0; i < 20; ++i) {
        Pump();
        frame->Update();
        wxMilliSleep(5);
    }
    const wxImage reference = Shown(frame);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const wxRect box = LineInView(t.ctrl, starts[i]);
        const std::pair<int, int> ink = InkedSpan(shown, box.y, box.height);
        ASSERT_GE(ink.first, 0) << "the line is not drawn";
        long from = starts[i], length = 0;
        for (const auto& [text, styled] : c.runs) {
            if (styled) {
                length = long(wxString::FromUTF8(text).length());
                break;
            }
            from += long(wxString::FromUTF8(text).length());
        }
        const Span span = hitSpan(i, from, from + length);
        ASSERT_GE(span.first, 0);
        const int runLeft = span.first, runRight = span.last + 1;

        const wxPoint at = labels[i]->GetPosition();
        const wxSize size = labels[i]->GetSize();
        int inkLeft = -1, inkRight = -1, redLeft = -1, redRight = -1;
        for (int y = at.y; y < at.y + size.y; ++y)
            for (int x = at.x; x < at.x + size.x; ++x) {
                const unsigned char* p = reference.GetData() + 3 * (size_t(y) * reference.GetWidth() + x);
                if (765 - p[0] - p[1] - p[2] > 90) {
                    inkLeft = inkLeft < 0 ? x : std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                }
                if (p[0] > 150 && int(p[0]) - p[1] > 80 && int(p[0]) - p[2] > 80) {
                    redLeft = redLeft < 0 ? x : std::min(redLeft, x);
                    redRight = std::max(redRight, x);
                }
            }
        ASSERT_GE(redLeft, 0) << "the reference is not drawn";
        // Where the run stands from each end of its line, in both, within a few pixels (the
        // hit tests find the run's advances, the reference's red is its ink).
        EXPECT_NEAR(runLeft - ink.first, redLeft - inkLeft, 5);
        EXPECT_NEAR(ink.second - runRight, inkRight - redRight, 5);
        // And its ink is drawn there.
        const std::pair<int, int> inRun = InkedSpan(shown.GetSubImage(wxRect(runLeft + 1, 0, runRight - runLeft - 2,
                                                                             shown.GetHeight())),
                                                    box.y, box.height);
        EXPECT_GE(inRun.first, 0);
    }
    frame->Destroy();
    Pump();

    // Drags from where a range's first character begins to where its last ends copy that range.
    struct Drag {
        size_t line;
        std::string what; // in the line's text
    };
    const std::vector<Drag> drags = {
        {1, "\xD7\xAA\xD7\x99\xD7\x99"},                    // part of the bold word
        {1, three},                                          // a word
        {1, "\xD7\xAA \xD7\xA9\xD7\xAA"},                    // across the bold run's start
        {1, plain(cases[1])},                                // the whole line
        {0, one + " " + two},                                // the bold word and the next
        {3, code},                                           // the code run
        {3, "\xD8\xA7 " + code},                             // across the code run's start
        {5, "Bold"},
        {5, "ol"},
        {5, "42"},
        {5, "\xD7\x9C\xD7\x95\xD7\xA9"},                    // part of a word after the English one
        {4, "\xD7\xAA \xD7\xA9\xD7\xAA"},                    // across runs of a Hebrew phrase in English
        {4, "English"},
    };
    for (const Drag& drag : drags) {
        SCOPED_TRACE(drag.what);
        const wxString line = wxString::FromUTF8(plain(cases[drag.line]));
        const long from = starts[drag.line] + long(line.find(wxString::FromUTF8(drag.what)));
        const long to = from + long(wxString::FromUTF8(drag.what).length());
        const wxRect box = LineInView(t.ctrl, starts[drag.line]);
        const Span span = hitSpan(drag.line, from, to);
        ASSERT_GE(span.first, 0);
        // From a pixel inside the first character's outer edge to one inside the last's.
        const int y = box.y + box.height / 2;
        const wxPoint a(span.fromLeft ? span.first + 1 : span.last - 1, y);
        const wxPoint b(span.fromLeft ? span.last - 1 : span.first + 1, y);
        t.ctrl->SelectNone();
        DragWithMouse(t.ctrl, a, b);
        EXPECT_EQ(t.ctrl->GetStringSelection().utf8_string(), drag.what);
        // The caret after the range stands at its far end.
        wxRect caret;
        ASSERT_TRUE(t.ctrl->GetCaretPositionForIndex(to - 1, caret));
        int cx = 0, cy = 0;
        t.ctrl->CalcScrolledPosition(caret.x, caret.y, &cx, &cy);
        EXPECT_NEAR(cx, span.fromLeft ? span.last + 1 : span.first, 2);
    }
    if (wxTheClipboard->Open()) {
        wxTheClipboard->UsePrimarySelection(true);
        wxTheClipboard->Clear();
        wxTheClipboard->UsePrimarySelection(false);
        wxTheClipboard->Close();
    }
}

// A paragraph laid out in lines of its own (a long one) draws its text as high in its lines
// as the toolkit's layout of a short one does.
TEST(TranscriptLines, ALongParagraphsTextStandsInItsLinesAsAShortOnesDoes) {
    Transcript t;
    t.WaitForFirstPaint();
    wxRichTextAttr body;
    body.SetTextColour(*wxGREEN);
    t.chat->AppendStyled("\nHello world\n", body); // past the toolkit's first paragraph
    t.chat->AppendStyled("Hello world " + Words(3000) + "\n", body);
    t.chat->Scroll(0, 0);
    t.chat->Refresh();
    t.chat->Update();
    Pump();
    const wxImage shown = Shown(t.chat);
    auto* shortPara = dynamic_cast<CwTranscriptParagraph*>(t.chat->GetBuffer().GetChildren().Item(1)->GetData());
    auto* longPara = dynamic_cast<CwTranscriptParagraph*>(t.chat->GetBuffer().GetChildren().Item(2)->GetData());
    ASSERT_TRUE(shortPara && longPara);
    ASSERT_FALSE(shortPara->OwnLines());
    ASSERT_TRUE(longPara->OwnLines());
    // The first inked row of "Hello" below the top of the paragraph's first line.
    auto inkTop = [&](wxRichTextParagraph* para) {
        const cw_test::ShownLine line = cw_test::DisplayLines(para).front();
        const wxRect r = t.chat->GetScaledRect(wxRect(line.position, line.size));
        int x = 0, y = 0;
        t.chat->CalcScrolledPosition(r.x, r.y, &x, &y);
        const unsigned char* px = shown.GetData();
        const unsigned char* bg = px + (size_t(y) * shown.GetWidth() + 1) * 3; // the margin
        for (int row = std::max(0, y - 6); row < y + r.height; ++row)
            for (int col = x; col < x + 30; ++col)
                if (memcmp(px + (size_t(row) * shown.GetWidth() + col) * 3, bg, 3) != 0) return row - y;
        return -100;
    };
    const int expected = inkTop(shortPara);
    ASSERT_GT(expected, -100) << "the short paragraph is not drawn";
    EXPECT_EQ(inkTop(longPara), expected);
}

// Lines with bold words and inline code, streamed in steps that cut bold and code runs (and
// their markers) anywhere, over several pieces of styled text, must lay out and draw as the
// same objects laid out afresh, and copy as the reply written in one go: a step lays out again
// only what it appended to.
TEST(TranscriptLines, BoldAndCodeRunsSplitAcrossStepsDrawAndCopyAsLaidOutAfresh) {
    std::string reply;
    for (int i = 0; reply.size() < 150000; ++i)
        reply += Words(10 + i % 30) + " **" + Words(8 + i % 7) + "** and `f" + std::to_string(i) + "()` " +
                 Words(3 + i % 20) + "\n";
    struct Drawn {
        std::string text, selected;
        wxSize size;
        std::vector<wxImage> images; // at the top, in the middle and at the end
    };
    auto look = [](Transcript& t) {
        Drawn d{Text(t.ctrl), "", t.chat->GetBuffer().GetCachedSize(), {}};
        t.chat->SelectAll();
        d.selected = t.chat->GetStringSelection().utf8_string();
        t.chat->SelectNone();
        int ppx = 0, ppy = 0, vw = 0, vh = 0;
        t.chat->GetScrollPixelsPerUnit(&ppx, &ppy);
        t.chat->GetVirtualSize(&vw, &vh);
        for (const int part : {0, 45, 100}) {
            t.chat->Scroll(0, ppy > 0 ? vh / ppy * part / 100 : 0);
            t.chat->Refresh();
            t.chat->Update();
            Pump();
            d.images.push_back(Shown(t.chat));
        }
        return d;
    };
    std::string whole;
    {
        Transcript t;
        t.Stream(reply, reply.size());
        whole = Text(t.ctrl);
        size_t pieces = 0;
        for (auto p = t.chat->GetBuffer().GetChildren().GetFirst(); p; p = p->GetNext())
            if (auto* para = dynamic_cast<wxRichTextCompositeObject*>(p->GetData()))
                for (auto c = para->GetChildren().GetFirst(); c; c = c->GetNext())
                    pieces += dynamic_cast<CwStyledText*>(c->GetData()) != nullptr;
        ASSERT_GE(pieces, 3u) << "the reply fits fewer pieces of styled text than the test needs";
    }
    for (const size_t step : {size_t(997), size_t(61)}) {
        SCOPED_TRACE("in steps of " + std::to_string(step));
        Transcript t;
        t.WaitForFirstPaint();
        t.Stream(reply, step);
        for (int i = 0; i < 200 && t.chat->LayoutPending(); ++i) Pump();
        t.chat->LayoutContent();
        const Drawn streamed = look(t);
        CwTranscriptParagraph::NoteForeignEdit(); // measured and broken again from the start
        t.chat->MarkFullRefresh();
        t.chat->GetBuffer().Invalidate(wxRICHTEXT_ALL);
        t.chat->LayoutContent();
        const Drawn fresh = look(t);
        EXPECT_EQ(streamed.text, whole);
        EXPECT_EQ(streamed.selected, whole);
        EXPECT_EQ(streamed.size.y, fresh.size.y);
        // The text, short of the scroll bar (the widest line's width may differ by a few pixels).
        for (size_t at = 0; at < fresh.images.size(); ++at) {
            SCOPED_TRACE("look " + std::to_string(at));
            const wxRect text(0, 0, 840, fresh.images[at].GetHeight());
            ExpectSameDrawing(fresh.images[at].GetSubImage(text), streamed.images[at].GetSubImage(text));
        }
    }
}

// How often part occurs in text.
static size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Exported as a rich copy is, a paragraph of lines keeps each styled run's style.
TEST(TranscriptLines, ARichExportKeepsTheStylesOfSharedLines) {
    const std::string reply = "Plain and **bold one** line\nthen `code` and **bold two**\n```\nx = 1\n```\nend\n";
    Transcript chat, plain(false);
    chat.Stream(reply, 7);
    plain.Stream(reply, 7);
    auto xml = [](wxRichTextCtrl* ctrl) {
        wxRichTextXMLHandler handler;
        wxStringOutputStream out;
        EXPECT_TRUE(handler.SaveFile(&ctrl->GetBuffer(), out));
        return out.GetString().utf8_string();
    };
    const std::string shared = xml(chat.ctrl), toolkit = xml(plain.ctrl);
    const std::string bold = "fontweight=\"" + std::to_string(int(wxFONTWEIGHT_BOLD)) + "\"";
    EXPECT_GE(CountOf(shared, bold), 2u);
    EXPECT_EQ(CountOf(shared, bold), CountOf(toolkit, bold));
    EXPECT_NE(shared.find("bold two"), std::string::npos);
}

// Every display line of every paragraph: its range, where it stands and its size.
static std::vector<std::tuple<long, long, int, int, int>> DisplayLinesOf(ChatDisplayCtrl* chat) {
    std::vector<std::tuple<long, long, int, int, int>> out;
    for (auto p = chat->GetBuffer().GetChildren().GetFirst(); p; p = p->GetNext())
        if (auto* para = dynamic_cast<CwTranscriptParagraph*>(p->GetData()))
            for (size_t i = 0; i < para->DisplayLineCount(); ++i) {
                const auto line = para->DisplayLineAt(i);
                out.emplace_back(line.range.GetStart(), line.range.GetEnd(), line.position.x, line.position.y,
                                 line.size.x);
            }
    return out;
}

// Words with kerned pairs, hyphens and stops, about n characters of them.
static std::string Kerned(size_t n) {
    static const char* const words[] = {"AVATAR", "Wavy",  "Toyota", "well-known", "yo-yo", "To", "x86_64", "(see",
                                        "below)", "it's", "e.g.",   "42%",        "ok,",   "a",  "of"};
    std::string out;
    for (size_t w = 0; out.size() < n; ++w)
        out += std::string(words[(w * 7 + n) % 15]) + " ";
    out.resize(n);
    return out;
}

// A reply of many short code blocks streamed in steps, laid out after each, breaks into the
// display lines of the reply written whole: past the first piece of styled text, at another
// width, and after a Copy label in the middle is written again.
TEST(TranscriptLines, ManyShortCodeBlocksStreamedBreakAsTheReplyWrittenWhole) {
    std::string reply;
    for (int i = 0; i < 720; ++i) {
        reply += "Step " + std::to_string(i) + " of **the** run:\n```\n";
        reply += i % 3 == 0   ? "x = " + std::to_string(i) + "\n"
                 : i % 3 == 1 ? "        indented = [0,          0]  # \xD7\xA9\xD7\x9C\n"
                              : std::string(150, 'a') + "          b\n";
        reply += "```\n";
    }
    Transcript streamed, whole;
    streamed.display->BeginAssistantMessage("model", wxColour(125, 212, 160));
    for (size_t at = 0; at < reply.size(); at += 997) {
        streamed.display->AppendAssistantDelta(reply.substr(at, 997));
        streamed.chat->LayoutContent();
    }
    streamed.display->EndAssistantMessage();
    whole.Stream(reply, reply.size());
    ASSERT_GT(whole.ctrl->GetLastPosition(), 2 * long(CwStyledText::kMaxChars));
    auto sameLines = [&](const char* when) {
        SCOPED_TRACE(when);
        Pump();
        for (Transcript* t : {&streamed, &whole})
            t->chat->LayoutContent();
        const auto a = DisplayLinesOf(streamed.chat), b = DisplayLinesOf(whole.chat);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "display line " << i;
        EXPECT_EQ(streamed.ctrl->GetValue(), whole.ctrl->GetValue());
    };
    sameLines("streamed");
    // The caret's keys put a band of display lines in place of their blocks' line objects:
    // the next layout breaks every line again, from the paragraph's start.
    for (Transcript* t : {&streamed, &whole}) {
        t->ctrl->ShowPosition(t->ctrl->GetLastPosition() / 3);
        t->chat->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    }
    sameLines("after the caret's band of lines");
    for (Transcript* t : {&streamed, &whole}) {
        t->frame->SetSize(wxSize(640, 700));
        t->frame->Layout();
    }
    sameLines("at another width");
    for (Transcript* t : {&streamed, &whole}) {
        auto& buttons = t->display->Renderer()->m_copyButtons;
        ASSERT_EQ(buttons.size(), 720u);
        ASSERT_TRUE(t->display->Renderer()->SetCopyButtonState(buttons[40], true));
    }
    sameLines("after a Copy label changed");
}

// Wrapped lines with bold words and inline code, and a code block, streamed in parts cut
// anywhere (laid out after each part), break into the same display lines, each as wide and
// standing where it does, as the reply written whole: a line written again in its final form
// and a code row framed after it arrived measure as they do laid out afresh.
TEST(TranscriptLines, AStreamedStyledLineBreaksAsTheLineWrittenWhole) {
    std::string reply;
    for (int i = 0; i < 3; ++i)
        reply += Kerned(90 + 17 * i) + " **" + Kerned(25 + i) + "** then `g" + std::to_string(i) + "(x)` " +
                 Kerned(60 + 9 * i) + " and **end**\n";
    reply += "```\nint v0 = compute(x, y);\nint v1 = compute(x, y);\n```\n" + Kerned(150) + "\n" + Kerned(140) +
             " **" + Kerned(12) + "**\n";
    using Lines = std::vector<std::tuple<long, long, int, int, int>>;
    auto stream = [&reply](const std::vector<size_t>& cuts) {
        Transcript t;
        t.display->BeginAssistantMessage("model", wxColour(125, 212, 160));
        size_t from = 0;
        for (size_t cut : cuts) {
            t.display->AppendAssistantDelta(reply.substr(from, cut - from));
            t.chat->LayoutContent();
            from = cut;
        }
        t.display->AppendAssistantDelta(reply.substr(from));
        t.display->EndAssistantMessage();
        Pump();
        t.chat->GetBuffer().Invalidate(wxRICHTEXT_ALL); // broken again at the view's width, as measured
        t.chat->LayoutContent();
        return DisplayLinesOf(t.chat);
    };
    const Lines whole = stream({});
    ASSERT_GT(whole.size(), 12u);
    const size_t bold = reply.find("**"), code = reply.find("`g"), lineEnd = reply.find('\n');
    const size_t row = reply.find("int v1"), lastBold = reply.rfind("**", reply.size() - 4);
    std::vector<size_t> everyByte, steps;
    for (size_t at = 1; at < reply.size(); ++at)
        everyByte.push_back(at);
    for (size_t at = 61; at < reply.size(); at += 61)
        steps.push_back(at);
    const struct {
        const char* name;
        std::vector<size_t> cuts;
    } cases[] = {
        {"in a plain word", {7}},
        {"inside an opening marker", {bold + 1}},
        {"inside the bold words", {bold + 6}},
        {"right after the closing marker", {reply.find("**", bold + 2) + 2}},
        {"inside inline code", {code + 2}},
        {"before and after a line break", {lineEnd, lineEnd + 1}},
        {"inside a code row, then after it", {row + 5, row + 24}},
        {"inside the last bold run", {lastBold - 3, lastBold + 1}},
        {"in steps of 61 bytes", steps},
        {"at every byte", everyByte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Lines streamed = stream(c.cuts);
        ASSERT_EQ(streamed.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i)
            EXPECT_EQ(streamed[i], whole[i]) << "display line " << i;
    }
}

// A scroll bar the stream brought in and that then stood aside (an overlay bar) changes the
// view's width without a size event: the reply is laid out again at the width it is shown at,
// and breaks as the same objects laid out afresh, not a bar's width short of the edge.
TEST(TranscriptLines, AStreamedReplyBreaksAtTheWidthItIsShownAt) {
    std::string reply;
    for (int i = 0; reply.size() < 150000; ++i)
        reply += Words(100 + i % 60) + " **" + Words(8 + i % 7) + "** and `f" + std::to_string(i) + "()` " +
                 Words(20 + i % 30) + "\n";
    Transcript t;
    t.WaitForFirstPaint();
    t.Stream(reply, 997);
    for (int i = 0; i < 200 && t.chat->LayoutPending(); ++i) Pump();
    t.chat->LayoutContent();
    int ppx = 0, ppy = 0, vw = 0, vh = 0;
    t.chat->GetScrollPixelsPerUnit(&ppx, &ppy);
    t.chat->GetVirtualSize(&vw, &vh);
    for (const int part : {0, 45, 100}) { // scrolled and painted, as a reader looks
        t.chat->Scroll(0, ppy > 0 ? vh / ppy * part / 100 : 0);
        t.chat->Refresh();
        t.chat->Update();
        Pump();
    }
    const auto streamed = DisplayLinesOf(t.chat);
    const int laidOut = t.chat->GetBuffer().GetCachedSize().x;
    CwTranscriptParagraph::NoteForeignEdit(); // measured and broken again from the start
    t.chat->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    t.chat->LayoutContent();
    EXPECT_EQ(laidOut, t.chat->GetBuffer().GetCachedSize().x);
    const auto fresh = DisplayLinesOf(t.chat);
    ASSERT_EQ(streamed.size(), fresh.size());
    size_t differ = 0;
    for (size_t i = 0; i < fresh.size(); ++i)
        differ += streamed[i] != fresh[i];
    EXPECT_EQ(differ, 0u) << "of " << fresh.size() << " display lines";
}

// The width a paragraph was laid out at differs from the view's (as when a scroll bar stood
// aside): the text is laid out again at the view's width, but never once the window's close
// has begun, nor while the control is hidden or frozen; then as soon as it may.
TEST(TranscriptLines, AWidthSettlesOnlyOnAWindowShownAndNotClosing) {
    struct Case {
        const char* name;
        std::function<void(Transcript&)> hold;
        std::function<void(Transcript&)> release; // null: never settles (the window goes)
        bool heldSettles = false;
    };
    const Case cases[] = {
        {"the window's close began", [](Transcript& t) { t.frame->Close(true); }, nullptr},
        {"a close was vetoed",
         [](Transcript& t) {
             t.frame->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) { event.Veto(); });
             t.frame->Close(false);
             wxTheApp->ProcessPendingEvents();
         },
         [](Transcript&) {}, true},
        {"the control is hidden", [](Transcript& t) { t.chat->Hide(); }, [](Transcript& t) { t.chat->Show(); }},
        {"the control is frozen", [](Transcript& t) { t.chat->Freeze(); }, [](Transcript& t) { t.chat->Thaw(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        t.WaitForFirstPaint();
        t.Stream(Words(3000) + "\n\n" + Words(2000) + "\n", 500);
        for (int i = 0; i < 20 && t.chat->m_layoutWidth != t.chat->GetClientSize().x; ++i) {
            t.chat->Refresh();
            t.chat->Update();
            Pump();
        }
        const int width = t.chat->m_layoutWidth;
        ASSERT_EQ(width, t.chat->GetClientSize().x);
        // What a bar's coming and going leaves behind (by a width no bar takes).
        t.chat->m_layoutWidth = width - 23;
        c.hold(t);
        t.chat->LayoutContent();
        t.chat->Refresh();
        t.chat->Update();
        wxTheApp->ProcessPendingEvents(); // no idle time: a closed window would go
        if (c.heldSettles) EXPECT_NE(t.chat->m_layoutWidth, width - 23) << "after the veto";
        else EXPECT_EQ(t.chat->m_layoutWidth, width - 23) << "while held";
        if (!c.release) continue;
        c.release(t);
        for (int i = 0; i < 20 && t.chat->m_layoutWidth != t.chat->GetClientSize().x; ++i) {
            t.chat->Refresh();
            t.chat->Update();
            Pump();
        }
        EXPECT_EQ(t.chat->m_layoutWidth, t.chat->GetClientSize().x) << "once released";
    }
}

// 700 paragraphs of words, laid out and painted.
static void AppendLongParagraphs(Transcript& t) {
    t.WaitForFirstPaint();
    wxRichTextAttr attr;
    attr.SetFont(t.chat->GetFont());
    attr.SetTextColour(*wxWHITE);
    for (int i = 0; i < 700; ++i) t.chat->AppendStyled(Words(150 + i % 7 * 40) + "\n", attr);
    t.chat->LayoutContent();
    Pump();
}

// The display lines are those of the same text laid out afresh, whole (not from the end).
static void ExpectAsLaidOutAfresh(Transcript& t, const std::vector<std::tuple<long, long, int, int, int>>& lines) {
    t.chat->isFollowingEnd = nullptr;
    t.chat->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    t.chat->LayoutContent();
    EXPECT_FALSE(t.chat->LayoutPending());
    const auto fresh = DisplayLinesOf(t.chat);
    ASSERT_EQ(lines.size(), fresh.size());
    size_t differ = 0;
    for (size_t i = 0; i < fresh.size(); ++i) differ += lines[i] != fresh[i];
    EXPECT_EQ(differ, 0u) << "of " << fresh.size() << " display lines";
}

// A long transcript whose width settles, narrower or wider, is laid out again about the view
// at once and the rest in idle steps, the reader's place kept; it ends as the same text laid
// out afresh.
TEST(TranscriptLines, ALongTranscriptSettlesItsWidthInStepsAboutTheView) {
    for (const int change : {-60, 60}) {
        SCOPED_TRACE(change);
        Transcript t;
        AppendLongParagraphs(t);
        // Resized with no size event told: laid out at a width other than the one shown.
        const int before = t.chat->m_layoutWidth;
        t.chat->SetEvtHandlerEnabled(false);
        t.frame->SetSize(t.frame->GetSize() + wxSize(change, 0));
        t.frame->Layout();
        for (int i = 0; i < 100 && std::abs(t.chat->GetClientSize().x - before) < 40; ++i) Pump();
        Pump(); // and the size events that come with it
        t.chat->SetEvtHandlerEnabled(true);
        ASSERT_EQ(t.chat->m_layoutWidth, before);
        ASSERT_GT(std::abs(t.chat->GetClientSize().x - before), 40);
        int ppx = 0, ppy = 0, vw = 0, vh = 0;
        t.chat->GetScrollPixelsPerUnit(&ppx, &ppy);
        t.chat->GetVirtualSize(&vw, &vh);
        ASSERT_GT(ppy, 0);
        t.chat->Scroll(0, vh / ppy / 2);
        auto viewTop = [&] {
            int vx = 0, vy = 0;
            t.chat->GetViewStart(&vx, &vy);
            return vy * ppy;
        };
        // The paragraph at the view's top, and how far into it the view starts.
        auto topParagraph = [&] {
            for (auto p = t.chat->GetBuffer().GetChildren().GetFirst(); p; p = p->GetNext())
                if (p->GetData()->GetPosition().y + p->GetData()->GetCachedSize().y > viewTop())
                    return std::make_pair(p->GetData(), viewTop() - p->GetData()->GetPosition().y);
            return std::make_pair(static_cast<wxRichTextObject*>(nullptr), 0);
        };
        const auto [anchor, offset] = topParagraph();
        ASSERT_TRUE(anchor);
        const auto stale = DisplayLinesOf(t.chat);

        t.chat->LayoutContent();
        EXPECT_TRUE(t.chat->LayoutPending()) << "laid out whole at once";
        EXPECT_EQ(DisplayLinesOf(t.chat).front(), stale.front()) << "the top waits for idle time";
        const auto [anchorNow, offsetNow] = topParagraph();
        EXPECT_EQ(anchorNow, anchor);
        EXPECT_LE(std::abs(offsetNow - offset), ppy * 2 + anchor->GetCachedSize().y / 3);
        for (int i = 0; i < 500 && t.chat->LayoutPending(); ++i) {
            wxTheApp->ProcessIdle();
            wxTheApp->ProcessPendingEvents();
        }
        EXPECT_FALSE(t.chat->LayoutPending());
        EXPECT_EQ(topParagraph().first, anchor);
        const auto settled = DisplayLinesOf(t.chat);
        EXPECT_NE(settled.front(), stale.front());
        ExpectAsLaidOutAfresh(t, settled);
    }
}

// A long transcript shown from its end and widened by a resize is laid out from its end, the
// rest in idle steps, and ends as the same text laid out afresh at the new width.
TEST(TranscriptLines, ALongTranscriptWidenedWrapsAtTheNewWidth) {
    Transcript t;
    AppendLongParagraphs(t);
    t.frame->SetSize(t.frame->GetSize() + wxSize(60, 0));
    t.frame->Layout();
    for (int i = 0; i < 500 && (i < 3 || t.chat->LayoutPending()); ++i) {
        t.chat->Refresh();
        t.chat->Update();
        Pump();
    }
    EXPECT_FALSE(t.chat->LayoutPending());
    ExpectAsLaidOutAfresh(t, DisplayLinesOf(t.chat));
}

// Widened a little (a scroll bar standing aside) or more, a reply's shared lines end as the same
// text laid out afresh at the new width: those that ended at a line break and fitted stay as
// they were (a right-to-left one moves to the new right edge), those from the first that
// wrapped on are broken again.
TEST(TranscriptLines, AWidenedReplyEndsAsTheSameTextLaidOutAfresh) {
    std::string reply;
    for (int i = 0; i < 300; ++i) {
        if (i % 90 == 40) reply += Words(400) + "\n";
        else if (i % 3 == 0) reply += "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D " + std::to_string(i) + " \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\n";
        else if (i % 7 == 0) reply += "\n";
        else reply += "line " + std::to_string(i) + " " + Words(10 + size_t(i) % 40) + "\n";
    }
    auto settle = [](Transcript& t, int from) {
        for (int i = 0; i < 500 && (i < 3 || t.chat->LayoutPending() || t.chat->m_layoutWidth == from); ++i) {
            t.chat->Refresh();
            t.chat->Update();
            Pump();
        }
    };
    for (const int wider : {15, 60}) {
        SCOPED_TRACE(wider);
        Transcript widened, fresh;
        widened.WaitForFirstPaint();
        widened.Stream(reply, 997);
        settle(widened, 0);
        const int before = widened.chat->m_layoutWidth;
        const wxSize size = widened.frame->GetSize() + wxSize(wider, 0);
        widened.frame->SetSize(size);
        widened.frame->Layout();
        settle(widened, before);
        ASSERT_GT(widened.chat->m_layoutWidth, before);
        fresh.frame->SetSize(size);
        fresh.frame->Layout();
        fresh.WaitForFirstPaint();
        settle(fresh, 0);
        fresh.Stream(reply, reply.size());
        settle(fresh, 0);
        ASSERT_EQ(fresh.chat->m_layoutWidth, widened.chat->m_layoutWidth);
        EXPECT_EQ(widened.chat->GetBuffer().GetCachedSize(), fresh.chat->GetBuffer().GetCachedSize());
        const auto a = DisplayLinesOf(widened.chat), b = DisplayLinesOf(fresh.chat);
        ASSERT_EQ(a.size(), b.size());
        size_t differ = 0;
        for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
        EXPECT_EQ(differ, 0u) << "of " << a.size() << " display lines";
    }
}

// A reply's first line is a paragraph the toolkit lays out, the lines after it share one: the
// same right-to-left text stands in a box of the same width at the same place in both.
TEST(TranscriptRightToLeft, AFirstLineMeasuresAsTheSameLineShared) {
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", olam = "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
    const std::string salam = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", kitab = "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8";
    const std::string lines[] = {
        shalom + " " + olam + " " + shalom,
        "**" + shalom + "** " + olam + " " + shalom,
        shalom + " **bold** " + olam,
        shalom + " `code` " + olam + " 42",
        salam + " " + kitab + " " + salam,
        "abc " + shalom + " def",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        Transcript t;
        t.WaitForFirstPaint();
        t.Stream(line + "\n" + line + "\n", 1000);
        Pump();
        t.chat->LayoutContent();
        std::vector<CwTranscriptParagraph::DisplayLine> first;
        for (auto p = t.chat->GetBuffer().GetChildren().GetFirst(); p; p = p->GetNext())
            if (auto* para = dynamic_cast<CwTranscriptParagraph*>(p->GetData());
                para && para->DisplayLineCount() > 0 && para->DisplayLineAt(0).range.GetLength() > 1)
                first.push_back(para->DisplayLineAt(0));
        ASSERT_EQ(first.size(), 2u) << "the first line alone, then the line shared";
        EXPECT_EQ(first[0].size.x, first[1].size.x);
        EXPECT_EQ(first[0].position.x, first[1].position.x);
    }
}
