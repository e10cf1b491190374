// Projects through the real window: the Project and Skills menus, the attach dialog, the
// project commands and their saves, the strip and its eject button, the sidebar's context
// menus and dragging rows onto project headers. Message boxes, dialogs and menus are
// answered by hooks; the desktop opener is a stand-in xdg-open that records its arguments.
#include "ui/mainwindow/my_frame.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "app/sha256.h"
#include "projects/project_manager.h"
#include "runtime/local_server.h"
#include "sidebar/chat_drag_payload.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/gguf_writer.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/projects/folder_actions.h"
#include "ui/projects/project_attach_dialog.h"
#include "ui/projects/project_controller.h"
#include "ui/projects/project_menu_controller.h"
#include "ui/projects/project_prompts.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/sidebar/chat_drag_drop.h"
#include "ui/transcript/chat_display.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

// Separates the parts of the strip summary and of the attach notice: U+00B7 in UTF-8 bytes with a
// space on either side.
const std::string kDot = " \xC2\xB7 ";

// One entry per menu item: its label (separators as "-"), or "[label]" for a disabled one.
std::vector<std::string> Labels(const wxMenu& menu) {
    std::vector<std::string> out;
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        if (item->IsSeparator()) {
            out.push_back("-");
            continue;
        }
        // GetItemLabel keeps the accelerator after a tab, so an expected label has to carry it
        // too, as in "Delete project\tDel".
        const std::string label = item->GetItemLabel().utf8_string();
        out.push_back(item->IsEnabled() ? label : "[" + label + "]");
    }
    return out;
}

// Searches depth first for an exact label, submenus included, and returns the first match. On
// success owner is the menu that directly holds the item, which is where its event has to be sent;
// when nothing matches, the result is null and owner is left as it was.
wxMenuItem* FindItem(wxMenu& menu, const std::string& label, wxMenu** owner) {
    for (wxMenuItem* item : menu.GetMenuItems()) {
        if (item->GetItemLabel().utf8_string() == label) {
            *owner = &menu;
            return item;
        }
        if (wxMenu* sub = item->GetSubMenu())
            if (wxMenuItem* found = FindItem(*sub, label, owner))
                return found;
    }
    return nullptr;
}

// The recorded answers and questions of the project commands.
struct Answers {
    std::vector<std::string> captions, texts; // every message box, in order
    std::deque<int> replies;                  // answers of the next boxes (then wxYES)
    std::deque<std::string> entries;          // texts of the next text entries (none: Cancel)
    // One entry is the whole selection of one file dialog. Two files in one entry are picked
    // together, while two entries answer two dialogs in turn. With none left the dialog counts as
    // cancelled.
    std::deque<std::vector<std::string>> files;
    std::deque<std::string> saves;       // paths of the next save dialogs (none: Cancel)
    std::vector<std::string> savedNames; // default names the save dialogs offered
    std::deque<int> questions;           // answers of the next three-way questions (then wxID_CANCEL)
    std::vector<std::string> questionTexts;
    // When unset, the hook answers -1, which stands for no choice. The delete handler is passed
    // through so that a test can delete from inside the list.
    std::function<int(const wxArrayString&, const CwThemedSingleChoiceDialog::DeleteHandler&)> choice;
    // When unset, the attach dialog is answered with wxID_CANCEL.
    std::function<int(ProjectAttachDialog&)> attach;
    std::vector<std::vector<std::string>> menus; // labels of every menu that opened
    std::vector<std::string> submenu;            // labels of the last menu's submenu
    // Good for one menu. While it is empty, a menu that opens is just recorded, as if the user had
    // closed it without choosing.
    std::string pick;                            // label chosen in the next menu
    // Receives the fixed command ids chosen in a menu. Frame() points it at the newest window, so
    // a test with two windows has to set it back to the one whose menu it opens.
    MyFrame* frame = nullptr;

    // The closures capture this, so the struct must stay at its address for as long as a window
    // holds the hooks. Answers are taken from the front of their queue, which means a test queues
    // them in the order the dialogs will appear.
    ProjectDialogHooks Hooks() {
        ProjectDialogHooks hooks;
        hooks.message = [this](const wxString& text, const wxString& caption, long) {
            captions.push_back(caption.utf8_string());
            texts.push_back(text.utf8_string());
            // With replies {wxNO}, the first box gets wxNO and the following one wxYES. A test
            // about declining must queue its refusal, or the command goes through.
            if (replies.empty())
                return wxYES;
            const int r = replies.front();
            replies.pop_front();
            return r;
        };
        hooks.textEntry = [this](const wxString&, const wxString&, wxString& out) {
            // Returning false is Cancel and leaves out untouched, so a test that queues no text
            // exercises the cancelled path.
            if (entries.empty())
                return false;
            out = wxString::FromUTF8(entries.front());
            entries.pop_front();
            return true;
        };
        hooks.openFiles = [this](const wxString&, const wxString&, bool) {
            std::vector<std::string> chosen;
            if (!files.empty()) {
                chosen = files.front();
                files.pop_front();
            }
            return chosen;
        };
        hooks.saveFile = [this](const wxString&, const wxString& name, const wxString&) {
            // The offered name is noted even when the dialog is then cancelled, so the default can
            // be checked independently of the saving.
            savedNames.push_back(name.utf8_string());
            std::string path;
            if (!saves.empty()) {
                path = saves.front();
                saves.pop_front();
            }
            return path;
        };
        hooks.question = [this](const wxString& text, const wxString&, const wxString&, const wxString&) {
            questionTexts.push_back(text.utf8_string());
            if (questions.empty())
                return static_cast<int>(wxID_CANCEL);
            const int r = questions.front();
            questions.pop_front();
            return r;
        };
        hooks.choice = [this](const wxString&, const wxString&, const wxArrayString& choices,
                              const CwThemedSingleChoiceDialog::DeleteHandler& onDelete) {
            return choice ? choice(choices, onDelete) : -1;
        };
        hooks.attachDialog = [this](ProjectAttachDialog& dialog) {
            return attach ? attach(dialog) : wxID_CANCEL;
        };
        // Plays the user's part in a popup: record what the menu shows, then send the command of
        // the picked item. The command runs before this hook returns, so its effects can be
        // checked right after the call that opened the menu.
        hooks.popupMenu = [this](wxMenu& menu) {
            menus.push_back(Labels(menu));
            // Emptied for each menu, so that the submenu of an earlier one can't pass for one that
            // this menu lacks.
            submenu.clear();
            for (const wxMenuItem* item : menu.GetMenuItems())
                if (item->GetSubMenu())
                    submenu = Labels(*item->GetSubMenu());
            if (pick.empty())
                return;
            wxMenu* owner = nullptr;
            wxMenuItem* item = FindItem(menu, pick, &owner);
            pick.clear();
            ASSERT_TRUE(item) << "no menu item " << pick;
            // A user can't click a disabled item, so a test that picks one must fail here instead
            // of running its command.
            ASSERT_TRUE(item->IsEnabled());
            wxCommandEvent event(wxEVT_MENU, item->GetId());
            // Naming the owning menu as the source matches an event that comes out of a real
            // popup, even for an item inside a submenu.
            event.SetEventObject(owner);
            // Closures live on the menu; the fixed command ids on the window.
            if (!owner->ProcessEvent(event))
                frame->ProcessWindowEvent(event);
        };
        return hooks;
    }
};

// Runs the real window in the test's own home folder, with dialogs answered from answers and the
// desktop opener replaced by a script on PATH. Tests look at three places that have to agree: the
// files on disk, the window's state and the transcript.
class ProjectWindowTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        const std::string bin = cw_test::CurrentHome() + "/bin";
        fs::create_directories(bin);
        openerLog = cw_test::CurrentHome() + "/xdg-open.log";
        {
            // The enclosing block closes the stream, so the script is completely written before
            // anything can run it.
            std::ofstream script(bin + "/xdg-open");
            // One line per call: the argument count, then each argument, "|"-separated. The
            // line goes out in one write, so openers launched together don't interleave.
            script << "#!/bin/sh\nline=$(printf '%s|' \"$#\" \"$@\")\nprintf '%s\\n' \"$line\" >> '"
                   << openerLog << "'\n";
        }
        // Without the execute bit a PATH search would pass over the script and go on to the
        // desktop's own xdg-open.
        chmod((bin + "/xdg-open").c_str(), 0755);
        // getenv returns null for an unset variable, and a std::string can't be built from null.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The script's folder comes first, so it wins over an installed xdg-open. The old value
        // stays behind it so that other programs are still found.
        setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        // Folder actions report through a hook of their own. It appends to the same lists as the
        // dialog hooks, so answers holds the messages of both in the order they appeared.
        SetFolderActionMessagesForTesting([this](const wxString& text, const wxString& caption, long) {
            answers.captions.push_back(caption.utf8_string());
            answers.texts.push_back(text.utf8_string());
        });
    }
    // The message hook and PATH belong to the whole process, and the hook captures this fixture.
    // Both are put back here, or a later test in the same run would use them after the fixture is
    // gone.
    void TearDown() override {
        SetFolderActionMessagesForTesting(nullptr);
        setenv("PATH", oldPath.c_str(), 1);
        cw_test::WindowTest::TearDown();
    }
    // The hooks go in before a test can run a command, so that no real modal dialog opens and
    // waits for a user.
    MyFrame* Frame() {
        MyFrame* frame = NewFrame();
        answers.frame = frame;
        frame->GetProjectMenus()->SetDialogHooksForTesting(answers.Hooks());
        return frame;
    }
    MyFrame* FrameWithSidebar() {
        MyFrame* frame = Frame();
        // OnSidebarToggle flips the state, so calling it on a sidebar that is already shown would
        // hide it. The pump then lets pending window events run before a test asks for row
        // positions.
        if (!frame->GetSidebar()->m_root->IsShown())
            frame->OnSidebarToggle();
        PumpWindowsFor(20);
        return frame;
    }
    // The argument lists the opener got, waiting for count of them.
    std::vector<std::string> OpenerCalls(size_t count) {
        // The opener is a separate process that writes its log line some time after the command
        // returned, so the window's events are pumped until count lines are there or the wait runs
        // out. A timeout just gives a shorter list, which is why callers check the size.
        PumpWindowsUntil(
            [&] {
                // Until the first call there is no log file. The failed open then reads as zero
                // lines and the wait goes on.
                std::ifstream in(openerLog);
                size_t lines = 0;
                for (std::string line; std::getline(in, line);)
                    ++lines;
                return lines >= count;
            },
            10000);
        std::vector<std::string> calls;
        // The whole log is read again, so a line beyond count is returned as well and an exact
        // size check in the caller also notices one opener call too many.
        std::ifstream in(openerLog);
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }
    static ProjectInfo MakeProject(const std::string& name) {
        ProjectInfo info;
        std::string error;
        // EXPECT rather than ASSERT, since the fatal form can't be used in a function that returns
        // a value.
        EXPECT_TRUE(ProjectManager::CreateProject(name, info, error)) << error;
        return info;
    }
    // Writes a two-message conversation straight to the conversations folder, past any window. A
    // window that is already open may need Refresh before its sidebar lists the file. The returned
    // path is also the key of the chat's sidebar row.
    static std::string WriteChat(const std::string& name, const std::string& title,
                                 const ProjectInfo* project, bool pinned = false, bool archived = false) {
        ChatHistory h;
        h.m_title = title;
        h.AddUserMessage("question of " + title, "", {});
        h.AddAssistantMessage("answer of " + title, "");
        // A null project leaves the chat unassigned, and ProjectOf then reads back an empty
        // string.
        if (project)
            h.SetProject(project->id, project->name, project->root_path);
        h.m_pinned = pinned;
        h.m_archived = archived;
        const std::string path = JoinPath(GetConversationsDir(), name + ".json");
        EnsureConversationFolder(path, title);
        EXPECT_TRUE(h.SaveToFile(path, {""}, true)) << path;
        return path;
    }
    // Loads the file into a fresh ChatHistory, so the answer is what was really saved and not what
    // a window holds in memory. Empty means that the chat belongs to no project.
    static std::string ProjectOf(const std::string& path) {
        ChatHistory h;
        std::vector<std::string> models;
        EXPECT_TRUE(h.LoadFromFile(path, models)) << path;
        return h.m_projectId;
    }
    static void Mouse(SidebarListCanvas* list, wxEventType type, wxPoint at, bool leftDown = false,
                      bool ctrl = false) {
        wxMouseEvent event(type);
        // Positions from CentreOf are in the scrolled content, while a mouse event carries window
        // coordinates. CalcScrolledPosition takes the scroll offset into account, so the event
        // still lands on the row when the list is scrolled.
        event.SetPosition(list->CalcScrolledPosition(at));
        // A motion event doesn't say by its type that a button is held, so a drag needs this flag
        // set by hand.
        event.m_leftDown = leftDown;
        event.SetControlDown(ctrl);
        event.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(event);
    }
    static void Click(SidebarListCanvas* list, const std::string& key, wxEventType type, bool ctrl = false) {
        const wxPoint at = list->CentreOf(key);
        // A negative y is treated as a row the list can't place. ASSERT leaves just this helper,
        // so the calling test goes on and its later checks may fail as a consequence.
        ASSERT_GE(at.y, 0) << key;
        Mouse(list, type, at, false, ctrl);
    }
    static void SelectRows(ConversationSidebar* sidebar, const std::vector<std::string>& paths) {
        // The first click is plain and starts a new selection; the others hold Ctrl and add to it.
        // For {a, b, c} that is plain, Ctrl, Ctrl, which leaves three rows selected.
        for (size_t i = 0; i < paths.size(); ++i)
            Click(sidebar->List(), paths[i], wxEVT_LEFT_UP, i > 0);
        PumpWindowsFor(20);
    }

    Answers answers;
    std::string openerLog;
    std::string oldPath;
};

// Walks one project through its first steps in a window: created from the chip, given sources,
// given a workflow. The strip's text is checked after the steps without a refresh by the test, so
// the commands must update it themselves.
TEST_F(ProjectWindowTest, ProjectMenuNewProjectAndTheStrip) {
    MyFrame* frame = Frame();
    ProjectStatusStrip* strip = frame->GetProjectStrip();
    EXPECT_FALSE(strip->m_summary->IsShown());
    EXPECT_EQ(strip->m_projectChip->GetLabel().utf8_string(), "[ Project \xE2\x96\xBE ]");
    EXPECT_EQ(strip->m_skillsChip->GetLabel().utf8_string(), "[ Skills \xE2\x96\xBE ]");
    // Lower bounds instead of exact widths, since the measured label width varies with the font.
    EXPECT_GE(strip->m_projectChip->GetMinSize().GetWidth(), 108);
    EXPECT_GE(strip->m_skillsChip->GetMinSize().GetWidth(), 110);

    // The project chip opens the project menu: three items without a project.
    answers.pick = "New Project...";
    answers.entries = {"Plan"};
    // The event goes directly to the chip's handler, so neither the pointer nor the window's place
    // on the screen matters.
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(strip->m_projectChip);
    strip->m_projectChip->GetEventHandler()->ProcessEvent(up);
    ASSERT_EQ(answers.menus.size(), 1u);
    EXPECT_EQ(answers.menus[0],
              (std::vector<std::string>{"New Project...", "Load / Attach Project to Current Chat...",
                                        "Open Projects Folder"}));
    const std::string root = GetUserRoot() + "/Projects/Plan";
    EXPECT_NE(
        TranscriptText(frame).find("Created project: Plan\n" + root +
                                   "\n\nThis project is empty. It has Sources/, Workflows/, and Outputs/ "
                                   "folders, plus a placeholder PROJECT.md."),
        std::string::npos)
        << TranscriptText(frame);
    EXPECT_TRUE(frame->GetChatHistory()->IsProjectAttached());
    // Creating the project also attached it, so the strip shows it with both counts at zero.
    EXPECT_EQ(strip->m_summary->GetLabel().utf8_string(),
              "Project: Plan" + kDot + "0 sources" + kDot + "0 workflows");
    EXPECT_TRUE(strip->m_summary->IsShown());

    // Nine items in four groups with a project; a right click on the strip opens it too.
    wxMouseEvent right(wxEVT_RIGHT_UP);
    right.SetEventObject(strip->m_root);
    strip->m_root->GetEventHandler()->ProcessEvent(right);
    ASSERT_EQ(answers.menus.size(), 2u);
    EXPECT_EQ(answers.menus[1],
              (std::vector<std::string>{"Open Project Folder", "Open PROJECT.md", "-", "Add Source Files...",
                                        "Open Sources Folder", "-", "New Workflow...", "Open a Workflow...",
                                        "Open Workflows Folder", "-", "Switch Project...",
                                        "Clear from This Chat"}));

    // The Skills chip opens the Skills menu.
    wxMouseEvent skills(wxEVT_LEFT_UP);
    skills.SetEventObject(strip->m_skillsChip);
    strip->m_skillsChip->GetEventHandler()->ProcessEvent(skills);
    ASSERT_EQ(answers.menus.size(), 3u);
    EXPECT_EQ(answers.menus[2],
              (std::vector<std::string>{"New Skill...", "Import a Skill...", "-", "Open a Skill...",
                                        "Export a Skill...", "Open Skills Folder"}));

    // One source file and the counts on the strip.
    const std::string in = cw_test::CurrentHome() + "/in";
    fs::create_directories(in + "/a");
    fs::create_directories(in + "/b");
    // The contents differ in length, 5 bytes against 3, so the size in the notice and the text on
    // disk tell which file was copied under the new name.
    cw_test::Spit(in + "/a/report.pdf", "12345");
    cw_test::Spit(in + "/b/report.pdf", "123");
    answers.files = {{in + "/a/report.pdf"}, {in + "/b/report.pdf"}};
    answers.pick = "Add Source Files...";
    frame->GetProjectMenus()->ShowProjectMenu(nullptr);
    EXPECT_EQ(strip->m_summary->GetLabel().utf8_string(),
              "Project: Plan" + kDot + "1 source" + kDot + "0 workflows");
    answers.pick = "Add Source Files...";
    frame->GetProjectMenus()->ShowProjectMenu(nullptr);
    // report.pdf is already taken, so the second file lands as "report (2).pdf". The notice counts
    // this round alone: 1 file, although Sources now holds two.
    EXPECT_NE(TranscriptText(frame).find("Added 1 file to project Sources for: Plan\n" + root +
                                         "/Sources\n- report (2).pdf (3 B)"),
              std::string::npos)
        << TranscriptText(frame);
    EXPECT_EQ(cw_test::Slurp(root + "/Sources/report (2).pdf"), "123");

    // A new workflow is written and handed to the opener.
    answers.entries = {"Weekly"};
    answers.pick = "New Workflow...";
    frame->GetProjectMenus()->ShowProjectMenu(nullptr);
    // The path is read back from the listing because the expected notice and opener call need the
    // real file name, whatever was made of "Weekly".
    const std::vector<ProjectWorkflowInfo> workflows = ProjectManager::ListProjectWorkflows(root);
    ASSERT_EQ(workflows.size(), 1u);
    EXPECT_NE(TranscriptText(frame).find("Created project workflow for: Plan\n" + workflows[0].path),
              std::string::npos);
    const std::vector<std::string> calls = OpenerCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The script logs the argument count first, so "1|path|" means the whole path arrived as a
    // single argument.
    EXPECT_EQ(calls[0], "1|" + workflows[0].path + "|");
}

// A project made from the strip is the chat's project on disk and in the sidebar at once,
// and its notice names the strip's real control.
TEST_F(ProjectWindowTest, NewProjectFromTheStripIsSavedAndListed) {
    // The chat is on disk before the window opens, so it already has a file to be saved to and a
    // row in the sidebar.
    const std::string path = WriteChat("chat_a", "Chat A", nullptr);
    MyFrame* frame = FrameWithSidebar();
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    ConversationSidebar* sidebar = frame->GetSidebar();
    // The row is there beforehand without a project, so the id found later is a change made by the
    // command.
    ASSERT_NE(sidebar->Model().FindRow(path), nullptr);
    EXPECT_EQ(sidebar->Model().FindRow(path)->projectId, "");

    answers.pick = "New Project...";
    answers.entries = {"Plan"};
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(frame->GetProjectStrip()->m_projectChip);
    frame->GetProjectStrip()->m_projectChip->GetEventHandler()->ProcessEvent(up);
    const std::string id = frame->GetChatHistory()->m_projectId;
    ASSERT_FALSE(id.empty());
    // The test has neither saved, refreshed nor pumped since the click. The file, the dirty flag
    // and the sidebar row must therefore all be up to date by the time the command returns.
    EXPECT_EQ(ProjectOf(path), id);
    EXPECT_FALSE(frame->GetChatHistory()->m_dirty);
    // The row is looked up anew because the sidebar may have rebuilt its rows, and a pointer from
    // before can't be relied on.
    ASSERT_NE(sidebar->Model().FindRow(path), nullptr);
    EXPECT_EQ(sidebar->Model().FindRow(path)->projectId, id);
    EXPECT_NE(TranscriptText(frame).find("  - Use [ Project \xE2\x96\xBE ] in the project strip to switch or "
                                         "detach."),
              std::string::npos)
        << TranscriptText(frame);
}

// Drives the dialog from inside the attach hook: first create, decline, delete and select, then
// delete down to the empty list. What the dialog returned decides what the window does with the
// current chat.
TEST_F(ProjectWindowTest, AttachDialogCreatesDeletesAndSelects) {
    const ProjectInfo alpha = MakeProject("Alpha");
    const ProjectInfo beta = MakeProject("Beta");
    fs::create_directories(beta.root_path + "/Sources");
    cw_test::Spit(beta.root_path + "/Sources/one.txt", "x");
    // Removing the file steers the later attach into the notice that says the project contract was
    // not loaded.
    fs::remove(beta.root_path + "/PROJECT.md");
    MyFrame* frame = Frame();

    // Runs on the live dialog in place of its modal loop, and its return value stands for the
    // result of that loop. The lambda captures by reference, so it can queue further answers while
    // the dialog is open.
    answers.attach = [&](ProjectAttachDialog& dialog) {
        EXPECT_EQ(dialog.GetSelectedIndex(), 0);
        EXPECT_TRUE(dialog.List()->IsShown());
        EXPECT_FALSE(dialog.EmptyText()->IsShown());
        // New... selects the created project; nothing is attached yet.
        answers.entries = {"Gamma"};
        dialog.OnNew();
        EXPECT_EQ(dialog.GetProjects().size(), 3u);
        EXPECT_EQ(dialog.GetProjects()[static_cast<size_t>(dialog.GetSelectedIndex())].name, "Gamma");
        // Creating inside the dialog only selects, so the chat must stay without a project until
        // the dialog ends with OK.
        EXPECT_FALSE(frame->GetChatHistory()->IsProjectAttached());
        // Delete from the list's menu, declined then confirmed; the index stays in range.
        dialog.List()->SetSelection(2);
        // The list's menu has a hook of its own on the dialog, so it isn't recorded in
        // answers.menus. Sending the fixed id to the dialog stands for a click on Delete.
        dialog.popupMenuForTesting = [&](wxMenu& menu) {
            EXPECT_EQ(Labels(menu),
                      (std::vector<std::string>{"Open folder in file manager", "-", "Delete project\tDel"}));
            wxCommandEvent event(wxEVT_MENU, ProjectAttachDialog::kIdDeleteProject);
            dialog.ProcessWindowEvent(event);
        };
        // Without this queued refusal the box would be answered wxYES and the first round would
        // already delete the project.
        answers.replies = {wxNO};
        dialog.OnListContextMenu(wxDefaultPosition);
        EXPECT_EQ(dialog.GetProjects().size(), 3u);
        EXPECT_EQ(dialog.GetSelectedIndex(), 2);
        answers.replies = {wxYES};
        dialog.OnListContextMenu(wxDefaultPosition);
        EXPECT_EQ(dialog.GetProjects().size(), 2u);
        // The list was Alpha, Beta, Gamma with index 2 selected. With Gamma gone the highest index
        // is 1, so the selection moves to Beta.
        EXPECT_EQ(dialog.GetSelectedIndex(), 1);
        EXPECT_FALSE(fs::exists(GetUserRoot() + "/Projects/Gamma"));
        EXPECT_EQ(dialog.GetProjects()[1].name, "Beta");
        dialog.OnListDoubleClick(); // ends with OK, Beta selected
        // Hands on the code the double click set, so the OK comes from the dialog and not from the
        // test.
        return dialog.GetReturnCode();
    };
    answers.pick = "Load / Attach Project to Current Chat...";
    frame->GetProjectMenus()->ShowProjectMenu(nullptr);
    // Two boxes, one for the declined and one for the confirmed delete. Attaching itself must not
    // add a third.
    EXPECT_EQ(answers.captions, (std::vector<std::string>{"Delete Project", "Delete Project"}));
    // rfind with position 0 gives 0 exactly when the text starts with this string, so the rest of
    // the message stays free to change.
    EXPECT_EQ(answers.texts[0].rfind("Delete this project and ALL files inside it?\n\nGamma\n", 0), 0u);
    EXPECT_EQ(frame->GetChatHistory()->m_projectId, beta.id);
    // Beta's PROJECT.md was removed: the notice does not claim it was loaded.
    EXPECT_NE(TranscriptText(frame).find(
                  "Attached this chat to project: Beta\n" + beta.root_path + "\n\n1 source" + kDot +
                  "0 workflows" + kDot +
                  "PROJECT.md was not loaded as the project contract: PROJECT.md is missing."),
              std::string::npos)
        << TranscriptText(frame);

    // Deleting every project leaves the empty state; Select is disabled, New... is not.
    answers.attach = [&](ProjectAttachDialog& dialog) {
        // Alpha and Beta are left and no replies are queued, so both confirmations get the default
        // wxYES and two calls empty the list.
        dialog.OnDeleteProject();
        dialog.OnDeleteProject();
        EXPECT_TRUE(dialog.GetProjects().empty());
        EXPECT_FALSE(dialog.List()->IsShown());
        EXPECT_TRUE(dialog.EmptyText()->IsShown());
        EXPECT_FALSE(dialog.SelectButton()->IsEnabled());
        EXPECT_TRUE(dialog.NewButton()->IsEnabled());
        // Answers OK although nothing is left to select, so the caller also has to cope with an
        // accepted dialog that has no project.
        return wxID_OK;
    };
    // Called on the controller directly, since with a project attached the menu offers this
    // command under another label.
    frame->GetProjectMenus()->Projects()->AttachOrSwitchProject();
    EXPECT_FALSE(fs::exists(alpha.root_path));
    EXPECT_FALSE(fs::exists(beta.root_path));
    // The attached project went with its folder: the conversation left it and was saved.
    EXPECT_FALSE(frame->GetChatHistory()->IsProjectAttached());
    EXPECT_NE(TranscriptText(frame).find("Deleted project: Beta\n" + beta.root_path), std::string::npos);
}

// Follows one chat through detach, attach, repeated attach and two deletes, reading the file after
// the steps that must save. The chat is written with Plan and then loaded, so it starts out
// attached.
TEST_F(ProjectWindowTest, DetachingAndDeletingTheAttachedProjectSaveDurably) {
    const ProjectInfo plan = MakeProject("Plan");
    const ProjectInfo other = MakeProject("Other");
    const std::string path = WriteChat("chat_a", "Chat A", &plan);
    MyFrame* frame = Frame();
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(path));
    ProjectController* projects = frame->GetProjectMenus()->Projects();

    answers.pick = "Clear from This Chat";
    frame->GetProjectMenus()->ShowProjectMenu(nullptr);
    EXPECT_NE(TranscriptText(frame).find("Cleared project from this chat: Plan"), std::string::npos);
    EXPECT_EQ(ProjectOf(path), "");
    frame->GetProjectMenus()->ShowProjectMenu(nullptr); // without a project: three items
    // The pick was used up by the menu before, so this one is recorded and nothing is chosen.
    EXPECT_EQ(answers.menus.back().size(), 3u);

    projects->AttachProjectToChat(plan, false);
    EXPECT_EQ(ProjectOf(path), plan.id) << "an attach is saved as a detach is";
    EXPECT_FALSE(frame->GetChatHistory()->m_dirty);
    // Attaching the same project again only says so.
    const uint64_t revision = frame->GetChatHistory()->m_revision;
    projects->AttachProjectToChat(plan, false);
    EXPECT_NE(TranscriptText(frame).find("This chat is already attached to project: Plan\n" + plan.root_path),
              std::string::npos);
    // An unchanged revision shows that the repeated attach didn't touch the history and so left
    // nothing new to save.
    EXPECT_EQ(frame->GetChatHistory()->m_revision, revision);
    ASSERT_TRUE(frame->GetConversations()->SaveCurrentConversation({.durable = true}));
    EXPECT_EQ(ProjectOf(path), plan.id);

    // Deleting another project leaves the conversation alone.
    projects->DeleteProject(other);
    // Other matches the chat's project neither by id nor by root, so both the file and the open
    // chat must keep Plan.
    EXPECT_EQ(ProjectOf(path), plan.id);
    EXPECT_TRUE(frame->GetChatHistory()->IsProjectAttached());
    // The same root under another id still detaches.
    ProjectInfo sameRoot = plan;
    // The id no longer matches while root_path is still Plan's, so the detach has to come from
    // comparing roots. Matching by id alone would leave the chat attached to a deleted folder.
    sameRoot.id = "renamed";
    projects->DeleteProject(sameRoot);
    EXPECT_FALSE(fs::exists(plan.root_path));
    EXPECT_FALSE(frame->GetChatHistory()->IsProjectAttached());
    EXPECT_EQ(ProjectOf(path), "");
    // Together with the empty id on disk, the clear flag shows that the delete saved the chat
    // itself and left nothing for a later save.
    EXPECT_FALSE(frame->GetChatHistory()->m_dirty);
}

TEST_F(ProjectWindowTest, TheStripCountsAndEjectsTheLocalModel) {
    cw_test::FakeLlamaControl fake;
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    fs::create_directories(GetDefaultModelsFolder());
    // A tiny model file: one metadata value, a block count of 2, followed by 32 zero bytes. It
    // holds no real weights, because the server side is faked.
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    const ProjectInfo plan = MakeProject("Plan");
    fs::create_directories(plan.root_path + "/Sources");
    cw_test::Spit(plan.root_path + "/Sources/notes.txt", "x");
    MyFrame* frame = Frame();
    frame->GetProjectMenus()->Projects()->AttachProjectToChat(plan, false);
    ProjectStatusStrip* strip = frame->GetProjectStrip();
    EXPECT_EQ(strip->m_summary->GetLabel().utf8_string(),
              "Project: Plan" + kDot + "1 source" + kDot + "0 workflows");
    // A project is attached but no model is loaded, so the button's visibility must follow the
    // model and not the project.
    EXPECT_FALSE(strip->m_ejectButton->IsShown());

    frame->GetModelSwitcher()->SwitchModel(model);
    // Loading finishes in the background, so the button's appearance is waited for. ASSERT stops
    // the test on failure because the click below needs the button.
    ASSERT_TRUE(PumpWindowsUntil([&] { return strip->m_ejectButton->IsShown(); }, 20000))
        << TranscriptText(frame);
    EXPECT_EQ(strip->m_ejectButton->GetToolTipText(), "Eject model (free VRAM)");
    // The group is noted before the eject, since afterwards its disappearance is what shows that
    // the server really ended.
    const int group = fake.LastProcessGroup();
    ASSERT_GT(group, 0);
    wxCommandEvent click(wxEVT_BUTTON, strip->m_ejectButton->GetId());
    click.SetEventObject(strip->m_ejectButton);
    strip->m_ejectButton->ProcessWindowEvent(click);
    // The notice must be there as soon as the click is handled, while the end of the process and
    // the hiding of the button are given time.
    EXPECT_NE(TranscriptText(frame).find("Model unloaded. It reloads when you send your next message."),
              std::string::npos)
        << TranscriptText(frame);
    EXPECT_TRUE(cw_test::WaitProcessGroupGone(group, 5000));
    EXPECT_TRUE(PumpWindowsUntil([&] { return !strip->m_ejectButton->IsShown(); }, 5000));
}

// Opens folders of a project whose name contains quotes, spaces and a command substitution. The
// recorded argument lists show whether the path reached the opener unchanged and in one piece.
TEST_F(ProjectWindowTest, FolderActionsHandTheOpenerOneArgument) {
    // A folder name a shell would split, unquote or expand.
    const std::string root = GetUserRoot() + "/Projects/My \"Plan\" $(touch pwned) 'x'";
    fs::create_directories(root);
    // root_path is empty in the file, yet the paths expected below lie under this folder, so the
    // root has to come from where project.json was found.
    cw_test::Spit(
        root + "/project.json",
        "{\"id\":\"odd\",\"name\":\"Odd\",\"root_path\":\"\",\"created_at\":\"\",\"updated_at\":\"\"}");
    WriteChat("chat_a", "Chat A", nullptr);
    MyFrame* frame = FrameWithSidebar();
    // The project was put on disk by hand, so the sidebar is told to read the folders again.
    frame->GetSidebar()->Refresh("");
    PumpWindowsFor(20);

    // The header menu of a project that is not the current one.
    frame->GetProjectMenus()->ShowSidebarProjectHeaderContextMenu("odd", nullptr);
    ASSERT_EQ(answers.menus.size(), 1u);
    EXPECT_EQ(answers.menus[0],
              (std::vector<std::string>{"Attach this chat to Odd", "-", "Open Project Folder",
                                        "Open PROJECT.md", "Open Project Sources Folder",
                                        "Open Project Workflows Folder", "-", "Delete Project..."}));
    answers.pick = "Open Project Folder";
    frame->GetProjectMenus()->ShowSidebarProjectHeaderContextMenu("odd", nullptr);
    answers.pick = "Open Project Sources Folder"; // missing: created, then opened
    frame->GetProjectMenus()->ShowSidebarProjectHeaderContextMenu("odd", nullptr);
    // No PROJECT.md was written, so this third command ends in a message and not in an opener
    // call. That is why the test waits for two calls.
    answers.pick = "Open PROJECT.md";
    frame->GetProjectMenus()->ShowSidebarProjectHeaderContextMenu("odd", nullptr);
    // The two openers run side by side, so either may finish first.
    std::vector<std::string> calls = OpenerCalls(2);
    // Sorting makes the order fixed: after the common root one line goes on with "/" and the other
    // with "|". "/" is the smaller character, so the Sources line comes first.
    std::sort(calls.begin(), calls.end());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "1|" + root + "/Sources|");
    EXPECT_EQ(calls[1], "1|" + root + "|");
    // Had a shell expanded the name, touch would have left this file in its working directory. The
    // test's own directory and the home folder are both checked.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(cw_test::CurrentHome() + "/pwned"));
    ASSERT_FALSE(answers.texts.empty());
    EXPECT_EQ(answers.texts.back(), "PROJECT.md was not found:\n\n" + root + "/PROJECT.md");

    // Attached, its header has no Attach item; a vanished project shows no menu.
    answers.pick = "Attach this chat to Odd";
    frame->GetProjectMenus()->ShowSidebarProjectHeaderContextMenu("odd", nullptr);
    EXPECT_EQ(frame->GetChatHistory()->m_projectId, "odd");
    // Starting point for the count below. The attached header's menu adds one and the project menu
    // adds one, while the header of the removed project adds none, which gives menus + 2.
    const size_t menus = answers.menus.size();
    frame->GetProjectMenus()->ShowSidebarProjectHeaderContextMenu("odd", nullptr);
    EXPECT_EQ(answers.menus.back().front(), "Open Project Folder");
    // The folder vanishes while the chat is still attached to it, so the next command works with a
    // project it knows in memory but no longer finds on disk.
    fs::remove_all(root);
    answers.pick = "Open Project Folder";
    frame->GetProjectMenus()->ShowProjectMenu(nullptr); // the window's command on a folder that is gone
    EXPECT_EQ(answers.captions.back(), "Project Folder Missing");
    answers.pick.clear();
    const int refreshes = frame->GetSidebar()->RefreshCount();
    frame->GetProjectMenus()->ShowSidebarProjectHeaderContextMenu("odd", nullptr);
    EXPECT_EQ(answers.menus.size(), menus + 2);
    // Asking for the menu of a project that is gone refreshes the sidebar once, so that its stale
    // header can go.
    EXPECT_EQ(frame->GetSidebar()->RefreshCount(), refreshes + 1);
}

// Checks how the chat menu changes with the number of chats, the pinned and archived states and a
// busy window. Picked commands are verified in the saved files.
TEST_F(ProjectWindowTest, ChatMenuForOneAndThreeChatsArchiveAndBusy) {
    // The projects are created out of alphabetical order, so the order expected in the submenu
    // can't be mere creation order.
    const ProjectInfo beta = MakeProject("beta");
    MakeProject("Alpha");
    MakeProject("alpha2");
    // Two chats start pinned and the third doesn't, which gives the later selection of three a
    // mixed state.
    const std::string a = WriteChat("chat_a", "Chat A", nullptr, true);
    const std::string b = WriteChat("chat_b", "Chat B", nullptr, true);
    const std::string c = WriteChat("chat_c", "Chat C", nullptr);
    MyFrame* frame = FrameWithSidebar();
    ConversationSidebar* sidebar = frame->GetSidebar();
    sidebar->Refresh("");
    PumpWindowsFor(20);

    Click(sidebar->List(), c, wxEVT_RIGHT_UP);
    // The events are pumped before the count, so a menu that opens after the click's handler has
    // returned is recorded too.
    PumpWindowsFor(30);
    ASSERT_EQ(answers.menus.size(), 1u);
    EXPECT_EQ(answers.menus[0],
              (std::vector<std::string>{"Rename conversation...", "Pin conversation", "-", "Move to project",
                                        "Export conversation...", "Export with metrics...", "-",
                                        "Archive conversation", "Delete conversation"}));
    // The submenu lists the projects by name, A-Z lowered.
    EXPECT_EQ(answers.submenu, (std::vector<std::string>{"(No project)", "-", "Alpha", "alpha2", "beta"}));
    answers.pick = "beta";
    frame->GetProjectMenus()->ShowSidebarChatContextMenu({c}, nullptr);
    EXPECT_EQ(ProjectOf(c), beta.id);

    // Rows are found by path, so this still works after c has moved under beta's header.
    SelectRows(sidebar, {a, b, c});
    ASSERT_EQ(sidebar->Model().Selection().size(), 3u);
    answers.pick = "Pin 3 conversations";
    // The click lands on a row that is part of the selection, so the menu is about all three chats
    // and not just this one.
    Click(sidebar->List(), a, wxEVT_RIGHT_UP);
    PumpWindowsFor(30);
    // One unpinned chat is enough for the menu to offer Pin instead of Unpin. Renaming and
    // exporting are absent for several chats.
    EXPECT_EQ(answers.menus.back(),
              (std::vector<std::string>{"Pin 3 conversations", "-", "Move 3 chats to project", "-",
                                        "Archive 3 conversations", "Delete 3 conversations"}));
    PumpWindowsFor(30);
    // a and b were pinned before and must still be, so the command sets the state for the group
    // and doesn't flip each chat.
    for (const std::string& path : {a, b, c}) {
        ChatHistory h;
        std::vector<std::string> models;
        ASSERT_TRUE(h.LoadFromFile(path, models));
        EXPECT_TRUE(h.m_pinned) << path;
    }

    // While busy only the export items work.
    frame->GetComposer()->SetBusy(true);
    frame->GetProjectMenus()->ShowSidebarChatContextMenu({a}, nullptr);
    // The brackets come from Labels and mark disabled items. Chat a is pinned by now, so its
    // second item reads Unpin.
    EXPECT_EQ(
        answers.menus.back(),
        (std::vector<std::string>{"[Rename conversation...]", "[Unpin conversation]", "-",
                                  "[Move to project]", "Export conversation...", "Export with metrics...",
                                  "-", "[Archive conversation]", "[Delete conversation]"}));
    frame->GetComposer()->SetBusy(false);

    // The archive view restores.
    WriteChat("chat_old", "Old", nullptr, false, true);
    // The file was written behind the open window, so the sidebar has to reread the folder before
    // the archive view can show it.
    sidebar->Refresh("");
    sidebar->ToggleArchiveMode();
    PumpWindowsFor(20);
    const std::string old = JoinPath(GetConversationsDir(), "chat_old.json");
    answers.pick = "Restore conversation";
    frame->GetProjectMenus()->ShowSidebarChatContextMenu({old}, nullptr);
    // Index 7 is the place "Archive conversation" has in the menu of a chat that isn't archived,
    // separators counted.
    EXPECT_EQ(answers.menus.back()[7], "Restore conversation");
    PumpWindowsFor(20);
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(old, models));
    EXPECT_FALSE(h.m_archived);
}

// Covers the summary box of a move: which chats count as moved, which as skipped, and when no box
// appears.
TEST_F(ProjectWindowTest, TheSubmenuWithoutProjectsAndTheMoveSummary) {
    const std::string a = WriteChat("chat_a", "Chat A", nullptr);
    MyFrame* frame = FrameWithSidebar();
    frame->GetProjectMenus()->ShowSidebarChatContextMenu({a}, nullptr);
    // The placeholder is in brackets, so it is disabled and can't be chosen as a destination.
    EXPECT_EQ(answers.submenu,
              (std::vector<std::string>{"(No project)", "-",
                                        "[(no projects yet - create one from the project strip)]"}));
    const ProjectInfo plan = MakeProject("Plan");
    const std::string b = WriteChat("chat_b", "Chat B", &plan);
    const std::string c = WriteChat("chat_c", "Chat C", nullptr);
    // c is open in another window, b is there already, a moves.
    MyFrame* second = Frame();
    // Frame() has just pointed answers at the second window. Without this line, command ids picked
    // in a menu of the first would be sent to the wrong one.
    answers.frame = frame;
    // Loading c there makes it a chat that is open in another window, which the move below has to
    // leave alone.
    ASSERT_TRUE(second->GetConversations()->LoadConversation(c));
    // a moves, which is the 1. b is already in Plan, c is open elsewhere and the repeated a has
    // reached Plan by its second turn, which makes the 3.
    frame->GetProjectMenus()->Projects()->MoveChatsToProject({a, b, c, a}, plan.id);
    ASSERT_FALSE(answers.texts.empty());
    EXPECT_EQ(
        answers.texts.back(),
        "Moved 1 chat. 3 chats were already at the destination, unreadable, or open in another window.");
    EXPECT_EQ(ProjectOf(a), plan.id);
    EXPECT_EQ(ProjectOf(c), "");
    // A destination that is gone, and busy.
    frame->GetProjectMenus()->Projects()->MoveChatsToProject({a}, "nowhere");
    EXPECT_EQ(answers.texts.back(), "The destination project no longer exists.");
    frame->GetComposer()->SetBusy(true);
    // An empty id means out of every project. a is in Plan at this point, so there would be
    // something to move if the window were free.
    frame->GetProjectMenus()->Projects()->MoveChatsToProject({a}, "");
    EXPECT_EQ(answers.texts.back(), "Stop the current response before reassigning chats.");
    frame->GetComposer()->SetBusy(false);
    // Moving the open conversation out of all projects saves it.
    ASSERT_TRUE(frame->GetConversations()->LoadConversation(a));
    // A move in which every chat succeeds shows no box, so the count must stay the same through
    // the next call.
    const size_t boxes = answers.texts.size();
    frame->GetProjectMenus()->Projects()->MoveChatsToProject({a}, "");
    EXPECT_EQ(answers.texts.size(), boxes);
    EXPECT_EQ(ProjectOf(a), "");
    EXPECT_FALSE(frame->GetChatHistory()->IsProjectAttached());

    // The open conversation whose save fails is not counted as moved.
    ConversationController::DialogHooks quiet;
    // Keeps the conversation controller's own boxes out of answers, so the count below sees only
    // what the project side reports.
    quiet.message = [](const wxString&, const wxString&, long) { return wxOK; };
    frame->GetConversations()->SetDialogHooksForTesting(quiet);
    // A folder can't be created where a file of that name exists, so the chat's file has to go
    // first.
    fs::remove(a);
    fs::create_directories(JoinPath(a, "blocker")); // a folder where the file was: the save cannot land
    frame->GetProjectMenus()->Projects()->MoveChatsToProject({a}, plan.id);
    // The one new box is the summary. The chat that couldn't be saved is counted among those not
    // moved.
    ASSERT_EQ(answers.texts.size(), boxes + 1);
    EXPECT_EQ(
        answers.texts.back(),
        "No chats were moved. 1 chat was already at the destination, unreadable, or open in another window.");
}

// Runs drags from mouse press to drop without the system's drag loop, then feeds the drop target a
// payload of paths it has to ignore. The saved files show what was moved.
TEST_F(ProjectWindowTest, DraggingRowsOntoHeadersMovesOnlyConversationFiles) {
    const ProjectInfo plan = MakeProject("Plan");
    const std::string inPlan = WriteChat("chat_p", "In Plan", &plan);
    const std::string a = WriteChat("chat_a", "Chat A", nullptr);
    const std::string b = WriteChat("chat_b", "Chat B", nullptr);
    WriteChat("chat_c", "Chat C", nullptr); // keeps the Unassigned header
    MyFrame* frame = FrameWithSidebar();
    ConversationSidebar* sidebar = frame->GetSidebar();
    sidebar->Refresh("");
    PumpWindowsFor(20);
    SidebarListCanvas* list = sidebar->List();
    HeaderDropTarget* target = sidebar->DropTarget();
    ASSERT_TRUE(target);

    // The drag hook reads and writes these three by reference, so a test changes the destination
    // by setting dropOn before the next drag.
    std::vector<std::string> carried;
    std::string dropOn = plan.id;
    std::string highlighted;
    sidebar->dragLoopForTesting = [&](ChatPathsDataObject& data, wxWindow*) {
        carried = data.GetPaths();
        // The payload goes across as raw bytes, as it would between windows, so packing and
        // unpacking the paths are both exercised.
        target->Data().SetData(data.GetSize(), data.GetData());
        const wxPoint at = list->CalcScrolledPosition(list->CentreOf(dropOn));
        // A copy is proposed and a move must come back, since dropping a chat on a header changes
        // its project and makes no second file.
        EXPECT_EQ(target->OnEnter(at.x, at.y, wxDragCopy), wxDragMove);
        // Read between entering and delivering, because the drop clears the highlight again.
        highlighted = sidebar->DropHighlightKey();
        target->Deliver(at.x, at.y, wxDragMove);
    };
    SelectRows(sidebar, {a, b});
    const wxPoint press = list->CentreOf(a);
    Mouse(list, wxEVT_LEFT_DOWN, press, true);
    // Distances count from the press point. At 4 px nothing starts; the next event is just 1 px
    // further but 5 px from the press, and that starts the drag.
    Mouse(list, wxEVT_MOTION, press + wxPoint(4, 0), true);
    EXPECT_TRUE(carried.empty()) << "4 px starts no drag";
    Mouse(list, wxEVT_MOTION, press + wxPoint(5, 0), true);
    // The drag began on one selected row and carries the whole selection, in order.
    EXPECT_EQ(carried, (std::vector<std::string>{a, b}));
    EXPECT_EQ(highlighted, plan.id);
    EXPECT_TRUE(sidebar->DropHighlightKey().empty());
    PumpWindowsFor(30);
    EXPECT_EQ(ProjectOf(a), plan.id);
    EXPECT_EQ(ProjectOf(b), plan.id);
    EXPECT_TRUE(answers.texts.empty()) << "every chat moved: no box";

    // Onto Unassigned: out of every project.
    sidebar->Refresh("");
    PumpWindowsFor(20);
    dropOn = kUnassignedGroupKey;
    // Skips the press and motion steps, as the threshold has been checked, and goes straight to
    // the part that carries the paths.
    sidebar->StartChatDrag(inPlan, list);
    PumpWindowsFor(30);
    EXPECT_EQ(carried, (std::vector<std::string>{inPlan}));
    EXPECT_EQ(ProjectOf(inPlan), "");

    // Payloads from elsewhere: nothing outside the conversations folder, no folder, nothing
    // but *.json is touched.
    const std::string outside = cw_test::CurrentHome() + "/elsewhere.json";
    // A copy of a real conversation, so its content can't be the reason for leaving it alone; its
    // place outside the conversations folder has to be.
    fs::copy_file(a, outside);
    const std::string folder = JoinPath(GetConversationsDir(), "folder.json");
    fs::create_directories(folder);
    const std::string text = JoinPath(GetConversationsDir(), "notes.txt");
    // Again a real conversation in content, this time in the right folder, so just the file
    // extension speaks against it.
    fs::copy_file(b, text);
    // Comparing hashes of the contents catches any rewrite of the two files, not merely a changed
    // project.
    auto hash = [](const std::string& path) { return Sha256Hex(cw_test::Slurp(path)); };
    const std::string before = hash(outside) + hash(text);
    sidebar->Refresh("");
    PumpWindowsFor(20);
    // Each path breaks a different rule: outside the folder, a directory despite its .json name,
    // the wrong extension, and one that starts in the folder but leaves it through "..".
    const std::string payload =
        BuildChatPathsPayload({outside, folder, text, GetConversationsDir() + "/../x.json"});
    target->Data().SetData(payload.size(), payload.data());
    // The position is computed after the refresh, since rows and headers may have shifted.
    const wxPoint header = list->CalcScrolledPosition(list->CentreOf(kUnassignedGroupKey));
    target->Deliver(header.x, header.y, wxDragMove);
    PumpWindowsFor(30);
    EXPECT_EQ(hash(outside) + hash(text), before);
    EXPECT_TRUE(fs::is_directory(folder));
    // Rejected paths are dropped without a summary box, unlike chats that a move had to skip.
    EXPECT_TRUE(answers.texts.empty());
    // Over a row there is no drop.
    const wxPoint row = list->CalcScrolledPosition(list->CentreOf(a));
    EXPECT_EQ(target->OnDragOver(row.x, row.y, wxDragMove), wxDragNone);
}

// Sets a real Skill folder beside a symbolic link that leads out of the Skills folder, and checks
// listing, opening and deleting for both.
TEST_F(ProjectWindowTest, OpenSkillOpensAndRefusesALinkedFolder) {
    const std::string skills = GetUserRoot() + "/Skills";
    fs::create_directories(skills + "/Notes");
    cw_test::Spit(skills + "/Notes/SKILL.md", "---\nname: Notes\ndescription: Keeps notes.\n---\nBody\n");
    const std::string outside = cw_test::CurrentHome() + "/outside";
    fs::create_directories(outside);
    cw_test::Spit(outside + "/SKILL.md", "keep");
    fs::create_directory_symlink(outside, skills + "/Linked");
    MyFrame* frame = Frame();

    answers.choice = [&](const wxArrayString& choices, const CwThemedSingleChoiceDialog::DeleteHandler&) {
        // One choice and not two: the linked folder holds a SKILL.md but isn't offered.
        EXPECT_EQ(choices.size(), 1u);
        return 0;
    };
    answers.pick = "Open a Skill...";
    frame->GetProjectMenus()->ShowSkillsMenu(nullptr);
    const std::vector<std::string> calls = OpenerCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "1|" + skills + "/Notes/SKILL.md|");

    // The entry is built by hand because the listing leaves the link out. This takes the delete
    // command past the list, so the refusal has to come from its own check of the path.
    std::vector<ProjectWorkflowInfo> listed = {{"Linked", skills + "/Linked/SKILL.md", 4}};
    EXPECT_FALSE(frame->GetProjectMenus()->DeleteListedSkill(nullptr, listed, 0, "Linked"));
    EXPECT_EQ(answers.texts.back(), "Refusing to delete a path outside the Coralwing Skills folder.");
    // Deleting through the link would have removed this file, which lies outside the Skills
    // folder.
    EXPECT_EQ(cw_test::Slurp(outside + "/SKILL.md"), "keep");
    EXPECT_EQ(listed.size(), 1u);

    // The real one, confirmed, goes with its folder.
    listed = ProjectManager::ListSkills();
    ASSERT_EQ(listed.size(), 1u);
    answers.replies = {wxYES};
    // On success the command also takes the entry out of the vector it was given, so listed
    // becomes empty without a new listing.
    EXPECT_TRUE(frame->GetProjectMenus()->DeleteListedSkill(nullptr, listed, 0, "Notes"));
    EXPECT_TRUE(listed.empty());
    EXPECT_FALSE(fs::exists(skills + "/Notes"));
    EXPECT_NE(TranscriptText(frame).find("Deleted Skill: Notes\n"), std::string::npos);
    EXPECT_EQ(
        answers.texts.back().rfind("Delete Skill \"Notes\"?\n\nThis deletes the entire Skill folder", 0), 0u);
}

TEST_F(ProjectWindowTest, NewSkillStartsTheDesignSession) {
    MyFrame* frame = Frame();
    // Cancelled: nothing is created.
    answers.pick = "New Skill...";
    // No text entry is queued, so the name prompt counts as cancelled. Neither a session nor a
    // Skill folder may remain.
    frame->GetProjectMenus()->ShowSkillsMenu(nullptr);
    EXPECT_FALSE(frame->GetSkillDesign()->IsActive());
    EXPECT_TRUE(ProjectManager::ListSkills().empty());

    answers.entries = {"Report"};
    answers.pick = "New Skill...";
    frame->GetProjectMenus()->ShowSkillsMenu(nullptr);
    const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_TRUE(frame->GetSkillDesign()->IsActive());
    // The text is compared up to the first word of the next paragraph, which fixes the blank line
    // between them and leaves the remaining wording open.
    EXPECT_NE(TranscriptText(frame).find("Created Skill:\n" + skills[0].path + "\n\nLet"), std::string::npos)
        << TranscriptText(frame);
}

// Exports a Skill and imports the resulting archive twice, then tries two picks that must not add
// a Skill. The number of listed Skills shows after each step what landed.
TEST_F(ProjectWindowTest, SkillsExportAndImportThroughTheMenu) {
    const std::string skills = GetUserRoot() + "/Skills";
    fs::create_directories(skills + "/Notes/scripts");
    cw_test::Spit(skills + "/Notes/SKILL.md", "---\nname: Notes\ndescription: Keeps notes.\n---\nBody\n");
    // A file in a subfolder makes the archive more than a lone SKILL.md and accounts for the
    // "Files: 2" in the import question.
    cw_test::Spit(skills + "/Notes/scripts/tool.py", "print(1)\n");
    const std::string out = cw_test::CurrentHome() + "/out";
    fs::create_directories(out);
    MyFrame* frame = Frame();

    // Export: the choice, the save dialog with its default name, the notice.
    answers.choice = [](const wxArrayString& choices, const CwThemedSingleChoiceDialog::DeleteHandler&) {
        EXPECT_EQ(choices.size(), 1u);
        return 0;
    };
    // The capital extension is on purpose: export has to keep the chosen name as it is, and import
    // then has to accept it as an archive.
    answers.saves = {out + "/Notes.ZIP"};
    answers.pick = "Export a Skill...";
    frame->GetProjectMenus()->ShowSkillsMenu(nullptr);
    EXPECT_EQ(answers.savedNames, (std::vector<std::string>{"Notes-skill.zip"}));
    ASSERT_TRUE(fs::exists(out + "/Notes.ZIP")) << TranscriptText(frame);
    EXPECT_NE(TranscriptText(frame).find("Exported Skill Notes to:\n" + out +
                                         "/Notes.ZIP\n\nAnyone running Coralwing can import it with Skills > "
                                         "Import a Skill, and the layout follows the Agent Skills standard."),
              std::string::npos);

    // Importing that archive (capital .ZIP) twice: the second lands under a free name.
    for (int round = 0; round < 2; ++round) {
        // The hooks use up their answers, so each round queues the file and the confirmation
        // again.
        answers.files = {{out + "/Notes.ZIP"}};
        answers.replies = {wxYES};
        answers.pick = "Import a Skill...";
        frame->GetProjectMenus()->ShowSkillsMenu(nullptr);
        ASSERT_FALSE(answers.texts.empty());
        const std::string question = answers.texts.back();
        EXPECT_EQ(answers.captions.back(), "Import Skill");
        EXPECT_EQ(
            question.rfind("Import this Skill into Coralwing?\n\nName: notes\nDescription: Keeps notes.\n"
                           "Files: 2 (",
                           0),
            0u)
            << question;
        // Compares two booleans, so the sentence must be absent in round 0, when the name notes is
        // still free, and present in round 1, when the first import has taken it.
        EXPECT_EQ(question.find(" already exists, so this one will be imported as ") != std::string::npos,
                  round == 1)
            << question;
        // Round 0 gives 2, the original and the first import. Round 1 gives 3, so the second
        // import didn't replace the first.
        EXPECT_EQ(ProjectManager::ListSkills().size(), 2u + static_cast<size_t>(round));
    }
    EXPECT_NE(TranscriptText(frame).find("Imported Skill:\n"), std::string::npos) << TranscriptText(frame);

    // A file that is neither SKILL.md nor an archive.
    cw_test::Spit(out + "/README.md", "x");
    answers.files = {{out + "/README.md"}};
    answers.pick = "Import a Skill...";
    frame->GetProjectMenus()->ShowSkillsMenu(nullptr);
    // The refusal is the last box, so the file was turned down before any import question.
    EXPECT_EQ(answers.texts.back(), "Pick the Skill's SKILL.md contract file, or a Skill .zip archive.");

    // A lone skill.md in a folder that holds other things: the extras question, then "Just
    // SKILL.md"; without a description the starter text is promised. Declined: nothing lands.
    const std::string mixed = cw_test::CurrentHome() + "/Downloads";
    fs::create_directories(mixed + "/photos");
    cw_test::Spit(mixed + "/skill.md", "---\nname: Loose\n---\nDo things.\n");
    // A picture beside a photos folder makes the place look like a general download folder, which
    // triggers the question about extra contents.
    cw_test::Spit(mixed + "/holiday.jpg", "jpg");
    answers.files = {{mixed + "/skill.md"}};
    // The two answers go to different dialogs: this one to the three-way question about the
    // extras, the wxNO to the import confirmation after it.
    answers.questions = {wxID_YES};
    answers.replies = {wxNO};
    answers.pick = "Import a Skill...";
    frame->GetProjectMenus()->ShowSkillsMenu(nullptr);
    ASSERT_EQ(answers.questionTexts.size(), 1u);
    EXPECT_EQ(
        answers.questionTexts[0].rfind("This SKILL.md is in a folder that also holds things a Skill folder "
                                       "would not (",
                                       0),
        0u)
        << answers.questionTexts[0];
    EXPECT_NE(answers.texts.back().find("Description: (none in SKILL.md; a starter one will be added)"),
              std::string::npos)
        << answers.texts.back();
    // Still the three from before, since the declined import left nothing behind.
    EXPECT_EQ(ProjectManager::ListSkills().size(), 3u);
    EXPECT_TRUE(fs::exists(mixed + "/holiday.jpg"));
}

} // namespace
