// Opening folders of the application in the desktop's file manager. GUI thread only (the
// failure is shown in a message box over parent).
#pragma once

#include <string>

class wxWindow;

// Hands path to the file manager (xdg-open with the path as its one argument, detached;
// nothing waits for it). When that cannot start: "Could not open the " + what + "." and false.
bool OpenFolderInExplorer(wxWindow* parent, const std::string& path, const std::string& what);
