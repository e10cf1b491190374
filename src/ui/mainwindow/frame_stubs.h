// Stand-ins for the controllers and strips of subsystems that are not built yet. Each has
// the real name and the signatures the main window calls, and does the least the window
// needs. The issue that builds the real one deletes its entry here (and its alias in
// MyFrame):
//
//   SkillDesignController   - Skill design session: never active
//
// Not present at all until their issues land (nothing in the window calls them yet): the
// reminder tick.
#pragma once

namespace cw_stub {

class SkillDesignController {
public:
    bool IsSessionActive() const { return false; }
    bool IsDrafting() const { return false; }
    void EndSession() {}
};

} // namespace cw_stub
