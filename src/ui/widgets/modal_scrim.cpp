#include "ui/widgets/modal_scrim.h"

#include "platform/gtk_windows.h"
#include "ui/widgets/modal_loops.h"

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <memory>

namespace {

// The veil: a borderless, focus-refusing frame floating on the parent.
class ScrimWindow : public wxFrame {
public:
    ScrimWindow(wxWindow* parent, const wxPoint& pos, const wxSize& size)
        : wxFrame(parent, wxID_ANY, wxEmptyString, pos, size,
                  wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxFRAME_TOOL_WINDOW) {
        SetBackgroundColour(*wxBLACK);
        cw_platform::RefuseFocus(GetHandle());
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
            if (m_target) m_pressed = true;
        });
        Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
            if (!m_target || !m_pressed) return;
            m_pressed = false;
            // Closed from the event loop, as a click on the close box would be.
            wxWeakRef<wxDialog> target = m_target;
            target->CallAfter([target] {
                if (target) target->Close();
            });
        });
        // Every other button, wheel and menu click ends here.
    }

    void SetDismissTarget(wxDialog* dialog) {
        m_target = dialog;
        // The modal dialog's grab would otherwise keep the clicks from reaching the veil.
        if (dialog) cw_platform::UseOwnWindowGroup(GetHandle());
    }

private:
    wxWeakRef<wxDialog> m_target;
    bool m_pressed = false;
};

} // namespace

int CwShowModalWithScrim(wxWindow& parent, wxDialog& dialog, bool dismissOnClick) {
    const wxSize size = parent.GetClientSize();
    auto scrim = std::make_shared<ScrimWindow*>(nullptr);
    bool bound = false;
    auto onShow = [scrim, &dialog, dismissOnClick](wxShowEvent& e) {
        if (e.IsShown() && *scrim && dialog.GetHandle()) {
            if (dismissOnClick) (*scrim)->SetDismissTarget(&dialog);
            dialog.Raise();
        }
        e.Skip();
    };

    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&parent));
    const bool minimised = top && top->IsIconized();
    if (size.GetWidth() > 0 && size.GetHeight() > 0 && parent.GetHandle() && parent.IsShownOnScreen() &&
        !minimised) {
        const wxPoint origin = parent.ClientToScreen(wxPoint(0, 0));
        auto* veil = new ScrimWindow(&parent, origin, size);
        if (veil->CanSetTransparent() && veil->SetTransparent(128)) {
            veil->ShowWithoutActivating();
            veil->SetSize(origin.x, origin.y, size.GetWidth(), size.GetHeight());
            *scrim = veil;
            dialog.Bind(wxEVT_SHOW, onShow);
            bound = true;
        } else {
            delete veil; // no compositor: a plain modal dialog, and no window left behind
        }
    }

    const int result = CwShowModal(dialog);

    if (bound) dialog.Unbind(wxEVT_SHOW, onShow);
    if (*scrim) {
        ScrimWindow* veil = *scrim;
        *scrim = nullptr;
        veil->Hide();
        delete veil;
    }
    return result;
}
