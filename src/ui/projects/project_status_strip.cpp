/*
 * Builds the strip's controls once and afterwards only updates their text, colours and visibility.
 * The window writes the public project fields and then calls RefreshLabels; changing a field alone
 * alters nothing on screen. Clicks and hovering run through handlers that capture this and read
 * the callbacks and colours when the event arrives, so a new theme needs no rebinding, but the
 * strip must live as long as its controls can receive events. The panels and controls belong to
 * their wx parents and are not deleted here.
 */
#include "ui/projects/project_status_strip.h"

#include "app/fonts.h"
#include "app/themed_icon_svg.h"
#include "app/themes.h"
#include "projects/project_texts.h"
#include "ui/widgets/hover_tile.h"
#include "ui/widgets/themed_icons.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

const wxString& ProjectChipText() {
    static const wxString text = wxString::FromUTF8(kProjectChipLabel);
    return text;
}

const wxString& SkillsChipText() {
    // The escaped bytes form one UTF-8 character, so the text is decoded explicitly instead of
    // through the current locale.
    static const wxString text = wxString::FromUTF8("[ Skills \xE2\x96\xBE ]");
    return text;
}

// Measures the current label, so set the text and font first. With atLeast 108, a 90 pixel label
// gives 102 and the chip gets 108; a 120 pixel label gives 132. The height of -1 leaves that side
// to the control.
void SizeChip(wxStaticText* chip, int atLeast) {
    const int width = chip->GetTextExtent(chip->GetLabel()).GetWidth() + 12;
    chip->SetMinSize(wxSize(std::max(width, atLeast), -1));
}

} // namespace

ProjectStatusStrip::ProjectStatusStrip(wxWindow* parent, const ThemeData& theme,
                                       ProjectStatusStripCallbacks callbacks)
    : m_callbacks(std::move(callbacks)) {
    // The order matters: BuildContent paints with the colours taken here, the icon theme needs the
    // button BuildContent creates, and RefreshLabels fills in labels that start empty.
    TakeColours(theme);
    m_root = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_root->SetBackgroundColour(m_background);
    BuildContent();
    ApplyIconButtonTheme(m_ejectButton, ThemedIcon::Eject, theme, m_background);
    RefreshLabels();
}

void ProjectStatusStrip::TakeColours(const ThemeData& theme) {
    m_background = theme.header_bg;
    m_text = theme.text;
    m_muted = theme.text_muted;
    // The theme named exactly "dark" uses its assistant accent; any other name gets the general
    // accent. Only the chips' hover colour depends on it.
    m_accent = theme.name == "dark" ? theme.assistant_accent : theme.accent;
    m_dividerColour = theme.divider;
}

void ProjectStatusStrip::BuildContent() {
    auto* rootSizer = new wxBoxSizer(wxVERTICAL);
    m_content =
        new wxPanel(m_root, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_content->SetBackgroundColour(m_background);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const wxFont font(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE).FaceName(CwFontFaceName("Consolas")));

    row->AddSpacer(6);
    m_summary = new wxStaticText(m_content, wxID_ANY, wxEmptyString);
    m_summary->SetForegroundColour(m_text);
    m_summary->SetFont(font);
    row->Add(m_summary, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    row->AddSpacer(4);
    m_projectChip = new wxStaticText(m_content, wxID_ANY, wxEmptyString);
    m_projectChip->SetForegroundColour(m_muted);
    m_projectChip->SetFont(font);
    m_projectChip->SetCursor(wxCursor(wxCURSOR_HAND));
    // A starting width only: RefreshLabels replaces it through SizeChip, with a minimum of 108.
    m_projectChip->SetMinSize(wxSize(56, -1));
    row->Add(m_projectChip, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    m_skillsChip = new wxStaticText(m_content, wxID_ANY, wxEmptyString);
    m_skillsChip->SetForegroundColour(m_muted);
    m_skillsChip->SetFont(font);
    m_skillsChip->SetCursor(wxCursor(wxCURSOR_HAND));
    m_skillsChip->SetMinSize(wxSize(110, -1));
    row->Add(m_skillsChip, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    // Takes up the spare width, which keeps the eject button at the right edge however long the
    // summary is.
    row->AddStretchSpacer(1);
    m_ejectButton = new wxButton(
        m_content, wxID_ANY, wxEmptyString, wxDefaultPosition, m_content->FromDIP(wxSize(40, 26)),
        wxBORDER_NONE | wxBU_EXACTFIT | wxBU_NOTEXT, wxDefaultValidator, "Eject model");
    m_ejectButton->SetLabel("Eject model");
    m_ejectButton->SetToolTip("Eject model (free VRAM)");
    m_ejectButton->SetCursor(wxCursor(wxCURSOR_HAND));
    // Hidden until SetEjectVisible(true).
    m_ejectButton->Hide();
    row->Add(m_ejectButton, 0, wxALIGN_CENTER_VERTICAL);
    CwHoverTile::BindGlyph(m_ejectButton, nullptr);
    m_ejectButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_callbacks.ejectModel)
            m_callbacks.ejectModel();
    });
    row->AddSpacer(6);
    m_content->SetSizer(row);
    rootSizer->Add(m_content, 0, wxEXPAND);

    m_divider = new wxPanel(m_root, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxBORDER_NONE);
    m_divider->SetBackgroundColour(m_dividerColour);
    rootSizer->Add(m_divider, 0, wxEXPAND);
    m_root->SetSizer(rootSizer);

    BindChip(m_projectChip, false);
    BindChip(m_skillsChip, true);
    // Mouse events do not travel up to parent windows, so the background panels and the summary
    // each need their own binding. The menu is still anchored at the project chip, wherever the
    // click landed.
    for (wxWindow* w : {static_cast<wxWindow*>(m_root), static_cast<wxWindow*>(m_content),
                        static_cast<wxWindow*>(m_summary)})
        w->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& e) {
            if (m_callbacks.projectMenu)
                m_callbacks.projectMenu(m_projectChip);
            e.Skip();
        });
}

void ProjectStatusStrip::BindChip(wxStaticText* chip, bool skills) {
    // Chip and skills are captured by value because the handler outlives this call.
    auto open = [this, chip, skills](wxMouseEvent& e) {
        if (skills && m_callbacks.skillsMenu)
            m_callbacks.skillsMenu(chip);
        else if (m_callbacks.projectMenu)
            m_callbacks.projectMenu(chip);
        e.Skip();
    };
    chip->Bind(wxEVT_LEFT_UP, open);
    chip->Bind(wxEVT_RIGHT_UP, open);
    chip->Bind(wxEVT_ENTER_WINDOW, [this, chip](wxMouseEvent& e) {
        // The label does not repaint by itself on a colour change, hence the Refresh.
        chip->SetForegroundColour(m_accent);
        chip->Refresh();
        e.Skip();
    });
    chip->Bind(wxEVT_LEAVE_WINDOW, [this, chip](wxMouseEvent& e) {
        chip->SetForegroundColour(m_muted);
        chip->Refresh();
        e.Skip();
    });
}

std::string ProjectStatusStrip::BuildSummaryText() const {
    return ProjectStripSummary(m_hasProject, m_projectName, m_counts);
}

// Must run after each change to the project fields. It also puts both chips back to the muted
// colour, even when the mouse is over one.
void ProjectStatusStrip::RefreshLabels() {
    if (!m_summary || !m_projectChip || !m_skillsChip)
        return;
    m_summary->SetLabel(wxString::FromUTF8(BuildSummaryText()));
    // Without a project the summary is hidden, and the row's sizer closes the gap it would leave.
    m_summary->Show(m_hasProject);
    m_projectChip->SetLabel(ProjectChipText());
    m_projectChip->SetForegroundColour(m_muted);
    SizeChip(m_projectChip, 108);
    m_skillsChip->SetLabel(SkillsChipText());
    m_skillsChip->SetForegroundColour(m_muted);
    m_skillsChip->Show();
    SizeChip(m_skillsChip, 110);
    // Drops the cached best sizes, so the layouts below measure the new texts.
    m_summary->InvalidateBestSize();
    m_projectChip->InvalidateBestSize();
    m_skillsChip->InvalidateBestSize();
    // Laid out from the inside out; the parent comes last because the strip's own size may have
    // changed.
    m_content->Layout();
    m_root->Layout();
    if (m_root->GetParent())
        m_root->GetParent()->Layout();
    m_root->Refresh();
}

// Only colours change here, so a repaint is enough and no layout runs. The eject icon is themed
// again because it is drawn against the strip's background.
void ProjectStatusStrip::ApplyTheme(const ThemeData& theme) {
    TakeColours(theme);
    m_root->SetBackgroundColour(m_background);
    m_content->SetBackgroundColour(m_background);
    m_summary->SetForegroundColour(m_text);
    m_projectChip->SetForegroundColour(m_muted);
    m_skillsChip->SetForegroundColour(m_muted);
    m_divider->SetBackgroundColour(m_dividerColour);
    ApplyIconButtonTheme(m_ejectButton, ThemedIcon::Eject, theme, m_background);
    m_root->Refresh();
}

void ProjectStatusStrip::SetEjectVisible(bool visible) {
    // Repeated calls with the same value cost no layout or repaint. IsShown reports the button's
    // own flag, so this also holds while a parent is hidden.
    if (m_ejectButton->IsShown() == visible)
        return;
    m_ejectButton->Show(visible);
    m_content->Layout();
    m_root->Refresh();
}
