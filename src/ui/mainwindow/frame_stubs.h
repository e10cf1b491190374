// Stand-ins for the controllers and strips of subsystems that are not built yet. Each has
// the real name and the signatures the main window calls, and does the least the window
// needs. The issue that builds the real one deletes its entry here (and its alias in
// MyFrame):
//
//   SkillDesignController   - Skill design session: never active
//   ProjectStatusStrip      - project strip: a hidden panel that keeps its callbacks
//   ShowProjectMenu, ShowSkillsMenu - the strip's menus: nothing to show yet
//
// Not present at all until their issues land (nothing in the window calls them yet): the
// Python session manager and the web fetch runner, ProjectController, the reminder and
// Python-session ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxPanel;
class wxStaticText;
class wxWindow;
struct ThemeData;

namespace cw_stub {

class SkillDesignController {
public:
    bool IsSessionActive() const { return false; }
    bool IsDrafting() const { return false; }
    void EndSession() {}
};

struct ProjectStatusStripCallbacks {
    std::function<void(wxWindow* anchor)> showProjectMenu;
    std::function<void(wxWindow* anchor)> showSkillsMenu;
    std::function<void()> ejectModel;
};

class ProjectStatusStrip {
public:
    ProjectStatusStrip(wxWindow* parent, const ThemeData& theme, ProjectStatusStripCallbacks callbacks);
    ProjectStatusStripCallbacks m_callbacks;
    wxPanel* m_panel = nullptr;
    void ApplyTheme(const ThemeData& theme);
    void Refresh() {}
};

inline void ShowProjectMenu(wxWindow*) {}
inline void ShowSkillsMenu(wxWindow*) {}

} // namespace cw_stub
