/*
 * Stores a window's geometry in the settings and turns the saved values and the current displays
 * into a restore plan, without touching a window.
 */
#include "app/window_geometry.h"

#include "app/app_folders.h"

#include <wx/fileconf.h>

SavedWindowGeometry ReadSavedWindowGeometry() {
    SavedWindowGeometry saved;
    SettingsConfig config = OpenSettingsConfig();
    int x = 0, y = 0, w = 0, h = 0;
    // Coordinates count only as a pair: WindowX without WindowY leaves hasPosition false.
    if (config->Read("WindowX", &x) && config->Read("WindowY", &y)) {
        saved.hasPosition = true;
        saved.position = wxPoint(x, y);
    }
    if (config->Read("WindowW", &w) && config->Read("WindowH", &h)) {
        saved.hasSize = true;
        saved.size = wxSize(w, h);
    }
    bool maximized = false;
    saved.maximized = config->Read("WindowMaximized", &maximized) && maximized;
    return saved;
}

bool WriteWindowGeometry(bool maximized, const wxRect& normal) {
    SettingsConfig config = OpenSettingsConfig();
    config->Write("WindowMaximized", maximized);
    if (!maximized) {
        config->Write("WindowX", normal.x);
        config->Write("WindowY", normal.y);
        config->Write("WindowW", normal.width);
        config->Write("WindowH", normal.height);
    }
    return config.Flush();
}

WindowRestorePlan PlanWindowRestore(const SavedWindowGeometry& saved,
                                    const std::vector<wxRect>& displayClientAreas) {
    WindowRestorePlan plan;
    // Both limits are strict and both must hold, so 800 x 150 is not applied.
    if (saved.hasSize && saved.size.x > 200 && saved.size.y > 150) {
        plan.applySize = true;
        plan.size = saved.size;
    }
    if (saved.hasPosition) {
        const wxSize size = saved.hasSize ? saved.size : wxSize(1100, 700);
        const wxRect rect(saved.position, size);
        // Centre holds unless a display is met, also when the list is empty; without a saved
        // position the plan stays at Keep. With an area of 1920 x 1040 at the origin, a window
        // saved at (1900, 100) overlaps by 20 pixels and is moved there, while (2000, 100) is
        // centred.
        plan.placement = WindowRestorePlan::Placement::Centre;
        for (const wxRect& area : displayClientAreas) {
            if (area.Intersects(rect)) {
                plan.placement = WindowRestorePlan::Placement::Move;
                plan.position = saved.position;
                break;
            }
        }
    }
    plan.maximize = saved.maximized;
    return plan;
}
