/*
 * Routes the window's project and Skill commands, and the choices made in the sidebar's popup
 * menus, to the code that carries them out. The constructor creates the prompts, then a
 * ProjectController that borrows them, and binds one range of command ids on the frame; the
 * destructor unbinds it. The project and Skills menus hold only command ids, which come back
 * through the frame to OnCommand, whereas the sidebar's menus bind handlers of their own that
 * carry the chosen paths or project. Project commands mostly pass to the ProjectController, while
 * Skill commands run here on ProjectManager. Both controllers read the conversation through the
 * same slot, so they agree on which project is attached.
 */
#include "ui/projects/project_menu_controller.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "platform/browser.h"
#include "projects/project_prompt_context.h"
#include "projects/project_texts.h"
#include "tools/skill_contract.h"
#include "projects/skill_removal.h"
#include "projects/skill_transfer.h"
#include "ui/projects/folder_actions.h"
#include "ui/projects/project_controller.h"
#include "ui/projects/project_prompts.h"
#include "ui/projects/project_status_strip.h"
#include "ui/projects/skill_design_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kNoProject = "No project is attached to the current chat.";
// The frame is bound to the whole numeric range between these two, so a command handled in
// OnCommand must have an enumerator value inside it. One outside would never arrive there.
constexpr int kFirstCommand = static_cast<int>(MyFrameCommandId::NewProject);
constexpr int kLastCommand = static_cast<int>(MyFrameCommandId::OpenSkillsFolder);

int Id(MyFrameCommandId id) {
    return static_cast<int>(id);
}

wxString Wx(const std::string& text) {
    return wxString::FromUTF8(text);
}

// Compares the last four characters, lowering only ASCII letters so that the locale plays no part:
// "Pdf.ZIP" gives ".zip" and passes, while "zip" is too short and fails.
bool EndsWithZip(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".zip";
}

// Takes the bare file name, without a folder, in any mix of case: "Skill.MD" passes. The length
// test, 8 for "skill.md", turns other names away before a copy is made.
bool IsSkillContractName(const std::string& name) {
    if (name.size() != 8)
        return false;
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower == "skill.md";
}

// The Skill choice dialogs' rows: folder names, and the contracts' descriptions under the list.
void SkillChoices(const std::vector<ProjectWorkflowInfo>& skills, wxArrayString& names,
                  wxArrayString& descriptions) {
    // Both arrays gain one entry per Skill in the order of skills, even when the description is
    // empty, so the row that a dialog returns is also the index in skills. Skipping a Skill here
    // would shift the rows after it.
    for (const ProjectWorkflowInfo& skill : skills) {
        names.Add(Wx(ProjectPromptContext::SkillFolderName(skill)));
        descriptions.Add(Wx(ParseSkillFrontMatter(ReadSkillFileHead(skill.path), "description", 220)));
    }
}

} // namespace

ProjectMenuController::ProjectMenuController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)) {
    // These four are called later without a test for null, so the caller has to supply them all.
    wxASSERT_MSG(m_cb.isBusy && m_cb.isClosing && m_cb.startNewSkillDesign && m_cb.deleteConversations,
                 "ProjectMenuController: a callback is missing");
    // Created before the ProjectController, which is handed the raw pointer below. The prompts
    // keep a pointer to the theme inside the app state, so the app state must outlive them.
    m_prompts = std::make_unique<ProjectPrompts>(&m_s.appState->theme);
    ProjectController::Services projects;
    projects.historySlot = m_s.historySlot;
    projects.display = m_s.display;
    projects.appState = m_s.appState;
    projects.context = m_s.context;
    projects.promptContext = m_s.promptContext;
    projects.conversations = m_s.conversations;
    projects.sidebar = m_s.sidebar;
    projects.frame = m_s.frame;
    projects.prompts = m_prompts.get();
    m_projects = std::make_unique<ProjectController>(projects);
    ProjectController::Callbacks projectCallbacks;
    // The ProjectController asks through this object instead of holding copies of the window's
    // callbacks, so both give the same answer about being busy.
    projectCallbacks.isBusy = [this] { return m_cb.isBusy(); };
    projectCallbacks.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    m_projects->SetCallbacks(std::move(projectCallbacks));
    m_s.frame->Bind(wxEVT_MENU, &ProjectMenuController::OnCommand, this, kFirstCommand, kLastCommand);
}

ProjectMenuController::~ProjectMenuController() {
    // Unbind finds the binding by the same event, method, object and id range as Bind. If they
    // differed, the frame would go on calling a destroyed object.
    m_s.frame->Unbind(wxEVT_MENU, &ProjectMenuController::OnCommand, this, kFirstCommand, kLastCommand);
}

void ProjectMenuController::SetDialogHooksForTesting(ProjectDialogHooks hooks) {
    m_prompts->hooks = std::move(hooks);
}

// True also means that History() is not null; the code below relies on this when it reads the
// project fields without a further check.
bool ProjectMenuController::HasProjectAttached() const {
    const ChatHistory* history = History();
    return history && history->IsProjectAttached();
}

void ProjectMenuController::Notice(const std::string& text) {
    if (m_s.display)
        m_s.display->AppendSystemMessage(text);
}

// The order matters: the strip takes its file counts from the prompt context, which therefore has
// to be invalidated first.
void ProjectMenuController::InvalidateAndRefresh() {
    if (m_s.promptContext)
        m_s.promptContext->Invalidate();
    RefreshProjectStrip();
}

void ProjectMenuController::RefreshProjectStrip() {
    ProjectStatusStrip* strip = m_s.strip;
    if (!strip)
        return;
    // The strip keeps copies, so it shows a change only after this has run. Without a project the
    // name and counts are reset too, so nothing of the previous project remains on display.
    const bool attached = HasProjectAttached();
    strip->m_hasProject = attached;
    strip->m_projectName = attached ? History()->m_projectName : std::string();
    strip->m_counts = attached && m_s.promptContext
                          ? m_s.promptContext->CountProjectFiles(History()->m_projectRoot)
                          : ProjectFileCounts();
    strip->RefreshLabels();
}

void ProjectMenuController::ReportNoProject(bool withNotice) {
    if (withNotice)
        Notice(kNoProject);
    m_prompts->Message(m_s.frame, kNoProject, "Projects", wxOK | wxICON_INFORMATION);
}

// A handled command returns without Skip(), which ends its processing here. An id in the bound
// range that has no case reaches Skip() at the end and stays available to other handlers.
void ProjectMenuController::OnCommand(wxCommandEvent& event) {
    ProjectController& projects = *m_projects;
    switch (static_cast<MyFrameCommandId>(event.GetId())) {
    case MyFrameCommandId::NewProject:
        return projects.CreateProject();
    case MyFrameCommandId::AttachProject:
        return projects.AttachOrSwitchProject();
    case MyFrameCommandId::OpenProjectFolder:
        // The flag says whether a missing project is also noted in the transcript; for this
        // command only the box appears.
        return OpenAttachedFolder(&OpenProjectFolder, false);
    case MyFrameCommandId::OpenProjectsFolder:
        return OnProjectsFolderOpen();
    case MyFrameCommandId::OpenProjectMd:
        return OpenAttachedFolder(&OpenProjectContract, true);
    case MyFrameCommandId::AddSourceFiles:
        return projects.AddSourceFiles();
    case MyFrameCommandId::OpenSourcesFolder:
        return OpenAttachedFolder(&OpenProjectSourcesFolder, true);
    case MyFrameCommandId::NewWorkflow:
        return projects.CreateProjectWorkflow(false);
    case MyFrameCommandId::NewWorkflowWithScript:
        return projects.CreateProjectWorkflow(true);
    case MyFrameCommandId::OpenWorkflow:
        return projects.OpenProjectWorkflow();
    case MyFrameCommandId::OpenWorkflowsFolder:
        return OpenAttachedFolder(&OpenProjectWorkflowsFolder, true);
    case MyFrameCommandId::DetachProject:
        return projects.ClearProjectFromChat();
    case MyFrameCommandId::DeleteProject:
        return OnProjectDelete();
    case MyFrameCommandId::NewSkill:
        return OnSkillNew();
    case MyFrameCommandId::ImportSkill:
        return OnSkillImport();
    case MyFrameCommandId::ExportSkill:
        return OnSkillExport();
    case MyFrameCommandId::OpenSkill:
        return OnSkillOpen();
    case MyFrameCommandId::OpenSkillsFolder:
        return OnSkillsFolderOpen();
    }
    event.Skip();
}

// --- the two menus ---------------------------------------------------------------------------

void ProjectMenuController::PopupAt(wxWindow* anchor, wxMenu& menu, bool atMouse) {
    // Two placements. From a button, the menu opens on the frame at the button's lower left
    // corner: for a button 24 pixels high, the point (0, 24) in it is turned into screen and then
    // frame coordinates. At the mouse, wxDefaultPosition leaves the place to wxWidgets, and the
    // anchor itself is the host. With no anchor the frame is the host in both cases.
    wxWindow* frame = m_s.frame;
    wxPoint at = atMouse ? wxDefaultPosition : wxPoint(0, 0);
    if (anchor && !atMouse)
        at = frame->ScreenToClient(anchor->ClientToScreen(wxPoint(0, anchor->GetClientSize().GetHeight())));
    wxWindow* host = atMouse && anchor ? anchor : frame;
    m_prompts->Popup(host, menu, at);
}

// Attaching and switching are one command under two labels, since AttachOrSwitchProject serves
// both. The entries need no handlers here because the frame, which hosts the menu, sends their ids
// to OnCommand.
void ProjectMenuController::ShowProjectMenu(wxWindow* anchor) {
    wxMenu menu;
    if (HasProjectAttached()) {
        menu.Append(Id(MyFrameCommandId::OpenProjectFolder), "Open Project Folder");
        menu.Append(Id(MyFrameCommandId::OpenProjectMd), "Open PROJECT.md");
        menu.AppendSeparator();
        menu.Append(Id(MyFrameCommandId::AddSourceFiles), "Add Source Files...");
        menu.Append(Id(MyFrameCommandId::OpenSourcesFolder), "Open Sources Folder");
        menu.AppendSeparator();
        menu.Append(Id(MyFrameCommandId::NewWorkflow), "New Workflow...");
        menu.Append(Id(MyFrameCommandId::OpenWorkflow), "Open a Workflow...");
        menu.Append(Id(MyFrameCommandId::OpenWorkflowsFolder), "Open Workflows Folder");
        menu.AppendSeparator();
        menu.Append(Id(MyFrameCommandId::AttachProject), "Switch Project...");
        menu.Append(Id(MyFrameCommandId::DetachProject), "Clear from This Chat");
    } else {
        menu.Append(Id(MyFrameCommandId::NewProject), "New Project...");
        menu.Append(Id(MyFrameCommandId::AttachProject), "Load / Attach Project to Current Chat...");
        menu.Append(Id(MyFrameCommandId::OpenProjectsFolder), "Open Projects Folder");
    }
    PopupAt(anchor, menu, false);
}

void ProjectMenuController::ShowSkillsMenu(wxWindow* anchor) {
    wxMenu menu;
    menu.Append(Id(MyFrameCommandId::NewSkill), "New Skill...");
    menu.Append(Id(MyFrameCommandId::ImportSkill), "Import a Skill...");
    menu.AppendSeparator();
    menu.Append(Id(MyFrameCommandId::OpenSkill), "Open a Skill...");
    menu.Append(Id(MyFrameCommandId::ExportSkill), "Export a Skill...");
    menu.Append(Id(MyFrameCommandId::OpenSkillsFolder), "Open Skills Folder");
    PopupAt(anchor, menu, false);
}

// --- project commands of the window ------------------------------------------------------------

void ProjectMenuController::OpenAttachedFolder(void (*open)(wxWindow*, const std::string&), bool withNotice) {
    // The callers pass one of the folder functions with a matching signature, so the test for an
    // attached project is written once. The root is read from the open conversation at the moment
    // of the click.
    if (HasProjectAttached())
        open(m_s.frame, History()->m_projectRoot);
    else
        ReportNoProject(withNotice);
}

void ProjectMenuController::OnProjectsFolderOpen() {
    // Run before opening, so that the folder is there on a first use, when no project has been
    // created yet.
    ProjectManager::EnsureProjectsFolder();
    OpenFolderInExplorer(m_s.frame, JoinPath(GetUserRoot(), "Projects"), "Coralwing Projects folder");
}

// Deletes nothing by itself: it opens the project list, whose context menu offers the deletion, so
// any project can be chosen and not just the attached one. The busy test comes first so that the
// refusal speaks of deleting; AttachOrSwitchProject would speak of changing projects.
void ProjectMenuController::OnProjectDelete() {
    if (!m_projects)
        return;
    if (m_projects->IsBusy()) {
        if (m_s.display)
            m_s.display->InsertSystemMessageAboveActive(
                "Finish the current response or tool run before deleting a project.");
        return;
    }
    m_projects->AttachOrSwitchProject();
}

// --- Skill commands --------------------------------------------------------------------------

void ProjectMenuController::OnSkillNew() {
    // Designing a Skill starts work in a conversation, so it is refused without a message while
    // the window is closing or busy.
    if (m_cb.isClosing() || m_cb.isBusy())
        return;
    wxString name;
    if (!m_prompts->TextEntry(m_s.frame, *m_s.frame, "New Skill", "Skill name:", "Create", name))
        return;
    m_cb.startNewSkillDesign(name.utf8_string());
}

// Brings the three kinds of source, an archive, a single SKILL.md and a whole folder, down to one
// skillFolder, which is then checked, confirmed and imported in the same way. The first two go
// through a staging folder; the third leaves staging empty.
void ProjectMenuController::OnSkillImport() {
    if (m_cb.isBusy())
        return;
    const std::vector<std::string> chosen =
        m_prompts->OpenFiles(m_s.frame, "Import a Skill: pick its SKILL.md, or a Skill .zip archive",
                             "Skill contract or archive (SKILL.md;*.zip)|SKILL.md;*.zip|Skill "
                             "archives (*.zip)|*.zip|All files (*.*)|*.*",
                             false);
    if (chosen.empty())
        return;
    const std::string& path = chosen.front();
    auto fail = [this](const std::string& text) {
        m_prompts->Message(m_s.frame, Wx(text), "Import Skill", wxOK | wxICON_ERROR);
    };
    std::string staging, skillFolder, error;
    if (EndsWithZip(path)) {
        if (!ProjectManager::ImportSkillZip(path, staging, skillFolder, error))
            return fail(error);
    } else {
        // The folder is everything before the last slash: "/home/pdf/SKILL.md" gives "/home/pdf".
        // For "/SKILL.md" the slash is at 0 and the part before it would be empty, so the root is
        // written out.
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || !IsSkillContractName(path.substr(slash + 1)))
            return fail("Pick the Skill's SKILL.md contract file, or a Skill .zip archive.");
        skillFolder = slash == 0 ? std::string("/") : path.substr(0, slash);
        std::string summary;
        // True when the folder holds things that do not belong to a Skill, such as when SKILL.md
        // lies in a general download folder. The user then decides how much is copied; otherwise
        // the whole folder is taken without this question.
        if (ProjectManager::DescribeSkillExtras(skillFolder, summary)) {
            const int answer = m_prompts->Question(
                m_s.frame,
                Wx("This SKILL.md is in a folder that also holds things a Skill folder would not (" +
                   summary +
                   ").\n\nImport just this SKILL.md as a new Skill? Nothing else from the folder will be "
                   "copied.\n\nChoose Whole folder only if that folder really is the Skill."),
                "Import Skill", "Just SKILL.md", "Whole folder");
            // The button labels stand on the Yes and No ids: Yes is the single file, No the whole
            // folder. Closing the question gives another id and ends the import before anything is
            // copied.
            if (answer != wxID_YES && answer != wxID_NO)
                return;
            if (answer == wxID_YES && !ProjectManager::ImportSkillFile(path, staging, skillFolder, error))
                return fail(error);
        }
    }
    // Does nothing for a folder import, where staging is empty and skillFolder is the user's own
    // folder, which must not be removed. The exits below call it before they return.
    auto dropStaging = [&staging] {
        if (!staging.empty())
            RemoveSkillImportStagingFolder(staging);
    };
    SkillImportPlan plan;
    // Fills the plan for the question without importing, so the user sees the name, description
    // and size before agreeing.
    if (!ProjectManager::CheckSkillImportSource(skillFolder, plan, error)) {
        dropStaging();
        return fail(error);
    }
    const std::string question = SkillImportQuestionText(plan.folder_name, plan.target_name, plan.description,
                                                         plan.file_count, plan.byte_count);
    if (m_prompts->Message(m_s.frame, Wx(question), "Import Skill", wxYES_NO | wxICON_QUESTION) != wxYES) {
        dropStaging();
        return;
    }
    ProjectWorkflowInfo imported;
    // The result is kept so that staging can be dropped on success and failure alike. It cannot be
    // dropped earlier, because skillFolder may lie inside it and is read by this call.
    const bool ok = ProjectManager::ImportSkillFolder(skillFolder, imported, error);
    dropStaging();
    if (!ok)
        return fail(error);
    Notice("Imported Skill:\n" + imported.path +
           "\n\nYou can now ask me to use this Skill whenever you are ready, or open it "
           "from the Skills menu to review it. I will not run it until you ask.");
    InvalidateAndRefresh();
}

void ProjectMenuController::OnSkillExport() {
    const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        m_prompts->Message(m_s.frame, "No Skills found yet. Use New Skill or Import a Skill first.", "Skills",
                           wxOK | wxICON_INFORMATION);
        return;
    }
    wxArrayString names, descriptions;
    SkillChoices(skills, names, descriptions);
    const int index = m_prompts->ThemedChoice(
        *m_s.frame, "Export Skill", "Select a Skill to export as a .zip:", names, descriptions, "Export", {});
    if (index < 0 || index >= static_cast<int>(skills.size()))
        return;
    // The row's text doubles as the suggested file name: a Skill in the folder "pdf" is offered as
    // "pdf-skill.zip". An empty path from the save box means that it was cancelled.
    const std::string name = names[static_cast<size_t>(index)].utf8_string();
    const std::string zip = m_prompts->SaveFile(m_s.frame, "Export Skill as .zip", Wx(name + "-skill.zip"),
                                                "Skill archives (*.zip)|*.zip");
    if (zip.empty())
        return;
    std::string error;
    if (!ProjectManager::ExportSkillToZip(skills[static_cast<size_t>(index)].path, zip, error)) {
        m_prompts->Message(m_s.frame, Wx(error), "Export Skill", wxOK | wxICON_ERROR);
        return;
    }
    Notice("Exported Skill " + name + " to:\n" + zip +
           "\n\nAnyone running Coralwing can import it with Skills > Import a Skill, and "
           "the layout follows the Agent Skills standard.");
}

void ProjectMenuController::OnSkillsFolderOpen() {
    ProjectManager::EnsureSkillsFolder();
    OpenFolderInExplorer(m_s.frame, JoinPath(GetUserRoot(), "Skills"), "Coralwing Skills folder");
}

void ProjectMenuController::OnSkillOpen() {
    std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        m_prompts->Message(m_s.frame, "No Skills found yet. Use New Skill first.", "Skills",
                           wxOK | wxICON_INFORMATION);
        return;
    }
    wxArrayString names, descriptions;
    SkillChoices(skills, names, descriptions);
    // The delete handler changes this vector by reference while the dialog is open, which is why
    // the final index is looked up here and not in skills. With rows A, B and C, deleting A and
    // picking C returns 1: listed[1] is C, whereas skills[1] would still be B.
    std::vector<ProjectWorkflowInfo> listed = skills; // the dialog's rows: deletes erase from here
    const int index =
        m_prompts->ThemedChoice(*m_s.frame, "Open Skill", "Select a Skill to open:", names, descriptions,
                                "Open", [this, &listed](int row, const wxString& label) {
                                    // The active window is the dialog while it runs, so the
                                    // confirmation and error boxes appear over it and not behind
                                    // it.
                                    return DeleteListedSkill(wxGetActiveWindow(), listed, row, label);
                                });
    if (index < 0 || index >= static_cast<int>(listed.size()))
        return;
    std::string error;
    if (!cw_platform::OpenPathWithDefaultApp(listed[static_cast<size_t>(index)].path, error))
        m_prompts->Message(m_s.frame, "Could not open the selected Skill.", "Skills", wxOK | wxICON_ERROR);
}

// Returns true only when the folder is gone and its entry has been erased from skills, so the list
// and the caller's rows stay in step. A refusal, a failure or a "no" leaves skills as it was.
bool ProjectMenuController::DeleteListedSkill(wxWindow* dialog, std::vector<ProjectWorkflowInfo>& skills,
                                              int index, const wxString& label) {
    if (index < 0 || index >= static_cast<int>(skills.size()))
        return false;
    wxWindow* parent = dialog ? dialog : m_s.frame;
    auto refuse = [&](const std::string& text) {
        m_prompts->Message(parent, Wx(text), "Delete Skill", wxOK | wxICON_ERROR);
        return false;
    };
    // A copy, since the erase below destroys the element and the path is still compared with the
    // Skill being designed after that.
    const std::string contract = skills[static_cast<size_t>(index)].path;
    std::string folder, error;
    // The folder to remove is worked out and checked against the Skills root before the user is
    // asked. Only this result, never the contract path itself, is given to remove_all, which
    // deletes recursively.
    if (!ResolveSkillFolderForDelete(contract, JoinPath(GetUserRoot(), "Skills"), folder, error))
        return refuse(error);
    const wxString question = "Delete Skill \"" + label + "\"?\n\n" +
                              "This deletes the entire Skill folder and cannot be undone.\n\n" + Wx(contract);
    if (m_prompts->Message(parent, question, "Delete Skill", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) !=
        wxYES)
        return false;
    std::error_code ec;
    // This overload reports through ec instead of throwing. It returns the number of entries
    // removed: 0 means that the folder was not there, and the largest value, -1 cast to unsigned,
    // marks an error. Both count as failure, so the row stays in the list.
    const std::uintmax_t removed = std::filesystem::remove_all(folder, ec);
    if (ec || removed == 0 || removed == static_cast<std::uintmax_t>(-1))
        return refuse("Could not delete the selected Skill folder." +
                      (ec ? "\n\n" + ec.message() : std::string()));
    skills.erase(skills.begin() + index);
    // A design still running on this contract would go on working with a file that no longer
    // exists. Designs of other Skills are left alone.
    if (m_s.skillDesign && m_s.skillDesign->IsActive() && m_s.skillDesign->ContractPath() == contract)
        m_s.skillDesign->ResetSkillDesign(); // the Skill being designed is gone
    InvalidateAndRefresh();
    Notice("Deleted Skill: " + label.utf8_string() + "\n" + folder);
    return true;
}

// --- the sidebar's context menus ---------------------------------------------------------------

void ProjectMenuController::ShowSidebarChatContextMenu(const std::vector<std::string>& paths,
                                                       wxWindow* anchor) {
    if (paths.empty() || !m_s.conversations)
        return;
    // The number of paths shapes the menu: rename and export appear only for a single
    // conversation, while the other labels switch to a counted plural.
    const size_t n = paths.size();
    const bool busy = m_cb.isBusy();
    // Starting from false when there is no sidebar also keeps the loop from dereferencing it, as
    // && stops at the first false. With two of three chats pinned the result is false, so the menu
    // offers to pin and all three end up pinned.
    bool allPinned = m_s.sidebar != nullptr;
    for (const std::string& path : paths)
        allPinned = allPinned && m_s.sidebar->IsPathPinned(path);
    const bool archiveView = m_s.sidebar && m_s.sidebar->Model().ArchiveMode();
    // The count goes in only for the plural: 1 gives "Pin conversation", 3 gives "Pin 3
    // conversations". The format must use %zu because n is a size_t.
    auto plural = [n](const char* one, const char* many) {
        return n == 1 ? wxString(one) : wxString::Format(many, n);
    };

    wxMenu menu;
    // Adds an entry and binds its action on the menu itself, under the id that wxWidgets picks for
    // wxID_ANY, so these actions need no command id and vanish with the menu. With
    // disabledWhileBusy false, as for the exports, the entry stays usable during a response.
    auto item = [&menu, busy](const wxString& label, bool disabledWhileBusy, std::function<void()> action) {
        wxMenuItem* entry = menu.Append(wxID_ANY, label);
        entry->Enable(!(disabledWhileBusy && busy));
        menu.Bind(
            wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, entry->GetId());
        return entry;
    };
    if (n == 1)
        item("Rename conversation...", true,
             [this, path = paths[0]] { m_s.conversations->RenameConversation(path); });
    // The handlers capture paths by value, so they act on the chats chosen when the menu opened,
    // even if the action makes the sidebar rebuild its selection.
    item(allPinned ? plural("Unpin conversation", "Unpin %zu conversations")
                   : plural("Pin conversation", "Pin %zu conversations"),
         true, [this, paths, allPinned] { m_s.conversations->SetConversationsPinned(paths, !allPinned); });
    menu.AppendSeparator();

    // Allocated with new because AppendSubMenu below passes ownership to menu, which deletes it. A
    // submenu on the stack would be destroyed twice.
    auto* move = new wxMenu;
    const wxMenuItem* detach = move->Append(wxID_ANY, "(No project)");
    // The empty id is MoveChatsToProject's sign for taking the chats out of every project.
    move->Bind(
        wxEVT_MENU, [this, paths](wxCommandEvent&) { m_projects->MoveChatsToProject(paths, ""); },
        detach->GetId());
    move->AppendSeparator();
    std::vector<ProjectInfo> projects = ProjectManager::ListProjects();
    std::sort(projects.begin(), projects.end(), ProjectNameLess);
    // A disabled line tells the user why there is nothing to choose. "(No project)" above it still
    // works, as a chat may hold a project that is no longer listed.
    if (projects.empty())
        move->Append(wxID_ANY, "(no projects yet - create one from the project strip)")->Enable(false);
    for (const ProjectInfo& project : projects) {
        const wxMenuItem* entry = move->Append(wxID_ANY, Wx(project.name));
        // Each entry carries its own copy of the id. MoveChatsToProject looks it up again, so a
        // project deleted in the meantime is reported instead of used.
        move->Bind(
            wxEVT_MENU,
            [this, paths, id = project.id](wxCommandEvent&) { m_projects->MoveChatsToProject(paths, id); },
            entry->GetId());
    }
    // The whole submenu is greyed while busy, which spares its entries a test of their own.
    menu.AppendSubMenu(move, plural("Move to project", "Move %zu chats to project"))->Enable(!busy);

    if (n == 1) {
        item("Export conversation...", false,
             [this, path = paths[0]] { m_s.conversations->ExportConversation(path, false); });
        item("Export with metrics...", false,
             [this, path = paths[0]] { m_s.conversations->ExportConversation(path, true); });
    }
    menu.AppendSeparator();
    // In the archive view the same call runs with false and restores the chats; elsewhere it runs
    // with true and archives them.
    item(archiveView ? plural("Restore conversation", "Restore %zu conversations")
                     : plural("Archive conversation", "Archive %zu conversations"),
         true,
         [this, paths, archiveView] { m_s.conversations->SetConversationsArchived(paths, !archiveView); });
    // Carries the standard wxID_DELETE instead of a picked id, so it is appended and bound by hand
    // and repeats the busy test that item would make. The deletion itself is left to the window's
    // callback.
    wxMenuItem* remove = menu.Append(wxID_DELETE, plural("Delete conversation", "Delete %zu conversations"));
    remove->Enable(!busy);
    menu.Bind(
        wxEVT_MENU, [this, paths](wxCommandEvent&) { m_cb.deleteConversations(paths); }, wxID_DELETE);
    PopupAt(anchor, menu, true);
}

void ProjectMenuController::ShowSidebarProjectHeaderContextMenu(const std::string& projectId,
                                                                wxWindow* anchor) {
    // An empty id belongs to no project, so there is nothing to offer a menu for.
    if (projectId.empty() || !m_projects)
        return;
    ProjectInfo project;
    if (!ProjectManager::FindProjectById(projectId, project)) {
        // The project left the disk: the list catches up and no menu opens.
        if (m_s.sidebar && m_s.sidebar->m_root->IsShown())
            m_s.sidebar->Refresh(History() ? History()->GetConversationKey() : std::string());
        return;
    }
    const bool busy = m_cb.isBusy();
    // Leaves out the attach entry when the open chat already has this project. Only the id is
    // compared here.
    const bool current = HasProjectAttached() && History()->m_projectId == projectId;
    wxMenu menu;
    // Takes a ready enabled flag: the entries that open folders or files stay usable during a
    // response, while attaching and deleting, which can change the open conversation, are given
    // !busy.
    auto item = [&menu](const wxString& label, bool enabled, std::function<void()> action) {
        wxMenuItem* entry = menu.Append(wxID_ANY, label);
        entry->Enable(enabled);
        menu.Bind(
            wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, entry->GetId());
    };
    if (!current) {
        // The record is captured by value and goes in with created set to false, so the chat gets
        // the text for attaching an existing project.
        item(wxString::Format("Attach this chat to %s", Wx(project.name)), !busy,
             [this, project] { m_projects->AttachProjectToChat(project, false); });
        menu.AppendSeparator();
    }
    const std::string root = project.root_path;
    item("Open Project Folder", true, [this, root] { OpenProjectFolder(m_s.frame, root); });
    item("Open PROJECT.md", true, [this, root] { OpenProjectContract(m_s.frame, root); });
    item("Open Project Sources Folder", true, [this, root] { OpenProjectSourcesFolder(m_s.frame, root); });
    item("Open Project Workflows Folder", true,
         [this, root] { OpenProjectWorkflowsFolder(m_s.frame, root); });
    menu.AppendSeparator();
    // DeleteProject asks for confirmation itself, so the entry calls it directly. Greying it here
    // is what keeps a delete from starting during a response.
    item("Delete Project...", !busy, [this, project] { m_projects->DeleteProject(project); });
    PopupAt(anchor, menu, true);
}
