// Opening project folders, a project's contract and the application's folders in the
// desktop's file manager or default application. GUI thread only (failures are shown in a
// message box over parent).
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>

class wxWindow;

// Hands path to the file manager (xdg-open with the path as its one argument, detached;
// nothing waits for it). When that cannot start: "Could not open the " + what + "." and false.
bool OpenFolderInExplorer(wxWindow* parent, const std::string& path, const std::string& what);

// Each does nothing for an empty root.
void OpenProjectFolder(wxWindow* parent, const std::string& projectRoot);
void OpenProjectContract(wxWindow* parent, const std::string& projectRoot);
// These two create the folder when it is missing.
void OpenProjectSourcesFolder(wxWindow* parent, const std::string& projectRoot);
void OpenProjectWorkflowsFolder(wxWindow* parent, const std::string& projectRoot);

// Tests answer the message boxes of these actions here (text, caption, style); empty: real boxes.
void SetFolderActionMessagesForTesting(std::function<void(const wxString&, const wxString&, long)> sink);
