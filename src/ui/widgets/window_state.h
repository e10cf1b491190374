// Window icon and geometry of a main window, through the settings file. GUI thread only.
#pragma once

class wxTopLevelWindow;
struct AppState;

// The application icon; false (and a warning) when none could be loaded.
bool LoadAppIcon(AppState& state, wxTopLevelWindow* window);
// Called when a window closes: the last one closed decides where the next start opens.
void SaveWindowState(AppState& state, wxTopLevelWindow* window);
void RestoreWindowState(AppState& state, wxTopLevelWindow* window);
