// "Connections": the AI provider connections of EndpointStore with their key or sign-in
// state and picker models; adds, edits and deletes them through the provider editor and opens
// the Service keys dialog. With it, the prompt for a store that failed to load and the
// set-up flow that opens the editor for one named provider. GUI thread only.
#pragma once

#include "app/themes.h"
#include "ui/connections/list_dialog.h"

#include <wx/dialog.h>

#include <string>
#include <vector>

class EndpointStore;
class SecretsStore;
class wxButton;
class wxListCtrl;
class wxListEvent;

class EndpointsDialog : public wxDialog {
public:
    EndpointsDialog(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                    const ThemeData& theme);
    ~EndpointsDialog() override;

    // After wxID_OK: the remote model id a provider editor ended with "Save and use".
    const std::string& ChosenModelId() const { return m_chosenModelId; }

private:
    friend struct EndpointsDialogTestAccess;

    void ReloadProviderList(const wxString& selectId);
    void OnAddProvider(wxCommandEvent& event);
    void OnEditProvider(wxCommandEvent& event);
    void OnDeleteProvider(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnProviderActivated(wxListEvent& event);
    void OnProviderSelectionChanged(wxListEvent& event);
    void OnManageServiceKeys(wxCommandEvent& event);

    std::string m_chosenModelId;
    EndpointStore* m_endpointStore;
    SecretsStore* m_secretsStore;
    const ThemeData* m_theme;
    ListDialogParts m_parts; // the list (id 9203), Add 9200, Edit 9201, Delete 9202, Close
    wxButton* m_serviceKeysButton = nullptr;
    std::vector<std::string> m_rowEndpointIds;

    wxDECLARE_EVENT_TABLE();
};

// Before a connection dialog opens: for each store that failed to load, Retry, Start Fresh or
// Cancel. True when the caller may go on.
bool EnsureConnectionStoresLoaded(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets);
bool ConfirmEndpointStoreReload(wxWindow* parent, EndpointStore* store, const wxString& what,
                                const std::string& path);
bool ConfirmSecretsStoreReload(wxWindow* parent, SecretsStore* store, const wxString& what,
                               const std::string& path);

// Opens the provider editor for provider ("openai", "openrouter", "chatgpt", "local",
// "custom"), with modelQuery in its search box. True when the editor saved; chosenModelId
// (may be null) then holds the model picked with "Save and use", else it is empty.
bool RunSetUpAiProvider(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                        const ThemeData& theme, const std::string& provider, const std::string& modelQuery,
                        std::string* chosenModelId);
