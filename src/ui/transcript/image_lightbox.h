// The borderless modal image viewer of the transcript and of the composer's attachment chips:
// the image scaled into the parent, a close glyph, a caption with the image's own size, and a
// right-click menu of extra actions. GUI thread only.
#pragma once

#include <wx/colour.h>
#include <wx/image.h>
#include <wx/string.h>

#include <functional>
#include <vector>

class wxWindow;

struct CwLightboxAction {
    wxString label;               // the menu text
    std::function<void()> action; // may be empty
};

// Shows the image over a dimmed parent and returns when it is closed (a click on it or on the
// veil, Escape, Enter, Space or the close glyph). An invalid image only rings the bell. The
// bitmap is named "cw_lightbox_image" and the caption "cw_lightbox_caption".
void CwShowImageLightbox(wxWindow& parent, wxImage image, const wxColour& background,
                         const wxColour& foreground, const wxString& title,
                         std::vector<CwLightboxAction> actions);
