#include "ui/projects/folder_actions.h"

#include "platform/browser.h"

#include <wx/msgdlg.h>

bool OpenFolderInExplorer(wxWindow* parent, const std::string& path, const std::string& what) {
    std::string error;
    if (cw_platform::OpenPathWithDefaultApp(path, error))
        return true;
    wxMessageBox(wxString::FromUTF8("Could not open the " + what + "."), "Projects", wxOK | wxICON_ERROR,
                 parent);
    return false;
}
