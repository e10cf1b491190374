// Themed replacements of the stock text-entry and single-choice dialogs. Create them on the
// stack with the current theme, show them with CwShowModalWithScrim and read the result when
// it is wxID_OK. They keep the theme they were opened with. GUI thread only.
#pragma once

#include "app/themes.h"

#include <wx/arrstr.h>
#include <wx/dialog.h>

#include <functional>

class wxButton;
class wxKeyEvent;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

class CwThemedTextEntryDialog : public wxDialog {
public:
    CwThemedTextEntryDialog(wxWindow* parent, const ThemeData& theme, const wxString& title,
                            const wxString& prompt, const wxString& acceptLabel);

    // The text as typed (not trimmed).
    wxString GetValue() const;
    // A text to start from (the field starts empty otherwise); call before showing.
    void SetValue(const wxString& value);

    wxTextCtrl* GetTextCtrl() const { return m_text; }
    wxButton* GetAcceptButton() const { return m_accept; }

private:
    void UpdateOkState();

    ThemeData m_theme;
    wxTextCtrl* m_text = nullptr;
    wxButton* m_accept = nullptr;
};

class CwThemedSingleChoiceDialog : public wxDialog {
public:
    // Returns whether the entry was deleted and should leave the list.
    using DeleteHandler = std::function<bool(int index, const wxString& text)>;

    CwThemedSingleChoiceDialog(wxWindow* parent, const ThemeData& theme, const wxString& title,
                               const wxString& message, const wxArrayString& choices,
                               const wxString& acceptLabel);

    // One description per choice, shown under the list; call before showing.
    void SetDescriptions(const wxArrayString& descriptions);
    void SetDeleteHandler(DeleteHandler handler);
    // The selected index, -1 when none.
    int GetSelection() const;
    void UpdateDescription();

    wxListBox* GetListBox() const { return m_list; }
    wxStaticText* GetDescriptionLabel() const { return m_description; }
    wxButton* GetAcceptButton() const { return m_accept; }

private:
    void OnCharHook(wxKeyEvent& event);
    void UpdateAccept();

    ThemeData m_theme;
    wxListBox* m_list = nullptr;
    wxStaticText* m_description = nullptr;
    wxArrayString m_descriptions;
    wxButton* m_accept = nullptr;
    DeleteHandler m_onDelete;
};
