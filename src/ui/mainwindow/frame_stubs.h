// Stand-ins for the controllers and strips of subsystems that are not built yet. Each has
// the real name and the signatures the main window calls, and does the least the window
// needs. The issue that builds the real one deletes its entry here (and its alias in
// MyFrame):
//
//   ConversationSidebar     - conversation list (sidebar): an empty themed panel
//   ConversationController  - saving and loading conversations: saves nothing, never fails
//   SkillDesignController   - Skill design session: never active
//   ProjectStatusStrip      - project strip: a hidden panel
//   ModelSwitching          - the model switcher's pill, picker and switching (its
//                             ActivateRemoteSelection, SwitchModel and OnServerReady):
//                             activating a remote selection or switching models refuses
//                             with a notice; server-ready brings the pill and the dot in
//                             line with the selection
//
// Not present at all until their issues land (nothing in the window calls them yet): the
// runners and the wait executor, ToolResultController, ProjectController,
// ProjectPromptContext, the reminder and Python-session ticks, the send road's slash
// commands (/bench, /yay), the context HUD toggle and the statistics files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxPanel;
class wxStaticText;
class wxWindow;
class ModelSwitcher;
class ModelSwitcherView;
struct ThemeData;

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

// The operations of ModelSwitcher that come with the model pill and picker, under the
// same names, so that the window calls them the same way once the switcher has them.
class ModelSwitching {
public:
    ModelSwitching(ModelSwitcher* switcher, ModelSwitcherView* view) : m_switcher(switcher), m_view(view) {}
    // Switching a conversation to a remote model arrives with the picker: refuses with a notice.
    bool ActivateRemoteSelection(const std::string& remoteId);
    // Switching to a model set up during an agent turn arrives with the picker: refuses
    // with a notice.
    bool SwitchModel(const std::string& modelId);
    // The local server of the current launch is ready.
    void OnServerReady();

private:
    ModelSwitcher* m_switcher;
    ModelSwitcherView* m_view;
};

} // namespace cw_stub
