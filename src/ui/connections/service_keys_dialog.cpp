// The Service keys list and its key form.
#include "ui/connections/service_keys_dialog.h"

#include "connections/connection_lists.h"
#include "connections/endpoint_editor_save.h"
#include "connections/secrets_store.h"
#include "ui/connections/connection_prompts.h"
#include "ui/widgets/theme_helpers.h"
#include "ui/widgets/modal_loops.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// The constructor gives these ids to the list and its buttons, and the event table routes their
// events by the same ids. A changed or doubled value would cut or cross that link.
enum { kAddKeyId = 9000, kEditKeyId = 9001, kDeleteKeyId = 9002, kKeyListId = 9003 };

// GetFont hands back a font object of its own, so the new size takes effect only through SetFont.
void SetPointSize(wxWindow* w, int points) {
    wxFont font = w->GetFont();
    font.SetPointSize(points);
    w->SetFont(font);
}

// The form that adds or edits one key: provider, key name, and a literal value or the name
// of an environment variable that holds the key.
class ConnectionEditDialog : public wxDialog {
public:
    // The value goes into the field that isEnvReference picks, and the other field starts blank.
    // hasStoredSecret says that the edited entry already holds a literal, which lets OnOk accept a
    // blank secret.
    ConnectionEditDialog(wxWindow* parent, const wxString& title, const wxString& provider,
                         const wxString& keyName, bool isEnvReference, const wxString& value,
                         bool hasStoredSecret, const ThemeData& theme)
        : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
          m_hasStoredSecret(hasStoredSecret) {
        SetBackgroundColour(theme.surface);
        // Set before any child exists, because wx controls take over their parent's font when they
        // are created.
        SetPointSize(this, 11);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The fixed label width of 140 is repeated in the value row built by hand further down, so
        // that all three fields line up in one column.
        auto row = [&](const wxString& label, wxWindow* field, int flags) {
            auto* line = new wxBoxSizer(wxHORIZONTAL);
            auto* text = new wxStaticText(this, wxID_ANY, label);
            text->SetMinSize(wxSize(140, -1));
            line->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
            line->Add(field, 1, wxALIGN_CENTER_VERTICAL);
            sizer->Add(line, 0, wxEXPAND | flags, 12);
            return text;
        };
        // Collects the labels that get the muted colour at the end, once the recursive theme pass
        // is done.
        std::vector<wxStaticText*> muted;
        auto hint = [&](const wxString& text) {
            auto* h = new wxStaticText(this, wxID_ANY, text);
            SetPointSize(h, 10);
            h->Wrap(420);
            sizer->Add(h, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
            muted.push_back(h);
        };

        m_providerText = new wxTextCtrl(this, wxID_ANY, provider, wxDefaultPosition, wxSize(280, -1));
        m_providerText->SetName("cw_key_provider");
        row("Provider name:", m_providerText, wxALL);
        hint("Lowercase letters, numbers, and underscores. Examples: gmail, smartsheet, runpod.");
        // An empty name, as OnAddKey passes it, is prefilled with api_key. The name of an edited
        // key is shown as it is.
        m_keyNameText = new wxTextCtrl(this, wxID_ANY, keyName.empty() ? wxString("api_key") : keyName,
                                       wxDefaultPosition, wxSize(280, -1));
        m_keyNameText->SetName("cw_key_name");
        row("Key name:", m_keyNameText, wxLEFT | wxRIGHT);
        // The arrow is spelled as UTF-8 bytes, so the text has to go through FromUTF8 instead of
        // the locale's conversion.
        hint(wxString::FromUTF8(
            "Lowercase identifier. Becomes the suffix of the injected env var, e.g. 'api_key' "
            "\xE2\x86\x92 GMAIL_API_KEY."));
        sizer->Add(MakeDividerLine(this, theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

        auto* storage = new wxStaticText(this, wxID_ANY, "Storage:");
        wxFont bold = storage->GetFont();
        bold.SetNumericWeight(600);
        storage->SetFont(bold);
        sizer->Add(storage, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
        // wxRB_GROUP opens a group that the next radio button joins, so that choosing one clears
        // the other. The rest of the form relies on this and asks m_envRadio alone.
        m_literalRadio = new wxRadioButton(this, wxID_ANY, "Paste value directly into secrets.json",
                                           wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
        m_literalRadio->SetName("cw_key_literal");
        m_envRadio = new wxRadioButton(this, wxID_ANY, "Reference an environment variable");
        m_envRadio->SetName("cw_key_env");
        (isEnvReference ? m_envRadio : m_literalRadio)->SetValue(true);
        // SetValue sends no radio event, so these handlers do not set up the first display; the
        // constructor calls UpdateStorageMode for that.
        for (wxRadioButton* r : {m_literalRadio, m_envRadio}) {
            sizer->Add(r, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
            r->Bind(wxEVT_RADIOBUTTON, &ConnectionEditDialog::OnStorageChanged, this);
        }

        auto* valueRow = new wxBoxSizer(wxHORIZONTAL);
        m_valueLabel = new wxStaticText(this, wxID_ANY, "API key value:");
        m_valueLabel->SetMinSize(wxSize(140, -1));
        valueRow->Add(m_valueLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
        // Both fields exist all the time and share one place in the row, since a sizer gives a
        // hidden window no space. Each keeps its own text, so switching the storage mode back and
        // forth loses nothing that was typed.
        m_envVarText = new wxTextCtrl(this, wxID_ANY, isEnvReference ? value : wxString(), wxDefaultPosition,
                                      wxSize(280, -1));
        m_envVarText->SetName("cw_key_env_var");
        m_secretText = new wxTextCtrl(this, wxID_ANY, isEnvReference ? wxString() : value, wxDefaultPosition,
                                      wxSize(280, -1), wxTE_PASSWORD);
        m_secretText->SetName("cw_key_secret");
        valueRow->Add(m_envVarText, 1, wxALIGN_CENTER_VERTICAL);
        valueRow->Add(m_secretText, 1, wxALIGN_CENTER_VERTICAL);
        sizer->Add(valueRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
        m_valueNote = new wxStaticText(this, wxID_ANY, wxEmptyString);
        m_valueNote->SetName("cw_key_value_note");
        SetPointSize(m_valueNote, 10);
        muted.push_back(m_valueNote);
        sizer->Add(m_valueNote, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
        sizer->Add(MakeDividerLine(this, theme), 0, wxEXPAND);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->AddStretchSpacer();
        auto* cancel = MakeSecondaryButton(this, wxID_CANCEL, "Cancel", theme);
        buttons->Add(cancel, 0, wxRIGHT, 12);
        auto* ok = MakeAccentButton(this, wxID_OK, "OK", theme);
        ok->SetMinSize(wxSize(96, 32));
        buttons->Add(ok);
        sizer->Add(buttons, 0, wxEXPAND | wxALL, 12);
        SetSizer(sizer);

        // Has to run before Fit, so that the dialog is measured with the right field visible and
        // the note filled in and wrapped. The measured size then becomes the minimum.
        UpdateStorageMode();
        Fit();
        SetMinSize(GetSize());
        // A handler bound to the button itself runs before the dialog's own OK handling, so OnOk
        // can keep the form open by not skipping the event.
        ok->Bind(wxEVT_BUTTON, &ConnectionEditDialog::OnOk, this);
        ok->SetDefault();
        SetDefaultItem(ok);
        m_providerText->SetFocus();

        // The general colours go on first. The buttons, muted labels and radio buttons get theirs
        // afterwards, or this pass would paint over them.
        ApplyThemeRecursive(this, theme.text, theme.input_bg, theme.text);
        ok->SetBackgroundColour(theme.accent);
        ok->SetForegroundColour(theme.on_accent);
        cancel->SetBackgroundColour(theme.surface);
        cancel->SetForegroundColour(theme.text_muted);
        for (wxStaticText* t : muted)
            t->SetForegroundColour(theme.text_muted);
        for (wxRadioButton* r : {m_literalRadio, m_envRadio}) {
            r->SetForegroundColour(theme.text);
            r->SetBackgroundColour(theme.surface);
        }
        ApplyDarkTitleBar(this, theme.name != "light");
    }

    // Surrounding blanks are dropped for the checks and for the result alike: " gmail " is checked
    // and returned as "gmail", and a name made of spaces counts as missing.
    wxString Provider() const { return m_providerText->GetValue().Strip(wxString::both); }
    wxString KeyName() const { return m_keyNameText->GetValue().Strip(wxString::both); }
    bool IsEnvReference() const { return m_envRadio->GetValue(); }
    // Reads only the field of the chosen mode. Text left behind in the hidden field is ignored.
    wxString Value() const {
        return (IsEnvReference() ? m_envVarText : m_secretText)->GetValue().Strip(wxString::both);
    }

private:
    // Brings the visible field, its label and the note in line with the radio buttons. It runs
    // once from the constructor and again on each change of mode.
    void UpdateStorageMode() {
        const bool env = IsEnvReference();
        m_envVarText->Show(env);
        m_secretText->Show(!env);
        if (env) {
            m_valueLabel->SetLabel("Env var name:");
            m_valueNote->SetLabel(
                "Name of the environment variable holding the actual key, e.g. GMAIL_API_KEY.");
        } else {
            m_valueLabel->SetLabel("API key value:");
            const wxString stored = "Stored encrypted in secrets.json with the key in user_protection.key beside "
                                    "it. Whoever can read both files (that folder, or a copy or backup of it) "
                                    "can read this secret.";
            m_valueNote->SetLabel(m_hasStoredSecret ? stored + " Leave blank to keep the existing secret."
                                                    : stored);
        }
        // SetLabel brings in unwrapped text, so the note is wrapped anew after each change. The
        // layout follows, because the other text may need a different height.
        m_valueNote->Wrap(420);
        if (GetSizer())
            Layout();
    }

    void OnStorageChanged(wxCommandEvent&) { UpdateStorageMode(); }

    // The message is shown first and the focus set once it is closed, so that the user lands in
    // the field to correct. The form stays open because OnOk returns without skipping its event.
    void Refuse(const wxString& message, const wxString& title, long icon, wxTextCtrl* field) {
        ShowConnectionMessage(this, message, title, icon);
        field->SetFocus();
    }

    // The field name opens the sentence and, in lower case, completes the title: "Key name" gives
    // "Invalid key name".
    void RefuseName(const wxString& field, const wxString& example, wxTextCtrl* control) {
        Refuse(field + " must use lowercase letters, numbers, and underscores only.\n\nExample: " + example,
               "Invalid " + field.Lower(), wxICON_WARNING, control);
    }

    // The checks stop at the first failure, so one click brings up one message. Both names are
    // tested for being blank before either is tested for its characters, so an empty name is
    // reported as missing and not as invalid.
    void OnOk(wxCommandEvent& event) {
        const wxString provider = Provider(), keyName = KeyName(), value = Value();
        wxTextCtrl* valueField = IsEnvReference() ? m_envVarText : m_secretText;
        if (provider.empty())
            return Refuse("Provider name is required.", "Missing field", wxICON_INFORMATION, m_providerText);
        if (keyName.empty())
            return Refuse("Key name is required.", "Missing field", wxICON_INFORMATION, m_keyNameText);
        if (!IsLowercaseIdentifier(provider))
            return RefuseName("Provider name", "gmail", m_providerText);
        if (!IsLowercaseIdentifier(keyName))
            return RefuseName("Key name", "api_key", m_keyNameText);
        // A blank value passes only for a literal that is already stored; OnEditKey then keeps the
        // old secret. If that entry is switched to an environment variable, a blank name is
        // refused. An entry that was a reference and is switched to a pasted value needs one too,
        // because there is no literal to keep.
        if (value.empty() && (IsEnvReference() || !m_hasStoredSecret))
            return Refuse(IsEnvReference() ? "Environment variable name is required."
                                           : "API key value is required.",
                          "Missing field", wxICON_INFORMATION, valueField);
        event.Skip(); // the standard OK handling ends the dialog with wxID_OK
    }

    // The dialog is the wx parent of these controls and destroys them with itself, so the pointers
    // are for access only and must not be deleted here.
    wxTextCtrl* m_providerText = nullptr;
    wxTextCtrl* m_keyNameText = nullptr;
    wxRadioButton* m_literalRadio = nullptr;
    wxRadioButton* m_envRadio = nullptr;
    wxStaticText* m_valueLabel = nullptr;
    wxStaticText* m_valueNote = nullptr;
    wxTextCtrl* m_envVarText = nullptr;
    wxTextCtrl* m_secretText = nullptr;
    // Both the note and OnOk go by this flag, so the form offers to leave the secret blank exactly
    // when it accepts that.
    bool m_hasStoredSecret = false;
};

} // namespace

// Selecting and deselecting a row share one handler, since either can change which buttons apply.
wxBEGIN_EVENT_TABLE(ConnectionsDialog, wxDialog) EVT_BUTTON(kAddKeyId, ConnectionsDialog::OnAddKey)
    EVT_BUTTON(kEditKeyId, ConnectionsDialog::OnEditKey)
        EVT_BUTTON(kDeleteKeyId, ConnectionsDialog::OnDeleteKey)
            EVT_BUTTON(wxID_CLOSE, ConnectionsDialog::OnClose)
                EVT_LIST_ITEM_ACTIVATED(kKeyListId, ConnectionsDialog::OnKeyActivated)
                    EVT_LIST_ITEM_SELECTED(kKeyListId, ConnectionsDialog::OnKeySelectionChanged)
                        EVT_LIST_ITEM_DESELECTED(kKeyListId, ConnectionsDialog::OnKeySelectionChanged)
                            wxEND_EVENT_TABLE()

                                ConnectionsDialog::ConnectionsDialog(wxWindow* parent, SecretsStore* secrets,
                                                                     const ThemeData& theme,
                                                                     EndpointStore* endpoints)
    : wxDialog(parent, wxID_ANY, "Service keys", wxDefaultPosition, wxSize(580, 420),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_secretsStore(secrets), m_theme(&theme), m_endpointStore(endpoints) {
    SetPointSize(this, 11);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(this, wxID_ANY,
                                   "Stored API keys for service skills. A Skill's scripts receive a key as "
                                   "an environment variable named "
                                   "<PROVIDER>_<KEY> (e.g. GMAIL_API_KEY) only when its SKILL.md lists that "
                                   "provider under ## Connections "
                                   "(e.g. - gmail).");
    intro->Wrap(540);
    sizer->Add(intro, 0, wxALL, 12);
    // The column order is relied on elsewhere: ReloadKeyList fills columns 0 to 2, and OnEditKey
    // and OnDeleteKey read the provider and key name back from columns 0 and 1 to find the entry.
    m_parts.list = MakeListDialogList(this, kKeyListId, {{"Provider", 140}, {"Key", 140}, {"Value", 240}});
    sizer->Add(m_parts.list, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(MakeListDialogButtons(this, m_parts, kAddKeyId, "Add...", kEditKeyId, kDeleteKeyId, theme), 0,
               wxEXPAND | wxALL, 12);
    SetSizer(sizer);

    // The theme needs the list and buttons to exist. The button update comes last, so that it sees
    // the filled list.
    ApplyListDialogTheme(*this, m_parts, theme);
    ReloadKeyList("", "");
    UpdateListDialogButtons(m_parts);
}

// Rebuilds the rows from the store and finds the row to select by its names, since row numbers can
// shift after a change. Two empty names select nothing. Without a store the list is left empty.
void ConnectionsDialog::ReloadKeyList(const wxString& selectProvider, const wxString& selectKey) {
    wxListCtrl& list = *m_parts.list;
    list.DeleteAllItems();
    if (!m_secretsStore)
        return;
    for (const auto& entry : m_secretsStore->ListEntries()) {
        const wxString provider = wxString::FromUTF8(entry.provider), key = wxString::FromUTF8(entry.key);
        // Inserting at the current count appends the row. The index that comes back is the one to
        // use for the other columns.
        const long row = list.InsertItem(list.GetItemCount(), provider);
        list.SetItem(row, 1, key);
        list.SetItem(row, 2, wxString::FromUTF8(entry.display));
        if (!selectProvider.empty() && !selectKey.empty() && provider == selectProvider && key == selectKey)
            SelectListRow(list, row);
    }
}

// The reference parameters carry the starting content in and the result out. On cancel they keep
// their old values, and the store is not touched here in either case; writing is up to the caller.
bool ConnectionsDialog::RunConnectionEditDialog(const wxString& title, wxString& provider, wxString& keyName,
                                                wxString& value, bool& isEnvReference, bool hasStoredSecret) {
    ConnectionEditDialog form(this, title, provider, keyName, isEnvReference, value, hasStoredSecret,
                              *m_theme);
    if (CwShowModal(form) != wxID_OK)
        return false;
    // The form is a local object, so its controls are still there to be read after the modal loop
    // has ended.
    provider = form.Provider();
    keyName = form.KeyName();
    value = form.Value();
    isEnvReference = form.IsEnvReference();
    return true;
}

// The leading :: picks the free function; without it the name would resolve to this member.
// Callers take an empty result to mean that nothing uses the key.
wxString ConnectionsDialog::EndpointsUsingKey(const std::string& provider, const std::string& keyName) const {
    return wxString::FromUTF8(::EndpointsUsingKey(m_endpointStore, provider, keyName));
}

bool ConnectionsDialog::ConfirmReplace(const wxString& provider, const wxString& keyName) {
    return AskConnectionQuestion(
        this, wxString::Format("A connection named %s.%s already exists. Replace it?", provider, keyName),
        "Replace existing connection?", wxYES_NO | wxICON_WARNING);
}

// The store must not be null, which both callers check first. For an environment reference the
// value is the variable's name, not the key itself.
void ConnectionsDialog::Store(const wxString& provider, const wxString& keyName, const wxString& value,
                              bool isEnvReference) {
    if (isEnvReference)
        m_secretsStore->SetEnvReference(provider.utf8_string(), keyName.utf8_string(), value.utf8_string());
    else
        m_secretsStore->SetValue(provider.utf8_string(), keyName.utf8_string(), value.utf8_string());
}

// Nothing is written until the form is accepted and, if the name pair is taken, the replacement is
// confirmed. The final false makes the form insist on a value, as there is no stored secret to
// keep.
void ConnectionsDialog::OnAddKey(wxCommandEvent&) {
    if (!m_secretsStore)
        return;
    wxString provider, keyName, value;
    bool isEnv = false;
    if (!RunConnectionEditDialog("Add connection", provider, keyName, value, isEnv, false))
        return;
    // Only the presence of an entry matters here; its content is not used.
    SecretsStore::StoredValue existing;
    if (m_secretsStore->GetStored(provider.utf8_string(), keyName.utf8_string(), &existing) &&
        !ConfirmReplace(provider, keyName))
        return;
    Store(provider, keyName, value, isEnv);
    // The reload selects the new row, and the buttons are then updated for that selection.
    ReloadKeyList(provider, keyName);
    UpdateListDialogButtons(m_parts);
}

// Works in three stages: read the stored entry, run the form and its follow-up questions, then
// write. A cancel or a No at any question returns before the first write, so the store stays as it
// was.
void ConnectionsDialog::OnEditKey(wxCommandEvent&) {
    const long row = SelectedListRow(*m_parts.list);
    if (!m_secretsStore || row == -1)
        return;
    const wxString oldProvider = m_parts.list->GetItemText(row, 0),
                   oldKey = m_parts.list->GetItemText(row, 1);
    SecretsStore::StoredValue stored;
    // The row only holds text, so the entry is looked up again by its names. If that fails, the
    // list is out of step with the store and is rebuilt.
    if (!m_secretsStore->GetStored(oldProvider.utf8_string(), oldKey.utf8_string(), &stored)) {
        ShowConnectionMessage(this, "Could not read the selected connection. The list will be refreshed.",
                              "Connection unavailable", wxICON_WARNING);
        ReloadKeyList("", "");
        UpdateListDialogButtons(m_parts);
        return;
    }
    // The form overwrites these copies, while the old names stay available for the rename test and
    // for removing the old entry.
    wxString provider = oldProvider, keyName = oldKey;
    // A stored literal is not passed to the form, so its field opens blank. The name of an
    // environment variable is no secret and is shown.
    wxString value = stored.is_env_reference ? wxString::FromUTF8(stored.text) : wxString();
    bool isEnv = stored.is_env_reference;
    const bool hadLiteral = !stored.is_env_reference;
    if (!RunConnectionEditDialog("Edit connection", provider, keyName, value, isEnv, hadLiteral))
        return;
    // A change to either part counts: gmail.api_key becoming gmail.token is a rename.
    const bool renamed = provider != oldProvider || keyName != oldKey;
    if (renamed) {
        // Endpoints refer to a key by its names, so a new value under the same names needs no
        // warning, but a rename does. No is the default answer.
        const wxString users = EndpointsUsingKey(oldProvider.utf8_string(), oldKey.utf8_string());
        if (!users.empty()) {
            if (!AskConnectionQuestion(
                    this,
                    wxString::Format("%s.%s is the API key for %s. Renaming it means %s can't find "
                                     "its key until you edit it under AI providers.\n\nRename "
                                     "anyway?",
                                     oldProvider, oldKey, users, users),
                    "Key in use", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING))
                return;
        }
        // Asked only after a rename. With unchanged names the lookup would find the edited entry
        // itself and ask whether to replace it.
        SecretsStore::StoredValue taken;
        if (m_secretsStore->GetStored(provider.utf8_string(), keyName.utf8_string(), &taken) &&
            !ConfirmReplace(provider, keyName))
            return;
    }
    // A blank value keeps the stored secret, exactly as it was stored.
    const bool keepLiteral = !isEnv && value.empty() && hadLiteral;
    // The old entry can go before the new one is written, because its content was read into stored
    // beforehand.
    if (renamed)
        m_secretsStore->Remove(oldProvider.utf8_string(), oldKey.utf8_string());
    // If gmail.api_key holds a literal and is renamed to gmail.token with the secret left blank,
    // stored.text is written back under gmail.token. Store would write the blank value instead.
    if (keepLiteral)
        m_secretsStore->SetLiteral(provider.utf8_string(), keyName.utf8_string(), stored.text);
    else
        Store(provider, keyName, value, isEnv);
    ReloadKeyList(provider, keyName);
    UpdateListDialogButtons(m_parts);
}

void ConnectionsDialog::OnDeleteKey(wxCommandEvent&) {
    const long row = SelectedListRow(*m_parts.list);
    if (!m_secretsStore || row == -1)
        return;
    const wxString provider = m_parts.list->GetItemText(row, 0), keyName = m_parts.list->GetItemText(row, 1);
    // The names found here extend the question and also decide its default button below.
    const wxString users = EndpointsUsingKey(provider.utf8_string(), keyName.utf8_string());
    wxString question = wxString::Format("Delete %s.%s?", provider, keyName);
    if (!users.empty())
        question += wxString::Format(
            "\n\nThis is the API key for %s. Its models stop working until you add a key again.", users);
    // No becomes the default only when an endpoint uses the key, so that a quick Enter does not
    // cut that endpoint off.
    if (!AskConnectionQuestion(this, question, "Confirm",
                               wxYES_NO | wxICON_WARNING | (users.empty() ? 0 : wxNO_DEFAULT)))
        return;
    m_secretsStore->Remove(provider.utf8_string(), keyName.utf8_string());
    // The deleted row leaves nothing to select, and the buttons are updated to match.
    ReloadKeyList("", "");
    UpdateListDialogButtons(m_parts);
}

// EndModal is valid only while the dialog runs modally, so it has to be opened that way.
void ConnectionsDialog::OnClose(wxCommandEvent&) {
    EndModal(wxID_CLOSE);
}

// OnEditKey ignores its event and works from the list's selection, so an empty event will do.
void ConnectionsDialog::OnKeyActivated(wxListEvent&) {
    wxCommandEvent none;
    OnEditKey(none);
}

void ConnectionsDialog::OnKeySelectionChanged(wxListEvent&) {
    UpdateListDialogButtons(m_parts);
}
