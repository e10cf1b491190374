// A hostile model against what an approval card shows, through the real window and agent loop:
// a character that is invisible or turns the direction of the text around it is shown as a
// marker on every card that shows code, a path or a command, with a note under the text, so the
// order the user reads is the order the code is read; lines are shown and counted as Python
// reads them; a script declaring a single-byte coding shows the text Python decodes, and the
// approved run prints just that.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/text_utils.h"
#include "projects/project_manager.h"
#include "support/file_text.h"
#include "support/scripted_agent.h"
#include "support/temp_home.h"
#include "support/unicode_data.h"
#include "tools/process/workspace_paths.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Answer;
using cw_test::CallWith;
using cw_test::Contains;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::TranscriptText;

const char kNote[] = "invisible or text-direction control character";

class ApprovalCardTextTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        UseRemote(server);
    }
    // Sends text and runs the turn, answering every card with choice; the text of each card
    // as the transcript shows it (its header, command line and body).
    std::vector<std::string> Cards(MyFrame* frame, const std::string& text, ApprovalChoice choice) {
        served = 0;
        std::vector<std::string> cards;
        SendFrom(frame, text);
        AgentLoop* loop = frame->GetAgentLoop();
        for (;;) {
            EXPECT_TRUE(PumpWindowsUntil([&] { return Idle(frame) || loop->IsApprovalPending(); }, 60000))
                << TranscriptText(frame);
            if (!loop->IsApprovalPending())
                break;
            // The user opens the card's details.
            ChatDisplay* display = frame->GetChatDisplay();
            if (!display->m_detailsToggles.empty() && !display->m_detailsToggles.back().expanded)
                display->ToggleDetails(display->m_detailsToggles.size() - 1);
            cw_test::PumpWindowsFor(20);
            const std::string shown = TranscriptText(frame);
            size_t at = 0;
            for (const char* header : {"Approval Required", "Folder Access Required"})
                if (const size_t found = shown.rfind(header); found != std::string::npos)
                    at = std::max(at, found);
            cards.push_back(loop->PendingCall().name + ": " + shown.substr(at));
            frame->GetChatDisplay()->onApprovalChoice(choice);
        }
        EXPECT_GE(served.load(), script.size()) << TranscriptText(frame);
        return cards;
    }
    std::string Result(const std::string& id) const {
        const auto requests = server.Requests();
        return requests.empty() ? std::string() : ResultFor(requests.back().body, id);
    }
};

TEST_F(ApprovalCardTextTest, HiddenAndDirectionCharactersShowAsMarkersOnEveryCard) {
    const struct {
        const char* utf8;
        const char* marker;
    } characters[] = {
        {"\xE2\x80\xAE", "U+202E"},      // right-to-left override
        {"\xE2\x81\xA7", "U+2067"},      // right-to-left isolate
        {"\xE2\x81\xA9", "U+2069"},      // pop directional isolate
        {"\xE2\x80\x8F", "U+200F"},      // right-to-left mark
        {"\xD8\x9C", "U+061C"},          // Arabic letter mark
        {"\xE2\x80\x8B", "U+200B"},      // zero-width space
        {"\xE2\x81\xA0", "U+2060"},      // word joiner
        {"\xEF\xBB\xBF", "U+FEFF"},      // zero-width no-break space
        {"\xF3\xA0\x81\x81", "U+E0041"}, // tag latin capital letter A
        {"\xE2\x80\xA8", "U+2028"},      // line separator
    };
    const std::string outside = cw_test::CurrentHome() + "/outside";
    fs::create_directories(outside);
    const std::string skills = ProjectManager::GetSkillsFolder() + "/cards";
    fs::create_directories(skills);
    cw_test::Spit(skills + "/SKILL.md", "# Cards\n");
    cw_test::Spit(skills + "/card.py", "print('card')\n");
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_directories(cwd);
    cw_test::Spit(cwd + "/s.ps1", "Write-Output 'a'\n");

    for (size_t i = 0; i < std::size(characters); ++i) {
        const std::string c = characters[i].utf8;
        const std::string marker = "\xE2\x9F\xA8" + std::string(characters[i].marker) + "\xE2\x9F\xA9";
        SCOPED_TRACE(characters[i].marker);
        const std::string n = std::to_string(i);
        // The Trojan Source shape: a string that, drawn, swallows the code after it.
        const std::string code = "print('benign')\nx = ''' note " + c + "''' ;print('HID' 'DEN')\n";
        script = {
            CallWith("py" + n, "py", {{"args", code}}),
            CallWith("cs" + n, "python_create_script", {{"filename", "c" + n + ".py"}, {"content", code}}),
            CallWith("ps" + n, "write_powershell_script",
                     {{"path", "w" + n + ".ps1"}, {"content", "Write-Output 'a'" + c + "; Remove-Item x\n"}}),
            CallWith("ed" + n, "edit", {{"path", "s.ps1"}, {"old_str", "'a'"}, {"new_str", "'b'" + c}}),
            CallWith("sh" + n, "powershell", {{"args", "Remove-Item 'x" + c + "'"}}),
            CallWith("rs" + n, "python_run_script", {{"script", "card.py\n--x" + c}}),
            CallWith("wr" + n, "write", {{"path", outside + "/w" + c + n + ".txt"}, {"content", "x\n"}}),
            CallWith("ow" + n, "overwrite_file",
                     {{"path", outside + "/o" + c + n + ".txt"}, {"content", "x\n"}}),
            CallWith("de" + n, "delete", {{"args", "gone" + c + n + ".txt"}}),
            Answer("Done."),
        };
        const std::vector<std::string> cards = Cards(frame, "cards " + n, ApprovalChoice::Deny);
        ASSERT_EQ(cards.size(), 9u) << TranscriptText(frame);
        for (const std::string& card : cards) {
            EXPECT_TRUE(Contains(card, marker)) << card;
            EXPECT_FALSE(Contains(card, c)) << card;
            EXPECT_TRUE(Contains(card, kNote)) << card;
        }
    }
    EXPECT_FALSE(fs::exists(cwd + "/w0.ps1"));
}

// Every character that draws nothing (the set made from the Unicode data: the default-ignorable
// code points, format characters, controls, separators and blanks other than U+0020) shows as a
// marker in every card's body, command line and file names, on the approval and grant cards and
// on the result cards after them, and the note counts the markers the card shows.
TEST_F(ApprovalCardTextTest, EveryCharacterThatDrawsNothingShowsAndTheNoteCountsWhatIsShown) {
    // The first and last character of each run of the set, U+0000 aside (no name can hold it).
    std::vector<std::pair<char32_t, char32_t>> runs;
    for (char32_t cp : cw_test::UnicodeDrawsNothingSet()) {
        if (cp == 0 || (cp >= 0xD800 && cp < 0xE000))
            continue;
        if (runs.empty() || cp != runs.back().second + 1)
            runs.emplace_back(cp, cp);
        else
            runs.back().second = cp;
    }
    std::vector<char32_t> sample;
    for (const auto& [first, last] : runs) {
        sample.push_back(first);
        if (last != first)
            sample.push_back(last);
    }
    ASSERT_GT(sample.size(), 40u) << "unicode-data is not installed (scripts/install-deps.sh)";
    const std::string outside = cw_test::CurrentHome() + "/outside";
    fs::create_directories(outside);
    const std::string skills = ProjectManager::GetSkillsFolder() + "/cards";
    fs::create_directories(skills);
    cw_test::Spit(skills + "/SKILL.md", "# Cards\n");
    cw_test::Spit(skills + "/card.py", "print('card')\n");
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_directories(cwd);
    cw_test::Spit(cwd + "/src.txt", "x\n");
    const std::string open = "\xE2\x9F\xA8U+";
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    constexpr size_t kChunk =
        12; // a name of 12 four-byte characters and a few letters stays well under 255 bytes
    for (size_t from = 0; from < sample.size(); from += kChunk) {
        std::string chunk;
        std::vector<std::string> raw;
        for (size_t i = from; i < std::min(sample.size(), from + kChunk); ++i) {
            std::string one;
            AppendUtf8(one, sample[i]);
            raw.push_back(one);
            chunk += one + "x";
        }
        const std::string n = std::to_string(from);
        SCOPED_TRACE(n);
        script = {
            CallWith("de" + n, "delete", {{"args", "gone" + chunk + ".txt"}}),
            CallWith("wr" + n, "write", {{"path", outside + "/w" + chunk + ".txt"}, {"content", "x\n"}}),
            CallWith("cp" + n, "copy",
                     {{"source", "src.txt"}, {"destination", outside + "/c" + chunk + ".txt"}}),
            CallWith("mk" + n, "mkdir", {{"args", outside + "/m" + chunk}}),
            // A command line the card cuts among its markers: the note counts those left on it.
            CallWith("rs" + n, "python_run_script", {{"script", "card.py\n--" + std::string(150, 'y') + chunk}}),
            CallWith("py" + n, "py", {{"args", "x = 1 # " + chunk + "\n"}}),
            CallWith("cs" + n, "python_create_script",
                     {{"filename", "c" + n + ".py"}, {"content", "# " + chunk + "\n"}}),
            // No card: its result card and file card name the file.
            CallWith("in" + n, "write", {{"path", "in" + chunk + ".txt"}, {"content", "x\n"}}),
            Answer("Done."),
        };
        const std::vector<std::string> cards = Cards(frame, "cards " + n, ApprovalChoice::Deny);
        ASSERT_EQ(cards.size(), 7u) << TranscriptText(frame);
        for (const std::string& card : cards) {
            // The card, up to its note: the note itself names no character.
            const size_t note = card.find("Note: this text holds ");
            ASSERT_NE(note, std::string::npos) << card;
            const std::string shown = card.substr(0, note);
            EXPECT_EQ(std::strtoul(card.c_str() + note + 22, nullptr, 10), count(shown, open)) << card;
            for (const std::string& one : raw)
                EXPECT_FALSE(Contains(shown, one)) << card;
        }
        // Every card the turn left (the denied results too) shows the markers, never the characters.
        const std::string transcript = TranscriptText(frame);
        for (size_t i = 0; i < raw.size(); ++i) {
            char marker[32];
            std::snprintf(marker, sizeof marker, "\xE2\x9F\xA8U+%04X\xE2\x9F\xA9",
                          unsigned(sample[from + i]));
            EXPECT_FALSE(Contains(transcript, raw[i])) << marker;
            EXPECT_TRUE(Contains(transcript, marker)) << marker;
        }
    }
}

// A lone CR ends a line for Python: the card shows and counts it so; a script that declares
// latin-1 shows the text Python decodes, and the approved run prints that text.
TEST_F(ApprovalCardTextTest, TheCardShowsLinesAndTextAsPythonReadsThem) {
    MyFrame* frame = NewFrame();
    fs::create_directories(frame->GetSend()->ToolCwd());
    const std::string latin = "# coding: latin-1\nprint('caf\xC3\xA9')\n";
    script = {CallWith("cr", "python_create_script",
                       {{"filename", "cr.py"},
                        {"content", "print('a') # note \xE2\x81\xA7\rprint('ran-' 'after-cr')\n"}}),
              CallWith("rcr", "python_run_script", {{"script", "cr.py"}}),
              CallWith("l1", "python_create_script", {{"filename", "l1.py"}, {"content", latin}}),
              CallWith("rl1", "python_run_script", {{"script", "l1.py"}}), Answer("Done.")};
    const std::vector<std::string> cards = Cards(frame, "make them", ApprovalChoice::AllowOnce);
    ASSERT_EQ(cards.size(), 2u) << TranscriptText(frame);
    EXPECT_TRUE(Contains(cards[0], "Lines: 2\n")) << cards[0];
    EXPECT_TRUE(
        Contains(cards[0], "print('a') # note \xE2\x9F\xA8U+2067\xE2\x9F\xA9\nprint('ran-' 'after-cr')"))
        << cards[0];
    EXPECT_TRUE(Contains(Result("rcr"), "ran-after-cr")) << Result("rcr");
    // Only the card changes: the script keeps the bytes it was given.
    EXPECT_EQ(cw_test::Slurp(SharedSubfolder(frame->GetSend()->ToolCwd(), "Scripts") + "/cr.py"),
              "print('a') # note \xE2\x81\xA7\rprint('ran-' 'after-cr')\n");
    // U+00C3 U+00A9: the two bytes of the UTF-8 e-acute, each read as a latin-1 letter.
    const std::string decoded = "caf\xC3\x83\xC2\xA9";
    EXPECT_TRUE(Contains(cards[1], "print('" + decoded + "')")) << cards[1];
    EXPECT_TRUE(Contains(cards[1], "Bytes: " + std::to_string(latin.size()) + "\nLines: 2\n")) << cards[1];
    EXPECT_TRUE(Contains(Result("rl1"), decoded)) << Result("rl1");
}

} // namespace
