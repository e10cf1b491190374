/*
 * Runs the modal questions and turns each outcome into a plain value the caller can test. A method
 * tries its hook before it builds or shows a dialog, so a hooked call starts no modal loop and
 * never uses its parent window. Dialogs built here live on the stack and are read only after
 * wxID_OK; the attach dialog is the caller's, so its result can still be read afterwards. Nothing
 * is remembered between calls except the hooks and the theme pointer.
 */
#include "ui/projects/project_prompts.h"

#include "ui/projects/project_attach_dialog.h"
#include "ui/widgets/modal_scrim.h"
#include "ui/widgets/modal_loops.h"

#include <wx/stattext.h>

#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/generic/msgdlgg.h>
#include <wx/msgdlg.h>

int ProjectPrompts::Message(wxWindow* parent, const wxString& text, const wxString& caption,
                            long style) const {
    if (hooks.message)
        return hooks.message(text, caption, style);
    return CwMessageBox(text, caption, style, parent);
}

// The result is the dialog's own modal id, so compare it with wxID_YES, wxID_NO or wxID_CANCEL,
// not with the wxYES family that Message's hook answers with.
int ProjectPrompts::Question(wxWindow* parent, const wxString& text, const wxString& caption,
                             const wxString& yes, const wxString& no) const {
    if (hooks.question)
        return hooks.question(text, caption, yes, no);
    wxGenericMessageDialog dialog(parent, text, caption, wxYES_NO | wxCANCEL | wxYES_DEFAULT | wxICON_QUESTION);
    dialog.SetYesNoCancelLabels(yes, no, "Cancel");
    return CwShowModal(dialog);
}

bool ProjectPrompts::TextEntry(wxWindow* parent, wxWindow& scrimOwner, const wxString& title,
                               const wxString& prompt, const wxString& accept, wxString& out) const {
    // Cleared before anything is asked, so a cancelled dialog leaves no old text in out. True
    // means only that the dialog was accepted: the text is not checked here.
    out.clear();
    if (hooks.textEntry)
        return hooks.textEntry(title, prompt, out);
    CwThemedTextEntryDialog dialog(parent, *m_theme, title, prompt, accept);
    if (CwShowModalWithScrim(scrimOwner, dialog, false) != wxID_OK)
        return false;
    out = dialog.GetValue();
    return true;
}

int ProjectPrompts::ThemedChoice(wxWindow& parent, const wxString& title, const wxString& prompt,
                                 const wxArrayString& choices, const wxArrayString& descriptions,
                                 const wxString& accept,
                                 const CwThemedSingleChoiceDialog::DeleteHandler& onDelete) const {
    // The hook sees neither the descriptions nor the accept label, and PlainChoice shares it.
    if (hooks.choice)
        return hooks.choice(title, prompt, choices, onDelete);
    CwThemedSingleChoiceDialog dialog(&parent, *m_theme, title, prompt, choices, accept);
    dialog.SetDescriptions(descriptions);
    if (onDelete)
        dialog.SetDeleteHandler(onDelete);
    // Shown before Layout because a sizer gives a hidden window no room.
    if (wxStaticText* label = dialog.GetDescriptionLabel())
        label->Show();
    dialog.Layout();
    dialog.UpdateDescription();
    if (CwShowModalWithScrim(parent, dialog, false) != wxID_OK)
        return -1;
    return dialog.GetSelection();
}

int ProjectPrompts::PlainChoice(wxWindow* parent, const wxString& title, const wxString& prompt,
                                const wxArrayString& choices) const {
    if (hooks.choice)
        return hooks.choice(title, prompt, choices, {});
    // wxSingleChoiceDialog takes the message before the caption, the reverse of this method's
    // title and prompt.
    wxSingleChoiceDialog dialog(parent, prompt, title, choices, nullptr, wxCHOICEDLG_STYLE);
    if (CwShowModal(dialog) != wxID_OK)
        return -1;
    return dialog.GetSelection();
}

std::vector<std::string> ProjectPrompts::OpenFiles(wxWindow* parent, const wxString& title,
                                                   const wxString& wildcard, bool multiple) const {
    if (hooks.openFiles)
        return hooks.openFiles(title, wildcard, multiple);
    wxFileDialog dialog(parent, title, wxEmptyString, wxEmptyString, wildcard,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | (multiple ? wxFD_MULTIPLE : 0));
    std::vector<std::string> paths;
    if (CwShowModal(dialog) != wxID_OK)
        return paths;
    wxArrayString chosen;
    // With wxFD_MULTIPLE the selection must be read through GetPaths; GetPath serves the
    // single-file dialog. Both end in one array, so the conversion to UTF-8 below is shared.
    if (multiple)
        dialog.GetPaths(chosen);
    else
        chosen.Add(dialog.GetPath());
    for (const wxString& path : chosen)
        if (!path.empty())
            paths.push_back(path.utf8_string());
    return paths;
}

std::string ProjectPrompts::SaveFile(wxWindow* parent, const wxString& title, const wxString& defaultName,
                                     const wxString& wildcard) const {
    if (hooks.saveFile)
        return hooks.saveFile(title, defaultName, wildcard);
    // The dialog itself confirms overwriting, so a returned path may name an existing file the
    // user agreed to replace. A hook's path skips that question.
    wxFileDialog dialog(parent, title, wxEmptyString, defaultName, wildcard,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (CwShowModal(dialog) != wxID_OK)
        return {};
    return dialog.GetPath().utf8_string();
}

int ProjectPrompts::ShowAttachDialog(wxWindow& scrimOwner, ProjectAttachDialog& dialog) const {
    if (hooks.attachDialog)
        return hooks.attachDialog(dialog);
    return CwShowModalWithScrim(scrimOwner, dialog, false);
}

// A null window shows nothing, but the hook still gets the menu, so it works without one.
void ProjectPrompts::Popup(wxWindow* window, wxMenu& menu, const wxPoint& at) const {
    if (hooks.popupMenu) {
        hooks.popupMenu(menu);
        return;
    }
    if (window)
        window->PopupMenu(&menu, at);
}
