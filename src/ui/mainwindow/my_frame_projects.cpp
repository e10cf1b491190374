// The Project and Skills menus, their commands, the sidebar's context menus and the project
// strip's refresh. The project commands themselves are ProjectController's.
#include "ui/mainwindow/my_frame.h"

#include "app/app_context.h"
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
#include "ui/projects/skill_design_controller.h"
#include "ui/projects/project_controller.h"
#include "ui/projects/project_prompts.h"
#include "ui/transcript/chat_display.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kNoProject = "No project is attached to the current chat.";

int Id(MyFrameCommandId id) {
    return static_cast<int>(id);
}

wxString Wx(const std::string& text) {
    return wxString::FromUTF8(text);
}

bool EndsWithZip(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".zip";
}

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
    for (const ProjectWorkflowInfo& skill : skills) {
        names.Add(Wx(ProjectPromptContext::SkillFolderName(skill)));
        descriptions.Add(Wx(ParseSkillFrontMatter(ReadSkillFileHead(skill.path), "description", 220)));
    }
}

} // namespace

void MyFrame::CreateProjectController() {
    m_projectPrompts = std::make_unique<ProjectPrompts>(&m_app->theme);
    ProjectController::Services services;
    services.historySlot = &m_historySlot;
    services.display = m_chatDisplay.get();
    services.appState = m_app;
    services.context = GetAppContext();
    services.promptContext = m_promptContext.get();
    services.conversations = m_conversations.get();
    services.sidebar = m_sidebar.get();
    services.frame = this;
    services.prompts = m_projectPrompts.get();
    m_projectController = std::make_unique<ProjectController>(services);
    ProjectController::Callbacks callbacks;
    callbacks.isBusy = [this] { return IsBusy(); };
    callbacks.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    m_projectController->SetCallbacks(std::move(callbacks));
}

void MyFrame::SetProjectDialogHooksForTesting(ProjectDialogHooks hooks) {
    m_projectPrompts->hooks = std::move(hooks);
}

bool MyFrame::HasProjectAttached() const {
    return m_historySlot && m_historySlot->IsProjectAttached();
}

void MyFrame::RefreshProjectStrip() {
    if (!m_projectStrip)
        return;
    const bool attached = HasProjectAttached();
    m_projectStrip->m_hasProject = attached;
    m_projectStrip->m_projectName = attached ? m_historySlot->m_projectName : std::string();
    m_projectStrip->m_counts = attached && m_promptContext
                                   ? m_promptContext->CountProjectFiles(m_historySlot->m_projectRoot)
                                   : ProjectFileCounts();
    m_projectStrip->RefreshLabels();
}

void MyFrame::ReportNoProject(bool withNotice) {
    if (withNotice && m_chatDisplay)
        m_chatDisplay->AppendSystemMessage(kNoProject);
    m_projectPrompts->Message(this, kNoProject, "Projects", wxOK | wxICON_INFORMATION);
}

void MyFrame::BindMenuCommands() {
    auto bind = [this](MyFrameCommandId id, std::function<void()> action) {
        Bind(
            wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, Id(id));
    };
    auto controller = [this](void (ProjectController::*command)()) {
        return [this, command] {
            if (m_projectController)
                (m_projectController.get()->*command)();
        };
    };
    bind(MyFrameCommandId::NewProject, controller(&ProjectController::CreateProject));
    bind(MyFrameCommandId::AttachProject, controller(&ProjectController::AttachOrSwitchProject));
    bind(MyFrameCommandId::OpenProjectFolder, [this] { OnProjectFolderOpen(); });
    bind(MyFrameCommandId::OpenProjectsFolder, [this] { OnProjectsFolderOpen(); });
    bind(MyFrameCommandId::OpenProjectMd, [this] { OnProjectMdOpen(); });
    bind(MyFrameCommandId::AddSourceFiles, controller(&ProjectController::AddSourceFiles));
    bind(MyFrameCommandId::OpenSourcesFolder, [this] { OnSourcesFolderOpen(); });
    bind(MyFrameCommandId::NewWorkflow, [this] {
        if (m_projectController)
            m_projectController->CreateProjectWorkflow(false);
    });
    bind(MyFrameCommandId::NewWorkflowWithScript, [this] {
        if (m_projectController)
            m_projectController->CreateProjectWorkflow(true);
    });
    bind(MyFrameCommandId::OpenWorkflow, controller(&ProjectController::OpenProjectWorkflow));
    bind(MyFrameCommandId::OpenWorkflowsFolder, [this] { OnWorkflowsFolderOpen(); });
    bind(MyFrameCommandId::DetachProject, controller(&ProjectController::ClearProjectFromChat));
    bind(MyFrameCommandId::DeleteProject, [this] { OnProjectDelete(); });
    bind(MyFrameCommandId::NewSkill, [this] { OnSkillNew(); });
    bind(MyFrameCommandId::ImportSkill, [this] { OnSkillImport(); });
    bind(MyFrameCommandId::ExportSkill, [this] { OnSkillExport(); });
    bind(MyFrameCommandId::OpenSkill, [this] { OnSkillOpen(); });
    bind(MyFrameCommandId::OpenSkillsFolder, [this] { OnSkillsFolderOpen(); });
}

// --- the two menus ---------------------------------------------------------------------------

void MyFrame::PopupAt(wxWindow* anchor, wxMenu& menu, bool atMouse) {
    wxPoint at = atMouse ? wxDefaultPosition : wxPoint(0, 0);
    if (anchor && !atMouse)
        at = ScreenToClient(anchor->ClientToScreen(wxPoint(0, anchor->GetClientSize().GetHeight())));
    wxWindow* host = atMouse && anchor ? anchor : this;
    m_projectPrompts->Popup(host, menu, at);
}

void MyFrame::ShowProjectMenu(wxWindow* anchor) {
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

void MyFrame::ShowSkillsMenu(wxWindow* anchor) {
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

void MyFrame::OnProjectFolderOpen() {
    if (HasProjectAttached())
        OpenProjectFolder(this, m_historySlot->m_projectRoot);
    else
        ReportNoProject(false);
}

void MyFrame::OnProjectMdOpen() {
    if (HasProjectAttached())
        OpenProjectContract(this, m_historySlot->m_projectRoot);
    else
        ReportNoProject(true);
}

void MyFrame::OnSourcesFolderOpen() {
    if (HasProjectAttached())
        OpenProjectSourcesFolder(this, m_historySlot->m_projectRoot);
    else
        ReportNoProject(true);
}

void MyFrame::OnWorkflowsFolderOpen() {
    if (HasProjectAttached())
        OpenProjectWorkflowsFolder(this, m_historySlot->m_projectRoot);
    else
        ReportNoProject(true);
}

void MyFrame::OnProjectsFolderOpen() {
    ProjectManager::EnsureProjectsFolder();
    OpenFolderInExplorer(this, JoinPath(GetUserRoot(), "Projects"), "Coralwing Projects folder");
}

void MyFrame::OnProjectDelete() {
    if (!m_projectController)
        return;
    if (m_projectController->IsBusy()) {
        m_chatDisplay->InsertSystemMessageAboveActive(
            "Finish the current response or tool run before deleting a project.");
        return;
    }
    m_projectController->AttachOrSwitchProject();
}

// --- Skill commands --------------------------------------------------------------------------

void MyFrame::OnSkillNew() {
    if (m_closing || IsBusy())
        return;
    wxString name;
    if (!m_projectPrompts->TextEntry(this, *this, "New Skill", "Skill name:", "Create", name))
        return;
    StartNewSkillDesign(name.utf8_string());
}

void MyFrame::OnSkillImport() {
    if (IsBusy())
        return;
    const std::vector<std::string> chosen =
        m_projectPrompts->OpenFiles(this, "Import a Skill: pick its SKILL.md, or a Skill .zip archive",
                                    "Skill contract or archive (SKILL.md;*.zip)|SKILL.md;*.zip|Skill "
                                    "archives (*.zip)|*.zip|All files (*.*)|*.*",
                                    false);
    if (chosen.empty())
        return;
    const std::string& path = chosen.front();
    auto fail = [this](const std::string& text) {
        m_projectPrompts->Message(this, Wx(text), "Import Skill", wxOK | wxICON_ERROR);
    };
    std::string staging, skillFolder, error;
    if (EndsWithZip(path)) {
        if (!ProjectManager::ImportSkillZip(path, staging, skillFolder, error))
            return fail(error);
    } else {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || !IsSkillContractName(path.substr(slash + 1)))
            return fail("Pick the Skill's SKILL.md contract file, or a Skill .zip archive.");
        skillFolder = slash == 0 ? std::string("/") : path.substr(0, slash);
        std::string summary;
        if (ProjectManager::DescribeSkillExtras(skillFolder, summary)) {
            const int answer = m_projectPrompts->Question(
                this,
                Wx("This SKILL.md is in a folder that also holds things a Skill folder would not (" +
                   summary +
                   ").\n\nImport just this SKILL.md as a new Skill? Nothing else from the folder will be "
                   "copied.\n\nChoose Whole folder only if that folder really is the Skill."),
                "Import Skill", "Just SKILL.md", "Whole folder");
            if (answer != wxID_YES && answer != wxID_NO)
                return;
            if (answer == wxID_YES && !ProjectManager::ImportSkillFile(path, staging, skillFolder, error))
                return fail(error);
        }
    }
    auto dropStaging = [&staging] {
        if (!staging.empty())
            RemoveSkillImportStagingFolder(staging);
    };
    SkillImportPlan plan;
    if (!ProjectManager::CheckSkillImportSource(skillFolder, plan, error)) {
        dropStaging();
        return fail(error);
    }
    const std::string question = SkillImportQuestionText(plan.folder_name, plan.target_name, plan.description,
                                                         plan.file_count, plan.byte_count);
    if (m_projectPrompts->Message(this, Wx(question), "Import Skill", wxYES_NO | wxICON_QUESTION) != wxYES) {
        dropStaging();
        return;
    }
    ProjectWorkflowInfo imported;
    const bool ok = ProjectManager::ImportSkillFolder(skillFolder, imported, error);
    dropStaging();
    if (!ok)
        return fail(error);
    m_chatDisplay->AppendSystemMessage(
        "Imported Skill:\n" + imported.path +
        "\n\nYou can now ask me to use this Skill whenever you are ready, or open it "
        "from the Skills menu to review it. I will not run it until you ask.");
    if (m_promptContext)
        m_promptContext->Invalidate();
    RefreshProjectStrip();
}

void MyFrame::OnSkillExport() {
    const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        m_projectPrompts->Message(this, "No Skills found yet. Use New Skill or Import a Skill first.",
                                  "Skills", wxOK | wxICON_INFORMATION);
        return;
    }
    wxArrayString names, descriptions;
    SkillChoices(skills, names, descriptions);
    const int index = m_projectPrompts->ThemedChoice(
        *this, "Export Skill", "Select a Skill to export as a .zip:", names, descriptions, "Export", {});
    if (index < 0 || index >= static_cast<int>(skills.size()))
        return;
    const std::string name = names[static_cast<size_t>(index)].utf8_string();
    const std::string zip = m_projectPrompts->SaveFile(this, "Export Skill as .zip", Wx(name + "-skill.zip"),
                                                       "Skill archives (*.zip)|*.zip");
    if (zip.empty())
        return;
    std::string error;
    if (!ProjectManager::ExportSkillToZip(skills[static_cast<size_t>(index)].path, zip, error)) {
        m_projectPrompts->Message(this, Wx(error), "Export Skill", wxOK | wxICON_ERROR);
        return;
    }
    m_chatDisplay->AppendSystemMessage(
        "Exported Skill " + name + " to:\n" + zip +
        "\n\nAnyone running Coralwing can import it with Skills > Import a Skill, and "
        "the layout follows the Agent Skills standard.");
}

void MyFrame::OnSkillsFolderOpen() {
    ProjectManager::EnsureSkillsFolder();
    OpenFolderInExplorer(this, JoinPath(GetUserRoot(), "Skills"), "Coralwing Skills folder");
}

void MyFrame::OnSkillOpen() {
    std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        m_projectPrompts->Message(this, "No Skills found yet. Use New Skill first.", "Skills",
                                  wxOK | wxICON_INFORMATION);
        return;
    }
    wxArrayString names, descriptions;
    SkillChoices(skills, names, descriptions);
    std::vector<ProjectWorkflowInfo> listed = skills; // the dialog's rows: deletes erase from here
    const int index =
        m_projectPrompts->ThemedChoice(*this, "Open Skill", "Select a Skill to open:", names, descriptions,
                                       "Open", [this, &listed](int row, const wxString& label) {
                                           return DeleteListedSkill(wxGetActiveWindow(), listed, row, label);
                                       });
    if (index < 0 || index >= static_cast<int>(listed.size()))
        return;
    std::string error;
    if (!cw_platform::OpenPathWithDefaultApp(listed[static_cast<size_t>(index)].path, error))
        m_projectPrompts->Message(this, "Could not open the selected Skill.", "Skills", wxOK | wxICON_ERROR);
}

bool MyFrame::DeleteListedSkill(wxWindow* dialog, std::vector<ProjectWorkflowInfo>& skills, int index,
                                const wxString& label) {
    if (index < 0 || index >= static_cast<int>(skills.size()))
        return false;
    wxWindow* parent = dialog ? dialog : this;
    auto refuse = [&](const std::string& text) {
        m_projectPrompts->Message(parent, Wx(text), "Delete Skill", wxOK | wxICON_ERROR);
        return false;
    };
    const std::string contract = skills[static_cast<size_t>(index)].path;
    std::string folder, error;
    if (!ResolveSkillFolderForDelete(contract, JoinPath(GetUserRoot(), "Skills"), folder, error))
        return refuse(error);
    const wxString question = "Delete Skill \"" + label + "\"?\n\n" +
                              "This deletes the entire Skill folder and cannot be undone.\n\n" + Wx(contract);
    if (m_projectPrompts->Message(parent, question, "Delete Skill",
                                  wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) != wxYES)
        return false;
    std::error_code ec;
    const std::uintmax_t removed = std::filesystem::remove_all(folder, ec);
    if (ec || removed == 0 || removed == static_cast<std::uintmax_t>(-1))
        return refuse("Could not delete the selected Skill folder." +
                      (ec ? "\n\n" + ec.message() : std::string()));
    skills.erase(skills.begin() + index);
    if (m_skillDesign && m_skillDesign->IsActive() && m_skillDesign->ContractPath() == contract)
        m_skillDesign->ResetSkillDesign(); // the Skill being designed is gone
    if (m_promptContext)
        m_promptContext->Invalidate();
    RefreshProjectStrip();
    if (m_chatDisplay)
        m_chatDisplay->AppendSystemMessage("Deleted Skill: " + label.utf8_string() + "\n" + folder);
    return true;
}

// --- the sidebar's context menus ---------------------------------------------------------------

void MyFrame::ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor) {
    if (paths.empty() || !m_conversations)
        return;
    const size_t n = paths.size();
    const bool busy = IsBusy();
    bool allPinned = m_sidebar != nullptr;
    for (const std::string& path : paths)
        allPinned = allPinned && m_sidebar->IsPathPinned(path);
    const bool archiveView = m_sidebar && m_sidebar->Model().ArchiveMode();
    auto plural = [n](const char* one, const char* many) {
        return n == 1 ? wxString(one) : wxString::Format(many, n);
    };

    wxMenu menu;
    auto item = [&menu, busy](const wxString& label, bool disabledWhileBusy, std::function<void()> action) {
        wxMenuItem* entry = menu.Append(wxID_ANY, label);
        entry->Enable(!(disabledWhileBusy && busy));
        menu.Bind(
            wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, entry->GetId());
        return entry;
    };
    if (n == 1)
        item("Rename conversation...", true,
             [this, path = paths[0]] { m_conversations->RenameConversation(path); });
    item(allPinned ? plural("Unpin conversation", "Unpin %zu conversations")
                   : plural("Pin conversation", "Pin %zu conversations"),
         true, [this, paths, allPinned] { m_conversations->SetConversationsPinned(paths, !allPinned); });
    menu.AppendSeparator();

    auto* move = new wxMenu;
    const wxMenuItem* detach = move->Append(wxID_ANY, "(No project)");
    move->Bind(
        wxEVT_MENU, [this, paths](wxCommandEvent&) { m_projectController->MoveChatsToProject(paths, ""); },
        detach->GetId());
    move->AppendSeparator();
    std::vector<ProjectInfo> projects = ProjectManager::ListProjects();
    std::sort(projects.begin(), projects.end(), ProjectNameLess);
    if (projects.empty())
        move->Append(wxID_ANY, "(no projects yet - create one from the project strip)")->Enable(false);
    for (const ProjectInfo& project : projects) {
        const wxMenuItem* entry = move->Append(wxID_ANY, Wx(project.name));
        move->Bind(
            wxEVT_MENU,
            [this, paths, id = project.id](wxCommandEvent&) {
                m_projectController->MoveChatsToProject(paths, id);
            },
            entry->GetId());
    }
    menu.AppendSubMenu(move, plural("Move to project", "Move %zu chats to project"))->Enable(!busy);

    if (n == 1) {
        item("Export conversation...", false,
             [this, path = paths[0]] { m_conversations->ExportConversation(path, false); });
        item("Export with metrics...", false,
             [this, path = paths[0]] { m_conversations->ExportConversation(path, true); });
    }
    menu.AppendSeparator();
    item(archiveView ? plural("Restore conversation", "Restore %zu conversations")
                     : plural("Archive conversation", "Archive %zu conversations"),
         true,
         [this, paths, archiveView] { m_conversations->SetConversationsArchived(paths, !archiveView); });
    wxMenuItem* remove = menu.Append(wxID_DELETE, plural("Delete conversation", "Delete %zu conversations"));
    remove->Enable(!busy);
    menu.Bind(
        wxEVT_MENU, [this, paths](wxCommandEvent&) { DeleteConversations(paths); },
        wxID_DELETE);
    PopupAt(anchor, menu, true);
}

void MyFrame::ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor) {
    if (projectId.empty() || !m_projectController)
        return;
    ProjectInfo project;
    if (!ProjectManager::FindProjectById(projectId, project)) {
        // The project left the disk: the list catches up and no menu opens.
        if (m_sidebar && m_sidebar->m_root->IsShown())
            m_sidebar->Refresh(m_chatHistory ? m_chatHistory->GetConversationKey() : std::string());
        return;
    }
    const bool busy = IsBusy();
    const bool current = HasProjectAttached() && m_historySlot->m_projectId == projectId;
    wxMenu menu;
    auto item = [&menu](const wxString& label, bool enabled, std::function<void()> action) {
        wxMenuItem* entry = menu.Append(wxID_ANY, label);
        entry->Enable(enabled);
        menu.Bind(
            wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, entry->GetId());
    };
    if (!current) {
        item(wxString::Format("Attach this chat to %s", Wx(project.name)), !busy,
             [this, project] { m_projectController->AttachProjectToChat(project, false); });
        menu.AppendSeparator();
    }
    const std::string root = project.root_path;
    item("Open Project Folder", true, [this, root] { OpenProjectFolder(this, root); });
    item("Open PROJECT.md", true, [this, root] { OpenProjectContract(this, root); });
    item("Open Project Sources Folder", true, [this, root] { OpenProjectSourcesFolder(this, root); });
    item("Open Project Workflows Folder", true, [this, root] { OpenProjectWorkflowsFolder(this, root); });
    menu.AppendSeparator();
    item("Delete Project...", !busy, [this, project] { m_projectController->DeleteProject(project); });
    PopupAt(anchor, menu, true);
}
