// Small GTK calls that wx does not offer, looked up at run time in the GTK the process
// already uses (no GTK headers or link). GUI thread only.
#pragma once

namespace cw_platform {

// Turns overlay scrolling off for a GtkScrolledWindow (the native handle of a scrolled wx
// window or multi-line text control). Anything else, or a GTK without the call, is left alone.
// Returns whether the setting was applied.
bool UseClassicScrollbars(void* nativeWidget);

} // namespace cw_platform

namespace cw_platform {

// Moves a GtkWindow into a window group of its own, so that the grab of a modal dialog in the
// default group does not hold back its input. Returns whether it was done.
bool UseOwnWindowGroup(void* gtkWindow);

// Keeps a GtkWindow from ever taking the keyboard focus.
void RefuseFocus(void* gtkWindow);

} // namespace cw_platform

namespace cw_platform {

// Hides the vertical scrollbar of a GtkScrolledWindow while keeping it scrollable (the
// "external" policy); returns whether it was done.
bool HideVerticalScrollbar(void* nativeWidget);

} // namespace cw_platform

namespace cw_platform {

// Shows or masks the text of a GtkEntry (the native handle of a single-line wx text control);
// a masked entry draws invisibleChar (a Unicode code point) for every character. Returns
// whether it was done.
bool SetEntryTextVisible(void* nativeEntry, bool visible, unsigned int invisibleChar);
bool IsEntryTextVisible(void* nativeEntry);

} // namespace cw_platform

namespace cw_platform {

// Asks the window manager to draw the decoration of a GtkWindow in the dark or the light
// variant of its theme: on X11 the window's _GTK_THEME_VARIANT property, which GTK-aware
// window managers read. GTK writes that property itself when it realizes and maps a window,
// so the choice is kept on the window and written again after each. Returns whether the
// request was taken; anything but a GtkWindow is left alone, as is a backend without the
// property (Wayland draws no server-side title bars for GTK).
bool SetTitleBarVariant(void* gtkWindow, bool dark);

// The variant of every top-level GtkWindow that nobody asked for one (message boxes, file
// choosers): from now on each such window takes it when it is realized. Windows shown
// already keep what they have. Returns whether the hook is in place.
bool SetDefaultTitleBarVariant(bool dark);

} // namespace cw_platform
