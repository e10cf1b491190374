/*
 * Builds two small dialogs from shared steps: frame colour and font, message, input control,
 * divider, button row, then final size and title bar. In both, the accept button's enabled state
 * is the one record of whether the input is acceptable: blank text or no selected row disables it.
 * The shortcuts that bypass the button, Enter in the text field and a double click in the list,
 * test that state before closing. Changes made by code send no event here, so they are followed by
 * an explicit update.
 */
#include "ui/widgets/themed_dialogs.h"

#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

constexpr int kMargin = 12;

// Runs before any control is created, so that children can inherit the 11 pt font. The flat
// buttons set their own size.
void SetUpFrame(wxDialog* dialog, const ThemeData& theme) {
    dialog->SetBackgroundColour(theme.surface);
    wxFont font = dialog->GetFont();
    font.SetPointSize(11);
    dialog->SetFont(font);
}

wxStaticText* AddMessage(wxDialog* dialog, wxSizer* sizer, const wxString& text, const ThemeData& theme) {
    auto* label = new wxStaticText(dialog, wxID_ANY, text);
    label->SetForegroundColour(theme.text);
    sizer->Add(label, 0, wxALL, kMargin);
    return label;
}

// Returns the accept button, which the caller keeps to enable and disable it. The standard ids let
// wxDialog close itself on a click without a handler here.
wxButton* AddButtonRow(wxDialog* dialog, wxSizer* sizer, const wxString& acceptLabel, const ThemeData& theme) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Takes up the spare width, which pushes both buttons to the right edge.
    row->AddStretchSpacer();
    wxButton* accept = MakeAccentButton(dialog, wxID_OK, acceptLabel, theme);
    accept->SetMinSize(wxSize(96, 32));
    row->Add(accept, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, kMargin);
    wxButton* cancel = MakeSecondaryButton(dialog, wxID_CANCEL, "Cancel", theme);
    cancel->SetMinSize(wxSize(96, 32));
    row->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
    return accept;
}

void FinishFrame(wxDialog* dialog, wxSizer* sizer, wxButton* accept, const ThemeData& theme, wxSize minSize) {
    dialog->SetSizerAndFit(sizer);
    // Must follow SetSizerAndFit, which sets the sizer's own minimum as the dialog's smallest
    // size.
    dialog->SetMinSize(minSize);
    wxSize size = dialog->GetSize();
    // Grows each dimension separately: a fitted 400 x 210 with a minimum of 420 x 190 becomes 420
    // x 210. Centring comes after this because it depends on the final size.
    size.IncTo(minSize);
    dialog->SetSize(size);
    dialog->CentreOnParent(wxBOTH);
    dialog->SetAffirmativeId(wxID_OK);
    dialog->SetEscapeId(wxID_CANCEL);
    accept->SetDefault();
    ApplyDarkTitleBar(dialog, theme.name != "light");
}

// Once the dialog has appeared, the input control takes the keyboard.
template <typename Focus> void FocusAfterShow(wxDialog* dialog, Focus focus) {
    dialog->Bind(wxEVT_SHOW, [dialog, focus](wxShowEvent& e) {
        // Queued rather than called directly, so the focus moves once the handling of the show
        // event is over. Hiding sends the same event type and is ignored.
        if (e.IsShown()) dialog->CallAfter(focus);
        e.Skip();
    });
}

// EndModal is valid only while a modal loop runs. A dialog shown modelessly gets the same return
// code and is hidden, not destroyed, so its result can still be read.
void CloseWithOk(wxDialog* dialog) {
    if (dialog->IsModal())
        dialog->EndModal(wxID_OK);
    else {
        dialog->SetReturnCode(wxID_OK);
        dialog->Hide();
    }
}

} // namespace

CwThemedTextEntryDialog::CwThemedTextEntryDialog(wxWindow* parent, const ThemeData& theme, const wxString& title,
                                                 const wxString& prompt, const wxString& acceptLabel)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_theme(theme) {
    SetUpFrame(this, m_theme);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    AddMessage(this, sizer, prompt, m_theme);

    // With wxTE_PROCESS_ENTER the field receives Enter itself instead of leaving it to the default
    // button, so the handler bound below has to close the dialog.
    m_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(340, -1), wxTE_PROCESS_ENTER);
    m_text->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    sizer->Add(m_text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
    sizer->Add(MakeDividerLine(this, m_theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
    m_accept = AddButtonRow(this, sizer, acceptLabel, m_theme);
    FinishFrame(this, sizer, m_accept, m_theme, wxSize(420, 190));

    // The field starts empty, so the dialog opens with the accept button disabled.
    UpdateOkState();
    m_text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateOkState(); });
    m_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        if (m_accept->IsEnabled()) CloseWithOk(this);
    });
    FocusAfterShow(this, [this] {
        m_text->SetFocus();
        m_text->SetInsertionPointEnd();
    });
}

wxString CwThemedTextEntryDialog::GetValue() const { return m_text ? m_text->GetValue() : wxString(); }

void CwThemedTextEntryDialog::SetValue(const wxString& value) {
    if (!m_text)
        return;
    // ChangeValue sends no wxEVT_TEXT, so the button state has to be updated by hand.
    m_text->ChangeValue(value);
    UpdateOkState();
}

void CwThemedTextEntryDialog::UpdateOkState() {
    // Trims a copy only: three spaces keep the button disabled, while " a " enables it and
    // GetValue still returns the spaces.
    wxString trimmed = m_text->GetValue();
    trimmed.Trim(true).Trim(false);
    m_accept->Enable(!trimmed.empty());
}

CwThemedSingleChoiceDialog::CwThemedSingleChoiceDialog(wxWindow* parent, const ThemeData& theme,
                                                       const wxString& title, const wxString& message,
                                                       const wxArrayString& choices, const wxString& acceptLabel)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_theme(theme) {
    SetUpFrame(this, m_theme);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    AddMessage(this, sizer, message, m_theme);

    m_list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(560, 210), choices,
                           wxLB_SINGLE | wxBORDER_SIMPLE);
    m_list->SetBackgroundColour(m_theme.input_bg);
    m_list->SetForegroundColour(m_theme.text);
    sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);

    // wxST_NO_AUTORESIZE keeps the label at its given size when descriptions of different lengths
    // replace each other. It is hidden, and takes no room in the sizer, until SetDescriptions is
    // called.
    m_description = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(560, 34),
                                     wxST_NO_AUTORESIZE);
    m_description->SetForegroundColour(m_theme.text_muted);
    m_description->Hide();
    sizer->Add(m_description, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
    sizer->Add(MakeDividerLine(this, m_theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
    m_accept = AddButtonRow(this, sizer, acceptLabel, m_theme);
    FinishFrame(this, sizer, m_accept, m_theme, wxSize(620, 360));

    // Selecting from code sends no wxEVT_LISTBOX, hence the explicit update. An empty list leaves
    // nothing selected and the accept button disabled.
    if (m_list->GetCount() > 0) m_list->SetSelection(0);
    UpdateAccept();
    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        UpdateAccept();
        UpdateDescription();
    });
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        if (m_accept->IsEnabled()) CloseWithOk(this);
    });
    // The hook sees a key before the focused list does, so Delete works while the list has the
    // keyboard.
    Bind(wxEVT_CHAR_HOOK, &CwThemedSingleChoiceDialog::OnCharHook, this);
    FocusAfterShow(this, [this] { m_list->SetFocus(); });
}

void CwThemedSingleChoiceDialog::SetDescriptions(const wxArrayString& descriptions) {
    m_descriptions = descriptions;
    // Shown first, because UpdateDescription returns early for a hidden label; the layout then
    // makes room for it.
    m_description->Show();
    Layout();
    UpdateDescription();
}

void CwThemedSingleChoiceDialog::SetDeleteHandler(DeleteHandler handler) { m_onDelete = std::move(handler); }

int CwThemedSingleChoiceDialog::GetSelection() const { return m_list ? m_list->GetSelection() : wxNOT_FOUND; }

void CwThemedSingleChoiceDialog::UpdateAccept() { m_accept->Enable(m_list->GetSelection() != wxNOT_FOUND); }

void CwThemedSingleChoiceDialog::UpdateDescription() {
    if (!m_description || !m_description->IsShown() || !m_list) return;
    const int sel = m_list->GetSelection();
    // There may be fewer descriptions than choices; a row without one shows an empty text.
    const bool has = sel != wxNOT_FOUND && sel < static_cast<int>(m_descriptions.size());
    m_description->SetLabel(has ? m_descriptions[sel] : wxString());
    // Wrap puts line breaks into the current label text, so it has to be repeated after each
    // SetLabel.
    m_description->Wrap(560);
}

void CwThemedSingleChoiceDialog::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const int sel = m_list ? m_list->GetSelection() : wxNOT_FOUND;
    // Other keys, and Delete without a handler or a selection, are skipped so that they reach
    // their usual targets.
    if ((key != WXK_DELETE && key != WXK_NUMPAD_DELETE) || !m_onDelete || sel == wxNOT_FOUND) {
        event.Skip();
        return;
    }
    // The handler decides first; if it refuses, the row stays and the key counts as handled.
    if (!m_onDelete(sel, m_list->GetString(sel))) return;
    m_list->Delete(sel);
    // Removed at the same index as the row, so later descriptions stay beside their choices.
    if (sel < static_cast<int>(m_descriptions.size())) m_descriptions.RemoveAt(sel);
    const int count = static_cast<int>(m_list->GetCount());
    // The selection stays at the same position or moves to the new last row: of three rows,
    // deleting index 0 selects index 0 again, deleting index 2 selects index 1. After the last row
    // is gone, UpdateAccept disables the button.
    if (count > 0) m_list->SetSelection(sel < count ? sel : count - 1);
    UpdateAccept();
    UpdateDescription();
}
