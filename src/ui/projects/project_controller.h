// The project commands of one main window: creating a project, attaching the open
// conversation to one or switching it, clearing it, deleting a project, moving conversations
// (open or not) into a project or out of all projects, adding source files and creating and
// opening project workflows. It keeps no project state: the open conversation's project
// fields are the only record of what is attached. GUI thread only; owned by the window.
#pragma once

#include "projects/project_manager.h"

#include <functional>
#include <string>
#include <vector>

class wxWindow;
class ChatDisplay;
class ChatHistory;
class ConversationController;
class ConversationSidebar;
class ProjectPromptContext;
class ProjectPrompts;
struct AppContext;
struct AppState;

class ProjectController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;              // the window must not change its conversation
        std::function<void()> refreshProjectStrip; // copies the project and its counts into the strip
    };

    // Nothing is owned. historySlot is the window's pointer to its current conversation,
    // read on every call (loading a conversation replaces the object).
    struct Services {
        ChatHistory* const* historySlot = nullptr;
        ChatDisplay* display = nullptr;
        AppState* appState = nullptr;
        AppContext* context = nullptr; // which windows hold which conversation
        ProjectPromptContext* promptContext = nullptr;
        ConversationController* conversations = nullptr;
        ConversationSidebar* sidebar = nullptr; // may be null
        wxWindow* frame = nullptr;
        const ProjectPrompts* prompts = nullptr;
    };

    explicit ProjectController(Services services) : m_s(services) {}

    // Both members must be set.
    void SetCallbacks(Callbacks callbacks);

    void CreateProject();
    void AttachOrSwitchProject();
    void AttachProjectToChat(const ProjectInfo& project, bool created);
    void DeleteProject(const ProjectInfo& project);
    // An empty projectId moves the conversations out of every project.
    void MoveChatsToProject(const std::vector<std::string>& paths, const std::string& projectId);
    void AddSourceFiles();
    void CreateProjectWorkflow(bool withPythonScript);
    void OpenProjectWorkflow();
    void ClearProjectFromChat();
    // Asks for a name over parent (the window when null) and creates the project.
    bool PromptCreateProject(ProjectInfo& out, wxWindow* parent);

    bool IsBusy() const { return m_cb.isBusy && m_cb.isBusy(); }

private:
    ChatHistory* History() const { return m_s.historySlot ? *m_s.historySlot : nullptr; }
    bool Attached() const;
    // "No project is attached to the current chat." in the transcript and a box.
    void ReportNotAttached();
    void Append(const std::string& text);
    void Insert(const std::string& text);
    int Message(const std::string& text, const char* caption, long style, wxWindow* parent = nullptr);
    bool SidebarShown() const;
    void RefreshStrip();
    void UpdateTitle();
    // Invalidates the prompt context and retitles the window.
    void NoteProjectChange();
    // Saves the open conversation's new project durably and relists it in the sidebar.
    void SaveProjectChange();

    Services m_s;
    Callbacks m_cb;
};
