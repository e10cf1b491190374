// Driving modal dialogs in GUI tests: a script run inside a dialog's modal loop, a script for
// the next modal dialog of a type, and a pump that runs the loop and the dialogs' timers.
#pragma once

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <functional>

namespace cw_test {

// Runs the GUI loop (and the dialog's timers) until done() holds or ms pass.
inline bool PumpDialogUntil(const std::function<bool()>& done, int ms) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (!done()) {
        if (wxGetLocalTimeMillis() > end)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(2);
    }
    return true;
}

// Scrolls a scrolled window down one step at a time to its end and back up, as the wheel
// does, running the loop for pauseMs after each step.
inline void ScrollThrough(wxScrolledWindow* window, int pauseMs) {
    int x = 0, y = 0;
    window->GetVirtualSize(&x, &y);
    int unitX = 0, unitY = 0;
    window->GetScrollPixelsPerUnit(&unitX, &unitY);
    const int steps = y / std::max(unitY, 1) + 1;
    for (int i = 0; i <= 2 * steps; ++i) {
        window->Scroll(0, i <= steps ? i : 2 * steps - i);
        PumpDialogUntil([] { return false; }, pauseMs);
    }
}

// Runs script inside dialog's modal loop, then ends the loop (wxID_CANCEL) unless the script
// did; returns what ShowModal returned.
inline int RunModal(wxDialog& dialog, const std::function<void()>& script) {
    dialog.CallAfter([&dialog, script] {
        script();
        if (dialog.IsModal())
            dialog.EndModal(wxID_CANCEL);
    });
    return dialog.ShowModal();
}

// Runs script on the modal dialog of type T that is shown next (waiting up to 3 s for it),
// then ends its loop (wxID_CANCEL) unless the script did.
template <class T> void WhenModal(std::function<void(T&)> script) {
    wxTheApp->CallAfter([script] {
        T* found = nullptr;
        PumpDialogUntil(
            [&] {
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* d = dynamic_cast<T*>(w); d && d->IsModal())
                        found = d;
                return found != nullptr;
            },
            3000);
        if (!found)
            return;
        script(*found);
        if (found->IsModal())
            found->EndModal(wxID_CANCEL);
    });
}

} // namespace cw_test
