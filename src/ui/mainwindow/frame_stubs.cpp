/*
 * Creates a hidden, borderless panel as a child of the given parent and paints it in the theme's
 * window background; ApplyTheme needs the panel to exist, so the constructor calls it last.
 */
#include "ui/mainwindow/frame_stubs.h"

#include "app/themes.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace cw_stub {

ProjectStatusStrip::ProjectStatusStrip(wxWindow* parent, const ThemeData& theme,
                                       ProjectStatusStripCallbacks callbacks)
    : m_callbacks(std::move(callbacks)) {
    m_panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_panel->Hide();
    ApplyTheme(theme);
}

void ProjectStatusStrip::ApplyTheme(const ThemeData& theme) { m_panel->SetBackgroundColour(theme.window_bg); }

} // namespace cw_stub
