// Replies of many lines, of the kinds models write at length (prose in lines, a column of short
// lines, a code block, a table, a nested list, prose between code blocks, a line that reads
// right to left among others), streamed through the real window: what the transcript shows,
// copies and selects, what is exported and what is saved must be what arrived, and the lines
// must not cost a paragraph each.
#include "ui/mainwindow/my_frame.h"

#include "app/themes.h"
#include "conversation/chat_history.h"
#include "support/display_lines.h"
#include "support/export_capture.h"
#include "support/file_text.h"
#include "support/scripted_agent.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "ui/sidebar/conversation_export_window.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/transcript_paragraph.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using cw_test::PumpWindowsUntil;

// A fixed pseudo-random sequence of words.
struct Words {
    uint32_t seed = 17;
    std::string Next() {
        static const char* const kWords[] = {"a",      "of",    "the",   "river", "lantern", "quietly", "orbit",
                                             "copper", "2048",  "e.g.",  "42%",   "(see",    "below)",  "it's"};
        seed = seed * 1664525u + 1013904223u;
        return kWords[(seed >> 16) % 14];
    }
    std::string Up(size_t n) {
        std::string text;
        while (text.size() < n)
            text += (text.empty() ? "" : " ") + Next();
        return text;
    }
};

std::string Lines80(size_t size) {
    Words w;
    std::string out;
    while (out.size() < size) {
        std::string line = w.Up(80);
        line.resize(80, ' ');
        out += line + "\n";
    }
    return out;
}

std::string TwoCharLines(size_t size) {
    std::string out;
    for (int i = 0; out.size() < size; ++i)
        out += std::string{char('a' + i % 26), char('0' + i % 10), '\n'};
    return out;
}

std::string CodeLines(Words& w, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i % 5 == 4 ? std::string() : std::string(size_t(4 * (i % 3)), ' ') + "value_" + std::to_string(i) +
                                                  " = f(" + w.Next() + ")  # " + w.Up(10 + size_t(i % 70))) +
               "\n";
    return out;
}

std::string CodeBlock(size_t size) {
    Words w;
    return "```python\n" + CodeLines(w, int(size / 40)) + "```\n";
}

std::string Table(size_t size) {
    Words w;
    std::string out = "| id | name | amount |\n|---:|------|-------:|\n";
    for (int i = 1; out.size() < size; ++i)
        out += "| " + std::to_string(i) + " | " + w.Up(5 + size_t(i % 30)) + " | " + std::to_string(i * 37 % 1000) +
               ".5 |\n";
    return out;
}

std::string NestedList(size_t size) {
    Words w;
    std::string out;
    for (int i = 0; out.size() < size; ++i) {
        out += std::string(size_t(2 * (i % 4)), ' ') + (i % 6 == 5 ? std::to_string(i % 9 + 1) + ". " : "- ");
        out += i % 3 == 0 ? "**" + w.Up(8) + "**: " + w.Up(40) : i % 3 == 1 ? w.Up(20) + " `" + w.Next() + "()` end" : w.Up(60);
        out += "\n";
    }
    return out;
}

std::string ProseAndCode(size_t size) {
    Words w;
    std::string out;
    for (int i = 0; out.size() < size; ++i)
        out += i % 2 ? "```cpp\n" + CodeLines(w, 3 + i % 7) + "```\n\n" : w.Up(150 + size_t(i * 37 % 300)) + "\n\n";
    return out;
}

// Lines in several scripts, thousands of distinct characters among them, in prose, a list and
// code blocks: the transcript keeps a line's characters outside ASCII apart.
std::string ManyScriptLines(size_t size) {
    auto utf8 = [](uint32_t c) {
        std::string out;
        if (c < 0x800) {
            out += char(0xC0 | c >> 6);
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
        }
        return out + char(0x80 | (c & 0x3F));
    };
    Words w;
    std::string out;
    for (uint32_t i = 0; out.size() < size; ++i) {
        if (i % 40 == 0) out += "```\n";
        if (i % 40 >= 20 && i % 40 < 30) out += std::string(size_t(2 * (i % 3)), ' ') + "- ";
        for (uint32_t j = 0; j < 12; ++j) {
            const uint32_t k = i * 12 + j;
            const uint32_t c = i % 4 == 0   ? 0x4E00 + k * 7 % 4000  // CJK
                               : i % 4 == 1 ? 0x0410 + k % 64        // Cyrillic
                               : i % 4 == 2 ? 0x03B1 + k % 25        // Greek
                                            : 0x1F600 + k % 64;      // emoji
            out += utf8(c);
            if (j % 4 == 3) out += (i % 5 == 0 && j == 3 ? " **" + w.Next() + "** " : " " + w.Next() + " ");
        }
        out.back() = '\n';
        if (i % 40 == 19) out += "```\n\n";
    }
    return out;
}

std::string RightToLeftAmongLines() {
    return "first line\n" + std::string("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world\n") + "after it\n\nlast";
}

// The reply in deltas of an odd size: lines are cut in the middle and written as they grow.
cw_test::StandInReply InDeltas(const std::string& text, size_t size = 997) {
    std::vector<std::string> chunks;
    for (size_t at = 0, next = 0; at < text.size(); at = next) {
        next = std::min(text.size(), at + size);
        while (next < text.size() && (text[next] & 0xC0) == 0x80) ++next; // between characters
        chunks.push_back(cw_test::ChatContentChunk(text.substr(at, next - at)));
    }
    return cw_test::Stream(std::move(chunks), "stop");
}

// What the reply shows as, rendered by the toolkit's own control, as wide as the window's and
// in its font (a code frame's rows are padded as they are drawn), through the same renderer.
std::string ShownByTheToolkit(const std::string& reply, int width, const wxFont& font) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "plain");
    auto* ctrl = new wxRichTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxRE_MULTILINE | wxRE_READONLY | wxBORDER_NONE);
    ctrl->SetFont(font);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ctrl, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(width, 700);
    frame->Show();
    frame->Layout();
    for (int i = 0; i < 3 && ctrl->GetClientSize().x != width; ++i) {
        frame->SetClientSize(frame->GetClientSize().x + width - ctrl->GetClientSize().x, 700);
        frame->Layout();
        cw_test::PumpWindowsFor(20);
    }
    EXPECT_EQ(ctrl->GetClientSize().x, width);
    std::string shown;
    {
        ChatDisplay display(ctrl);
        display.ApplyTheme(ResolveTheme("dark")); // the window's Copy buttons
        display.BeginAssistantMessage("model", *wxGREEN);
        display.AppendAssistantDelta(reply);
        display.EndAssistantMessage();
        shown = ctrl->GetValue().utf8_string();
        shown.erase(0, shown.find('\n') + 1); // the model's name above it
    }
    frame->Destroy();
    return shown;
}

class ManyLinesTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        exports = std::make_unique<cw_test::ExportCapture>();
    }
    void TearDown() override {
        exports.reset();
        ScriptedAgentTest::TearDown();
    }
    std::string Exported(MyFrame* frame) { return exports->Export(frame); }
    std::unique_ptr<cw_test::ExportCapture> exports;
};

// One kind of reply a test each: the whole table in one test outgrew its time on a loaded machine.
struct ReplyKind {
    const char* name;
    std::string (*make)();
};
void PrintTo(const ReplyKind& kind, std::ostream* os) { *os << kind.name; }

class ManyLinesKindTest : public ManyLinesTest, public ::testing::WithParamInterface<ReplyKind> {};

TEST_P(ManyLinesKindTest, CopySelectAllExportAndTheSavedFileAreWhatArrived) {
    const std::string reply = GetParam().make();
    served = 0;
    script = {InDeltas(reply)};
    UseRemote(server);
    MyFrame* frame = SendFromNewFrame("write it");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 60000));
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    const std::string all = cw_test::TranscriptText(frame);
    const std::string shown = ShownByTheToolkit(reply, ctrl->GetClientSize().x, ctrl->GetFont());
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(all.find(shown), std::string::npos) << "the transcript does not show the reply as the toolkit does";
    ctrl->SelectAll();
    EXPECT_EQ(ctrl->GetStringSelection().utf8_string(), all);
    // The display's clipboard is shared with the tests running beside this one: a copy
    // another one made in between is not this one's.
    std::string copied;
    for (int attempt = 0; attempt < 5 && copied != all; ++attempt) {
        ctrl->Copy();
        wxTextDataObject data;
        if (wxTheClipboard->Open()) {
            if (wxTheClipboard->GetData(data)) copied = data.GetText().utf8_string();
            wxTheClipboard->Close();
        }
    }
    EXPECT_EQ(copied, all);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), reply);
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->GetChatHistory()->m_filePath.empty(); }, 5000));
    ChatHistory saved;
    std::vector<std::string> models;
    ASSERT_TRUE(saved.LoadFromFile(frame->GetChatHistory()->m_filePath, models));
    EXPECT_EQ(saved.LastAssistantText(), reply);
    const std::string exported = Exported(frame);
    EXPECT_NE(exported.find(reply.substr(0, reply.find_last_not_of('\n') + 1)), std::string::npos)
        << "the export does not hold the reply";
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ManyLinesKindTest,
    ::testing::Values(ReplyKind{"Lines80", [] { return Lines80(20000); }},
                      // more lines than get a toolkit line object each
                      ReplyKind{"TwoCharLines", [] { return TwoCharLines(15000); }},
                      ReplyKind{"CodeBlock", [] { return CodeBlock(15000); }},
                      ReplyKind{"Table", [] { return Table(15000); }},
                      ReplyKind{"NestedList", [] { return NestedList(15000); }},
                      ReplyKind{"ProseAndCode", [] { return ProseAndCode(15000); }},
                      ReplyKind{"ManyScriptLines", [] { return ManyScriptLines(40000); }},
                      ReplyKind{"RightToLeftAmongLines", [] { return RightToLeftAmongLines(); }}),
    [](const ::testing::TestParamInfo<ReplyKind>& info) { return std::string(info.param.name); });

// The lines of a long reply cost no paragraph each: they share paragraphs of lines, each line
// still a display line of its own (and a blank one as high as the others), reachable by
// position.
TEST_F(ManyLinesTest, ALongReplysLinesShareParagraphs) {
    std::string reply = Lines80(200000) + "\n" + Table(40000) + "\n\nend";
    script = {InDeltas(reply, 65536)};
    UseRemote(server);
    MyFrame* frame = SendFromNewFrame("write it");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 60000));
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    PumpWindowsUntil([&] { return !ctrl->LayoutPending(); }, 2000);
    ctrl->LayoutContent();
    size_t paragraphs = 0, children = 0;
    for (auto node = ctrl->GetBuffer().GetChildren().GetFirst(); node; node = node->GetNext()) {
        ++paragraphs;
        if (auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData()))
            children += para->GetChildCount();
    }
    const size_t replyLines = size_t(std::count(reply.begin(), reply.end(), '\n'));
    EXPECT_LT(paragraphs, 30u) << "for " << replyLines << " lines";
    EXPECT_LT(children, reply.size() / 1000);
    // Each line of the reply starts a display line; the blank one is as high as the others.
    const wxString text = ctrl->GetValue();
    const long start = long(text.find(wxString::FromUTF8(reply.substr(0, 40))));
    ASSERT_GE(start, 0);
    for (size_t at : {size_t(0), size_t(81 * 1000), size_t(81 * 2468), reply.find("\n\nend") + 1, reply.size() - 3}) {
        const long pos = start + long(at);
        cw_test::ShownLine line, first;
        ASSERT_TRUE(cw_test::DisplayLineAt(ctrl->GetBuffer(), pos, line)) << at;
        ASSERT_TRUE(cw_test::DisplayLineAt(ctrl->GetBuffer(), start, first));
        EXPECT_EQ(line.range.GetStart(), pos) << at;
        EXPECT_EQ(line.size.y, first.size.y) << at;
    }
}

} // namespace
