// The Project and Skills menus of one main window, their commands, the sidebar's context menus
// and the project strip's refresh. Owns the window's ProjectController (the project commands
// themselves) and the prompts both ask through. The menu commands carry fixed ids bound on the
// window, so an item works the same from any source of the command event. GUI thread only;
// owned by the window.
#pragma once

#include "projects/project_manager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxCommandEvent;
class wxMenu;
class wxString;
class wxWindow;
class ChatDisplay;
class ChatHistory;
class ConversationController;
class ConversationSidebar;
class ProjectController;
class ProjectPromptContext;
class ProjectPrompts;
class ProjectStatusStrip;
class SkillDesignController;
struct AppContext;
struct AppState;
struct ProjectDialogHooks;

// Fixed ids of the project and Skill menu commands, bound on the window.
enum class MyFrameCommandId : int {
    NewProject = 8100,
    AttachProject,
    OpenProjectFolder,
    OpenProjectsFolder,
    OpenProjectMd,
    AddSourceFiles,
    OpenSourcesFolder,
    NewWorkflow,
    NewWorkflowWithScript,
    OpenWorkflow,
    OpenWorkflowsFolder,
    DetachProject,
    DeleteProject,
    NewSkill,
    ImportSkill,
    ExportSkill,
    OpenSkill,
    OpenSkillsFolder, // 8117
};

class ProjectMenuController {
public:
    // What the window does for the menus. All must be set.
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<bool()> isClosing;
        // New Skill: creates the starter Skill and opens its design session in this chat.
        std::function<bool(const std::string& name)> startNewSkillDesign;
        // The sidebar's delete: the window ends the conversations' Python sessions first.
        std::function<void(const std::vector<std::string>& paths)> deleteConversations;
    };

    // Nothing is owned. historySlot is the window's pointer to its current conversation, read
    // on every call. frame is the menus' and dialogs' parent and holds the command bindings.
    struct Services {
        wxWindow* frame = nullptr;
        ChatHistory* const* historySlot = nullptr;
        ChatDisplay* display = nullptr;
        AppState* appState = nullptr;
        AppContext* context = nullptr;
        ProjectPromptContext* promptContext = nullptr;
        ConversationController* conversations = nullptr; // may be null: no chat context menu
        ConversationSidebar* sidebar = nullptr;          // may be null
        ProjectStatusStrip* strip = nullptr;             // may be null
        SkillDesignController* skillDesign = nullptr;    // may be null
    };

    // Binds the command ids on services.frame; the destructor unbinds them.
    ProjectMenuController(Services services, Callbacks callbacks);
    ~ProjectMenuController();
    ProjectMenuController(const ProjectMenuController&) = delete;
    ProjectMenuController& operator=(const ProjectMenuController&) = delete;

    ProjectController* Projects() const { return m_projects.get(); }
    const ProjectPrompts& Prompts() const { return *m_prompts; }
    // Replaces the project and Skill commands' message boxes, dialogs and pop-up menus.
    void SetDialogHooksForTesting(ProjectDialogHooks hooks);

    // Copies the attached project and its counts into the strip.
    void RefreshProjectStrip();
    // The menus open under anchor (the window's origin when null) and are built anew each time.
    void ShowProjectMenu(wxWindow* anchor);
    void ShowSkillsMenu(wxWindow* anchor);
    // The sidebar's context menus; actions are closures on the menu holding copies.
    void ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor);
    void ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor);
    // The Open Skill dialog's delete: true when the Skill folder at skills[index] was removed
    // (and the entry erased, so indexes follow the dialog's rows).
    bool DeleteListedSkill(wxWindow* dialog, std::vector<ProjectWorkflowInfo>& skills, int index,
                           const wxString& label);

private:
    void OnCommand(wxCommandEvent& event);
    ChatHistory* History() const { return m_s.historySlot ? *m_s.historySlot : nullptr; }
    bool HasProjectAttached() const;
    // The notice and box of a project command without a project; withNotice adds the notice.
    void ReportNoProject(bool withNotice);
    void PopupAt(wxWindow* anchor, wxMenu& menu, bool atMouse);
    void Notice(const std::string& text);
    void InvalidateAndRefresh();

    void OpenAttachedFolder(void (*open)(wxWindow*, const std::string&), bool withNotice);
    void OnProjectsFolderOpen();
    void OnProjectDelete();
    void OnSkillNew();
    void OnSkillImport();
    void OnSkillExport();
    void OnSkillOpen();
    void OnSkillsFolderOpen();

    Services m_s;
    Callbacks m_cb;
    std::unique_ptr<ProjectPrompts> m_prompts;
    std::unique_ptr<ProjectController> m_projects;
};
