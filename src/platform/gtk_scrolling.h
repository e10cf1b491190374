// GTK draws overlay scrollbars on top of the content by default. Widgets that hide the native
// scrollbar behind a clipping host need it to take its own space instead, as on Windows.
// GUI thread only.
#pragma once

namespace cw_platform {

// Turns overlay scrolling off for a GtkScrolledWindow (the native handle of a scrolled wx
// window or multi-line text control). Anything else, or a GTK without the call, is left alone.
// Returns whether the setting was applied.
bool UseClassicScrollbars(void* nativeWidget);

} // namespace cw_platform
