/*
 * Holds the process-wide context pointer and the helpers used around start-up and exit. A second
 * launch can poll the running instance for a new window, exit can wait for registered threads, and
 * leftovers of an update are cleared from one folder under the temporary directory.
 */
#include "app/app_context.h"

#include "app/logging.h"
#include "app/post_event.h"
#include "platform/new_window_signal.h"
#include "platform/private_folder.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <thread>

namespace {
// Borrowed, not owned: nothing here deletes it, so whoever installs a context must clear or
// replace it before destroying that object.
AppContext* g_context = nullptr;
}

AppContext* GetAppContext() { return g_context; }
void SetAppContext(AppContext* context) { g_context = context; }

std::string SingleInstanceName(const std::string& userId) { return "Coralwing-" + userId; }

bool RequestNewWindowFromRunningInstance(int tries, std::chrono::milliseconds delay) {
    for (int i = 0; i < tries; ++i) {
        if (cw_platform::SignalNewWindow(kOpenNewWindowEventName)) return true;
        // No sleep follows the last attempt, so 20 tries wait 19 times.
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
    // The temporary folder is shared: never follow a link or clean another user's folder.
    cw_platform::PrivateFolder folder;
    int error = 0;
    if (!folder.Open(UpdateFolderPath(), false, error, false)) return;
    // The names are collected before anything is removed, so deletions cannot disturb the listing.
    std::vector<std::string> names;
    if (!folder.List(names)) return;
    for (const std::string& name : names) {
        if (name == "install.log") continue;
        if (folder.IsFolder(name))
            folder.RemoveEmptyFolder(name); // a non-empty folder stays
        else
            folder.RemoveFile(name);
    }
}
