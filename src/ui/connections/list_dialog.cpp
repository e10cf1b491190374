/*
 * Builds the parts of a list dialog and keeps its buttons in step with the selection. The caller
 * stores the list in a ListDialogParts, and building the button row fills in the other four
 * pointers. Theming and button updates use these pointers without checking them, so they come
 * last. Nothing is remembered here: the selected row is read from the control each time.
 */
#include "ui/connections/list_dialog.h"

#include "app/themes.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

wxListCtrl* MakeListDialogList(wxWindow* parent, int id, const std::pair<const char*, int> (&columns)[3]) {
    auto* list = new wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES);
    for (const auto& [title, width] : columns)
        list->AppendColumn(title, wxLIST_FORMAT_LEFT, width);
    return list;
}

wxSizer* MakeListDialogButtons(wxWindow* parent, ListDialogParts& parts, int addId, const wxString& addLabel,
                               int editId, int deleteId, const ThemeData& theme) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    parts.add = MakeAccentButton(parent, addId, addLabel, theme);
    parts.edit = MakeAccentButton(parent, editId, "Edit...", theme);
    parts.remove = MakeSecondaryButton(parent, deleteId, "Delete", theme);
    parts.close = MakeSecondaryButton(parent, wxID_CLOSE, "Close", theme);
    row->Add(parts.add, 0, wxRIGHT, 10);
    row->Add(parts.edit, 0, wxRIGHT, 10);
    row->Add(parts.remove);
    row->AddStretchSpacer();
    row->Add(parts.close);
    return row;
}

void ApplyListDialogTheme(wxDialog& dialog, const ListDialogParts& parts, const ThemeData& t) {
    dialog.SetBackgroundColour(t.surface);
    parts.list->SetBackgroundColour(t.icon_button_bg);
    parts.list->SetForegroundColour(t.text);
    ApplyThemeRecursive(&dialog, t.text, t.input_bg, t.text);
    // Button colours follow the recursive pass, which goes through the whole dialog and would
    // otherwise replace them.
    for (wxButton* b : {parts.add, parts.edit}) {
        b->SetBackgroundColour(t.accent);
        b->SetForegroundColour(t.on_accent);
    }
    parts.remove->SetBackgroundColour(t.danger);
    parts.remove->SetForegroundColour(t.on_danger);
    parts.close->SetBackgroundColour(t.surface);
    parts.close->SetForegroundColour(t.text_muted);
    // Every theme not named "light" gets the dark title bar.
    ApplyDarkTitleBar(&dialog, t.name != "light");
    parts.close->SetDefault();
    dialog.SetDefaultItem(parts.close);
    dialog.SetEscapeId(wxID_CLOSE);
}

long SelectedListRow(const wxListCtrl& list) {
    // Starting from -1 makes the search include row 0.
    return list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void SelectListRow(wxListCtrl& list, long row) {
    // The second pair of flags is the mask that says which state bits to change; with it the row
    // becomes both selected and focused.
    list.SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list.EnsureVisible(row);
}

void UpdateListDialogButtons(const ListDialogParts& parts) {
    const bool selected = SelectedListRow(*parts.list) != -1;
    parts.edit->Enable(selected);
    parts.remove->Enable(selected);
}
