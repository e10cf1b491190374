/*
 * Passes each prompt through ShowConnectionPrompt, which hands it to an installed handler or else
 * shows a modal dialog; the question and message helpers only fill in a ConnectionPrompt.
 */
#include "ui/connections/connection_prompts.h"
#include "ui/widgets/modal_loops.h"

#include <wx/generic/msgdlgg.h>
#include <wx/msgdlg.h>

namespace {

// Function-local, so the handler exists from the first call even during static initialization. The
// reference lets SetPromptHandler replace it.
std::function<int(const ConnectionPrompt&)>& Handler() {
    static std::function<int(const ConnectionPrompt&)> handler;
    return handler;
}

} // namespace

int ShowConnectionPrompt(const ConnectionPrompt& prompt) {
    if (Handler())
        return Handler()(prompt);
    wxGenericMessageDialog dialog(prompt.parent, prompt.message, prompt.title, prompt.style);
    // One label is enough to take this branch. cancelLabel is used only with wxCANCEL in the
    // style, else it is ignored.
    if (!prompt.yesLabel.empty() || !prompt.noLabel.empty() || !prompt.cancelLabel.empty()) {
        if (prompt.style & wxCANCEL)
            dialog.SetYesNoCancelLabels(prompt.yesLabel, prompt.noLabel, prompt.cancelLabel);
        else
            dialog.SetYesNoLabels(prompt.yesLabel, prompt.noLabel);
    }
    return CwShowModal(dialog);
}

bool AskConnectionQuestion(wxWindow* parent, const wxString& message, const wxString& title, long style) {
    ConnectionPrompt prompt;
    prompt.parent = parent;
    prompt.message = message;
    prompt.title = title;
    prompt.style = style;
    // Any result but wxID_YES, Cancel included, counts as No.
    return ShowConnectionPrompt(prompt) == wxID_YES;
}

void ShowConnectionMessage(wxWindow* parent, const wxString& message, const wxString& title, long iconStyle) {
    ConnectionPrompt prompt;
    prompt.parent = parent;
    prompt.message = message;
    prompt.title = title;
    prompt.style = wxOK | iconStyle;
    ShowConnectionPrompt(prompt);
}

namespace cw_connection_testing {

void SetPromptHandler(std::function<int(const ConnectionPrompt&)> handler) {
    Handler() = std::move(handler);
}

} // namespace cw_connection_testing
