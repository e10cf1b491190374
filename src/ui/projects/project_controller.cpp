/*
 * Runs the window's project commands by joining three parties: the prompts that ask the user,
 * ProjectManager that works on the disk, and the open ChatHistory whose fields say which project
 * is attached. A command that changes the attachment first writes those fields, then invalidates
 * the prompt context, and only then retitles the window and saves, so that later steps see the new
 * project. History() is read afresh instead of being kept, because the window may swap the
 * conversation object. Conversations that are not open are loaded, changed and written back as
 * files, and the sidebars here and in other windows are told afterwards.
 */
#include "ui/projects/project_controller.h"

#include "app/app_context.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "platform/browser.h"
#include "projects/project_prompt_context.h"
#include "projects/project_texts.h"
#include "sidebar/conversation_autosave.h"
#include "ui/projects/project_attach_dialog.h"
#include "ui/projects/project_prompts.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"

#include <wx/msgdlg.h>

namespace {

constexpr const char* kNotAttached = "No project is attached to the current chat.";

// Names, paths and error texts are held as UTF-8, so they are decoded explicitly instead of by the
// current locale. Bytes that are not valid UTF-8 give an empty string.
wxString Wx(const std::string& text) {
    return wxString::FromUTF8(text);
}

// Called once a workflow has been created and reported, so a failure to open it undoes nothing.
// OpenProjectWorkflow, where opening is the whole command, calls the platform function itself and
// reports the failure.
void OpenWithDefaultApp(const std::string& path) {
    std::string error;
    cw_platform::OpenPathWithDefaultApp(path, error);
}

} // namespace

// The asserts speak only in debug builds. In a release build a missing isBusy makes IsBusy()
// answer false, and a missing refreshProjectStrip makes RefreshStrip() do nothing.
void ProjectController::SetCallbacks(Callbacks callbacks) {
    wxASSERT_MSG(callbacks.isBusy, "m_cb.isBusy");
    wxASSERT_MSG(callbacks.refreshProjectStrip, "m_cb.refreshProjectStrip");
    m_cb = std::move(callbacks);
}

bool ProjectController::Attached() const {
    const ChatHistory* history = History();
    return history && history->IsProjectAttached();
}

void ProjectController::Append(const std::string& text) {
    if (m_s.display)
        m_s.display->AppendSystemMessage(text);
}

// Used for refusals while the window is busy: the text goes above the active message, where Append
// would put it after a response that is still running.
void ProjectController::Insert(const std::string& text) {
    if (m_s.display)
        m_s.display->InsertSystemMessageAboveActive(text);
}

// A box raised while the attach dialog is open needs that dialog as its parent, otherwise it would
// belong to the window behind the modal one. The return value is the wx answer, which
// DeleteProject compares with wxYES.
int ProjectController::Message(const std::string& text, const char* caption, long style, wxWindow* parent) {
    return m_s.prompts->Message(parent ? parent : m_s.frame, Wx(text), caption, style);
}

void ProjectController::ReportNotAttached() {
    Append(kNotAttached);
    Message(kNotAttached, "Projects", wxOK | wxICON_INFORMATION);
}

bool ProjectController::SidebarShown() const {
    return m_s.sidebar && m_s.sidebar->m_root && m_s.sidebar->m_root->IsShown();
}

void ProjectController::RefreshStrip() {
    if (m_cb.refreshProjectStrip)
        m_cb.refreshProjectStrip();
}

void ProjectController::UpdateTitle() {
    if (m_s.conversations)
        m_s.conversations->UpdateWindowTitle();
}

// Leaves the strip out: MoveChatsToProject, which calls this inside its loop, refreshes the strip
// once at the end.
void ProjectController::NoteProjectChange() {
    if (m_s.promptContext)
        m_s.promptContext->Invalidate();
    UpdateTitle();
}

// False means either a cancelled name or a failed creation; only the failure shows a box. The
// record is cleared first, so a cancel cannot leave the caller with the values of an earlier
// project.
bool ProjectController::PromptCreateProject(ProjectInfo& out, wxWindow* parent) {
    out = ProjectInfo();
    if (!parent)
        parent = m_s.frame;
    wxString name;
    if (!m_s.prompts->TextEntry(parent, *m_s.frame, "New Coralwing Project", "Project name:", "Create", name))
        return false;
    std::string error;
    if (ProjectManager::CreateProject(name.utf8_string(), out, error))
        return true;
    Message(error.empty() ? std::string("Could not create project.") : error, "Project Error",
            wxOK | wxICON_ERROR, parent);
    return false;
}

void ProjectController::CreateProject() {
    if (IsBusy()) {
        Insert("Finish the current response or tool run before creating a project.");
        return;
    }
    ProjectInfo project;
    if (PromptCreateProject(project, nullptr))
        AttachProjectToChat(project, true);
}

void ProjectController::AttachOrSwitchProject() {
    if (IsBusy()) {
        Insert("Finish the current response or tool run before changing projects.");
        return;
    }
    // The dialog works through these two callbacks, so creating and deleting from the list use the
    // same prompts and follow-up steps as the commands. Capturing this is enough, as the dialog
    // lives only until the end of this call.
    ProjectAttachDialog dialog(
        m_s.frame, m_s.prompts->Theme(), ProjectManager::ListProjects(),
        [this](wxWindow* parent, ProjectInfo& out) { return PromptCreateProject(out, parent); },
        [this](const ProjectInfo& project) { DeleteProject(project); });
    // Any other ending leaves the conversation's project as it is, but projects created or deleted
    // from inside the list stay created or deleted.
    if (m_s.prompts->ShowAttachDialog(*m_s.frame, dialog) != wxID_OK)
        return;
    const int index = dialog.GetSelectedIndex();
    if (index < 0)
        return;
    // The index belongs to the dialog's present list, which a creation or a delete may have
    // reloaded, and not to the list passed to its constructor.
    const ProjectInfo chosen = dialog.GetProjects()[static_cast<size_t>(index)];
    AttachProjectToChat(chosen, false);
}

// Does not ask whether the window is busy; the callers do. CreateProject and AttachOrSwitchProject
// return early, and the sidebar's menu greys its entry.
void ProjectController::AttachProjectToChat(const ProjectInfo& project, bool created) {
    ChatHistory* history = History();
    if (!history)
        return;
    // Id and root must both match to count as already attached. If the chat holds id p1 at /a/X
    // and the record says p1 at /b/X, the code goes on to SetProject and the chat gets the new
    // path.
    if (history->IsProjectAttached() && history->m_projectId == project.id &&
        history->m_projectRoot == project.root_path) {
        Append("This chat is already attached to project: " + project.name + "\n" + project.root_path);
        RefreshStrip();
        UpdateTitle();
        return;
    }
    history->SetProject(project.id, project.name, project.root_path);
    // Invalidated before the same object counts files below, so the count is not asked of a
    // context still set up for the previous project.
    if (m_s.promptContext)
        m_s.promptContext->Invalidate();
    std::string text;
    if (created) {
        text = ProjectCreatedText(project);
    } else {
        const ProjectFileCounts counts =
            m_s.promptContext ? m_s.promptContext->CountProjectFiles(project.root_path) : ProjectFileCounts();
        std::string contract, note;
        // A contract that cannot be read does not stop the attachment; the result and the note
        // only shape the text shown.
        const bool loaded = ProjectManager::ReadProjectContract(project.root_path, contract, note);
        text = ProjectAttachedText(project, counts, loaded, note);
    }
    Append(text);
    UpdateTitle();
    RefreshStrip();
    SaveProjectChange();
}

// The key is read after the save, so a key that the save assigns is the one relisted. This
// window's sidebar is refreshed only when visible, while the other windows are told even if it is
// hidden.
void ProjectController::SaveProjectChange() {
    if (m_s.conversations)
        m_s.conversations->SaveCurrentConversation({.durable = true});
    ChatHistory* history = History();
    const std::string path = history ? history->GetConversationKey() : std::string();
    if (SidebarShown()) {
        m_s.sidebar->InvalidateCachedMetadata({path});
        m_s.sidebar->Refresh(path);
    }
    if (m_s.sidebar)
        m_s.sidebar->TellOtherSidebars({path});
}

void ProjectController::ClearProjectFromChat() {
    if (IsBusy())
        return;
    ChatHistory* history = History();
    if (!history || !history->IsProjectAttached()) {
        Append(kNotAttached);
        return;
    }
    // Copied before ClearProject, because the closing message still needs the name.
    const std::string name = history->m_projectName;
    history->ClearProject();
    if (m_s.promptContext)
        m_s.promptContext->Invalidate();
    Append("Cleared project from this chat: " + name);
    UpdateTitle();
    SaveProjectChange();
}

// Expects an idle window: the attach dialog opens only when not busy, and the sidebar's menu greys
// its delete entry.
void ProjectController::DeleteProject(const ProjectInfo& project) {
    const std::string question =
        "Delete this project and ALL files inside it?\n\n" + project.name + "\n" + project.root_path +
        "\n\n" +
        "This will permanently delete the project folder and everything in it (Sources, "
        "Workflows, Outputs, Notes, PROJECT.md, and project.json).\n" +
        "This cannot be undone.";
    if (Message(question, "Delete Project", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) != wxYES)
        return;
    ChatHistory* history = History();
    // One match is enough here, unlike in AttachProjectToChat: a chat that shares either the id or
    // the folder would point at a project that is gone. The answer is taken before the deletion
    // but used only after it succeeds, so a failed delete leaves the chat attached.
    const bool here = history && history->IsProjectAttached() &&
                      (history->m_projectId == project.id || history->m_projectRoot == project.root_path);
    std::string error;
    if (!ProjectManager::DeleteProjectFolder(project, error)) {
        Message("Could not delete project." + (error.empty() ? std::string() : "\n\n" + error),
                "Delete Project", wxOK | wxICON_ERROR);
        return;
    }
    if (here) {
        history->ClearProject();
        if (m_s.promptContext)
            m_s.promptContext->Invalidate();
        UpdateTitle();
        RefreshStrip();
        SaveProjectChange();
    }
    Append("Deleted project: " + project.name + "\n" + project.root_path);
    // When the open chat was attached, SaveProjectChange has already refreshed this sidebar and
    // told the others. Otherwise no conversation changed and only the project list needs to catch
    // up, hence the empty path list below.
    if (!here && SidebarShown())
        m_s.sidebar->Refresh(history ? history->GetConversationKey() : std::string());
    if (!here && m_s.sidebar)
        m_s.sidebar->TellOtherSidebars({}); // their project headers
}

void ProjectController::MoveChatsToProject(const std::vector<std::string>& paths,
                                           const std::string& projectId) {
    if (paths.empty())
        return;
    if (IsBusy()) {
        Message("Stop the current response before reassigning chats.", "Move to Project",
                wxOK | wxICON_INFORMATION);
        return;
    }
    ProjectInfo destination;
    // Looked up before the first conversation is touched, so a missing destination moves nothing.
    // An empty id skips the lookup and leaves destination unused.
    if (!projectId.empty() && !ProjectManager::FindProjectById(projectId, destination)) {
        Message("The destination project no longer exists.", "Move to Project", wxOK | wxICON_WARNING);
        return;
    }
    auto atDestination = [&](const ChatHistory& h) {
        return projectId.empty() ? !h.IsProjectAttached()
                                 : h.IsProjectAttached() && h.m_projectId == projectId;
    };
    auto applyDestination = [&](ChatHistory& h) {
        if (projectId.empty())
            h.ClearProject();
        else
            h.SetProject(destination.id, destination.name, destination.root_path);
    };
    ChatHistory* history = History();
    const std::string current = history ? history->GetConversationKey() : std::string();
    int moved = 0;
    int skipped = 0;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        // The open conversation is changed in memory, not through its file, because the next save
        // from memory would overwrite a change made only on disk.
        if (history && path == current) {
            if (atDestination(*history)) {
                ++skipped;
                continue;
            }
            applyDestination(*history);
            NoteProjectChange();
            // The move counts only once the open conversation is on disk with its new project.
            const bool saved =
                m_s.conversations && m_s.conversations->SaveCurrentConversation({.durable = true});
            ++(saved ? moved : skipped);
            continue;
        }
        // Another window holds its own copy of this conversation and would write the old project
        // back at its next save, so the file is left alone.
        if (m_s.context &&
            FindOtherWindowWithConversation(m_s.context->windowConversationKeys, path, m_s.frame)) {
            ++skipped;
            continue;
        }
        // A fresh object for each path keeps one conversation's content out of the next. The
        // models read from the file are handed back to SaveToFile so that the rewrite keeps them.
        ChatHistory other;
        std::vector<std::string> models;
        if (!other.LoadFromFile(path, models) || atDestination(other)) {
            ++skipped;
            continue;
        }
        applyDestination(other);
        ++(other.SaveToFile(path, models, false) ? moved : skipped);
    }
    if (SidebarShown()) {
        m_s.sidebar->InvalidateCachedMetadata(paths);
        m_s.sidebar->Refresh(current);
    }
    if (m_s.sidebar && moved > 0)
        m_s.sidebar->TellOtherSidebars(paths);
    RefreshStrip();
    // Silent when everything moved. With three paths, one already at the destination and one open
    // in another window, moved is 1 and skipped is 2, and the box appears; an empty path counts as
    // neither.
    if (skipped > 0)
        Message(MoveChatsSummaryText(moved, skipped), "Move to Project", wxOK | wxICON_INFORMATION);
}

void ProjectController::AddSourceFiles() {
    if (IsBusy())
        return;
    if (!Attached()) {
        ReportNotAttached();
        return;
    }
    const std::vector<std::string> files =
        m_s.prompts->OpenFiles(m_s.frame, "Add files to project Sources", "All files (*.*)|*.*", true);
    if (files.empty())
        return;
    // Attached() has shown that a conversation exists, so the pointer is used unchecked. It is
    // fetched after the file dialog closes, not held across it.
    ChatHistory* history = History();
    const std::string root = history->m_projectRoot;
    const std::string name = history->m_projectName;
    std::vector<ProjectWorkflowInfo> copied;
    std::vector<std::string> skippedFiles;
    std::string error;
    if (!ProjectManager::AddSourceFiles(root, files, copied, skippedFiles, error)) {
        Message((error.empty() ? std::string("Could not add files to project Sources.") : error) +
                    SkippedPathsText(skippedFiles),
                "Projects", wxOK | wxICON_ERROR);
        return;
    }
    Append(SourcesAddedText(name, root, copied, skippedFiles));
    if (m_s.promptContext)
        m_s.promptContext->Invalidate();
    RefreshStrip();
}

void ProjectController::CreateProjectWorkflow(bool withPythonScript) {
    if (IsBusy())
        return;
    if (!Attached()) {
        ReportNotAttached();
        return;
    }
    wxString name;
    if (!m_s.prompts->TextEntry(m_s.frame, *m_s.frame,
                                withPythonScript ? "New Project Workflow with Python Script"
                                                 : "New Project Workflow",
                                "Workflow name:", "Create", name))
        return;
    ChatHistory* history = History();
    const std::string root = history->m_projectRoot;
    const std::string projectName = history->m_projectName;
    ProjectWorkflowInfo workflow, script;
    std::string error;
    // The script record is passed only when a script is wanted; otherwise script.path stays empty
    // for the message below.
    if (!ProjectManager::CreateProjectWorkflow(root, name.utf8_string(), withPythonScript, workflow,
                                               withPythonScript ? &script : nullptr, error)) {
        Message(error.empty() ? std::string("Could not create project workflow.") : error, "Projects",
                wxOK | wxICON_ERROR);
        return;
    }
    Append(WorkflowCreatedText(projectName, workflow.path, withPythonScript, script.path));
    if (m_s.promptContext)
        m_s.promptContext->Invalidate();
    OpenWithDefaultApp(workflow.path);
    if (withPythonScript && !script.path.empty())
        OpenWithDefaultApp(script.path);
    RefreshStrip();
}

// Has no busy check, as it only opens a file and leaves the conversation alone.
void ProjectController::OpenProjectWorkflow() {
    if (!Attached()) {
        ReportNotAttached();
        return;
    }
    const std::vector<ProjectWorkflowInfo> workflows =
        ProjectManager::ListProjectWorkflows(History()->m_projectRoot);
    if (workflows.empty()) {
        Message("No project workflows found yet. Use Projects > New Project Workflow first.", "Projects",
                wxOK | wxICON_INFORMATION);
        return;
    }
    wxArrayString choices;
    for (const ProjectWorkflowInfo& w : workflows)
        choices.Add(Wx(w.name));
    // The choices were added in the order of workflows, so the returned row is the index there; a
    // cancel falls outside the range tested next.
    const int index = m_s.prompts->PlainChoice(m_s.frame, "Open Project Workflow",
                                               "Select a project workflow to open:", choices);
    if (index < 0 || index >= static_cast<int>(workflows.size()))
        return;
    std::string error;
    if (!cw_platform::OpenPathWithDefaultApp(workflows[static_cast<size_t>(index)].path, error))
        Message("Could not open the selected project workflow.", "Projects", wxOK | wxICON_ERROR);
}
