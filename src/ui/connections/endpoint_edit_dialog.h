// The provider editor: a modal dialog that adds or edits one AI connection and the models it
// puts into the picker. A provider bar across the top; a scrolling left pane with how the
// provider is reached (found local servers, address, API key, ChatGPT plan, name, Advanced);
// a right pane with what it offers (models, the selected model's options, the test); a
// status line with Cancel, Save and the primary button at the bottom.
//
// The behaviour is split over several sources by topic: construction, layout and wiring
// (endpoint_edit_dialog.cpp), the two panes (endpoint_edit_panes.cpp), presets and loading a
// connection (endpoint_edit_presets.cpp), the lines and labels that follow the dialog's state
// (endpoint_edit_views.cpp), the local scan and the key buttons (endpoint_edit_scan.cpp), the
// ChatGPT sign-in (endpoint_edit_signin.cpp), the model list and its options
// (endpoint_edit_models.cpp), the model-list fetch (endpoint_edit_fetch.cpp), the connection
// test (endpoint_edit_test.cpp) and saving (endpoint_edit_save.cpp).
//
// GUI thread only. Workers hold a weak reference to m_alive and post through PostEventIfAlive.
#pragma once

#include "app/post_event.h"
#include "app/themes.h"
#include "connections/chatgpt_auth.h"
#include "connections/endpoint_store.h"
#include "connections/endpoint_editor_save.h"
#include "connections/local_discovery.h"
#include "connections/secrets_store.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CwModelCheckList;
class CwScrollRail;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxCollapsiblePane;
class wxComboBox;
class wxFlexGridSizer;
class wxPanel;
class wxRadioButton;
class CwScrolledPanel;
class wxStaticText;
class wxTextCtrl;
class wxThreadEvent;

class EndpointEditDialog : public wxDialog {
public:
    // presetKind 0..4 (ProviderPreset); negative: derived from the endpoint. secrets and store may be null.
    EndpointEditDialog(wxWindow* parent, const wxString& title, const EndpointStore::Endpoint& endpoint,
                       SecretsStore* secrets, const ThemeData& theme, bool isNew, EndpointStore* store,
                       const wxString& modelSearch, int presetKind);
    ~EndpointEditDialog() override;

    // After wxID_OK: empty after Save, the "remote:" model id after "Save and use".
    const std::string& ChosenModelId() const { return m_chosenModelId; }
    // The id of the connection the fields describe (the one just saved after wxID_OK).
    std::string EditedEndpointId() const { return BuildEndpointFromFields().id; }

private:
    friend struct EndpointEditDialogTestAccess;

    // Layout (endpoint_edit_panes.cpp).
    wxStaticText* AddSectionLabel(wxWindow* parent, const wxString& text);
    wxStaticText* AddHintText(wxWindow* parent, const wxString& text, int wrapWidth);
    void BuildLeftPane(const EndpointStore::Endpoint& endpoint, const ThemeData& theme);
    void BuildRightPane(const EndpointStore::Endpoint& endpoint, const ThemeData& theme,
                        const wxString& modelSearch);

    // Construction, wiring and the look of the shell (endpoint_edit_dialog.cpp).
    void BuildProviderBar(wxSizer* outer, const ThemeData& theme);
    void BuildBottomBar(wxSizer* outer, const ThemeData& theme);
    void BindEvents();
    void SizeToDisplay(wxWindow* parent);
    void RunOpeningStep();
    void ApplyTheme();
    void UpdateProviderButtons();
    void UpdateKeyTypeVisibility(bool relayout);
    void OnDetails(wxCommandEvent& event);
    void OnAddressEdited(wxCommandEvent& event);
    void OnModelsTextEdited(wxCommandEvent& event);
    void OnRetryTick(wxTimerEvent& event);
    void OnRescanTick(wxTimerEvent& event);
    void OnKeepCheckingToggled(wxCommandEvent& event);
    void OnLeftPaneSize(wxSizeEvent& event);
    void OnModelListLeftDown(wxMouseEvent& event);
    void OnTypeIdsShortcut(wxCommandEvent& event);
    void SetStatus(const std::string& text);
    void SetConnectionStatus(const std::string& text, int tone);
    void RelayoutPanes();

    // Presets and loading a connection (endpoint_edit_presets.cpp).
    void OnProviderButton(int presetKind);
    void SeedFromPreset(int presetKind);
    void LoadEndpoint(const EndpointStore::Endpoint& endpoint, bool existing);
    void UpdateTitle();

    // Lines and labels that follow the dialog's state (endpoint_edit_views.cpp).
    std::string StoredKeyValue() const;
    std::string KeyForRequest() const;
    std::string ProviderLabel() const;
    void RefreshKeyPanel();
    void UpdateKeyFieldsEnabled();
    void OnReplaceKey(wxCommandEvent& event);
    void OnShowKey(wxCommandEvent& event);
    void RefreshKeyNameChoices();
    bool IsChatGptReady() const;
    void RefreshChatGptStatus();
    void UpdateTestHint();
    void UpdateAdvancedLabel();
    void UpdateRequestPreview();
    void UpdatePrimaryButtons();
    void InvalidateTest();
    void InvalidateConnection();
    bool IsNoKeySelected() const;
    std::string TrimmedAddress() const;

    // The local scan, found servers and the key buttons (endpoint_edit_scan.cpp).
    void StartLocalScan(bool quiet);
    void OnScanDone(wxThreadEvent& event);
    void RebuildScanList();
    void SelectFoundServer(size_t index);
    void ShowNothingListening(const std::string& address);
    void SyncIdFromName();
    void OnGetKey(wxCommandEvent& event);

    // The ChatGPT sign-in (endpoint_edit_signin.cpp).
    void OnSignInButton(wxCommandEvent& event);
    void OnSignOutButton(wxCommandEvent& event);
    void OnSignInDone(wxThreadEvent& event);

    // The model list, the picker and the selected model's options (endpoint_edit_models.cpp).
    void RebuildModelList();
    void SelectFirstCheckedRow();
    void SetModelInPicker(const std::string& id, bool checked);
    void UpdatePickerSummary(const std::vector<EndpointStore::Model>& picker, size_t shown);
    void RefreshSelectedModelOptions();
    void SetOptionFieldEnabled(wxTextCtrl* field, bool enabled);
    void OnModelListChecked(wxCommandEvent& event);
    void TickModelRow(const std::string& id);
    void ToggleTextMode();
    void OnModelOptionChanged(wxCommandEvent& event);
    bool ValidateSelectedContextLimit();
    // The model id of the highlighted row, empty without one; ticked tells its check state.
    std::string HighlightedModelId(bool* ticked = nullptr) const;
    void HighlightModelRow(const std::string& id);

    // The model-list fetch (endpoint_edit_fetch.cpp).
    void OnRefreshModels(wxCommandEvent& event);
    void OnModelsFetched(wxThreadEvent& event);

    // The connection test (endpoint_edit_test.cpp).
    void OnTestModel(wxCommandEvent& event);
    void OnTestDone(wxThreadEvent& event);

    // Key names, building, checking and saving the connection (endpoint_edit_save.cpp).
    void OnKeySetChanged(wxCommandEvent& event);
    void OnKeyNameChanged(wxCommandEvent& event);
    EndpointStore::Endpoint BuildEndpointFromFields() const;
    bool ValidateForSave(EndpointStore::Endpoint& out, bool& noKeyNeeded);
    bool SaveEndpoint(const EndpointStore::Endpoint& endpoint, bool noKeyNeeded);
    void OnSave(wxCommandEvent& event);
    void OnPrimaryAction(wxCommandEvent& event);

    wxString m_title;
    bool m_isNew;
    bool m_isExisting;
    const ThemeData* m_theme;
    EndpointStore* m_endpointStore;
    SecretsStore* m_secretsStore;
    std::vector<SecretsStore::ListEntry> m_storedKeys;
    std::vector<std::pair<std::string, std::string>> m_extraHeaders;
    int m_presetKind = 2;
    bool m_connectionChecked = false;
    bool m_typedModelIds = false;
    bool m_firstLoad = false;
    bool m_typedShortcutActive = false;
    bool m_idEditedByHand = false;
    bool m_forceKeyEntry = false;
    bool m_keyAcceptedJustNow = false;
    bool m_fillingOptions = false;
    std::vector<EndpointStore::Model> m_models;
    std::string m_optionsModelId;
    std::string m_chosenModelId;
    std::string m_openedReasoningDialect;
    std::string m_loadedEndpointId;
    std::string m_lastStatus;
    wxPanel* m_providerBar = nullptr;
    std::vector<wxButton*> m_providerButtons;
    CwScrolledPanel* m_leftScroll = nullptr; // its Content() holds the left pane's controls
    wxPanel* m_leftPane = nullptr;
    CwScrollRail* m_leftRail = nullptr;
    wxPanel* m_serversSection = nullptr;
    wxPanel* m_serversPanel = nullptr;
    wxStaticText* m_scanStatusText = nullptr;
    wxButton* m_scanAgainButton = nullptr;
    std::vector<wxRadioButton*> m_serverRadios;
    wxRadioButton* m_noServerRadio = nullptr; // hidden: selected when no found server is
    std::vector<LocalServerInfo> m_scanResults;
    bool m_scanning = false;
    int m_scanGeneration = 0;
    wxStaticText* m_addressLabel = nullptr;
    wxTextCtrl* m_addressText = nullptr;
    wxPanel* m_notListeningPanel = nullptr;
    wxStaticText* m_notListeningText = nullptr;
    wxStaticText* m_notListeningHelp = nullptr;
    wxCheckBox* m_keepCheckingBox = nullptr;
    wxTimer m_retryTimer;
    wxTimer m_rescanTimer;
    wxPanel* m_keyPanel = nullptr;
    wxPanel* m_savedKeyRow = nullptr;
    wxStaticText* m_savedKeyTitle = nullptr;
    wxStaticText* m_savedKeyMasked = nullptr;
    wxStaticText* m_savedKeySource = nullptr;
    wxButton* m_replaceKeyButton = nullptr;
    wxPanel* m_keyEntryRow = nullptr;
    wxTextCtrl* m_keyText = nullptr;
    wxCheckBox* m_showKeyBox = nullptr;
    wxButton* m_getKeyButton = nullptr;
    wxPanel* m_chatGptPanel = nullptr;
    wxButton* m_signInButton = nullptr;
    wxButton* m_signOutButton = nullptr;
    wxStaticText* m_chatGptStatusText = nullptr;
    std::string m_chatGptAccount;
    std::shared_ptr<cw_chatgpt::SignInAttempt> m_signInAttempt;
    int m_signInGeneration = 0;
    wxTextCtrl* m_displayNameText = nullptr;
    wxCollapsiblePane* m_advancedPane = nullptr;
    wxFlexGridSizer* m_advancedGrid = nullptr;
    wxTextCtrl* m_idText = nullptr;
    wxTextCtrl* m_chatPathText = nullptr;
    wxComboBox* m_keySetCombo = nullptr;
    wxComboBox* m_keyNameCombo = nullptr;
    wxRadioButton* m_bearerRadio = nullptr;
    wxRadioButton* m_apiKeyHeaderRadio = nullptr;
    wxRadioButton* m_noKeyRadio = nullptr;
    wxRadioButton* m_noKeyTypeRadio = nullptr; // hidden: GTK cannot leave a radio group unselected
    wxRadioButton* m_nativeToolsRadio = nullptr;
    wxRadioButton* m_xmlToolsRadio = nullptr;
    wxChoice* m_reasoningChoice = nullptr;
    wxStaticText* m_requestPreviewText = nullptr;
    wxButton* m_typeIdsButton = nullptr;
    bool m_suppressKeyRefresh = false;
    wxPanel* m_rightPane = nullptr;
    wxStaticText* m_connectionStatusText = nullptr;
    wxTextCtrl* m_searchText = nullptr;
    wxButton* m_refreshButton = nullptr;
    CwModelCheckList* m_modelList = nullptr;
    wxTextCtrl* m_modelsTextBox = nullptr;
    wxStaticText* m_pickerSummaryText = nullptr;
    wxButton* m_editAsTextButton = nullptr;
    bool m_textMode = false;
    wxStaticText* m_selectedModelHeading = nullptr;
    wxTextCtrl* m_modelDisplayNameText = nullptr;
    wxTextCtrl* m_contextLimitText = nullptr;
    wxStaticText* m_contextHintText = nullptr;
    wxCheckBox* m_agentToolsBox = nullptr;
    wxCheckBox* m_generateImagesBox = nullptr;
    wxStaticText* m_modelNoteText = nullptr;
    wxButton* m_testButton = nullptr;
    wxChoice* m_testEffortChoice = nullptr;
    wxStaticText* m_testChatLabel = nullptr;
    wxStaticText* m_testToolLabel = nullptr;
    wxStaticText* m_testHintText = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxButton* m_detailsButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxButton* m_saveButton = nullptr;
    wxButton* m_primaryButton = nullptr;
    std::vector<wxStaticText*> m_hintTexts;
    std::vector<wxStaticText*> m_sectionLabels;
    std::vector<std::string> m_rowModelIds;
    std::vector<std::string> m_serverModelIds;
    std::map<std::string, std::string> m_catalogNames;
    std::map<std::string, int> m_serverContextLimits;
    bool m_settingModelsText = false;
    bool m_contextLimitEdited = false; // the context field was typed in since it was filled
    std::string m_contextHint;         // the hint under the context field while its text reads
    bool m_modelsTextEdited = false;
    bool m_fetching = false;
    bool m_testRunning = false;
    bool m_testShown = false;
    int m_runningTestGeneration = 0;
    int m_testSettingsGeneration = 0;
    int m_connectionGeneration = 0;
    int m_fetchGeneration = 0;
    AliveToken m_alive;
};
