// Every kind of modal loop the program opens ends as Cancel when all are ended, innermost
// first, however deep they nest: wx dialogs, message boxes, GTK's file and folder choosers,
// text entry. Once ended, no new loop opens.
#include "ui/widgets/modal_loops.h"

#include "support/dialog_pump.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Opener = std::function<int(wxWindow*)>;

struct Kind {
    const char* name;
    Opener open; // opens one loop and answers what it answered (wxID_* or wxYES-style)
    int cancelled; // the answer of an ended loop
};

std::vector<Kind> Kinds() {
    return {
        {"dialog",
         [](wxWindow* parent) {
             wxDialog dialog(parent, wxID_ANY, "Plain");
             return CwShowModal(dialog);
         },
         wxID_CANCEL},
        {"message box",
         [](wxWindow* parent) {
             return CwMessageBox("Delete this conversation?", "Delete Conversation", wxYES_NO | wxICON_WARNING,
                                 parent);
         },
         wxCANCEL},
        {"message box with labels",
         [](wxWindow* parent) {
             return CwMessageBox("Not saved", "Conversation Not Saved", wxYES_NO | wxCANCEL, parent,
                                 {.yes = "Retry", .no = "Save Elsewhere...", .cancel = "Keep Chat Open", .ok = wxString()});
         },
         wxCANCEL},
        {"file chooser",
         [](wxWindow* parent) {
             wxFileDialog dialog(parent, "Attach files", wxEmptyString, wxEmptyString, "*.*",
                                 wxFD_OPEN | wxFD_MULTIPLE);
             return CwShowModal(dialog);
         },
         wxID_CANCEL},
        {"save chooser",
         [](wxWindow* parent) {
             wxFileDialog dialog(parent, "Export", wxEmptyString, "chat.md", "*.md", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
             return CwShowModal(dialog);
         },
         wxID_CANCEL},
        {"folder chooser",
         [](wxWindow* parent) {
             wxDirDialog dialog(parent, "Choose a folder for the recovery conversation");
             return CwShowModal(dialog);
         },
         wxID_CANCEL},
        {"text entry",
         [](wxWindow* parent) {
             wxTextEntryDialog dialog(parent, "Enter a new conversation title:", "Rename Conversation", "x");
             return CwShowModal(dialog);
         },
         wxID_CANCEL},
    };
}

class ModalLoopsTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Owner");
        frame->Show();
        cw_test::PumpDialogUntil([] { return false; }, 20);
    }
    void TearDown() override {
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
    wxFrame* frame = nullptr;
};

// Runs call from the loop that is running once the number of open loops reaches count.
void WhenOpen(int count, std::function<void()> call) {
    auto timer = std::make_shared<wxTimer>();
    timer->Bind(wxEVT_TIMER, [timer, count, call](wxTimerEvent&) {
        if (CwOpenModalLoops() < count)
            return;
        timer->Stop();
        call();
        wxTheApp->CallAfter([timer] {}); // the timer goes once its own event has ended
    });
    timer->Start(20);
}

} // namespace

TEST_F(ModalLoopsTest, EachKindEndsAsCancelAndNothingOpensAfter) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        CwResetModalLoopsForTest();
        bool done = false;
        WhenOpen(1, [&] { CwEndAllModalLoops([&] { done = true; }); });
        const int answer = kind.open(frame);
        EXPECT_EQ(answer, kind.cancelled);
        EXPECT_EQ(CwOpenModalLoops(), 0);
        EXPECT_TRUE(cw_test::PumpDialogUntil([&] { return done; }, 3000)) << "done runs once all returned";
        // The program is ending: a box its caller opens next answers Cancel without showing.
        EXPECT_EQ(kind.open(frame), kind.cancelled);
        EXPECT_EQ(CwOpenModalLoops(), 0);
    }
}

// A dialog opened from a dialog opened from a dialog, with native choosers between them:
// each returns only after the one it opened, and done runs after the outermost.
TEST_F(ModalLoopsTest, NestedLoopsEndInnermostFirst) {
    const std::vector<Kind> kinds = Kinds();
    std::vector<std::string> returned;
    bool done = false;
    // Each level opens the next from inside its own loop.
    std::function<void(size_t)> openFrom = [&](size_t level) {
        if (level == kinds.size()) {
            CwEndAllModalLoops([&] {
                returned.push_back("done");
                done = true;
            });
            return;
        }
        WhenOpen(int(level) + 1, [&, level] { openFrom(level + 1); });
        const int answer = kinds[level].open(frame);
        EXPECT_EQ(answer, kinds[level].cancelled) << kinds[level].name;
        returned.push_back(kinds[level].name);
    };
    wxTheApp->CallAfter([&] { openFrom(0); });
    ASSERT_TRUE(cw_test::PumpDialogUntil([&] { return done; }, 15000)) << returned.size() << " returned";
    std::vector<std::string> expected;
    for (size_t i = kinds.size(); i-- > 0;)
        expected.push_back(kinds[i].name);
    expected.push_back("done");
    EXPECT_EQ(returned, expected);
}

// Without an ending the loops answer as their user did.
TEST_F(ModalLoopsTest, AnAnsweredBoxAnswersAsTheUserDid) {
    WhenOpen(1, [] {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                dialog->EndModal(wxID_YES);
    });
    EXPECT_EQ(CwMessageBox("Delete this conversation?", "Delete Conversation", wxYES_NO, frame), wxYES);
    EXPECT_FALSE(CwModalLoopsEnding());
}
