// ProjectMenuController on a bare frame standing in for the window: the menus follow the
// conversation's project, the fixed command ids reach the controller through the frame (and
// stop reaching it when it goes), and the Skill commands ask the window only when it is free.
#include "ui/projects/project_menu_controller.h"

#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "projects/project_prompt_context.h"
#include "support/window_fixture.h"
#include "ui/projects/project_prompts.h"
#include "ui/projects/project_status_strip.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The middle dot U+00B7 as its UTF-8 bytes with a space on each side, escaped so that the expected
// strip text doesn't depend on the encoding the compiler assumes for this source.
const std::string kDot = " \xC2\xB7 ";

// Flattens the menu in display order so that one vector comparison covers wording and order. A
// separator takes an entry of its own, so sizes checked against the result count separators too.
std::vector<std::string> Labels(wxMenu& menu) {
    std::vector<std::string> out;
    for (const wxMenuItem* item : menu.GetMenuItems())
        out.push_back(item->IsSeparator() ? "-" : item->GetItemLabel().utf8_string());
    return out;
}

// Builds the controller with its collaborators on a plain wxFrame, which has no command handlers
// of its own, so a handled command must have reached the controller. Callbacks and hooks capture
// the fixture and record into its fields, and a test then reads those fields.
class ProjectMenuControllerTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        ctrl = new ChatDisplayCtrl(frame, wxID_ANY, wxEmptyString);
        display = std::make_unique<ChatDisplay>(ctrl);
        strip = std::make_unique<ProjectStatusStrip>(frame, app.theme, ProjectStatusStripCallbacks{});
        // The controller and the prompt context get the address of slot, not of history. Pointing
        // slot at another ChatHistory is therefore enough to switch the conversation for both.
        slot = &history;
        promptContext = std::make_unique<ProjectPromptContext>(&slot);
        Make();
    }
    // The controller goes first because it holds raw pointers to the display and the strip. The
    // frame goes last because the text control and the strip were built on it.
    void TearDown() override {
        menus.reset();
        display.reset();
        strip.reset();
        frame->Destroy();
        cw_test::WindowTest::TearDown();
    }
    void Make() {
        ProjectMenuController::Services services;
        services.frame = frame;
        services.historySlot = &slot;
        services.display = display.get();
        services.appState = &app;
        services.promptContext = promptContext.get();
        services.strip = strip.get();
        ProjectMenuController::Callbacks callbacks;
        // Both flags are read at call time through this, so a test changes the answer by setting
        // the field and needs no new controller.
        callbacks.isBusy = [this] { return busy; };
        callbacks.isClosing = [this] { return closing; };
        callbacks.startNewSkillDesign = [this](const std::string& name) {
            skillNames.push_back(name);
            return true;
        };
        callbacks.deleteConversations = [](const std::vector<std::string>&) {};
        menus = std::make_unique<ProjectMenuController>(services, std::move(callbacks));
        ProjectDialogHooks hooks;
        hooks.message = [this](const wxString& text, const wxString& caption, long) {
            boxes.push_back(caption.utf8_string() + ": " + text.utf8_string());
            return wxOK;
        };
        // Accepts each name prompt with the same text, so "Notes" in skillNames shows that the
        // command went through the prompt.
        hooks.textEntry = [this](const wxString& title, const wxString&, wxString& out) {
            entryTitles.push_back(title.utf8_string());
            out = "Notes";
            return true;
        };
        // Recording the labels and returning keeps the test out of a modal menu loop. No item is
        // chosen, so opening a menu here has no further effect.
        hooks.popupMenu = [this](wxMenu& menu) { shownMenus.push_back(Labels(menu)); };
        menus->SetDialogHooksForTesting(std::move(hooks));
    }
    // A command event as any source of it sends it: to the frame.
    bool Command(MyFrameCommandId id) {
        // ProcessEvent returns true when a handler took the event and didn't skip it, so the
        // result tells whether the id is bound at that moment.
        wxCommandEvent event(wxEVT_MENU, static_cast<int>(id));
        event.SetEventObject(frame);
        return frame->GetEventHandler()->ProcessEvent(event);
    }
    std::string Transcript() const { return ctrl->GetValue().utf8_string(); }

    // wxWidgets owns these two: the frame is released with Destroy() and takes its child control
    // along, so neither may sit in a unique_ptr.
    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
    std::unique_ptr<ProjectStatusStrip> strip;
    ChatHistory history;
    ChatHistory* slot = nullptr;
    std::unique_ptr<ProjectPromptContext> promptContext;
    std::unique_ptr<ProjectMenuController> menus;
    bool busy = false;
    bool closing = false;
    std::vector<std::string> skillNames, boxes, entryTitles;
    std::vector<std::vector<std::string>> shownMenus;
};

TEST_F(ProjectMenuControllerTest, TheMenuAndTheStripFollowTheConversationsProject) {
    menus->ShowProjectMenu(nullptr);
    ASSERT_EQ(shownMenus.size(), 1u);
    EXPECT_EQ(shownMenus[0],
              (std::vector<std::string>{"New Project...", "Load / Attach Project to Current Chat...",
                                        "Open Projects Folder"}));
    // A project command without a project says so in the transcript and a box.
    EXPECT_TRUE(Command(MyFrameCommandId::OpenProjectMd));
    EXPECT_NE(Transcript().find("No project is attached to the current chat."), std::string::npos);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Projects: No project is attached to the current chat.");

    ProjectInfo plan;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Plan", plan, error)) << error;
    // This changes the history behind the controller's back, hence the explicit refresh before the
    // strip is read.
    history.SetProject(plan.id, plan.name, plan.root_path);
    menus->RefreshProjectStrip();
    EXPECT_EQ(strip->m_summary->GetLabel().utf8_string(),
              "Project: Plan" + kDot + "0 sources" + kDot + "0 workflows");
    menus->ShowProjectMenu(nullptr);
    ASSERT_EQ(shownMenus.size(), 2u);
    // Twelve entries are nine commands and three separators.
    EXPECT_EQ(shownMenus[1].size(), 12u);
    EXPECT_EQ(shownMenus[1].front(), "Open Project Folder");
    EXPECT_EQ(shownMenus[1].back(), "Clear from This Chat");

    // The conversation the window replaces is followed through the slot.
    ChatHistory other;
    slot = &other;
    // The new history has no project, so a controller that had kept the old pointer would still
    // show Plan here.
    menus->RefreshProjectStrip();
    EXPECT_FALSE(strip->m_hasProject);
}

TEST_F(ProjectMenuControllerTest, NewSkillAsksForANameOnlyWhileTheWindowIsFree) {
    busy = true;
    EXPECT_TRUE(Command(MyFrameCommandId::NewSkill));
    closing = true;
    busy = false;
    // busy is already false again, so closing alone has to stop this one. Both refused commands
    // still return true: the id is bound and the handler itself declines.
    EXPECT_TRUE(Command(MyFrameCommandId::NewSkill));
    EXPECT_TRUE(entryTitles.empty());
    EXPECT_TRUE(skillNames.empty());

    closing = false;
    EXPECT_TRUE(Command(MyFrameCommandId::NewSkill));
    EXPECT_EQ(entryTitles, (std::vector<std::string>{"New Skill"}));
    EXPECT_EQ(skillNames, (std::vector<std::string>{"Notes"}));
}

TEST_F(ProjectMenuControllerTest, TheCommandsLeaveTheFrameWithTheController) {
    // Proves that the id works beforehand, so the false results after the reset mean the binding
    // was removed.
    EXPECT_TRUE(Command(MyFrameCommandId::NewSkill));
    menus.reset();
    // A late command event finds nothing bound, instead of a controller that is gone.
    EXPECT_FALSE(Command(MyFrameCommandId::NewSkill));
    EXPECT_FALSE(Command(MyFrameCommandId::OpenProjectMd));
    EXPECT_EQ(skillNames.size(), 1u);
}

} // namespace
