// Tool, approval and file cards and transcript images in the real main window: clicks are
// sent to the transcript control at the positions of the pieces they aim at.
#include "support/file_text.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "transcript/image_thumbnails.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/image_lightbox.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Three bytes in UTF-8 but one character on screen, so lengths in bytes and in characters differ
// once it is appended.
const std::string kEllipsis = "\xE2\x80\xA6";

// Each test starts with an empty transcript. The prompts that would ring, open a box or report an
// approval are replaced by recorders, so a test can check them without a modal dialog blocking it.
// Ranges are read straight from the display's own lists, because those lists decide what a click
// hits.
class CardsTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Image() saves PNG files and needs the handler; the check avoids registering it a second
        // time.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        frame = NewFrame();
        display = frame->GetChatDisplay();
        ctrl = frame->GetChatCtrl();
        // Many tests compare the whole text, so nothing written while the window was created may
        // remain.
        display->Clear();
        display->prompts.bell = [this] { ++bells; };
        display->prompts.message = [this](const wxString& message, const wxString& title, long) {
            messages.push_back(title.utf8_string() + ": " + message.utf8_string());
        };
        display->onApprovalChoice = [this](ChatDisplay::ApprovalChoice c) { choices.push_back(c); };
    }
    std::string Text() const { return ctrl->GetValue().utf8_string(); }
    // Sends a mouse event to the middle of the character at pos (scrolled into view first).
    void SendAt(wxEventType type, long pos) {
        // Coordinates are only valid for the current layout and scroll position. Both are brought
        // up to date before the scroll and again after it.
        Settle();
        ctrl->ShowPosition(pos);
        Settle();
        wxRect caret;
        // A caret index names the character the caret stands behind, so pos - 1 yields the left
        // edge of the character at pos. For position 0 that is -1, the start of the text.
        ASSERT_TRUE(ctrl->GetCaretPositionForIndex(pos - 1, caret));
        wxPoint point = ctrl->GetPhysicalPoint(caret.GetPosition());
        point.x += 3;
        point.y += caret.height / 2;
        long hit = -1;
        ctrl->HitTest(point, &hit);
        // Stops here if the point misses its target, which is clearer than a later mismatch in the
        // text. The assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(hit, pos) << "no point found on position " << pos;
        wxMouseEvent event(type);
        event.SetPosition(point);
        event.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(event);
        Settle();
    }
    void ClickAt(long pos) { SendAt(wxEVT_LEFT_UP, pos); }
    void Hover(long pos) { SendAt(wxEVT_MOTION, pos); }
    // Runs the event loop for a short time and then forces a layout, since a change to the text
    // can leave the coordinates out of date until the next one.
    void Settle() {
        cw_test::PumpWindowsFor(20);
        ctrl->LayoutContent();
    }
    // Returns a character offset that can be used as a position in the control, or -1 if the text
    // is not there.
    long Find(const std::string& utf8, long from = 0) const {
        const long at = long(ctrl->GetValue().find(wxString::FromUTF8(utf8), size_t(from)));
        return at == long(wxString::npos) ? -1 : at;
    }
    // Writes a two-coloured PNG into the test's temporary home and returns its absolute path. For
    // 900 x 600 the inner rectangle is 450 x 300 and starts at (225, 150).
    std::string Image(const std::string& name, int w, int h) {
        const std::string path = cw_test::CurrentHome() + "/" + name;
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), 60, 140, 220);
        image.SetRGB(wxRect(w / 4, h / 4, w / 2, h / 2), 240, 200, 40);
        EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
        return path;
    }

    MyFrame* frame = nullptr;
    ChatDisplay* display = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    int bells = 0;
    std::vector<std::string> messages;
    std::vector<ChatDisplay::ApprovalChoice> choices;
};

// A finished, successful command unless the chips say otherwise. The exit code travels only as
// chip text, and tests pass {"exit 1"} to get a failure.
ToolBlock Card(const std::string& title, const std::string& echo, const std::string& output,
               std::vector<std::string> chips = {"exit 0"}) {
    ToolBlock b;
    b.icon = "\xE2\x9A\x99"; // "⚙"
    b.title = title;
    b.chips = std::move(chips);
    b.commandEcho = echo;
    b.output = output;
    return b;
}

TEST_F(CardsTest, LongEchoIsCutAndTheDetailsHoldTheFullCommand) {
    const std::string echo = "echo " + std::string(196, 'x'); // 201 characters
    display->AppendToolBlock(Card("PowerShell", echo, "done"), false);
    // The echo has 5 + 196 = 201 characters, one over the limit. The cut keeps 196 and adds the
    // ellipsis, so 197 are shown.
    const std::string shown = echo.substr(0, 196) + kEllipsis;
    EXPECT_EQ(Text(), "\xE2\x9A\x99 PowerShell  \xC2\xB7  exit 0\n> " + shown + "\n[show details]\n\n");
    ASSERT_EQ(display->m_detailsToggles.size(), 1u);
    // The offset of 3 lands inside the label, not on its edge.
    ClickAt(display->m_detailsToggles[0].labelStart + 3);
    // Because the echo was cut, the details repeat the whole command ahead of the output.
    EXPECT_EQ(Text(), "\xE2\x9A\x99 PowerShell  \xC2\xB7  exit 0\n\xE2\x96\xBE " + shown +
                          "\nFull command:\n" + echo + "\n\nOutput:\ndone\n[hide details]\n\n");

    // Exactly 200 characters stay whole and the details are the output alone.
    display->AppendToolBlock(Card("PowerShell", std::string(200, 'y'), "out"), true);
    // Passing true writes the card already expanded, so no click is needed and the output follows
    // the echo directly.
    EXPECT_NE(Text().find("\xE2\x96\xBE " + std::string(200, 'y') + "\nout\n"), std::string::npos);
    EXPECT_EQ(display->m_detailsToggles[1].body, "out");
}

// All three cards are appended with false, so the content alone decides. An "exit 1" chip opens
// the first, error text opens the third despite exit 0, and the second has neither and stays
// closed.
TEST_F(CardsTest, AFailedCommandOpensExpanded) {
    display->AppendToolBlock(Card("PowerShell", "exit 1", "partial output\n\n", {"exit 1"}), false);
    display->AppendToolBlock(Card("PowerShell", "dir", "listing", {"exit 0"}), false);
    ToolBlock warned = Card("PowerShell", "dir", "", {"exit 0"});
    warned.error = "a warning";
    display->AppendToolBlock(warned, false);
    const std::string text = Text();
    // The two line breaks that end the output shrink to one before the label.
    EXPECT_NE(text.find("\xE2\x96\xBE exit 1\npartial output\n[hide details]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> dir\n[show details]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\xE2\x96\xBE dir\na warning\n[hide details]\n"), std::string::npos) << text;
    ASSERT_EQ(display->m_detailsToggles.size(), 3u);
    EXPECT_TRUE(display->m_detailsToggles[0].expanded);
    // The exit code marks this as a failure, although the card carries no error text.
    EXPECT_TRUE(display->m_detailsToggles[0].errorIsFailure);
    EXPECT_FALSE(display->m_detailsToggles[1].expanded);
    EXPECT_FALSE(display->m_detailsToggles[2].errorIsFailure); // exit 0: the error text is muted
    // The failure red on the error text, the body in the text colour.
    wxRichTextAttr attr;
    ASSERT_TRUE(ctrl->GetStyle(Find("a warning"), attr));
    EXPECT_NE(attr.GetTextColour(), wxColour(220, 90, 90));
}

TEST_F(CardsTest, ShowThenHideRestoresTheExactTextAndEveryRangeBelow) {
    display->AppendSystemMessage("before");
    display->AppendToolBlock(Card("Read", "read a.txt", "line one\nline two\t\n"), false);
    PresentedFile file;
    file.name = "notes.txt";
    file.content = "hello";
    ToolBlock second = Card("Write", "write notes.txt", "ok");
    second.presentedFiles = {file};
    display->AppendToolBlock(second, false);
    ToolBlock approval = Card("Delete", "delete notes.txt", "");
    approval.requiresApproval = true;
    display->AppendToolBlock(approval, false);

    const std::string before = Text();
    // These are copies, not references: the display rewrites its own entries on each toggle, and
    // the old positions are needed for comparison.
    const auto secondToggle = display->m_detailsToggles[1];
    const auto fileCard = display->m_fileCards[0];
    const auto button = display->m_approvalButtons[0];

    ClickAt(display->m_detailsToggles[0].markerStart); // the marker toggles too
    const std::string opened = Text();
    EXPECT_NE(opened.find("\xE2\x96\xBE read a.txt\nline one\nline two\n[hide details]\n"), std::string::npos)
        << opened;
    // Two lines of 9 characters each give 18; the trailing tab is dropped. The marker and the
    // label keep their lengths when they change ("[show details]" and "[hide details]" are both
    // 14), so the body alone moves what lies below.
    const int delta = int(std::string("line one\nline two\n").size());
    EXPECT_EQ(display->m_detailsToggles[1].labelStart, secondToggle.labelStart + delta);
    EXPECT_EQ(display->m_fileCards[0].start, fileCard.start + delta);
    EXPECT_EQ(display->m_approvalButtons[0].start, button.start + delta);
    // Reading the text back through the moved range shows that it still covers the label. The file
    // has content but no path, so its first action is saving.
    EXPECT_EQ(ctrl->GetRange(display->m_fileCards[0].start, display->m_fileCards[0].end), "[Save As...]");

    ClickAt(display->m_detailsToggles[0].labelStart + 1);
    // Collapsing must remove exactly what expanding added. One character left behind would shift
    // each later range.
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(display->m_detailsToggles[1].labelStart, secondToggle.labelStart);
    EXPECT_EQ(display->m_fileCards[0].start, fileCard.start);
    EXPECT_EQ(display->m_approvalButtons[0].start, button.start);
}

TEST_F(CardsTest, DenyAfterANoticeAboveTheApprovalCard) {
    display->BeginAssistantMessage("model", *wxGREEN);
    ToolBlock approval = Card("PowerShell", "Remove-Item x", "Allow deleting x?", {"pending"});
    approval.requiresApproval = true;
    display->AppendToolBlock(approval, false);
    display->ShowThinkingIndicator(); // the reply above is still live and empty
    // A copy of the third button, taken before the notice moves the card.
    const auto deny = display->m_approvalButtons[2];
    display->InsertSystemMessageAboveActive("Model switched");
    // 14 characters and two line breaks, so everything below the notice moves by 16.
    const int delta = int(std::string("Model switched\n\n").size());
    // Stops the test on a wrong position, since the click below depends on it.
    ASSERT_EQ(display->m_approvalButtons[2].start, deny.start + delta);
    EXPECT_EQ(ctrl->GetRange(display->m_approvalButtons[2].start, display->m_approvalButtons[2].end),
              "[ Deny ]");

    display->HideThinkingIndicator(); // its glyph turns every 120 ms: the texts below stay put

    // The card is the whole range, header to blank line.
    const std::string card =
        ctrl->GetRange(display->m_approvalStart, display->m_approvalEnd).utf8_string();
    EXPECT_EQ(card, "\xE2\x9A\x99 PowerShell  \xC2\xB7  pending\n> Remove-Item x\n[show details]\n"
                    "[ Allow Once ]   [ Allow Always ]   [ Deny ]\n\n");
    ASSERT_EQ(display->m_detailsToggles.size(), 1u);

    const std::string withCard = Text();
    ClickAt(display->m_approvalButtons[2].start + 2);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0], ChatDisplay::ApprovalChoice::Deny);
    // The expected text is the old text with only the card cut out, so the notice and the reply's
    // heading must survive unchanged.
    std::string without = withCard;
    without.erase(without.find(card), card.size());
    EXPECT_EQ(Text(), without);
    EXPECT_TRUE(display->m_approvalButtons.empty());
    EXPECT_TRUE(display->m_detailsToggles.empty()) << "the card's toggle went with it";
    // A start of -1 means that no approval card is open.
    EXPECT_EQ(display->m_approvalStart, -1);
}

// A notice written right below the card is not part of it and stays when the card goes.
TEST_F(CardsTest, ANoticeJustBelowTheApprovalCardStays) {
    display->BeginAssistantMessage("model", *wxGREEN);
    display->AppendAssistantDelta("Let me check.\n");
    ToolBlock approval = Card("Delete", "delete a.txt", "", {"pending"});
    approval.requiresApproval = true;
    display->AppendToolBlock(approval, false);
    display->ShowThinkingIndicator(); // the reply has content: notices go where the spinner is
    display->InsertSystemMessageAboveActive("Server ready");
    display->HideThinkingIndicator();
    // The notice begins where the card ends. A range that grew when text was inserted at its end
    // would swallow the notice and delete it with the card.
    ASSERT_NE(Text().find("[ Deny ]\n\nServer ready\n\n"), std::string::npos) << Text();
    // The first button is used here; allowing takes the card away just as denying does.
    ClickAt(display->m_approvalButtons[0].start + 2);
    EXPECT_EQ(Text(), "model  \nLet me check.\nServer ready\n\n");
}

TEST_F(CardsTest, DisabledActionsOnlyRingTheBell) {
    display->AppendToolBlock(Card("Read", "read a.txt", "body"), false);
    ToolBlock approval = Card("Delete", "delete a.txt", "");
    approval.requiresApproval = true;
    display->AppendToolBlock(approval, false);
    PresentedFile file;
    file.name = "a.txt";
    file.content = "x";
    ToolBlock withFile = Card("Write", "", "");
    withFile.presentedFiles = {file};
    display->AppendToolBlock(withFile, false);
    std::vector<std::string> saved;
    // Takes the place of the save dialog and records the title and the suggested name.
    display->prompts.savePath = [&saved](const wxString& title, const wxString& name, const wxString&) {
        saved.push_back(title.utf8_string() + "|" + name.utf8_string());
        return wxString();
    };

    display->m_actionsEnabled = false; // the window is busy
    const std::string before = Text();
    ClickAt(display->m_detailsToggles[0].labelStart + 2);
    ClickAt(display->m_approvalButtons[0].start + 2);
    // One ring for each refused click.
    EXPECT_EQ(bells, 2);
    EXPECT_EQ(Text(), before);
    EXPECT_TRUE(choices.empty());
    Hover(display->m_detailsToggles[0].labelStart + 2);
    // A refused action does not count as one under the pointer either, so the hover check agrees
    // with what a click would do.
    EXPECT_FALSE(display->IsPointerOverAction());

    // File-card actions act at any time.
    Hover(display->m_fileCards[0].start + 2);
    EXPECT_TRUE(display->IsPointerOverAction());
    ClickAt(display->m_fileCards[0].start + 2);
    EXPECT_EQ(saved, (std::vector<std::string>{"Save file|a.txt"}));
    // The count is unchanged: saving went ahead without a ring.
    EXPECT_EQ(bells, 2);

    display->m_actionsEnabled = true;
    ClickAt(display->m_detailsToggles[0].labelStart + 2);
    // The same click now changes the text, which shows that only the flag had held it back.
    EXPECT_NE(Text(), before);
}

TEST_F(CardsTest, AFolderGrantCardHasTwoButtons) {
    ToolBlock grant;
    grant.icon = "\xF0\x9F\x94\x92";
    grant.title = "Folder Access Required";
    grant.chips = {"pending", "write root"};
    grant.output = "Grant /data for this chat?";
    grant.requiresApproval = true;
    // This kind replaces the usual three buttons with two. Granting reports AllowAlways and
    // cancelling reports Deny, so there is no one-time choice.
    grant.approvalKind = 1;
    display->AppendToolBlock(grant, false);
    EXPECT_NE(Text().find("[show details]\n[ Grant Folder for Chat ]   [ Cancel ]\n\n"), std::string::npos)
        << Text();
    ASSERT_EQ(display->m_approvalButtons.size(), 2u);
    EXPECT_EQ(display->m_approvalButtons[0].choice, ChatDisplay::ApprovalChoice::AllowAlways);
    EXPECT_EQ(display->m_approvalButtons[1].choice, ChatDisplay::ApprovalChoice::Deny);

    // A second approval card replaces the first one.
    display->AppendToolBlock(grant, false);
    EXPECT_EQ(display->m_approvalButtons.size(), 2u);
    const std::string text = Text();
    // The first and last match coincide only if there is a single copy, or none at all; the label
    // read below rules out none.
    EXPECT_EQ(text.find("[ Cancel ]"), text.rfind("[ Cancel ]"));
    EXPECT_EQ(text.find("Folder Access Required"), text.rfind("Folder Access Required"));
    // The first card's toggle must go with its text, or it would point into the card that took its
    // place.
    EXPECT_EQ(display->m_detailsToggles.size(), 1u);
    EXPECT_EQ(ctrl->GetRange(display->m_approvalButtons[0].start, display->m_approvalButtons[0].end),
              "[ Grant Folder for Chat ]");
    ClickAt(display->m_approvalButtons[0].start + 3);
    EXPECT_EQ(choices, (std::vector<ChatDisplay::ApprovalChoice>{ChatDisplay::ApprovalChoice::AllowAlways}));
    EXPECT_EQ(Text().find("[ Grant Folder"), std::string::npos);
}

// A small script named xdg-open is put first in PATH and logs its arguments. The log then shows
// what the display really passed on.
TEST_F(CardsTest, OpenReachesXdgOpenWithOneArgument) {
    const std::string bin = cw_test::CurrentHome() + "/bin";
    fs::create_directories(bin);
    const std::string log = cw_test::CurrentHome() + "/xdg.args";
    {
        std::ofstream script(bin + "/xdg-open");
        // Logs the number of arguments and then each one, all followed by a bar. It appends, so a
        // second call does not wipe out the first.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" << log << "'\n";
    }
    // Without the execute bit the search through PATH would pass over the script.
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    const std::string dir = cw_test::CurrentHome() + "/out";
    fs::create_directories(dir);
    // The second name holds spaces, quotes and a command substitution. A shell would split it or
    // run the part in brackets; passed as one argument it arrives unchanged.
    std::vector<std::string> paths = {dir + "/report.md", dir + "/say \"hi\" $(touch pwned).md"};
    for (const std::string& path : paths) {
        cw_test::Spit(path, "# Report\n");
        PresentedFile file;
        file.path = path;
        file.language = "markdown";
        file.lineCount = 1;
        ToolBlock block = Card("Write", "write report", "");
        block.presentedFiles = {file};
        display->AppendToolBlock(block, false);
    }
    PresentedFile script;
    script.path = dir + "/script.py";
    cw_test::Spit(script.path, "print(1)\n");
    ToolBlock scriptCard = Card("Write", "write script.py", "");
    scriptCard.presentedFiles = {script};
    display->AppendToolBlock(scriptCard, false);

    std::vector<std::string> labels;
    for (const auto& a : display->m_fileCards)
        labels.push_back(ctrl->GetRange(a.start, a.end).utf8_string());
    // Each Markdown file gets three actions, but the Python script gets no [Open]. Index 3 is
    // therefore the second report's [Open], which is clicked below.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"[Open]", "[Save As...]", "[Open Folder]", "[Open]", "[Save As...]",
                                        "[Open Folder]", "[Save As...]", "[Open Folder]"}));

    Settle();
    ctrl->Update();
    cw_test::PumpWindowsFor(100);
    cw_test::Screenshot("transcript_file_cards");
    ClickAt(display->m_fileCards[0].start + 1);
    ClickAt(display->m_fileCards[3].start + 1);
    // The script runs as a separate process, so its log appears some time after the click.
    ASSERT_TRUE(cw_test::PumpWindowsUntil(
        [&] { return cw_test::Slurp(log).size() >= 4 + paths[0].size() + paths[1].size(); }, 5000));
    setenv("PATH", oldPath.c_str(), 1);
    // The count of 1 before each path proves that the name was not split.
    EXPECT_EQ(cw_test::Slurp(log), "1|" + paths[0] + "|1|" + paths[1] + "|");
    // Neither the output folder nor the working directory may contain the file that the
    // substitution would have created.
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_TRUE(messages.empty());

    // A file that is gone by the time of the click: the box says so.
    fs::remove(paths[0]);
    ClickAt(display->m_fileCards[0].start + 1);
    // The recorder from SetUp joins title and text with a colon, so this checks both.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Open File: Unable to open the file with the default application."}));
}

TEST_F(CardsTest, InlineContentGoesToTheArtifactsFolderDuringATurn) {
    const std::string folder = cw_test::CurrentHome() + "/conversation/artifacts";
    // The number becomes the first part of each file name written during the turn. The folder does
    // not exist yet, and the test does not create it.
    display->SetArtifactsTarget(folder, 4);
    PresentedFile file;
    file.name = "summary.md";
    file.language = "markdown";
    file.content = "# Summary\n";
    ToolBlock block = Card("Write", "write summary.md", "");
    // The same file twice: the running second number keeps the copies apart as 4_0 and 4_1, so
    // neither overwrites the other.
    block.presentedFiles = {file, file};
    display->AppendToolBlock(block, false);
    EXPECT_EQ(cw_test::Slurp(folder + "/4_0_summary.md"), "# Summary\n");
    EXPECT_EQ(cw_test::Slurp(folder + "/4_1_summary.md"), "# Summary\n");
    // Once written, both files have a path and get three actions each.
    ASSERT_EQ(display->m_fileCards.size(), 6u);
    EXPECT_EQ(display->m_fileCards[0].file.path, folder + "/4_0_summary.md");

    std::string target = cw_test::CurrentHome() + "/saved.md";
    // Captures the target by reference, so changing the variable below changes the answer to the
    // next click.
    display->prompts.savePath = [&target](const wxString&, const wxString&, const wxString&) {
        return wxString::FromUTF8(target);
    };
    ClickAt(display->m_fileCards[1].start + 1); // [Save As...]
    EXPECT_EQ(cw_test::Slurp(target), "# Summary\n");
    // The parent folder does not exist, so the write fails and the message must name the full
    // path.
    target = cw_test::CurrentHome() + "/no/folder/x.md";
    ClickAt(display->m_fileCards[1].start + 1);
    EXPECT_EQ(messages, (std::vector<std::string>{"Save file: Could not write:\n" + target}));

    // Outside a turn (a replay) nothing is written: only Save As is offered.
    display->ClearArtifactsTarget();
    display->AppendToolBlock(block, false);
    // Six earlier actions plus one [Save As...] for each of the two files that now have no path.
    EXPECT_EQ(display->m_fileCards.size(), 8u);
    EXPECT_FALSE(fs::exists(folder + "/4_2_summary.md"));
}

TEST_F(CardsTest, RunningCardGivesWayToTheNextCard) {
    std::vector<std::string> started;
    int ended = 0;
    display->onToolBlockStarted = [&started](const ToolBlock& b) { started.push_back(b.title); };
    display->onActivityEnded = [&ended] { ++ended; };
    ToolBlock running = Card("PowerShell", "Start-Sleep 30", "", {"running"});
    running.running = true;
    // Cards appended inside a batch are history: nothing is running, so the start callback must
    // stay silent.
    display->BeginReplayBatch();
    display->AppendToolBlock(running, false);
    display->EndReplayBatch();
    EXPECT_TRUE(started.empty()); // replayed cards are not tracked
    // Includes the replayed card, which still reads "running".
    const std::string replayed = Text();
    display->AppendToolBlock(running, false);
    EXPECT_EQ(started, (std::vector<std::string>{"PowerShell"}));
    // The finished card replaces the live running card above it and ends the activity once.
    display->AppendToolBlock(Card("PowerShell", "Start-Sleep 30", "slept"), false);
    EXPECT_EQ(ended, 1);
    // The replayed card stays although it looks the same as the live one; only the tracked card is
    // removed.
    EXPECT_EQ(Text(),
              replayed + "\xE2\x9A\x99 PowerShell  \xC2\xB7  exit 0\n> Start-Sleep 30\n[show details]\n\n");
}

TEST_F(CardsTest, ImagesCarryTheirSourceAndUseTheThumbnailCache) {
    const std::string big = Image("big.png", 900, 600);
    const std::string small = Image("small.png", 100, 80);
    display->AppendUserMessage("look", "m", {big});
    display->AppendImages({small, cw_test::CurrentHome() + "/missing.png", big});
    Settle();
    EXPECT_TRUE(fs::exists(ThumbnailCacheFolder()));
    std::vector<long> images;
    // An image takes up one position in the buffer. Looking at each position finds all of them
    // without knowing the text around them.
    for (long p = 0; p < ctrl->GetLastPosition(); ++p)
        if (dynamic_cast<wxRichTextImage*>(ctrl->GetBuffer().GetLeafObjectAtPosition(p)))
            images.push_back(p);
    ASSERT_EQ(images.size(), 3u); // the bubble's image and two blocks; the missing file is skipped
    const long first = images[0];
    // The source is the original file, not the cached thumbnail that is drawn.
    EXPECT_EQ(display->ImageSourceAt(images[1]).utf8_string(), small);
    EXPECT_EQ(display->ImageSourceAt(images[2]).utf8_string(), big);
    EXPECT_EQ(display->ImageSourceAt(first).utf8_string(), big);
    EXPECT_EQ(display->ImageSourceAt(first + 1).utf8_string(), big); // just after the image
    EXPECT_TRUE(display->ImageSourceAt(first + 2).empty());

    // Markdown images are shown only for absolute paths of existing files of known types.
    display->displayPath = [](const std::string& p) { return p; };
    // The file does exist in the temporary home, but the name is relative and is refused.
    EXPECT_FALSE(display->AppendLocalImage("small.png"));
    const std::string svg = cw_test::CurrentHome() + "/x.svg";
    cw_test::Spit(svg, "<svg/>");
    // Absolute and present, so the file type is the only reason left to refuse it.
    EXPECT_FALSE(display->AppendLocalImage(svg));
    EXPECT_TRUE(display->AppendLocalImage(small));
    Settle();
    ctrl->Update();
    cw_test::PumpWindowsFor(100);
    cw_test::Screenshot("transcript_images");
}

TEST_F(CardsTest, ViewerOnDeletedAndCorruptFiles) {
    const std::string gone = cw_test::CurrentHome() + "/gone.png";
    display->ShowImageViewer(wxString::FromUTF8(gone));
    display->SaveImageAs(wxString::FromUTF8(gone));
    // Both actions report a missing file under their own title, and neither rings the bell: the
    // count further down is still 1.
    EXPECT_EQ(messages, (std::vector<std::string>{"View image: The image file no longer exists:\n" + gone,
                                                  "Save image: The image file no longer exists:\n" + gone}));
    const std::string corrupt = cw_test::CurrentHome() + "/corrupt.png";
    cw_test::Spit(corrupt, "\x89PNG not really");
    display->ShowImageViewer(wxString::FromUTF8(corrupt));
    // A file that exists but cannot be decoded gets a ring and no message box, so the list keeps
    // its two entries.
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(CardsTest, LightboxFitsALargeImageIntoASmallParent) {
    auto* parent = new wxFrame(nullptr, wxID_ANY, "small");
    parent->SetClientSize(300, 200);
    parent->Show();
    cw_test::PumpWindowsFor(100);
    // The window manager may refuse a size. The expected result depends on this one, so the test
    // stops if it was not granted.
    ASSERT_EQ(parent->GetClientSize(), wxSize(300, 200));
    wxImage image(2000, 2000);
    wxSize shown;
    wxString caption;
    bool closedByEscape = false;
    // The lightbox is modal and blocks its caller. This function is queued first and runs inside
    // the dialog's own event loop, and the variables it captures by reference live until that call
    // returns.
    parent->CallAfter([&] {
        cw_test::PumpWindowsFor(200);
        wxDialog* dialog = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal())
                dialog = d;
        // The results then keep their initial values and the checks at the end fail.
        if (!dialog)
            return;
        if (auto* bitmap =
                dynamic_cast<wxStaticBitmap*>(wxWindow::FindWindowByName("cw_lightbox_image", dialog)))
            shown = bitmap->GetBitmap().GetSize();
        if (auto* text =
                dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("cw_lightbox_caption", dialog)))
            caption = text->GetLabel();
        cw_test::Screenshot("transcript_lightbox");
        // Sent as the hook event a dialog sees before its controls do, so it does not matter which
        // child has the focus.
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(dialog);
        dialog->GetEventHandler()->ProcessEvent(escape);
        closedByEscape = !dialog->IsModal();
        // If Escape did not work, the dialog is closed here, so the test fails instead of hanging.
        // The result was stored beforehand and is not affected.
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
    });
    CwShowImageLightbox(*parent, image, *wxBLACK, *wxWHITE, "big.png", {});
    parent->Destroy();
    // The picture stays square, scaled from 2000 to 240, which is more than the parent's height of
    // 200. The caption still gives the original dimensions.
    EXPECT_EQ(shown, wxSize(240, 240));
    EXPECT_EQ(caption.utf8_string(), "big.png  \xC2\xB7  2000 \xC3\x97 2000");
    EXPECT_TRUE(closedByEscape);
}

} // namespace
