// Stand-ins for the controllers and strips of subsystems that are not built yet. Each has
// the real name and the signatures the main window calls, and does the least the window
// needs. The issue that builds the real one deletes its entry here (and its alias in
// MyFrame):
//
//   ConversationSidebar     - conversation list (sidebar): an empty themed panel
//   ConversationController  - saving and loading conversations: saves nothing, never fails
//   SkillDesignController   - Skill design session: never active
//   ProjectStatusStrip      - project strip: a hidden panel
//   SettingsDialog          - the settings page: ends with Cancel; Result() is the record the
//                             window applies (models/settings_result.h)
//   CwAboutDialog           - the About page: ends with Cancel; InstallerPath() after 10101
//   UpdateInstaller         - starts a downloaded installer: refuses
//
// Not present at all until their issues land (nothing in the window calls them yet): the
// runners and the wait executor, ProjectController, ProjectPromptContext, the reminder and
// Python-session ticks.
#pragma once

#include "models/settings_result.h"

#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class EndpointStore;
class SecretsStore;
class wxPanel;
class wxStaticText;
class wxWindow;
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
    void ReplayConversation() {}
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

class SettingsDialog : public wxDialog {
public:
    SettingsDialog(wxWindow* parent, std::string modelPath, std::string loadedModelPath, std::string themeId,
                   int contextLength, int chatFontSize, bool agentDefaultOn, bool contextMeterOn,
                   bool kvCacheQ8, bool mtpEnabled, const ThemeData* theme, SecretsStore* keys,
                   EndpointStore* endpoints);
    int ShowModal() override { return wxID_CANCEL; }
    // The edited values and changed flags; read after ShowModal returned wxID_OK.
    SettingsResult Result() const { return m_result; }

private:
    SettingsResult m_result;
};

class CwAboutDialog : public wxDialog {
public:
    // The return code of a dialog whose installer download finished.
    static constexpr int kInstallReady = 10101;
    CwAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& version,
                  const std::string& modelName, const std::string& apiBaseUrl,
                  const std::string& modelsFolder, std::function<wxString()> updateBlockReason);
    int ShowModal() override { return wxID_CANCEL; }
    const std::string& InstallerPath() const { return m_installerPath; }

private:
    std::string m_installerPath;
};

class UpdateInstaller {
public:
    static bool LaunchInstaller(const std::string& installerPath, std::string& error);
};

} // namespace cw_stub
