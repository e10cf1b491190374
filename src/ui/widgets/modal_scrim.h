// Shows a dialog modally over a translucent black veil on the parent's client area. Where the
// display cannot draw translucent windows (no compositor), the dialog shows without the veil.
// GUI thread only.
#pragma once

class wxDialog;
class wxWindow;

// Returns the dialog's ShowModal result. With dismissOnClick, a press and release on the veil
// closes the dialog as its close box would.
int CwShowModalWithScrim(wxWindow& parent, wxDialog& dialog, bool dismissOnClick);
