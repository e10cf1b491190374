// The provider editor's model list: rows, search, ticking, the text mode, and the options of
// the highlighted model.
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/endpoint_editor_models.h"
#include "connections/provider_presets.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

// Keeps three views of an endpoint's models in step: m_models, the checklist and the text box.
// m_rowModelIds maps each list row to a model id, and the code passes ids around rather than row
// numbers because a rebuild can move or filter out rows. A tick or an option edit changes m_models
// first, then rewrites the text box and drops the last test result. RebuildModelList redraws the
// list and ends by refilling the option fields from the highlighted row, so most changes of
// highlight pass through RefreshSelectedModelOptions.
std::string EndpointEditDialog::HighlightedModelId(bool* ticked) const {
    // Cleared before the early returns, so a caller that gets an empty id also gets false.
    if (ticked)
        *ticked = false;
    if (!m_modelList)
        return std::string();
    const int row = m_modelList->GetSelection();
    if (row == wxNOT_FOUND || size_t(row) >= m_rowModelIds.size())
        return std::string();
    if (ticked)
        *ticked = m_modelList->IsChecked(unsigned(row));
    return m_rowModelIds[size_t(row)];
}

// Leaves the selection as it was when the id is not among the rows, for example when the search
// filters it out. It does not refresh the option fields, so callers do that afterwards.
void EndpointEditDialog::HighlightModelRow(const std::string& id) {
    for (size_t i = 0; i < m_rowModelIds.size(); ++i) {
        if (m_rowModelIds[i] == id) {
            m_modelList->SetSelection(int(i));
            return;
        }
    }
}

void EndpointEditDialog::RebuildModelList() {
    if (!m_modelList)
        return;
    const std::vector<EndpointStore::Model> picker = PickerModels(m_models);
    // Has to be read before the list and m_rowModelIds are cleared, since both are needed to find
    // the highlighted id.
    const std::string keep = HighlightedModelId();
    const std::string filter = ModelFilterFromSearch(ToTrimmedUtf8(m_searchText->GetValue()));
    const std::vector<ModelRow> rows =
        BuildModelRows(m_models, m_serverModelIds, m_catalogNames, m_serverContextLimits, filter);

    m_modelList->Freeze();
    m_modelList->Clear();
    m_rowModelIds.clear();
    m_rowModelIds.reserve(rows.size());
    wxArrayString labels;
    labels.reserve(rows.size());
    for (const ModelRow& row : rows) {
        labels.Add(wxString::FromUTF8(row.label));
        m_rowModelIds.push_back(row.id);
    }
    if (!labels.empty())
        m_modelList->Append(labels);
    // Ticks can be set only once the rows exist, so this runs after the append and relies on list
    // rows and the rows vector having the same order.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].ticked)
            m_modelList->Check(unsigned(i));
    if (!keep.empty())
        HighlightModelRow(keep);
    // If the search hid the model that was highlighted, the first row takes over. With no rows
    // nothing is selected, and the options are then refreshed for an empty id.
    if (m_modelList->GetSelection() == wxNOT_FOUND && !rows.empty())
        m_modelList->SetSelection(0);
    m_modelList->Thaw();
    RefreshSelectedModelOptions();
    UpdatePickerSummary(picker, rows.size());
}

// Rebuilds bare rows from the ids and the live tick marks, then lets FirstCheckedRowIndex choose.
// A negative result keeps the current selection, but the options are refreshed either way.
void EndpointEditDialog::SelectFirstCheckedRow() {
    if (!m_rowModelIds.empty()) {
        std::vector<ModelRow> rows(m_rowModelIds.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].id = m_rowModelIds[i];
            rows[i].ticked = m_modelList->IsChecked(unsigned(i));
        }
        const int row = FirstCheckedRowIndex(rows, m_serverModelIds);
        if (row >= 0) {
            m_modelList->SetSelection(row);
            m_modelList->EnsureVisible(row);
        }
    }
    RefreshSelectedModelOptions();
}

void EndpointEditDialog::SetModelInPicker(const std::string& id, bool checked) {
    SetModelInPickerList(m_models, id, checked, m_catalogNames, m_serverContextLimits, IsNoKeySelected());
    // ChangeValue sends no text event; the flag also marks this write as the program's own for as
    // long as it lasts.
    m_settingModelsText = true;
    m_modelsTextBox->ChangeValue(FormatModelListText(m_models));
    m_settingModelsText = false;
    InvalidateTest();
    RebuildModelList();
    // The rebuild restores the row that was highlighted before, which may be another model, so the
    // changed one is highlighted here and the options are filled again for it.
    HighlightModelRow(id);
    RefreshSelectedModelOptions();
    if ((m_isExisting || m_connectionChecked || m_typedModelIds) && !m_testRunning && !m_testShown)
        SetStatus(PickerHintText(PickerModels(m_models).size()));
}

void EndpointEditDialog::UpdatePickerSummary(const std::vector<EndpointStore::Model>& picker, size_t shown) {
    // In text mode this label holds the syntax line set by ToggleTextMode, which the rebuild that
    // follows would otherwise overwrite.
    if (m_textMode || !m_pickerSummaryText)
        return;
    const bool searching = !ToTrimmedUtf8(m_searchText->GetValue()).empty();
    m_pickerSummaryText->SetLabel(
        wxString::FromUTF8(PickerSummaryText(picker, m_serverModelIds, searching, shown)));
}

void EndpointEditDialog::OnModelListChecked(wxCommandEvent& event) {
    const int row = event.GetInt();
    if (row < 0 || size_t(row) >= m_rowModelIds.size())
        return;
    // Copied, not referenced: SetModelInPicker rebuilds m_rowModelIds, which would leave a
    // reference dangling.
    const std::string id = m_rowModelIds[size_t(row)];
    SetModelInPicker(id, m_modelList->IsChecked(unsigned(row)));
}

// Only adds. A model already in the picker is left alone, which also avoids a rebuild.
void EndpointEditDialog::TickModelRow(const std::string& id) {
    if (!IsInPicker(m_models, id))
        SetModelInPicker(id, true);
}

void EndpointEditDialog::ToggleTextMode() {
    // Typed text is merged only on leaving text mode and only if it was edited. It is then
    // formatted again from m_models, so the box shows what was really taken in.
    if (m_textMode && m_modelsTextEdited) {
        MergeModelList(m_models, ParseModelListText(m_modelsTextBox->GetValue()));
        m_modelsTextEdited = false;
        m_settingModelsText = true;
        m_modelsTextBox->ChangeValue(FormatModelListText(m_models));
        m_settingModelsText = false;
    }
    m_textMode = !m_textMode;
    m_modelList->Show(!m_textMode);
    m_modelsTextBox->Show(m_textMode);
    m_searchText->Enable(!m_textMode);
    m_editAsTextButton->SetLabel(m_textMode ? "Show model list" : "Edit as text");
    if (m_textMode)
        m_pickerSummaryText->SetLabel("id = \"name\"   [image]   [text]   [no-tools]   - one model per line");
    // Runs in both directions: going back to the list shows the merged models, and entering text
    // mode empties the options because no row counts as highlighted there.
    RebuildModelList();
    m_rightPane->Layout();
    if (m_textMode)
        m_modelsTextBox->SetFocus();
}

void EndpointEditDialog::SetOptionFieldEnabled(wxTextCtrl* field, bool enabled) {
    if (!field)
        return;
    // The toolkit's own entry colours, set as colours: GTK does not take a reset back fully.
    const wxVisualAttributes normal = wxTextCtrl::GetClassDefaultAttributes();
    const wxColour background = enabled ? normal.colBg : m_theme->window_bg;
    if (field->IsEditable() == enabled && field->GetBackgroundColour() == background)
        return; // restyling costs a style pass of the toolkit on every list rebuild
    field->SetEditable(enabled);
    field->SetBackgroundColour(background);
    field->SetForegroundColour(enabled ? normal.colFg : m_theme->text_muted);
    field->Refresh();
}

void EndpointEditDialog::RefreshSelectedModelOptions() {
    if (!m_modelList || !m_modelDisplayNameText)
        return;
    ModelOptionsInputs in;
    if (!m_textMode)
        in.id = HighlightedModelId(&in.ticked);
    in.hasRow = !in.id.empty();
    // Only a change of model drops the test result here; a rebuild that keeps the same highlight
    // does not.
    if (in.id != m_optionsModelId) {
        m_optionsModelId = in.id;
        InvalidateTest(); // a shown result belongs to another model
    }
    UpdatePrimaryButtons();
    in.preset = m_presetKind;
    in.noKey = IsNoKeySelected();
    in.address = TrimmedAddress();
    in.chatPath = ToTrimmedUtf8(m_chatPathText->GetValue());
    const ModelOptionsView v = DescribeModelOptions(m_models, m_serverContextLimits, in);

    // While this is set, OnModelOptionChanged returns at once, so filling the fields cannot be
    // stored as a user's edit.
    m_fillingOptions = true;
    SetOptionFieldEnabled(m_modelDisplayNameText, v.fieldsEnabled);
    SetOptionFieldEnabled(m_contextLimitText, v.fieldsEnabled);
    m_testButton->Enable(in.ticked && !m_testRunning);
    m_selectedModelHeading->SetLabel(wxString::FromUTF8(v.heading));
    m_modelDisplayNameText->ChangeValue(wxString::FromUTF8(v.displayName));
    m_contextLimitText->ChangeValue(wxString::FromUTF8(v.contextText));
    m_contextLimitEdited = false;
    m_agentToolsBox->SetValue(v.agentTools);
    m_agentToolsBox->Enable(v.agentToolsEnabled);
    m_generateImagesBox->SetValue(v.generateImages);
    m_generateImagesBox->Enable(v.generateImagesEnabled);
    m_contextHint = v.hint;
    m_contextHintText->SetLabel(wxString::FromUTF8(v.hint));
    m_contextHintText->SetForegroundColour(m_theme->text_muted);
    m_fillingOptions = false;
    m_modelNoteText->SetLabel(wxString::FromUTF8(v.note));
    // Wrapping follows SetLabel because it breaks the current text. At 100% scale a 700 pixel pane
    // wraps at 660, and a 500 pixel pane at the floor of 520.
    m_modelNoteText->Wrap(std::max(FromDIP(520), m_rightPane->GetClientSize().GetWidth() - FromDIP(40)));
    m_rightPane->Layout();
}

void EndpointEditDialog::OnModelOptionChanged(wxCommandEvent& event) {
    if (m_fillingOptions)
        return;
    bool ticked = false;
    const std::string id = HighlightedModelId(&ticked);
    if (id.empty() || !ticked)
        return;
    // Stays set until the fields are next refilled, so a change to the name alone does not count
    // as an edit of the limit.
    if (event.GetEventObject() == m_contextLimitText)
        m_contextLimitEdited = true;
    ModelOptionEdit edit;
    edit.displayName = ToTrimmedUtf8(m_modelDisplayNameText->GetValue());
    edit.contextText = ToTrimmedUtf8(m_contextLimitText->GetValue());
    edit.contextEdited = m_contextLimitEdited;
    edit.agentTools = m_agentToolsBox->IsChecked();
    edit.generateImages = m_generateImagesBox->IsChecked();
    const bool ok = ApplyModelOptionEdit(m_models, id, edit);
    m_agentToolsBox->Enable(!edit.generateImages);
    if (ok) {
        m_contextHintText->SetLabel(wxString::FromUTF8(m_contextHint));
        m_contextHintText->SetForegroundColour(m_theme->text_muted);
    } else {
        m_contextHintText->SetLabel("Use a number from 4096 to 2M, such as 131072 or 128K.");
        m_contextHintText->SetForegroundColour(m_theme->danger);
    }
    m_contextHintText->Refresh();
    m_settingModelsText = true;
    m_modelsTextBox->ChangeValue(FormatModelListText(m_models));
    m_settingModelsText = false;
    // The list is not rebuilt here, as that would refill the fields while the user is still typing
    // in them.
    InvalidateTest();
    UpdatePrimaryButtons();
}

// Returns true when nothing stands in the way: text mode, no ticked model highlighted, an
// untouched limit, or one that parses. The parsed number is dropped; on failure the status
// explains and the field takes the focus.
bool EndpointEditDialog::ValidateSelectedContextLimit() {
    if (m_textMode || !m_modelList)
        return true;
    bool ticked = false;
    if (HighlightedModelId(&ticked).empty() || !ticked)
        return true;
    // An untouched field shows the stored limit, which is kept as it is.
    int tokens = 0;
    if (!m_contextLimitEdited || ParseContextLimit(ToTrimmedUtf8(m_contextLimitText->GetValue()), tokens))
        return true;
    SetStatus(WithCross("Fix the context limit first: a number from 4096 to 2M, such as 131072 or 128K."));
    m_contextLimitText->SetFocus();
    return false;
}
