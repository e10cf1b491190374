#include "ui/mainwindow/signal_close.h"

#include "ui/mainwindow/my_frame.h"

#include <wx/dialog.h>

#include <vector>

bool CloseWindowsForSignal() {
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
    std::vector<wxWindow*> frames;
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<MyFrame*>(window) && !window->IsBeingDeleted())
            frames.push_back(window);
    for (wxWindow* frame : frames)
        frame->Close(true);
    return false;
}
