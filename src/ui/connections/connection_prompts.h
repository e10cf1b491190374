// How the connection dialogs ask and tell outside their own windows: message boxes with the
// toolkit's dialog, which tests replace with scripted answers. GUI thread only.
#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

struct ConnectionPrompt {
    wxWindow* parent = nullptr;
    wxString message;
    wxString title;
    long style = 0; // wxOK or wxYES_NO (| wxCANCEL), default button and icon flags
    // Labels of Yes, No and Cancel; empty keeps the toolkit's.
    wxString yesLabel, noLabel, cancelLabel;
};

// Shows the prompt and returns wxID_OK, wxID_YES, wxID_NO or wxID_CANCEL.
int ShowConnectionPrompt(const ConnectionPrompt& prompt);
// A Yes/No question (style: wxYES_NO with the default button and icon); true on Yes.
bool AskConnectionQuestion(wxWindow* parent, const wxString& message, const wxString& title, long style);
// A plain message with an OK button.
void ShowConnectionMessage(wxWindow* parent, const wxString& message, const wxString& title, long iconStyle);

namespace cw_connection_testing {
// Answers every prompt instead of the toolkit; an empty function restores the dialogs.
void SetPromptHandler(std::function<int(const ConnectionPrompt&)> handler);
} // namespace cw_connection_testing
