#include "ui/mainwindow/signal_close.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>

#include <vector>

bool CloseWindowsForSignal(const std::function<bool(wxWindow*)>& isMainWindow) {
    // A modal dialog runs a loop of its own inside its owner's call: the owner's window can
    // only go once that loop has returned.
    bool endedModal = false;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            endedModal = true;
        }
    }
    if (endedModal)
        return true;
    // An ended dialog's loop returns only when control goes back to it; a window closed
    // before then is destroyed inside that loop, under the dialog on its owner's stack.
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (active && wxTheApp && wxTheApp->GetMainLoop() && active != wxTheApp->GetMainLoop())
        return true;
    std::vector<wxWindow*> frames;
    for (wxWindow* window : wxTopLevelWindows)
        if (isMainWindow(window) && !window->IsBeingDeleted())
            frames.push_back(window);
    for (wxWindow* frame : frames)
        frame->Close(true);
    return false;
}
