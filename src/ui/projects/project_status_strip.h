// The one-line bar above the conversation that names the attached project and its file
// counts, opens the project and Skills menus from its two chips and unloads the local model
// from its eject button. It only draws what the window writes into it; every click goes to a
// callback of the window. GUI thread only; its controls are children of the window.
#pragma once

#include "projects/project_prompt_context.h"

#include <wx/colour.h>

#include <functional>
#include <string>

class wxButton;
class wxPanel;
class wxStaticText;
class wxWindow;
struct ThemeData;

struct ProjectStatusStripCallbacks {
    std::function<void(wxWindow* anchor)> projectMenu;
    std::function<void(wxWindow* anchor)> skillsMenu;
    std::function<void()> ejectModel;
};

class ProjectStatusStrip {
public:
    ProjectStatusStrip(wxWindow* parent, const ThemeData& theme, ProjectStatusStripCallbacks callbacks);

    // Shows the state the window wrote into m_hasProject, m_projectName and m_counts.
    void RefreshLabels();
    void ApplyTheme(const ThemeData& theme);
    void SetEjectVisible(bool visible);
    std::string BuildSummaryText() const;

    ProjectStatusStripCallbacks m_callbacks;
    wxPanel* m_root = nullptr;
    wxPanel* m_content = nullptr;
    wxStaticText* m_summary = nullptr;
    wxStaticText* m_projectChip = nullptr;
    wxStaticText* m_skillsChip = nullptr;
    wxButton* m_ejectButton = nullptr;
    wxPanel* m_divider = nullptr;
    bool m_hasProject = false;
    std::string m_projectName;
    ProjectFileCounts m_counts;

private:
    void TakeColours(const ThemeData& theme);
    void BuildContent();
    void BindChip(wxStaticText* chip, bool skills);

    wxColour m_background, m_text, m_muted, m_accent, m_dividerColour;
};
