// The Connections dialog, the store prompt and the provider set-up flow.
#include "ui/connections/endpoints_dialog.h"

#include "connections/chatgpt_auth.h"
#include "connections/connection_lists.h"
#include "connections/endpoint_store.h"
#include "connections/provider_presets.h"
#include "connections/secrets_store.h"
#include "ui/connections/connection_prompts.h"
#include "ui/connections/endpoint_edit_dialog.h"
#include "ui/connections/service_keys_dialog.h"
#include "ui/widgets/theme_helpers.h"
#include "ui/widgets/modal_loops.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <set>

namespace {

// The numbers are fixed because the static event table below matches controls by id.
enum { kAddProviderId = 9200, kEditProviderId = 9201, kDeleteProviderId = 9202, kProviderListId = 9203 };

// The prompt of one store; false only when the user cancels.
template <class Store>
bool ConfirmStoreReload(wxWindow* parent, Store* store, const wxString& what, const std::string& path) {
    // A store that was not supplied has nothing to reload and does not stop the caller.
    if (!store)
        return true;
    // Retry only loads again and leaves the verdict to this condition, so a second failure asks
    // again with the new load error. One failed retry followed by a good one means two prompts.
    while (store->IsSaveBlocked()) {
        ConnectionPrompt prompt;
        prompt.parent = parent;
        prompt.message = wxString::FromUTF8(
            StoreReloadMessage(what.utf8_string(), path, store->GetLoadError(), store->GetBackupPath()));
        prompt.title = "Saved Settings Not Loaded";
        prompt.style = wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING;
        prompt.yesLabel = "Retry";
        prompt.noLabel = "Start Fresh";
        prompt.cancelLabel = "Cancel";
        const int answer = ShowConnectionPrompt(prompt);
        if (answer == wxID_YES) {
            store->Load();
        } else if (answer == wxID_NO) {
            store->StartFresh();
            // Leaves the loop directly, without asking the store again whether saving is blocked.
            return true;
        } else {
            // Any answer other than Retry or Start Fresh ends here, not just the Cancel button.
            return false;
        }
    }
    return true;
}

} // namespace

// Selecting and deselecting share one handler, since both only change whether Edit and Delete are
// usable. The service keys button has no fixed id and is bound in the constructor instead.
wxBEGIN_EVENT_TABLE(EndpointsDialog, wxDialog) EVT_BUTTON(kAddProviderId, EndpointsDialog::OnAddProvider)
    EVT_BUTTON(kEditProviderId, EndpointsDialog::OnEditProvider)
        EVT_BUTTON(kDeleteProviderId, EndpointsDialog::OnDeleteProvider) EVT_BUTTON(wxID_CLOSE,
                                                                                    EndpointsDialog::OnClose)
            EVT_LIST_ITEM_ACTIVATED(kProviderListId, EndpointsDialog::OnProviderActivated)
                EVT_LIST_ITEM_SELECTED(kProviderListId, EndpointsDialog::OnProviderSelectionChanged)
                    EVT_LIST_ITEM_DESELECTED(kProviderListId, EndpointsDialog::OnProviderSelectionChanged)
                        wxEND_EVENT_TABLE()

                            EndpointsDialog::EndpointsDialog(wxWindow* parent, EndpointStore* endpoints,
                                                             SecretsStore* secrets, const ThemeData& theme)
    : wxDialog(parent, wxID_ANY, "Connections", wxDefaultPosition, wxSize(620, 440),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_endpointStore(endpoints), m_secretsStore(secrets), m_theme(&theme) {
    // Set before any child is created, because wxWidgets controls take over the parent's font at
    // creation.
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(
        this, wxID_ANY, "Connect an AI provider, then choose the models you want in your model picker.");
    intro->Wrap(580);
    sizer->Add(intro, 0, wxALL, 12);
    // The list and the four buttons must all be in m_parts before the theme and button helpers
    // run, as those use the pointers unchecked.
    m_parts.list =
        MakeListDialogList(this, kProviderListId, {{"AI provider", 150}, {"API key", 160}, {"Models", 240}});
    sizer->Add(m_parts.list, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(MakeListDialogButtons(this, m_parts, kAddProviderId, "Add AI provider", kEditProviderId,
                                     kDeleteProviderId, theme),
               0, wxEXPAND | wxALL, 12);
    sizer->Add(MakeDividerLine(this, theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));

    auto* keysRow = new wxBoxSizer(wxHORIZONTAL);
    auto* keysText = new wxBoxSizer(wxVERTICAL);
    auto* keysTitle = new wxStaticText(this, wxID_ANY, "Service connections");
    wxFont bold = keysTitle->GetFont();
    bold.SetNumericWeight(600);
    keysTitle->SetFont(bold);
    keysText->Add(keysTitle, 0, wxBOTTOM, FromDIP(4));
    auto* keysHint =
        new wxStaticText(this, wxID_ANY, "API keys for Gmail, RunPod and other services used by skills.");
    keysHint->Wrap(FromDIP(280));
    keysText->Add(keysHint);
    keysRow->Add(keysText, 1, wxRIGHT, FromDIP(16));
    m_serviceKeysButton =
        MakeAccentButtonSized(this, wxID_ANY, "Manage service &keys...", theme, FromDIP(36));
    m_serviceKeysButton->SetToolTip("Add, edit or remove saved API keys for services used by skills.");
    keysRow->Add(m_serviceKeysButton, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(keysRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));
    SetSizer(sizer);

    SetMinSize(FromDIP(wxSize(600, 420)));
    ApplyListDialogTheme(*this, m_parts, theme);
    // The theme pass above covers the whole dialog but gives accent colours only to the buttons in
    // m_parts. This button and the muted hint therefore get their own colours after it.
    m_serviceKeysButton->SetBackgroundColour(theme.accent);
    m_serviceKeysButton->SetForegroundColour(theme.on_accent);
    keysHint->SetForegroundColour(theme.text_muted);
    m_serviceKeysButton->Bind(wxEVT_BUTTON, &EndpointsDialog::OnManageServiceKeys, this);

    // Nothing is selected at the start, so the update that follows leaves Edit and Delete
    // disabled.
    ReloadProviderList("");
    UpdateListDialogButtons(m_parts);
}

EndpointsDialog::~EndpointsDialog() = default;

// Keeps row i of the list and m_rowEndpointIds[i] on the same endpoint: both are emptied together
// and filled in store order. Sorting the control alone would make Edit and Delete act on the wrong
// entry. The old selection is lost, and an empty or unknown selectId selects nothing, so callers
// update the buttons afterwards.
void EndpointsDialog::ReloadProviderList(const wxString& selectId) {
    wxListCtrl& list = *m_parts.list;
    list.DeleteAllItems();
    m_rowEndpointIds.clear();
    if (!m_endpointStore)
        return;
    for (const auto& e : m_endpointStore->Endpoints()) {
        const long row = list.InsertItem(list.GetItemCount(), wxString::FromUTF8(e.display_name));
        list.SetItem(row, 1, wxString::FromUTF8(ProviderKeyColumn(e, m_secretsStore)));
        list.SetItem(row, 2, wxString::FromUTF8(ProviderModelsColumn(e)));
        m_rowEndpointIds.push_back(e.id);
        if (!selectId.empty() && selectId == wxString::FromUTF8(e.id))
            SelectListRow(list, row);
    }
}

void EndpointsDialog::OnAddProvider(wxCommandEvent&) {
    if (!m_endpointStore)
        return;
    bool found = false;
    const EndpointStore::Endpoint seed = SetUpSeed(m_endpointStore, kPresetLocal, found);
    // The ids from before the editor opens are the only way to tell below which entry is new.
    std::set<std::string> before;
    for (const auto& e : m_endpointStore->Endpoints())
        before.insert(e.id);
    EndpointEditDialog editor(this, "Add AI provider", seed, m_secretsStore, *m_theme, true, m_endpointStore,
                              wxEmptyString, kPresetLocal);
    const int result = CwShowModal(editor);
    // Choosing a model ends this dialog too, so the list needs no reload. A plain save stays here
    // and selects the connection.
    if (result == wxID_OK && !editor.ChosenModelId().empty()) {
        m_chosenModelId = editor.ChosenModelId();
        EndModal(wxID_OK);
        return;
    }
    std::string select;
    if (result == wxID_OK) {
        // With a and b before and a, b and c afterwards, c is selected. If no id is new, the save
        // went to an entry that was already there, and the editor names it.
        for (const auto& e : m_endpointStore->Endpoints()) {
            if (!before.count(e.id)) {
                select = e.id;
                break;
            }
        }
        if (select.empty())
            select = editor.EditedEndpointId();
    }
    // Reached after a cancelled editor as well; select is then empty and the list comes back
    // without a selection.
    ReloadProviderList(wxString::FromUTF8(select));
    UpdateListDialogButtons(m_parts);
}

void EndpointsDialog::OnEditProvider(wxCommandEvent&) {
    const long row = SelectedListRow(*m_parts.list);
    if (!m_endpointStore || row == -1 || size_t(row) >= m_rowEndpointIds.size())
        return;
    const std::string id = m_rowEndpointIds[size_t(row)];
    const EndpointStore::Endpoint* stored = m_endpointStore->Find(id);
    if (!stored)
        return;
    // The editor is also given the store, whose entries may change while it is open, so it starts
    // from a copy and not from the pointer into the store.
    const EndpointStore::Endpoint copy = *stored;
    EndpointEditDialog editor(this, "Edit AI provider", copy, m_secretsStore, *m_theme, false,
                              m_endpointStore, wxEmptyString, -1);
    if (CwShowModal(editor) != wxID_OK)
        return;
    // Empty after a plain save, in which case the dialog stays open and the edited row is selected
    // again.
    m_chosenModelId = editor.ChosenModelId();
    if (!m_chosenModelId.empty()) {
        EndModal(wxID_OK);
        return;
    }
    ReloadProviderList(wxString::FromUTF8(id));
    UpdateListDialogButtons(m_parts);
}

// Asks first, then removes the entry, saves, and signs out of ChatGPT last. A failed save can
// therefore be undone in memory while the account is still signed in.
void EndpointsDialog::OnDeleteProvider(wxCommandEvent&) {
    const long row = SelectedListRow(*m_parts.list);
    if (!m_endpointStore || row == -1 || size_t(row) >= m_rowEndpointIds.size())
        return;
    const std::string id = m_rowEndpointIds[size_t(row)];
    const EndpointStore::Endpoint* ep = m_endpointStore->Find(id);
    const bool signOut =
        ep && ep->auth_scheme == EndpointStore::AuthScheme::ChatGpt && !ep->chatgpt_account.empty();
    // An entry without a display name, or one no longer in the store, is named by its id in the
    // question.
    const std::string name = ep && !ep->display_name.empty() ? ep->display_name : id;
    wxString question = wxString::Format("Delete the AI provider '%s' and its models from your picker?",
                                         wxString::FromUTF8(name));
    if (signOut)
        question += "\n\nThis also signs Coralwing out of ChatGPT on this computer.";
    if (!AskConnectionQuestion(this, question, "Confirm", wxYES_NO | wxYES_DEFAULT | wxICON_WARNING))
        return;
    // Looked up again because events are handled while the question is open, and the earlier
    // pointer may no longer be valid. If the entry has gone meanwhile, only the list is reloaded.
    if (const EndpointStore::Endpoint* still = m_endpointStore->Find(id)) {
        // Remove ends the life of the stored entry, and the copy is still needed to restore it or
        // to name its account.
        const EndpointStore::Endpoint copy = *still;
        m_endpointStore->Remove(id);
        if (!m_endpointStore->Save()) {
            // Puts the entry back so that the store in memory again has the connection that the
            // failed save did not delete from disk.
            m_endpointStore->Upsert(copy);
            ShowConnectionMessage(this, "Could not save the deletion. The connection was restored.",
                                  "Save failed", wxICON_ERROR);
        } else if (signOut && !OtherEndpointUsesAccount(*m_endpointStore, id, copy.chatgpt_account)) {
            // An account can serve several connections. With two on the same one, deleting the
            // first keeps the sign-in and deleting the second ends it.
            cw_chatgpt::AuthService::Instance().SignOut(copy.chatgpt_account);
        }
    }
    ReloadProviderList("");
    UpdateListDialogButtons(m_parts);
}

void EndpointsDialog::OnClose(wxCommandEvent&) {
    EndModal(wxID_CLOSE);
}

// OnEditProvider ignores its event and reads the selected row itself, so an empty event is enough.
void EndpointsDialog::OnProviderActivated(wxListEvent&) {
    wxCommandEvent none;
    OnEditProvider(none);
}

void EndpointsDialog::OnProviderSelectionChanged(wxListEvent&) {
    UpdateListDialogButtons(m_parts);
}

void EndpointsDialog::OnManageServiceKeys(wxCommandEvent&) {
    if (!m_secretsStore)
        return;
    {
        // The inner block destroys the dialog before the store is saved.
        ConnectionsDialog keys(this, m_secretsStore, *m_theme, m_endpointStore);
        CwShowModal(keys);
    }
    // Saved however the dialog was closed, since its result is not looked at. On failure the
    // changes remain in memory for this session.
    if (!m_secretsStore->Save())
        ShowConnectionMessage(this,
                              "Service keys could not be saved to disk. Changes apply only to this session.",
                              "Save failed", wxICON_ERROR);
    // The selection must be read before the reload clears it. The reload is needed because the API
    // key column is worked out from the secrets store, which may just have changed.
    const long row = SelectedListRow(*m_parts.list);
    const std::string keep =
        row != -1 && size_t(row) < m_rowEndpointIds.size() ? m_rowEndpointIds[size_t(row)] : "";
    ReloadProviderList(wxString::FromUTF8(keep));
    UpdateListDialogButtons(m_parts);
}

// The template is local to this file, so this function and the next one make it available to
// others for the two store types.
bool ConfirmEndpointStoreReload(wxWindow* parent, EndpointStore* store, const wxString& what,
                                const std::string& path) {
    return ConfirmStoreReload(parent, store, what, path);
}

bool ConfirmSecretsStoreReload(wxWindow* parent, SecretsStore* store, const wxString& what,
                               const std::string& path) {
    return ConfirmStoreReload(parent, store, what, path);
}

// Cancelling at the connections prompt returns at once, and the API keys prompt is then not shown.
// A null store passes.
bool EnsureConnectionStoresLoaded(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets) {
    if (!ConfirmEndpointStoreReload(parent, endpoints, "connections", EndpointStore::FilePath()))
        return false;
    return ConfirmSecretsStoreReload(parent, secrets, "API keys", SecretsStore::FilePath());
}

bool RunSetUpAiProvider(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                        const ThemeData& theme, const std::string& provider, const std::string& modelQuery,
                        std::string* chosenModelId) {
    // Cleared before any early return, so the caller never reads an old model id after a failure.
    if (chosenModelId)
        chosenModelId->clear();
    // The stores are settled before the seed is taken, since SetUpSeed looks in the endpoint
    // store. A null endpoint store ends the set-up here, while a null secrets store does not.
    if (!endpoints || !EnsureConnectionStoresLoaded(parent, endpoints, secrets))
        return false;
    const int kind = SetUpProviderKind(provider);
    // A negative kind means the provider name was not recognized, and no editor opens.
    if (kind < 0)
        return false;
    bool found = false;
    const EndpointStore::Endpoint seed = SetUpSeed(endpoints, kind, found);
    // found decides three arguments together. An existing connection gets the "Set up" title,
    // false for new and -1 as preset, the same last two values OnEditProvider passes; otherwise
    // the editor gets "Add", true and the provider's kind.
    EndpointEditDialog editor(parent, found ? "Set up AI provider" : "Add AI provider", seed, secrets, theme,
                              !found, endpoints, wxString::FromUTF8(modelQuery), found ? -1 : kind);
    if (CwShowModal(editor) != wxID_OK)
        return false;
    if (chosenModelId)
        *chosenModelId = editor.ChosenModelId();
    return true;
}
