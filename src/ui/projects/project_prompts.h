// The modal questions of the project and Skill commands in one place: message boxes, the
// themed text entry and choice dialogs, file dialogs and pop-up menus. Each goes to its hook
// when a test set one, else to the real dialog. GUI thread only.
#pragma once

#include "ui/widgets/themed_dialogs.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class wxMenu;
class wxPoint;
class wxWindow;
class ProjectAttachDialog;

struct ProjectDialogHooks {
    // A message box: answers wxYES, wxNO, wxOK or wxCANCEL.
    std::function<int(const wxString& text, const wxString& caption, long style)> message;
    // A yes/no/cancel question with its own button labels: wxID_YES, wxID_NO or wxID_CANCEL.
    std::function<int(const wxString& text, const wxString& caption, const wxString& yes, const wxString& no)>
        question;
    // The themed text entry: false on Cancel, else the typed text in out.
    std::function<bool(const wxString& title, const wxString& prompt, wxString& out)> textEntry;
    // A single choice: the chosen index, -1 on Cancel. The delete handler may be empty.
    std::function<int(const wxString& title, const wxString& prompt, const wxArrayString& choices,
                      const CwThemedSingleChoiceDialog::DeleteHandler& onDelete)>
        choice;
    // An open dialog (the chosen paths, none on Cancel) and a save dialog ("" on Cancel).
    std::function<std::vector<std::string>(const wxString& title, const wxString& wildcard, bool multiple)>
        openFiles;
    std::function<std::string(const wxString& title, const wxString& defaultName, const wxString& wildcard)>
        saveFile;
    // The attach dialog, in place of its modal loop: the id it ends with.
    std::function<int(ProjectAttachDialog& dialog)> attachDialog;
    // A pop-up menu, in place of PopupMenu: it may send a menu event to the menu.
    std::function<void(wxMenu& menu)> popupMenu;
};

class ProjectPrompts {
public:
    explicit ProjectPrompts(const ThemeData* theme) : m_theme(theme) {}

    ProjectDialogHooks hooks;

    int Message(wxWindow* parent, const wxString& text, const wxString& caption, long style) const;
    int Question(wxWindow* parent, const wxString& text, const wxString& caption, const wxString& yes,
                 const wxString& no) const;
    // Over a scrim on scrimOwner; false on Cancel.
    bool TextEntry(wxWindow* parent, wxWindow& scrimOwner, const wxString& title, const wxString& prompt,
                   const wxString& accept, wxString& out) const;
    // The themed choice dialog with descriptions; -1 on Cancel or without a valid choice.
    int ThemedChoice(wxWindow& parent, const wxString& title, const wxString& prompt,
                     const wxArrayString& choices, const wxArrayString& descriptions, const wxString& accept,
                     const CwThemedSingleChoiceDialog::DeleteHandler& onDelete) const;
    // The stock choice dialog; -1 on Cancel.
    int PlainChoice(wxWindow* parent, const wxString& title, const wxString& prompt,
                    const wxArrayString& choices) const;
    std::vector<std::string> OpenFiles(wxWindow* parent, const wxString& title, const wxString& wildcard,
                                       bool multiple) const;
    std::string SaveFile(wxWindow* parent, const wxString& title, const wxString& defaultName,
                         const wxString& wildcard) const;
    int ShowAttachDialog(wxWindow& scrimOwner, ProjectAttachDialog& dialog) const;
    void Popup(wxWindow* window, wxMenu& menu, const wxPoint& at) const;

    const ThemeData& Theme() const { return *m_theme; }

private:
    const ThemeData* m_theme;
};
