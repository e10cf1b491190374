// "Service keys": the keys of SecretsStore that skills use (provider, key name, masked value),
// with Add, Edit and Delete through a small form. Changes go into the store in memory; the
// opener saves it once this dialog has closed. GUI thread only.
#pragma once

#include "app/themes.h"
#include "ui/connections/list_dialog.h"

#include <wx/dialog.h>

#include <string>

class EndpointStore;
class SecretsStore;
class wxButton;
class wxListCtrl;
class wxListEvent;

class ConnectionsDialog : public wxDialog {
public:
    // endpoints may be null; it is only read, to name the connections that send a key.
    ConnectionsDialog(wxWindow* parent, SecretsStore* secrets, const ThemeData& theme,
                      EndpointStore* endpoints);

    // Shows the key form; on OK hands back the trimmed provider, key name and active value.
    bool RunConnectionEditDialog(const wxString& title, wxString& provider, wxString& keyName,
                                 wxString& value, bool& isEnvReference, bool hasStoredSecret);

private:
    friend struct ServiceKeysTestAccess;

    void ReloadKeyList(const wxString& selectProvider, const wxString& selectKey);
    wxString EndpointsUsingKey(const std::string& provider, const std::string& keyName) const;
    // The "Replace existing connection?" question; true on Yes.
    bool ConfirmReplace(const wxString& provider, const wxString& keyName);
    void Store(const wxString& provider, const wxString& keyName, const wxString& value, bool isEnvReference);
    void OnAddKey(wxCommandEvent& event);
    void OnEditKey(wxCommandEvent& event);
    void OnDeleteKey(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnKeyActivated(wxListEvent& event);
    void OnKeySelectionChanged(wxListEvent& event);

    SecretsStore* m_secretsStore;
    const ThemeData* m_theme;
    EndpointStore* m_endpointStore;
    ListDialogParts m_parts; // the list (id 9003), Add 9000, Edit 9001, Delete 9002, Close

    wxDECLARE_EVENT_TABLE();
};
