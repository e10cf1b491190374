/*
 * Shrinks an image to fit its parent window and shows it in a borderless modal dialog.
 * CwShowImageLightbox is the way in: it rejects an invalid image, works out the room, rescales if
 * needed, makes the caption from the size before scaling and runs the dialog over a scrim. The
 * dialog's constructor builds the widgets and binds the events; its clicks, keys and close event
 * all end in EndIfModal. Extra actions are run from the context menu while the dialog is still
 * open.
 */
#include "ui/transcript/image_lightbox.h"

#include "app/text_utils.h"
#include "transcript/image_layout.h"
#include "ui/widgets/modal_scrim.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {

class LightboxDialog : public wxDialog {
public:
    LightboxDialog(wxWindow* parent, const wxImage& shown, const wxColour& background,
                   const wxColour& foreground, const wxString& caption, std::vector<CwLightboxAction> actions)
        : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
          m_actions(std::move(actions)) {
        SetBackgroundColour(background);
        // The midpoint of the two colours, so it stands back on light and dark backgrounds alike:
        // a channel of 240 over 20 gives 130.
        const wxColour muted((foreground.Red() + background.Red()) / 2,
                             (foreground.Green() + background.Green()) / 2,
                             (foreground.Blue() + background.Blue()) / 2);

        auto* close = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("\xE2\x9C\x95")); // "✕"
        close->SetForegroundColour(muted);
        close->SetBackgroundColour(background);
        wxFont glyphFont = close->GetFont();
        glyphFont.SetPointSize(glyphFont.GetPointSize() + 3);
        close->SetFont(glyphFont);
        close->SetCursor(wxCursor(wxCURSOR_HAND));
        close->SetToolTip("Close (Esc)");
        // The lambdas outlive the constructor, so they hold copies of the colours, not references
        // to its parameters. Skip lets the control's default mouse handling go on.
        close->Bind(wxEVT_ENTER_WINDOW, [close, foreground](wxMouseEvent& e) {
            close->SetForegroundColour(foreground);
            close->Refresh();
            e.Skip();
        });
        close->Bind(wxEVT_LEAVE_WINDOW, [close, muted](wxMouseEvent& e) {
            close->SetForegroundColour(muted);
            close->Refresh();
            e.Skip();
        });

        auto* bitmap = new wxStaticBitmap(this, wxID_ANY, wxBitmap(shown), wxDefaultPosition, wxDefaultSize,
                                          0, "cw_lightbox_image");

        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->AddStretchSpacer();
        row->Add(close, 0, wxTOP | wxRIGHT, FromDIP(10));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(row, 0, wxEXPAND);
        // Stays null without a caption; the loop that binds the clicks passes over it.
        wxStaticText* captionText = nullptr;
        if (caption.empty()) {
            sizer->Add(bitmap, 0, wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));
        } else {
            sizer->Add(bitmap, 0, wxLEFT | wxRIGHT, FromDIP(12));
            captionText =
                new wxStaticText(this, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_CENTRE_HORIZONTAL | wxST_ELLIPSIZE_MIDDLE, "cw_lightbox_caption");
            captionText->SetForegroundColour(muted);
            captionText->SetBackgroundColour(background);
            wxFont font = captionText->GetFont();
            // One point smaller than the default but not under 8: 10 becomes 9, and 8 stays 8.
            font.SetPointSize(std::max(8, font.GetPointSize() - 1));
            captionText->SetFont(font);
            // Held to the width of the scaled image, so a long file name is shortened in the
            // middle instead of widening the dialog.
            captionText->SetMaxSize(wxSize(shown.GetWidth(), -1));
            sizer->Add(captionText, 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, FromDIP(10));
        }
        // The fit must come before the centring, which needs the final size.
        SetSizerAndFit(sizer);
        CentreOnParent();

        // Mouse events don't travel from a child window to its parent, so each widget needs its
        // own binding for a click on it to close the dialog.
        for (wxWindow* w : std::initializer_list<wxWindow*>{close, bitmap, this, captionText}) {
            if (!w)
                continue;
            w->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { EndIfModal(wxID_OK); });
        }
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndIfModal(wxID_CANCEL); });
        // The char hook sees a key before the focused child does. Keys other than these four are
        // skipped on to normal handling.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            switch (e.GetKeyCode()) {
            case WXK_RETURN:
            case WXK_ESCAPE:
            case WXK_SPACE:
            case WXK_NUMPAD_ENTER:
                EndIfModal(wxID_CANCEL);
                return;
            default:
                e.Skip();
            }
        });
        // Without actions no handler is bound, so an empty menu can't open.
        if (!m_actions.empty()) {
            bitmap->Bind(wxEVT_CONTEXT_MENU, &LightboxDialog::OnMenu, this);
            Bind(wxEVT_CONTEXT_MENU, &LightboxDialog::OnMenu, this);
        }
    }

private:
    // EndModal is valid only while the dialog runs modally; at other times the request is ignored.
    void EndIfModal(int code) {
        if (IsModal())
            EndModal(code);
    }

    void OnMenu(wxContextMenuEvent&) {
        wxMenu menu;
        // Ids are the index plus one, so two actions get 1 and 2. A dismissed menu returns the
        // negative wxID_NONE, which the range test below turns away.
        for (size_t i = 0; i < m_actions.size(); ++i)
            menu.Append(int(i + 1), m_actions[i].label);
        const int choice = GetPopupMenuSelectionFromUser(menu, ScreenToClient(wxGetMousePosition()));
        // An empty function is passed over, as calling one would throw.
        if (choice >= 1 && size_t(choice) <= m_actions.size() && m_actions[size_t(choice - 1)].action)
            m_actions[size_t(choice - 1)].action();
    }

    std::vector<CwLightboxAction> m_actions;
};

} // namespace

// The image is taken by value, so rescaling it leaves the caller's image as it was.
void CwShowImageLightbox(wxWindow& parent, wxImage image, const wxColour& background,
                         const wxColour& foreground, const wxString& title,
                         std::vector<CwLightboxAction> actions) {
    if (!image.IsOk()) {
        wxBell();
        return;
    }
    // Read before any rescaling, because the caption gives the image's own size, not the size
    // shown.
    const int w = image.GetWidth(), h = image.GetHeight();
    const wxSize client = parent.GetClientSize();
    // A title asks for a larger margin, which leaves height for the caption under the image.
    const ImageSize room =
        LightboxRoom(client.GetWidth(), client.GetHeight(), parent.FromDIP(title.empty() ? 48 : 76));
    // Only shrinks: one side over the room is enough to rescale, and a smaller image keeps its
    // size. A 4000 by 300 image in a room of 1000 by 900 is scaled for its width alone.
    if (w > room.width || h > room.height) {
        const ImageSize fit = FitWithin(w, h, room.width, room.height);
        image.Rescale(fit.width, fit.height, wxIMAGE_QUALITY_HIGH);
    }
    const wxString caption =
        title.empty() ? wxString() : wxString::FromUTF8(LightboxCaption(WxStringToUtf8(title), w, h));
    // Lives on the stack, so the dialog and the actions it holds last until the modal call
    // returns.
    LightboxDialog dialog(&parent, image, background, foreground, caption, std::move(actions));
    CwShowModalWithScrim(parent, dialog, true);
}
