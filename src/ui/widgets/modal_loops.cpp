#include "ui/widgets/modal_loops.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/generic/msgdlgg.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <vector>

namespace {

struct ModalLoops {
    std::vector<wxWeakRef<wxDialog>> open; // outermost first
    bool ending = false;
    std::vector<std::function<void()>> done;
    // Made once and never destroyed: a static wxTimer would go after wx itself.
    wxTimer* retry = nullptr;
};

ModalLoops& Loops() {
    static ModalLoops loops;
    return loops;
}

void RunDone() {
    ModalLoops& loops = Loops();
    if (CwOpenModalLoops() > 0 || loops.done.empty())
        return;
    auto done = std::move(loops.done);
    loops.done.clear();
    for (auto& call : done)
        if (call)
            call();
}

// Ends the innermost open loop. A dialog whose loop has not begun yet (or is still being
// shown) is tried again shortly: an EndModal before its loop runs would be lost.
void EndInnermost() {
    ModalLoops& loops = Loops();
    while (!loops.open.empty() && !loops.open.back())
        loops.open.pop_back();
    if (loops.open.empty()) {
        if (wxTheApp)
            wxTheApp->CallAfter([] { RunDone(); });
        return;
    }
    wxDialog* innermost = loops.open.back();
    if (innermost->IsModal()) {
        innermost->EndModal(wxID_CANCEL);
        return;
    }
    if (!loops.retry) {
        loops.retry = new wxTimer;
        loops.retry->Bind(wxEVT_TIMER, [](wxTimerEvent&) { EndInnermost(); });
    }
    loops.retry->StartOnce(20);
}

int MessageBoxAnswer(int id) {
    switch (id) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_OK:
        return wxOK;
    default:
        return wxCANCEL;
    }
}

// wx's log boxes, shown as wx shows them, through the registry.
class LogBoxes : public wxLogGui {
protected:
    void DoShowSingleLogMessage(const wxString& message, const wxString& title, int style) override {
        CwMessageBox(message, title, wxOK | style, nullptr);
    }
    void DoShowMultipleLogMessages(const wxArrayString& messages, const wxArrayInt&, const wxArrayLong&,
                                   const wxString& title, int style) override {
        wxString text;
        for (const wxString& message : messages)
            text += (text.empty() ? "" : "\n") + message;
        CwMessageBox(text, title, wxOK | style, nullptr);
    }
};

} // namespace

void CwRouteLogBoxesThroughModalLoops() {
    delete wxLog::SetActiveTarget(new LogBoxes);
}

int CwShowModal(wxDialog& dialog) {
    ModalLoops& loops = Loops();
    if (loops.ending)
        return wxID_CANCEL;
    loops.open.emplace_back(&dialog);
    const int result = dialog.ShowModal();
    // The loop inside this one has returned; the one around it may end now. A dialog
    // destroyed meanwhile has left a null reference, dropped here too.
    for (auto it = loops.open.end(); it != loops.open.begin();) {
        --it;
        if (it->get() == &dialog) {
            loops.open.erase(it);
            break;
        }
    }
    std::erase_if(loops.open, [](const wxWeakRef<wxDialog>& open) { return !open; });
    if (loops.ending)
        EndInnermost();
    return loops.ending ? wxID_CANCEL : result;
}

int CwMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    return CwMessageBox(message, caption, style, parent, CwMessageLabels{});
}

int CwMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent,
                 const CwMessageLabels& labels) {
    // wxMessageBox's own default: a box without buttons named gets OK.
    if (!(style & (wxOK | wxYES_NO | wxCANCEL)))
        style |= wxOK;
    wxGenericMessageDialog dialog(parent, message, caption, style);
    if (!labels.yes.empty() || !labels.no.empty()) {
        if (style & wxCANCEL)
            dialog.SetYesNoCancelLabels(labels.yes.empty() ? wxString(_("&Yes")) : labels.yes,
                                        labels.no.empty() ? wxString(_("&No")) : labels.no,
                                        labels.cancel.empty() ? wxString(_("Cancel")) : labels.cancel);
        else
            dialog.SetYesNoLabels(labels.yes.empty() ? wxString(_("&Yes")) : labels.yes,
                                  labels.no.empty() ? wxString(_("&No")) : labels.no);
    } else if (!labels.ok.empty()) {
        if (style & wxCANCEL)
            dialog.SetOKCancelLabels(labels.ok, labels.cancel.empty() ? wxString(_("Cancel")) : labels.cancel);
        else
            dialog.SetOKLabel(labels.ok);
    }
    return MessageBoxAnswer(CwShowModal(dialog));
}

int CwOpenModalLoops() {
    int count = 0;
    for (const auto& dialog : Loops().open)
        if (dialog)
            ++count;
    return count;
}

wxDialog* CwInnermostModalLoop() {
    const auto& open = Loops().open;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (*it)
            return it->get();
    return nullptr;
}

void CwEndAllModalLoops(std::function<void()> done) {
    ModalLoops& loops = Loops();
    loops.done.push_back(std::move(done));
    const bool first = !loops.ending;
    loops.ending = true;
    // A second call finds the innermost loop already ended (or its retry pending): the
    // chain goes on by itself as each loop returns.
    if (first || CwOpenModalLoops() == 0)
        EndInnermost();
}

bool CwModalLoopsEnding() {
    return Loops().ending;
}

void CwResetModalLoopsForTest() {
    ModalLoops& loops = Loops();
    loops.ending = false;
    loops.done.clear();
    if (loops.retry)
        loops.retry->Stop();
}
