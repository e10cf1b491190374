// Text of every script and every kind of code point, streamed through the real window from
// the remote stand-in: as a short reply and inside a long paragraph (which the transcript
// lays out itself), whole and in deltas of a code point or a few, which split grapheme
// clusters. The program stays alive, the reply is shown, and the saved reply and what Select
// All + Copy puts on the clipboard hold the text sent.
#include "ui/mainwindow/my_frame.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "sidebar/sidebar_list.h"
#include "support/window_fixture.h"
#include "sidebar/conversation_autosave.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/transcript_paragraph.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using cw_test::PumpWindowsUntil;

struct Kind {
    const char* name;
    std::u32string text;
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"Hebrew", U"\u05E9\u05DC\u05D5\u05DD world, a short reply."},
        {"Arabic",
         U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 and some English."},
        {"ArabicPresentationForms", U"\uFEE3\uFEAE\uFEA3\uFE92\uFE8E \uFDFA \uFEFB \uFB50\uFB51 end"},
        {"SyriacAndThaana", U"\u072B\u0720\u0721\u0710 and \u078B\u07A8\u0788\u07AC\u0780\u07A8 mixed"},
        {"RightToLeftWithDigitsAndBrackets",
         U"\u05E9\u05DC\u05D5\u05DD (123) [\u05E2\u05D5\u05DC\u05DD] {456} 7.5% \u0645\u0646 "
         U"\u0663\u0664\u0665 (\u0627\u0644\u0639\u0631\u0628\u064A\u0629) 42"},
        {"ByteOrderMarkAtStart", U"\uFEFFstarts with a byte order mark"},
        {"ByteOrderMarkInMiddle", U"plain words \uFEFF more words"},
        {"Nul", U"before" + std::u32string(1, U'\0') + U"after"},
        {"NulAtStart", std::u32string(1, U'\0') + U"starts with a null"},
        {"C0AndC1Controls", U"a\u0001b\u0007c\u001Bd\u007F e\u0080f\u0085g\u009Fh"},
        {"BidiControlsAndIsolates",
         U"x\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl"},
        {"ZwjEmojiAndFlags",
         U"family \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 "
         U"\U0001F3F3\uFE0F\u200D\U0001F308 flags \U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5 "
         U"\U0001F44D\U0001F3FD"},
        {"LongCombiningRuns", U"e" + std::u32string(60, U'\u0301') + U" a" + std::u32string(40, U'\u0323') +
                                  std::u32string(40, U'\u0308') + U" z"},
        {"VariationSelectors", U"\u2764\uFE0F \u263A\uFE0E \u845B\U000E0100 \u0030\uFE0F\u20E3 x\uFE00"},
        {"Noncharacters", U"non \uFFFF \uFDD0 \uFDEF \uFFFE \U0010FFFF \U0001FFFE done"},
        {"PrivateUse", U"private \uE000\uF8FF \U000F0000\U0010FFFD use"},
        {"ReplacementCharacter", U"\uFFFD bad \uFFFD\uFFFD bytes"},
        {"Devanagari",
         U"\u0928\u092E\u0938\u094D\u0924\u0947 \u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F"},
        {"Thai", U"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E0A\u0E32\u0E27\u0E42\u0E25\u0E01 \u0E01\u0E33"},
        {"Cjk", U"\u6F22\u5B57\u304B\u306A\u30AB\u30CA \u4E2D\u6587 \U00020000\U0002A6D6"},
        {"Hangul", U"\uC548\uB155\uD558\uC138\uC694 \uC138\uACC4 \u1100\u1161\u11A8"},
    };
    return kinds;
}

std::string Utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text)
        AppendUtf8(out, c);
    return out;
}

// Words around the text, so that it lies in a paragraph of several thousand characters.
std::u32string Words(size_t length, uint32_t seed) {
    static const char32_t* const kWords[] = {U"harbour", U"lantern", U"quiet",
                                             U"orbit",   U"meadow",  U"copper"};
    std::u32string out;
    while (out.size() < length) {
        seed = seed * 1664525u + 1013904223u;
        out += kWords[(seed >> 20) % 6];
        out += U' ';
    }
    return out;
}

// text in deltas of `each` code points: clusters, pairs of flag letters and joined emoji
// arrive in parts.
cw_test::StandInReply InDeltas(const std::u32string& text, size_t each) {
    std::vector<std::string> chunks;
    for (size_t at = 0; at < text.size(); at += each)
        chunks.push_back(cw_test::ChatContentChunk(Utf8(text.substr(at, each))));
    return cw_test::Stream(std::move(chunks), "stop");
}

// Every character of text, nulls included (the toolkit's own conversion ends at one).
std::string Utf8(const wxString& text) {
    std::string out;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        AppendUtf8(out, char32_t((*it).GetValue()));
    return out;
}

std::string Shown(ChatDisplayCtrl* ctrl) {
    return Utf8(ctrl->GetValue());
}

std::string Copied(ChatDisplayCtrl* ctrl) {
    ctrl->SelectAll();
    ctrl->Copy();
    ctrl->SelectNone();
    wxTextDataObject data;
    if (!wxTheClipboard->Open())
        return {};
    const bool got = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    return got ? Utf8(data.GetText()) : std::string();
}

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

class EveryScriptTest : public cw_test::ScriptedAgentTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(EveryScriptTest, ARepliesTextIsShownSavedAndCopiedAsSent) {
    const std::u32string text = GetParam().text;
    // The text starts where the transcript starts a piece of a paragraph's text.
    std::u32string before = Words(4096, 1);
    before.resize(4095);
    const std::u32string longText = before + U" " + text + U" " + Words(4500, 2) + U"end";
    struct Road {
        const char* name;
        std::u32string sent;
        size_t each; // code points a delta; 0: the whole reply in one
    };
    const std::vector<Road> roads = {
        {"short, whole", text, 0},
        {"short, a code point a delta", text, 1},
        {"long paragraph, whole", longText, 0},
        {"long paragraph, small deltas", longText, 7},
    };
    for (const Road& road : roads)
        script.push_back(road.each ? InDeltas(road.sent, road.each) : cw_test::Answer(Utf8(road.sent)));
    UseRemote(server);
    MyFrame* frame = NewFrame();
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::string sent = Utf8(road.sent);
        SendFrom(frame, "show it");
        ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000)) << "the reply never ended";
        PumpWindowsUntil([&] { return !ctrl->LayoutPending(); }, 2000);
        ctrl->LayoutContent();
        ctrl->Refresh();
        ctrl->Update();
        EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), sent);
        frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
        ChatHistory saved;
        std::vector<std::string> models;
        ASSERT_TRUE(saved.LoadFromFile(frame->GetChatHistory()->m_filePath, models));
        EXPECT_EQ(saved.LastAssistantText(), sent) << "the file does not hold the reply";
        EXPECT_TRUE(cw_test::Contains(Shown(ctrl), sent))
            << "the reply is not shown whole: " << Shown(ctrl).substr(0, 300);
        // A null cannot go onto the clipboard as text: it goes as the replacement character.
        std::u32string copied = road.sent;
        std::replace(copied.begin(), copied.end(), U'\0', U'\uFFFD');
        EXPECT_TRUE(cw_test::Contains(Copied(ctrl), Utf8(copied))) << "the copy does not hold the reply";
    }
    // The window still takes a message and shows its answer.
    script.push_back(cw_test::Answer("plain answer"));
    SendFrom(frame, "again");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "plain answer");
}

// The same text written by the user (and so the chat's title in the sidebar) and read by a
// tool, its result shown on the tool's card.
TEST_P(EveryScriptTest, AsAUserMessageAChatTitleAndAToolResult) {
    const std::string text = Utf8(GetParam().text);
    // A null cannot be typed (the composer's text ends at one): the user writes the rest.
    std::u32string typed = GetParam().text;
    typed.erase(std::remove(typed.begin(), typed.end(), U'\0'), typed.end());
    script = {cw_test::Answer("first answer"), cw_test::CallWith("c1", "read", {{"path", "kind.txt"}}),
              cw_test::Answer("read it")};
    UseRemote(server);
    MyFrame* frame = NewFrame();
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    const std::string message = "look: " + Utf8(typed);
    SendFrom(frame, message);
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000));
    ctrl->Refresh();
    ctrl->Update();
    EXPECT_TRUE(cw_test::Contains(Shown(ctrl), message)) << "the message is not shown whole";
    EXPECT_TRUE(cw_test::Contains(Copied(ctrl), message));
    ASSERT_FALSE(server.Requests().empty());
    const Poco::JSON::Array::Ptr messages = cw_test::Messages(server.Requests().front().body);
    ASSERT_TRUE(messages && messages->size() > 0);
    EXPECT_TRUE(cw_test::Contains(
        cw_json::MemberText(messages->getObject(unsigned(messages->size() - 1)), "content"), message))
        << "the request does not carry the message";

    // The chat's row in the sidebar, drawn.
    frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
    ConversationSidebar* sidebar = frame->GetSidebar();
    sidebar->Refresh(frame->GetChatHistory()->m_filePath);
    PumpWindowsUntil([] { return false; }, 100);
    const SidebarRow* row = nullptr;
    for (const SidebarItem& item : sidebar->Model().Items())
        if (item.row && item.row->path == frame->GetChatHistory()->m_filePath)
            row = item.row;
    ASSERT_NE(row, nullptr) << "the chat is not listed";
    EXPECT_FALSE(row->title.empty());
    // The list reads the title back from the file, where a control character is escaped.
    if (std::none_of(typed.begin(), typed.end(), [](char32_t c) { return c < 0x20; })) {
        EXPECT_EQ(row->title, frame->GetChatHistory()->GetTitle());
    }
    sidebar->List()->Refresh();
    sidebar->List()->Update();

    // A tool reads the text from a file; its card shows it.
    const std::string cwd = frame->GetChatHistory()->m_toolCwd;
    ASSERT_FALSE(cwd.empty());
    {
        std::ofstream file(cwd + "/kind.txt", std::ios::binary);
        file << "line: " << text; // not at the file's start, where a byte order mark is no text
    }
    SendFrom(frame, "read the file");
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return Idle(frame); }, 30000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "read it");
    // A file holding a null is shown as bytes.
    const std::string shownAs = typed.size() < GetParam().text.size() ? "00000000  6c 69 6e 65 3a 20" : text;
    EXPECT_TRUE(cw_test::Contains(cw_test::ResultFor(server.Requests().back().body, "c1"), shownAs))
        << "the tool's result does not hold the file's text";
    frame->GetChatDisplay()->ToggleDetails(0); // the card's details, as a click opens them
    ctrl->Refresh();
    ctrl->Update();
    // Beside the message, the card shows the text.
    EXPECT_GE(cw_test::CountOf(Shown(ctrl), shownAs), shownAs == text ? 2u : 1u)
        << "the card does not show it";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryScriptTest, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
