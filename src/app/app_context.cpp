#include "app/app_context.h"

#include "app/logging.h"
#include "app/post_event.h"
#include "platform/new_window_signal.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
AppContext* g_context = nullptr;
}

AppContext* GetAppContext() { return g_context; }
void SetAppContext(AppContext* context) { g_context = context; }

std::string SingleInstanceName(const std::string& userId) { return "Coralwing-" + userId; }

bool RequestNewWindowFromRunningInstance(int tries, std::chrono::milliseconds delay) {
    for (int i = 0; i < tries; ++i) {
        if (cw_platform::SignalNewWindow(kOpenNewWindowEventName)) return true;
        if (i + 1 < tries) std::this_thread::sleep_for(delay);
    }
    return false;
}

int DrainBackgroundWork(std::chrono::milliseconds timeout, Poco::Logger* logger) {
    const int left = InFlightWorkRegistry::Instance().WaitUntilIdle(timeout);
    if (left > 0 && logger)
        LogWarning(logger, "Exit: " + std::to_string(left) + " background thread(s) still running after 3 s drain.");
    return left;
}

std::string UpdateFolderPath() {
    wxFileName folder = wxFileName::DirName(wxFileName::GetTempDir());
    folder.AppendDir("Coralwing_Update");
    return folder.GetPath().utf8_string();
}

void CleanupUpdateFolder() {
    const std::string folder = UpdateFolderPath();
    // The temporary folder is shared: never follow a link or clean another user's folder.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
    wxLogNull quiet;
    wxDir dir(wxString::FromUTF8(folder));
    if (!dir.IsOpened()) return;
    std::vector<wxString> names;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name))
        if (name != "install.log") names.push_back(name);
    for (const wxString& entry : names) {
        const std::string path = folder + "/" + entry.utf8_string();
        struct stat es {};
        if (lstat(path.c_str(), &es) != 0) continue;
        if (S_ISDIR(es.st_mode))
            rmdir(path.c_str()); // a non-empty folder stays
        else
            unlink(path.c_str());
    }
}
