// Stand-ins for the controllers and strips of subsystems that are not built yet. Each has
// the real name and the signatures the main window calls, and does the least the window
// needs. The issue that builds the real one deletes its entry here (and its alias in
// MyFrame):
//
//   ConversationSidebar     - conversation list (sidebar): an empty themed panel
//   ConversationController  - saving and loading conversations: saves nothing, never fails
//   ModelSwitcher           - model pill and selection: target from the application state
//   PendingAttachments      - attachments of the next message: always empty
//   AgentLoop               - agent turns: never has a turn in progress
//   SkillDesignController   - Skill design session: never active
//   ProjectStatusStrip      - project strip: a hidden panel
//   ActivityStrip           - running-tool line: a label shown while a tool runs
//
// Not present at all until their issues land (nothing in the window calls them yet): the
// runners and the wait executor, ToolResultController, DropImportHandler, ProjectController,
// ProjectPromptContext, BenchController, ContextHud, the ASCII animation, the reminder and
// Python-session ticks, the send road's slash commands and the statistics files.
#pragma once

#include "app/chat_target.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class wxPanel;
class wxStaticText;
class wxWindow;
struct AppState;
struct ThemeData;
class ChatDisplay;
class ChatHistory;
class LocalServerController;
class ModelService;
class StatusDot;

namespace cw_stub {

class ConversationSidebar {
public:
    struct Callbacks {};
    ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                        const std::vector<std::string>& collapsedProjectIds);
    wxPanel* m_panel = nullptr; // first member: the root panel
    void ApplyTheme(const ThemeData& theme);
    void Refresh(const std::string& openConversationKey);
    int refreshCount = 0;
};

class ConversationController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> refreshConversationStatus;
        std::function<void()> resetTransientState;
        std::function<void()> flushStreamedText;
    };
    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }
    bool SaveCurrentConversation(bool refreshSidebar, bool durable, bool writeThrough);
    bool ShowSaveFailureRecovery(bool canVeto);
    void UpdateWindowTitle() {}
    bool IsSaveFailureRecoveryOpen() const { return false; }
    void OpenConversationFile() {}
    void SaveConversationAs() {}

    Callbacks m_cb;
};

class PendingAttachments {
public:
    size_t Count() const { return 0; }
    bool Empty() const { return true; }
    void Clear();
    void SetChangeCallback(std::function<void()> onChange) { m_onChange = std::move(onChange); }

private:
    std::function<void()> m_onChange;
};

class ModelSwitcher {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> saveConversation;
        std::function<void()> updateWindowTitle;
        std::function<void(int)> toolProtocolChanged;
    };
    ModelSwitcher(ModelService* service, AppState* app, LocalServerController* server, ChatDisplay* display,
                  ChatHistory** historySlot, PendingAttachments* attachments, StatusDot* statusDot,
                  wxStaticText* modelLabel, wxWindow* window);
    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }

    const std::string& Selection() const { return m_selection; }
    std::string EffectiveModelId() const;
    // The application's target once the model service has a model, else a target whose
    // error tells the user to choose one.
    ChatTarget ResolveTargetForConversation() const;
    void RefreshModelPill();
    void SyncPillWithSelection() { RefreshModelPill(); }
    void OnServerReady() { RefreshModelPill(); }
    // The conversation's saved model differs from the active one (never, until selections exist).
    bool SelectionDiffersFromActive() const { return false; }
    bool IsSavedModelUnmatched() const { return false; }
    std::string UnmatchedSavedModelMessage() const { return {}; }
    bool ActivateRemoteSelection(const std::string&) { return false; }
    // The context window of the conversation's target: ContextLength locally, else 262144.
    int ContextLengthForTarget() const;
    void RunStartupModelCheck() {}
    void OnModelPillClick() {}
    void OnModelPillRightClick() {}

    Callbacks m_cb;
    // A local model this conversation was saved with and that is not loaded yet.
    const std::string& PendingModelPath() const { return m_pendingModelPath; }
    std::string TakePendingModelPath() { return std::exchange(m_pendingModelPath, std::string()); }

private:
    std::string m_pendingModelPath;
    ModelService* m_service;
    AppState* m_app;
    StatusDot* m_statusDot;
    wxStaticText* m_modelLabel;
    std::string m_selection;
};

class AgentLoop {
public:
    bool IsTurnInProgress() const { return false; }
    bool IsApprovalPending() const { return false; }
    void SetStepCap(int cap) { m_stepCap = cap; }
    int StepCap() const { return m_stepCap; }

private:
    int m_stepCap = 40;
};

class SkillDesignController {
public:
    bool IsSessionActive() const { return false; }
    bool IsDrafting() const { return false; }
    void EndSession() {}
};

class ProjectStatusStrip {
public:
    ProjectStatusStrip(wxWindow* parent, const ThemeData& theme);
    wxPanel* m_panel = nullptr;
    void ApplyTheme(const ThemeData& theme);
    void Refresh() {}
};

class ActivityStrip {
public:
    ActivityStrip(wxWindow* parent, const ThemeData& theme);
    void Start(const std::string& text, int seconds, bool waiting);
    // Hides the strip; the seconds it was active.
    int Stop();
    void SetDetail(const std::string& text);
    // Seconds since Start; 0 when not active.
    int64_t ElapsedSeconds() const;
    void ApplyTheme(const ThemeData& theme);
    bool IsActive() const { return m_active; }
    wxPanel* m_panel = nullptr;

private:
    wxStaticText* m_label = nullptr;
    bool m_active = false;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace cw_stub
