// The themed dialogs and the modal scrim, driven with synthesised input on the display.
// Screenshots of each dialog go to <build>/screenshots/.
#include "ui/widgets/modal_scrim.h"
#include "ui/widgets/themed_dialogs.h"
#include "app/themes.h"
#include "support/screenshot.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/sysopt.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Runs the themed dialogs modally over a real parent frame and plays a user against them: keys and
// clicks are simulated through the display, and the outcome is read from the modal result, the
// controls and a screenshot. Each test hands RunModal a script that runs inside the dialog's own
// loop. The script stores what it sees in locals, which are checked after the loop has returned.
// Simulated input arrives as ordinary events, so the script must pump before it looks at the
// effect. Colours are compared as HTML text, which keeps a failure readable.
std::string Hex(const wxColour& c) { return c.GetAsString(wxC2S_HTML_SYNTAX).ToStdString(); }

// Called from inside a modal loop as well, where its yields are what deliver the simulated keys
// and clicks while the script is still running.
void Pump(int ms) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

// Declared before the dialog in each test, so the dialog on the stack is destroyed first. The
// other way round, the frame would delete a child that it does not own on the heap.
struct Parent {
    Parent() : frame(new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(100, 100), wxSize(900, 700))) {
        frame->Show();
        Pump(150);
    }
    ~Parent() {
        frame->Destroy();
        Pump(30);
    }
    wxFrame* frame;
};

// Runs the script inside the dialog's modal loop once it is up; a script that leaves the
// dialog open ends it with -1 so a failure cannot hang the test.
int RunModal(wxWindow& parent, wxDialog& dialog, bool dismissOnClick, std::function<void()> script) {
    // Queued before the loop starts and run by it. The script is copied into the closure because
    // it runs later, while the dialog is held by reference and outlives the call.
    dialog.CallAfter([&dialog, script] {
        Pump(300);
        script();
        // Lets a closing key or click sent as the script's last step take effect before the dialog
        // is judged to be still open.
        Pump(200);
        // Ending a dialog that is no longer modal is an error in wx, hence the check. -1 is
        // neither wxID_OK nor wxID_CANCEL, so the caller's check of the result fails.
        if (dialog.IsModal()) dialog.EndModal(-1);
    });
    return CwShowModalWithScrim(parent, dialog, dismissOnClick);
}

using cw_test::Screenshot;

// The colour a user sees at a point of the dialog's client area (screen coordinates of the
// dialog's own margin).
wxColour DialogPixel(wxDialog& dialog, const wxImage& shot, wxPoint client) {
    // The screenshot is indexed by screen position, so a dialog at (300, 200) has its client point
    // (3, 3) near (303, 203) in the image.
    const wxPoint p = dialog.ClientToScreen(client);
    // A failed screenshot or a dialog partly off the screen gives the null colour instead of a
    // read outside the image.
    if (!shot.IsOk() || p.x < 0 || p.y < 0 || p.x >= shot.GetWidth() || p.y >= shot.GetHeight()) return wxNullColour;
    return wxColour(shot.GetRed(p.x, p.y), shot.GetGreen(p.x, p.y), shot.GetBlue(p.x, p.y));
}

} // namespace

TEST(ThemedDialogsGui, TextEntryNeedsNonBlankTextAndEscCancels) {
    for (const char* id : {"dark", "light"}) {
        Parent parent;
        const ThemeData theme = ResolveTheme(id);
        CwThemedTextEntryDialog dialog(parent.frame, theme, "New Skill", "Skill name:", "Create");
        EXPECT_EQ(dialog.GetTitle(), "New Skill");
        EXPECT_EQ(dialog.GetAcceptButton()->GetLabel(), "Create");
        EXPECT_GE(dialog.GetSize().GetWidth(), 420);
        EXPECT_GE(dialog.GetSize().GetHeight(), 190);
        // The text starts empty, so there is nothing to accept yet.
        EXPECT_FALSE(dialog.GetAcceptButton()->IsEnabled());

        wxColour sampled;
        // Each flag starts at the value that fails its check, so a script that never ran cannot
        // pass.
        bool okAfterSpaces = true, stillOpenAfterEnter = false, focused = false;
        const int rc = RunModal(*parent.frame, dialog, false, [&] {
            // Simulated keys go to whichever window has the focus, so if this is false the later
            // results mean little.
            focused = wxWindow::FindFocus() == dialog.GetTextCtrl();
            wxUIActionSimulator sim;
            sim.Text("   ");
            Pump(150);
            okAfterSpaces = dialog.GetAcceptButton()->IsEnabled();
            sim.Char(WXK_RETURN); // does nothing while the text is blank
            Pump(150);
            // Enter must leave the loop running; had it accepted, the Escape below would have no
            // dialog to cancel.
            stillOpenAfterEnter = dialog.IsModal();
            const wxImage shot = Screenshot(std::string("text_entry_") + id);
            // Three pixels in from the corner is bare margin, where only the dialog's background
            // shows.
            sampled = DialogPixel(dialog, shot, wxPoint(3, 3));
            sim.Char(WXK_ESCAPE);
        });
        EXPECT_TRUE(focused) << id;
        // Cancelling leaves the typed text as it was.
        EXPECT_EQ(dialog.GetValue(), "   ") << id;
        EXPECT_FALSE(okAfterSpaces) << id;
        EXPECT_TRUE(stillOpenAfterEnter) << id;
        EXPECT_EQ(rc, wxID_CANCEL) << id;
        // Pins the number behind wxID_CANCEL too, as the next test does for wxID_OK.
        EXPECT_EQ(rc, 5101);
        EXPECT_EQ(Hex(sampled), Hex(theme.surface)) << id;
    }
}

TEST(ThemedDialogsGui, TextEntryEnterAcceptsAndKeepsTheSpaces) {
    Parent parent;
    CwThemedTextEntryDialog dialog(parent.frame, BuildDarkTheme(), "New project", "Project name:", "Create");
    bool enabled = false;
    const int rc = RunModal(*parent.frame, dialog, false, [&] {
        wxUIActionSimulator sim;
        // One letter among spaces is enough to enable the button. The spaces count for nothing in
        // that test, yet they stay in the value.
        sim.Text(" a ");
        Pump(150);
        enabled = dialog.GetAcceptButton()->IsEnabled();
        sim.Char(WXK_RETURN);
    });
    EXPECT_TRUE(enabled);
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(rc, 5100);
    EXPECT_EQ(dialog.GetValue(), " a ");
}

TEST(ThemedDialogsGui, SingleChoiceWithoutChoicesCannotAccept) {
    Parent parent;
    CwThemedSingleChoiceDialog dialog(parent.frame, BuildLightTheme(), "Open Skill", "Select a Skill to open:",
                                      wxArrayString(), "Open");
    EXPECT_EQ(dialog.GetSelection(), -1);
    bool enabled = true;
    const int rc = RunModal(*parent.frame, dialog, false, [&] {
        wxUIActionSimulator sim;
        // With an empty list there is no row for Down to select, so the button must stay disabled.
        sim.Char(WXK_DOWN);
        Pump(100);
        enabled = dialog.GetAcceptButton()->IsEnabled();
        sim.Char(WXK_ESCAPE);
    });
    EXPECT_FALSE(enabled);
    EXPECT_EQ(rc, wxID_CANCEL);
}

TEST(ThemedDialogsGui, SingleChoiceDeletesDescribesAndCancels) {
    for (const char* id : {"dark", "light"}) {
        Parent parent;
        const ThemeData theme = ResolveTheme(id);
        wxArrayString choices;
        choices.Add("alpha");
        choices.Add("beta");
        choices.Add("gamma");
        CwThemedSingleChoiceDialog dialog(parent.frame, theme, "Export Skill", "Select a Skill to export as a .zip:",
                                          choices, "Export");
        wxArrayString descriptions;
        descriptions.Add("first skill");
        descriptions.Add("second skill");
        // Row 2, "gamma", is left without a description, and selecting it must give an empty label
        // rather than a read past the end.
        dialog.SetDescriptions(descriptions); // fewer descriptions than choices
        std::vector<std::string> asked;
        bool allow = true;
        // The handler decides whether a row goes: true removes it, false keeps it. It reads allow
        // by reference, so the script can change the answer between two presses of Delete.
        dialog.SetDeleteHandler([&](int index, const wxString& text) {
            asked.push_back(std::to_string(index) + ":" + text.ToStdString());
            return allow;
        });
        EXPECT_EQ(dialog.GetSelection(), 0);
        EXPECT_TRUE(dialog.GetAcceptButton()->IsEnabled());
        EXPECT_EQ(dialog.GetDescriptionLabel()->GetLabel(), "first skill");
        EXPECT_GE(dialog.GetSize().GetWidth(), 620);
        EXPECT_GE(dialog.GetSize().GetHeight(), 360);

        wxString descOfLast, descAfterRefusal;
        // -2 cannot be mistaken for a real answer, as -1 already means that no row is selected.
        int selAfterDelete = -2, countAfterDelete = -1, selAfterRefusal = -2;
        wxColour sampled;
        const int rc = RunModal(*parent.frame, dialog, false, [&] {
            wxUIActionSimulator sim;
            // Two steps down from row 0 select row 2, the last.
            sim.Char(WXK_DOWN);
            sim.Char(WXK_DOWN);
            Pump(150);
            descOfLast = dialog.GetDescriptionLabel()->GetLabel(); // "gamma" has no description
            // Row 2 is removed and the selection falls back to row 1, "beta", so two rows remain.
            sim.Char(WXK_DELETE);
            Pump(150);
            selAfterDelete = dialog.GetSelection();
            countAfterDelete = static_cast<int>(dialog.GetListBox()->GetCount());
            allow = false;
            // This time the handler is asked about row 1 and refuses, so the row, the selection
            // and the description stay as they are.
            sim.Char(WXK_DELETE);
            Pump(150);
            selAfterRefusal = dialog.GetSelection();
            descAfterRefusal = dialog.GetDescriptionLabel()->GetLabel();
            const wxImage shot = Screenshot(std::string("single_choice_") + id);
            sampled = DialogPixel(dialog, shot, wxPoint(3, 3));
            sim.Char(WXK_ESCAPE);
        });
        EXPECT_EQ(descOfLast, "") << id;
        // Both presses reached the handler, each with the index and text of the row selected at
        // that moment.
        EXPECT_EQ(asked, std::vector<std::string>({"2:gamma", "1:beta"})) << id;
        EXPECT_EQ(countAfterDelete, 2) << id;
        EXPECT_EQ(selAfterDelete, 1) << id; // the new last entry
        EXPECT_EQ(selAfterRefusal, 1) << id;
        EXPECT_EQ(dialog.GetListBox()->GetCount(), 2u) << id;
        EXPECT_EQ(descAfterRefusal, "second skill") << id;
        EXPECT_EQ(rc, wxID_CANCEL) << id;
        EXPECT_EQ(Hex(sampled), Hex(theme.surface)) << id;
        EXPECT_EQ(dialog.GetListBox()->GetBackgroundColour(), theme.input_bg) << id;
    }
}

TEST(ThemedDialogsGui, DoubleClickAccepts) {
    Parent parent;
    wxArrayString choices;
    choices.Add("one");
    choices.Add("two");
    CwThemedSingleChoiceDialog dialog(parent.frame, BuildDarkTheme(), "Open Skill", "Select a Skill to open:",
                                      choices, "Open");
    const int rc = RunModal(*parent.frame, dialog, false, [&] {
        wxListBox* list = dialog.GetListBox();
        // SetSelection sends no event of its own, so the dialog first hears of row 1 through the
        // double click below.
        list->SetSelection(1);
        wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, list->GetId());
        dclick.SetEventObject(list);
        dclick.SetInt(1);
        list->GetEventHandler()->ProcessEvent(dclick);
    });
    EXPECT_EQ(rc, wxID_OK);
    // The selection can still be read once the dialog has closed.
    EXPECT_EQ(dialog.GetSelection(), 1);
}

TEST(ThemedDialogsGui, DeletingTheOnlyEntryLeavesNothingToAccept) {
    Parent parent;
    wxArrayString choices;
    choices.Add("only");
    CwThemedSingleChoiceDialog dialog(parent.frame, BuildDarkTheme(), "Open Skill", "Select a Skill to open:",
                                      choices, "Open");
    dialog.SetDeleteHandler([](int, const wxString&) { return true; });
    bool enabled = true;
    // Starts at a valid row, so the -1 expected below must come from the dialog after the delete.
    int sel = 0;
    const int rc = RunModal(*parent.frame, dialog, false, [&] {
        wxUIActionSimulator sim;
        sim.Char(WXK_DELETE);
        Pump(150);
        enabled = dialog.GetAcceptButton()->IsEnabled();
        sel = dialog.GetSelection();
        sim.Char(WXK_ESCAPE);
    });
    EXPECT_FALSE(enabled);
    EXPECT_EQ(sel, -1);
    EXPECT_EQ(rc, wxID_CANCEL);
}

TEST(ModalScrimGui, WithoutACompositorNoVeilAndNoWindowLeftBehind) {
    Parent parent;
    // Counted with the parent already there and the dialog not yet made, so the dialog alone adds
    // one.
    const size_t before = wxTopLevelWindows.GetCount();
    CwThemedTextEntryDialog dialog(parent.frame, BuildDarkTheme(), "t", "p", "OK");
    size_t during = 0;
    const int rc = RunModal(*parent.frame, dialog, true, [&] {
        during = wxTopLevelWindows.GetCount();
        // Ends the loop from within the script; RunModal then finds the dialog no longer modal and
        // leaves this result in place.
        dialog.EndModal(wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    // Where the display does support translucency a veil may be present as well, so the count is
    // checked only without it.
    if (!parent.frame->CanSetTransparent()) {
        EXPECT_EQ(during, before + 1); // the dialog alone
    }
    EXPECT_EQ(wxTopLevelWindows.GetCount(), before + 1);                  // the dialog, still on our stack
}

TEST(ModalScrimGui, VeilCoversTheParentAndDismissesOnClick) {
    // Claim translucency so the veil is made even on a display without a compositor.
    wxSystemOptions::SetOption("gtk.tlw.can-set-transparent", 1);
    Parent parent;
    int parentClicks = 0;
    // Counts clicks that get through to the parent; both halves of the test must leave it at 0.
    parent.frame->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent&) { ++parentClicks; });
    const size_t before = wxTopLevelWindows.GetCount();
    {
        CwThemedTextEntryDialog dialog(parent.frame, BuildDarkTheme(), "t", "p", "OK");
        size_t during = 0;
        wxRect veil;
        const int rc = RunModal(*parent.frame, dialog, true, [&] {
            during = wxTopLevelWindows.GetCount();
            // Besides the dialog and the parent, the veil is the only top-level window expected
            // here, so whatever is left over is taken as the veil.
            for (wxWindow* w : wxTopLevelWindows)
                if (w != &dialog && w != parent.frame) veil = w->GetScreenRect();
            wxUIActionSimulator sim;
            // A point near the parent's corner, clear of the dialog, so the click lands on the
            // veil.
            sim.MouseMove(parent.frame->ClientToScreen(wxPoint(10, 10)));
            Pump(50);
            sim.MouseClick();
        });
        // The dialog and its veil.
        EXPECT_EQ(during, before + 2);
        // The veil spans the client area only, in screen coordinates; the frame's title bar and
        // borders stay uncovered.
        EXPECT_EQ(veil, wxRect(parent.frame->ClientToScreen(wxPoint(0, 0)), parent.frame->GetClientSize()));
        EXPECT_EQ(rc, wxID_CANCEL); // closed as by its close box
        // The veil is gone as soon as the modal call returns, while the dialog lives until the end
        // of this block.
        EXPECT_EQ(wxTopLevelWindows.GetCount(), before + 1);
    }
    {
        // Without dismiss-on-click the click is eaten: the dialog stays, the parent gets nothing.
        CwThemedTextEntryDialog dialog(parent.frame, BuildDarkTheme(), "t", "p", "OK");
        bool open = false;
        const int rc = RunModal(*parent.frame, dialog, false, [&] {
            wxUIActionSimulator sim;
            sim.MouseMove(parent.frame->ClientToScreen(wxPoint(10, 10)));
            Pump(50);
            sim.MouseClick();
            Pump(200);
            // Read before EndModal, which would make it false in any case.
            open = dialog.IsModal();
            dialog.EndModal(wxID_OK);
        });
        EXPECT_TRUE(open);
        EXPECT_EQ(rc, wxID_OK);
    }
    EXPECT_EQ(parentClicks, 0);
    Pump(50);
    EXPECT_EQ(wxTopLevelWindows.GetCount(), before);

    // A zero-sized parent gets no veil.
    auto* tiny = new wxFrame(nullptr, wxID_ANY, "tiny", wxPoint(0, 0), wxSize(0, 0));
    {
        CwThemedTextEntryDialog dialog(tiny, BuildDarkTheme(), "t", "p", "OK");
        // Taken after the dialog exists, unlike the counts above, so an equal count during the
        // loop means that no veil was added.
        const size_t start = wxTopLevelWindows.GetCount();
        size_t during = 0;
        RunModal(*tiny, dialog, true, [&] {
            during = wxTopLevelWindows.GetCount();
            dialog.EndModal(wxID_OK);
        });
        EXPECT_EQ(during, start);
    }
    tiny->Destroy();
    // The option holds for the whole process, so a 1 left behind would carry over into tests that
    // run later.
    wxSystemOptions::SetOption("gtk.tlw.can-set-transparent", "");
    Pump(30);
}
