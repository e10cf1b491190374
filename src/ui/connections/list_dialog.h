// What the Connections and Service keys dialogs share: a three-column report list, the row of
// Add, Edit, Delete and Close, their colours, and the selected row. GUI thread only.
#pragma once

#include <wx/string.h>

#include <utility>

struct ThemeData;
class wxButton;
class wxDialog;
class wxListCtrl;
class wxSizer;
class wxWindow;

struct ListDialogParts {
    wxListCtrl* list = nullptr;
    wxButton* add = nullptr;
    wxButton* edit = nullptr;
    wxButton* remove = nullptr;
    wxButton* close = nullptr; // wxID_CLOSE
};

// The list (report view, single selection, horizontal rules) with its (title, width) columns.
wxListCtrl* MakeListDialogList(wxWindow* parent, int id, const std::pair<const char*, int> (&columns)[3]);
// The button row: the two accent buttons, Delete, a stretch and Close; parts gets the buttons.
wxSizer* MakeListDialogButtons(wxWindow* parent, ListDialogParts& parts, int addId, const wxString& addLabel,
                               int editId, int deleteId, const ThemeData& theme);
// Surface, list, texts and buttons; Close as the default and the Escape button.
void ApplyListDialogTheme(wxDialog& dialog, const ListDialogParts& parts, const ThemeData& theme);

// -1 without a selection.
long SelectedListRow(const wxListCtrl& list);
// Selects and focuses the row and scrolls it into view.
void SelectListRow(wxListCtrl& list, long row);
// Edit and Delete only while a row is selected.
void UpdateListDialogButtons(const ListDialogParts& parts);
