/*
 * Opens a project's folders and its PROJECT.md through cw_platform::OpenPathWithDefaultApp, and
 * tells the user when that fails. The public functions check the path first, so a missing item
 * gets its own message instead of a failed launch. Folders go through OpenFolderInExplorer, the
 * contract file is launched directly, and failures end in Show, which picks between a message box
 * and the replaceable sink.
 */
#include "ui/projects/folder_actions.h"

#include "app/text_utils.h"
#include "platform/browser.h"
#include "ui/widgets/modal_loops.h"

#include <wx/msgdlg.h>

#include <filesystem>
#include <system_error>

namespace {

// The function-local static is built on first use and returned by reference, so the setter and
// Show work on the same object.
std::function<void(const wxString&, const wxString&, long)>& MessageSink() {
    static std::function<void(const wxString&, const wxString&, long)> sink;
    return sink;
}

void Show(wxWindow* parent, const std::string& text, const char* caption, long style) {
    if (MessageSink())
        MessageSink()(wxString::FromUTF8(text), caption, style);
    else
        CwMessageBox(wxString::FromUTF8(text), caption, style, parent);
}

// The error_code overload keeps a missing or unreadable path from throwing; both simply give
// false.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

void OpenProjectSubfolder(wxWindow* parent, const std::string& root, const char* name,
                          const std::string& what) {
    if (root.empty())
        return;
    const std::string folder = JoinPath(root, name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Tests the outcome, not create_directories' return value, which is also false when the folder
    // already exists. A plain file with that name ends here too.
    if (!IsFolder(folder)) {
        Show(parent, "Could not open or create the " + what + ":\n\n" + folder, "Projects",
             wxOK | wxICON_ERROR);
        return;
    }
    OpenFolderInExplorer(parent, folder, what);
}

} // namespace

void SetFolderActionMessagesForTesting(std::function<void(const wxString&, const wxString&, long)> sink) {
    MessageSink() = std::move(sink);
}

bool OpenFolderInExplorer(wxWindow* parent, const std::string& path, const std::string& what) {
    std::string error;
    if (cw_platform::OpenPathWithDefaultApp(path, error))
        return true;
    Show(parent, "Could not open the " + what + ".", "Projects", wxOK | wxICON_ERROR);
    return false;
}

void OpenProjectFolder(wxWindow* parent, const std::string& root) {
    if (root.empty())
        return;
    if (IsFolder(root))
        OpenFolderInExplorer(parent, root, "project folder");
    else
        Show(parent, "The project folder no longer exists:\n\n" + root, "Project Folder Missing",
             wxOK | wxICON_WARNING);
}

void OpenProjectContract(wxWindow* parent, const std::string& root) {
    if (root.empty())
        return;
    const std::string file = JoinPath(root, "PROJECT.md");
    std::error_code ec;
    // Unlike the subfolders, a missing contract is reported and not created.
    if (!std::filesystem::is_regular_file(file, ec)) {
        Show(parent, "PROJECT.md was not found:\n\n" + file, "Projects", wxOK | wxICON_WARNING);
        return;
    }
    std::string error;
    if (!cw_platform::OpenPathWithDefaultApp(file, error))
        Show(parent, "Could not open PROJECT.md.", "Projects", wxOK | wxICON_ERROR);
}

void OpenProjectSourcesFolder(wxWindow* parent, const std::string& root) {
    OpenProjectSubfolder(parent, root, "Sources", "project Sources folder");
}

void OpenProjectWorkflowsFolder(wxWindow* parent, const std::string& root) {
    OpenProjectSubfolder(parent, root, "Workflows", "project Workflows folder");
}
