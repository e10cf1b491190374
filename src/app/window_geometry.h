// Where a main window goes at start: the saved geometry keys and the decision made from
// them, kept apart from the window so it can be checked without a display.
#pragma once

#include <wx/gdicmn.h>

#include <vector>

struct SavedWindowGeometry {
    bool hasPosition = false; // WindowX and WindowY were both stored
    wxPoint position;
    bool hasSize = false;     // WindowW and WindowH were both stored
    wxSize size;
    bool maximized = false;
};

struct WindowRestorePlan {
    bool applySize = false;
    wxSize size;
    enum class Placement { Keep, Move, Centre } placement = Placement::Keep;
    wxPoint position;
    bool maximize = false;
};

// Reads WindowX, WindowY, WindowW, WindowH and WindowMaximized.
SavedWindowGeometry ReadSavedWindowGeometry();
// Writes WindowMaximized and, only for a window that is not maximized, its normal
// geometry: a maximized window keeps the last normal position and size. False when the
// file could not be written.
bool WriteWindowGeometry(bool maximized, const wxRect& normal);

// Sizes above 200 x 150 are applied. A saved position is used when its rectangle meets the
// client area of a display; a window that would open on a detached monitor is centred.
WindowRestorePlan PlanWindowRestore(const SavedWindowGeometry& saved,
                                    const std::vector<wxRect>& displayClientAreas);
