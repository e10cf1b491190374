// The display-free half of the About dialog's update flow: its worker registry, its three
// events and the texts and rules it shows. The registry may be used from any thread; the
// texts are pure functions.
#pragma once

#include "models/update_checker.h"
#include "models/update_installer.h"

#include <wx/event.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// wxThreadEvent, id -1. Payloads: UpdateChecker::UpdateInfo; std::pair<uint64_t, uint64_t>
// (bytes received, total bytes or 0); UpdateInstaller::DownloadResult.
wxDECLARE_EVENT(EVT_UPDATE_CHECK_DONE, wxThreadEvent);
wxDECLARE_EVENT(EVT_INSTALLER_PROGRESS, wxThreadEvent);
wxDECLARE_EVENT(EVT_INSTALLER_DONE, wxThreadEvent);

// The threads of update checks and downloads, kept until process exit and joined then, so
// the process waits for a check (bounded by its time-outs) and a download (which a closed
// dialog has asked to stop). A finished thread stays in the list until then.
class UpdateWorkerThreads {
public:
    static UpdateWorkerThreads& Instance();
    ~UpdateWorkerThreads();
    // Runs task on a new thread. Its owner always hears back: when task throws, fail runs
    // on that thread with the reason; when the system gives no thread, fail runs here, on
    // the caller's thread, and Start answers false.
    bool Start(std::function<void()> task, std::function<void(const std::string& reason)> fail);
    // Joins every thread started so far (exit does the same).
    void JoinAll();

private:
    UpdateWorkerThreads() = default;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

namespace cw_update {

// bytes / 1048576 as "%.0f MB".
std::string FormatMegabytes(uint64_t bytes);
// A manifest from the configured web host, an installer address on the allow-list and a
// digest of 64 hexadecimal digits.
bool CanDownloadAndInstall(const UpdateChecker::UpdateInfo& info);
// What the About dialog says while no update host is set.
std::string NotConfiguredText();
// "Downloading v1.2..." and then the percentage and sizes, or the received size alone when
// the total is unknown (percent is then -1: the bar pulses).
std::string DownloadProgressText(const std::string& version, uint64_t received, uint64_t total, int& percent);
// The page the primary button opens when the in-app install is not offered; "" when no update
// host is configured.
std::string DownloadPageUrl(const UpdateChecker::UpdateInfo& info);

} // namespace cw_update

namespace cw_update_testing {
// The next count starts fail as if the system had no thread to give.
void FailNextWorkerStarts(int count);
} // namespace cw_update_testing
