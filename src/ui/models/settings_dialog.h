// "Settings": the model, context length, behaviour, connections and appearance of the
// application in one modal dialog. It edits copies of the values it was opened with and, on
// OK (5100), reports the new values with one changed flag each; the opener applies them.
// Three things act at once: the models folder (written at once, put back unless the dialog
// was accepted), model downloads and deletions, and the AI connections, whose "Save and use"
// closes Settings with the model to switch to. GUI thread only.
#pragma once

#include "app/themes.h"
#include "models/settings_result.h"

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

class EndpointStore;
class SecretsStore;
class TickSlider;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxPanel;
class CwScrolledPanel;
class wxStaticText;

class SettingsDialog : public wxDialog {
public:
    // theme may be null (the dark palette is used); keys and endpoints may be null.
    SettingsDialog(wxWindow* parent, SettingsValues values, const ThemeData* theme, SecretsStore* keys,
                   EndpointStore* endpoints);
    ~SettingsDialog() override;

    // The values being edited (after 5100: the accepted values).
    const std::string& ModelPath() const { return m_modelPath; }
    const std::string& ThemeId() const { return m_themeId; }
    int ContextLength() const { return m_contextLength; }
    int ChatFontSize() const { return m_chatFontSize; }
    bool AgentDefaultOn() const { return m_agentDefaultOn; }
    bool ContextMeterOn() const { return m_contextMeterOn; }
    bool KvCacheQ8() const { return m_kvCacheQ8; }
    bool MtpEnabled() const { return m_mtpEnabled; }
    // A remote model id chosen in the Connections dialog; empty otherwise.
    const std::string& ModelToSwitchTo() const { return m_modelToSwitchTo; }

    bool ModelChanged() const { return m_modelChanged; }
    bool ThemeChanged() const { return m_themeChanged; }
    bool ContextLengthChanged() const { return m_contextLengthChanged; }
    bool ChatFontSizeChanged() const { return m_chatFontSizeChanged; }
    bool ModelsFolderChanged() const { return m_modelsFolderChanged; }
    bool AgentDefaultChanged() const { return m_agentDefaultChanged; }
    bool ContextMeterChanged() const { return m_contextMeterChanged; }
    bool KvCacheChanged() const { return m_kvCacheChanged; }
    bool MtpChanged() const { return m_mtpChanged; }
    // All of the above in the record the main window applies.
    SettingsResult Result() const;

    // What the sub-dialogs do, replaceable by tests. chooseFolder answers the chosen folder
    // ("" for Cancel); connections answers the Connections dialog's result and its chosen model.
    struct Hooks {
        std::function<std::string(const std::string& start)> chooseFolder;
        std::function<int(std::string& chosenModel)> connections;
    };
    void SetHooksForTesting(Hooks hooks) { m_hooks = std::move(hooks); }

private:
    friend struct SettingsDialogTestAccess;
    void RelayoutAfterLabelChange();

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnDownloadModels(wxCommandEvent& event);
    void OnManageModels(wxCommandEvent& event);
    void OnOpenModelsFolder(wxCommandEvent& event);
    void OnChangeModelsFolder(wxCommandEvent& event);
    void OnResetModelsFolder(wxCommandEvent& event);
    void OnManageConnections(wxCommandEvent& event);
    void RefreshModelList();
    void RefreshModelsFolderLabels();
    void RefreshProvidersLabel();
    void ApplyTheme();
    void CreateControls();
    void AddSectionTitle(wxWindow* parent, class wxSizer* sizer, const wxString& title,
                         wxStaticText* valueLabel);
    wxButton* AddAccentButton(wxWindow* parent, const wxString& label, int height);
    void AddDivider(wxWindow* parent, class wxSizer* sizer);
    void Accept();
    std::string ModelsFolderInUse() const;

    std::string m_modelToSwitchTo;

    wxChoice* m_modelChoice = nullptr;
    wxStaticText* m_modelStatus = nullptr;
    wxStaticText* m_folderLine = nullptr;
    wxStaticText* m_defaultFolderLine = nullptr;
    wxButton* m_changeButton = nullptr;
    wxButton* m_resetButton = nullptr;
    wxChoice* m_themeChoice = nullptr;
    TickSlider* m_contextSlider = nullptr;
    TickSlider* m_fontSlider = nullptr;
    wxStaticText* m_contextValue = nullptr;
    wxStaticText* m_fontValue = nullptr;
    wxCheckBox* m_agentCheck = nullptr;
    wxCheckBox* m_meterCheck = nullptr;
    wxCheckBox* m_kvCheck = nullptr;
    wxCheckBox* m_mtpCheck = nullptr;
    wxButton* m_okButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxStaticText* m_providersLine = nullptr;
    wxButton* m_manageConnectionsButton = nullptr;
    CwScrolledPanel* m_scroll = nullptr;

    SecretsStore* m_keys;
    EndpointStore* m_endpoints;

    std::vector<wxButton*> m_accentButtons;
    std::vector<wxPanel*> m_dividers;
    std::vector<std::string> m_modelPaths;

    std::string m_modelPath, m_loadedModelPath, m_themeId;
    int m_contextLength, m_chatFontSize;
    bool m_agentDefaultOn, m_contextMeterOn, m_kvCacheQ8, m_mtpEnabled;

    std::string m_openedModelPath, m_openedThemeId;
    int m_openedContextLength, m_openedChatFontSize;
    bool m_openedAgentDefaultOn, m_openedContextMeterOn, m_openedKvCacheQ8, m_openedMtpEnabled;
    std::string m_openedModelsFolderOverride;

    bool m_accepted = false;
    bool m_modelChanged = false, m_themeChanged = false, m_contextLengthChanged = false,
         m_chatFontSizeChanged = false, m_modelsFolderChanged = false, m_agentDefaultChanged = false,
         m_contextMeterChanged = false, m_kvCacheChanged = false, m_mtpChanged = false;
    // Whether the opened model was one of the listed files, and whether the user picked an
    // entry since: a remote conversation's untouched list is no model change.
    bool m_openedModelListed = false;
    bool m_modelPicked = false;

    ThemeData m_themeData;
    Hooks m_hooks;

    wxDECLARE_EVENT_TABLE();
};
