/*
 * Gives a top-level window its icon and carries its place, size and maximised state over to a
 * later start. The icon is tried from the embedded PNG first and then from a file on disk. For
 * geometry, one function writes the window's current state, and the other hands the saved state
 * and the present displays to a planner and applies the plan. Each function returns at once on a
 * null window, and failures end in the log, not with the caller.
 */
#include "ui/widgets/window_state.h"

#include "app/app_state.h"
#include "app/logging.h"
#include "app/window_geometry.h"
#include "resources/embedded_resources.h"

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>
#include <wx/toplevel.h>

#include <exception>

bool LoadAppIcon(AppState& state, wxTopLevelWindow* window) {
    if (!window) return false;
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (FindEmbeddedResource("APP_ICON", data, size) && size > 0) {
        // Decoding a PNG stream needs this handler. FindHandler keeps a second call from
        // registering it twice, and wxImage takes ownership of the new object.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxMemoryInputStream stream(data, size);
        wxImage image(stream, wxBITMAP_TYPE_PNG);
        if (image.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(wxBitmap(image));
            if (icon.IsOk()) {
                window->SetIcon(icon);
                LogInfo(state.logger, "Application icon loaded from embedded resource");
                return true;
            }
        }
    }
    // Also reached when the embedded data is found but does not decode. The relative path is
    // looked up in the current working directory.
    if (wxFileName::FileExists("app_icon.ico")) {
        wxIcon icon("app_icon.ico", wxBITMAP_TYPE_ICO);
        if (icon.IsOk()) {
            window->SetIcon(icon);
            LogInfo(state.logger, "Application icon loaded from file");
            return true;
        }
    }
    LogWarning(state.logger, "Could not load application icon");
    return false;
}

void SaveWindowState(AppState& state, wxTopLevelWindow* window) {
    if (!window) return;
    try {
        if (!WriteWindowGeometry(window->IsMaximized(), wxRect(window->GetPosition(), window->GetSize()))) {
            LogError(state.logger, "Failed to save window state: the settings file could not be written");
            return;
        }
        LogDebug(state.logger, "Window state saved");
    } catch (const std::exception& e) {
        LogError(state.logger, std::string("Failed to save window state: ") + e.what());
    }
}

void RestoreWindowState(AppState& state, wxTopLevelWindow* window) {
    if (!window) return;
    try {
        std::vector<wxRect> areas;
        // The client area leaves out taskbars and docks.
        for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) areas.push_back(wxDisplay(i).GetClientArea());
        const WindowRestorePlan plan = PlanWindowRestore(ReadSavedWindowGeometry(), areas);
        // Size comes before placement because centring uses the current size. Maximising comes
        // last, so leaving that state returns to the size and place set here.
        if (plan.applySize) window->SetSize(plan.size);
        if (plan.placement == WindowRestorePlan::Placement::Move)
            window->Move(plan.position);
        else if (plan.placement == WindowRestorePlan::Placement::Centre)
            window->Centre(wxBOTH);
        if (plan.maximize) window->Maximize(true);
        LogDebug(state.logger, "Window state restored");
    } catch (const std::exception& e) {
        LogError(state.logger, std::string("Failed to restore window state: ") + e.what());
    }
}
