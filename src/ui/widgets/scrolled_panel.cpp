/*
 * Hosts a single content panel in a scrolled window by way of a sizer that holds nothing else, so
 * the scroll range follows that panel's size needs. A change among the controls reaches the scroll
 * range through Refit.
 */
#include "ui/widgets/scrolled_panel.h"

#include <wx/panel.h>
#include <wx/sizer.h>

CwScrolledPanel::CwScrolledPanel(wxWindow* parent, long style)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style) {
    m_content = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    auto* holder = new wxBoxSizer(wxVERTICAL);
    holder->Add(m_content, 1, wxEXPAND);
    SetSizer(holder);
}

void CwScrolledPanel::SetContentSizer(wxSizer* sizer) {
    m_content->SetSizer(sizer);
    Refit();
}

void CwScrolledPanel::Refit() {
    // The content keeps its size when only what is shown inside it changed: lay it out too.
    m_content->InvalidateBestSize();
    // The outer layout sizes the panel first; the inner one then places the controls within that
    // size.
    Layout();
    m_content->Layout();
    FitInside();
}

bool CwScrolledPanel::SetBackgroundColour(const wxColour& colour) {
    if (m_content) m_content->SetBackgroundColour(colour);
    return wxScrolledWindow::SetBackgroundColour(colour);
}
