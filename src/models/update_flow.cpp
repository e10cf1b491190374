/*
 * Runs the blocking work of an update on registered threads and derives the texts and decisions
 * shown around it. Start turns both a refused thread and an exception from the task into a call of
 * the caller's fail function; the threads stay listed until JoinAll, which the singleton's
 * destructor runs at process exit. The text helpers keep no state and lean on UpdateChecker for
 * the configured host and on UpdateInstaller for the address and digest rules.
 */
#include "models/update_flow.h"

#include "app/app_folders.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

wxDEFINE_EVENT(EVT_UPDATE_CHECK_DONE, wxThreadEvent);
wxDEFINE_EVENT(EVT_INSTALLER_PROGRESS, wxThreadEvent);
wxDEFINE_EVENT(EVT_INSTALLER_DONE, wxThreadEvent);

UpdateWorkerThreads& UpdateWorkerThreads::Instance() {
    static UpdateWorkerThreads registry;
    return registry;
}

UpdateWorkerThreads::~UpdateWorkerThreads() {
    JoinAll();
}

namespace {

std::atomic<int> g_failStarts{0};

void ReportFailure(const std::function<void(const std::string&)>& fail, const std::string& reason) {
    try {
        if (fail)
            fail(reason);
    } catch (...) {
        // Nothing thrown may end the process: the owner stays as it was.
    }
}

} // namespace

bool UpdateWorkerThreads::Start(std::function<void()> task, std::function<void(const std::string&)> fail) {
    std::string refused;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            // Each forced failure uses up one count. A failed exchange reloads left, so the loop
            // tests the fresh value and two threads can't consume the same count.
            for (int left = g_failStarts.load(); left > 0;) {
                if (g_failStarts.compare_exchange_weak(left, left - 1))
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                            "thread creation failed");
            }
            // fail is copied, not moved, because it is still needed below when the thread can't be
            // created.
            m_threads.emplace_back([task = std::move(task), fail] {
                try {
                    task();
                } catch (const std::exception& e) {
                    ReportFailure(fail, e.what());
                } catch (...) {
                    ReportFailure(fail, "unexpected failure");
                }
            });
            return true;
        } catch (const std::exception& e) {
            refused = e.what(); // a refused thread never ran the task
        }
    }
    // Called after the lock is released, so a fail function that calls Start again doesn't block
    // on m_mutex.
    ReportFailure(fail, refused);
    return false;
}

// Holds the mutex while it waits, so a concurrent Start blocks until the joins end. Joined threads
// stay in the list but are no longer joinable, which makes a second call harmless.
void UpdateWorkerThreads::JoinAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

namespace cw_update {

std::string FormatMegabytes(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1048576.0);
    return text;
}

bool CanDownloadAndInstall(const UpdateChecker::UpdateInfo& info) {
    // The digest is trusted only as the configured host's word: a manifest from any other
    // source (or from before the setting changed) offers no install.
    return !info.manifestHost.empty() && info.manifestHost == UpdateChecker::UpdateHost() &&
           !info.installerUrl.empty() && UpdateInstaller::IsAllowedUpdateUrl(info.installerUrl) &&
           UpdateInstaller::IsSha256Hex(info.sha256);
}

std::string NotConfiguredText() {
    return "Update checks are not configured: no update host is set, so Coralwing contacts no update "
           "server. The UpdateHost setting in " +
           GetSettingsFilePath() + " names one.";
}

std::string DownloadProgressText(const std::string& version, uint64_t received, uint64_t total,
                                 int& percent) {
    std::string text = "Downloading v" + version + "...  ";
    if (total > 0) {
        // For example 52428800 of 209715200 bytes gives 25 and the text "25%  (50 MB of 200 MB)".
        percent = int(received * 100 / total);
        text += std::to_string(percent) + "%  (" + FormatMegabytes(received) + " of " +
                FormatMegabytes(total) + ")";
    } else {
        percent = -1;
        text += FormatMegabytes(received);
    }
    return text;
}

std::string DownloadPageUrl(const UpdateChecker::UpdateInfo& info) {
    // The product page steps in twice: when the manifest names no page, and when the page it names
    // is off the allow-list.
    const std::string url = info.url.empty() ? UpdateInstaller::ProductPageUrl() : info.url;
    return UpdateInstaller::IsAllowedUpdateUrl(url) ? url : UpdateInstaller::ProductPageUrl();
}

} // namespace cw_update

namespace cw_update_testing {

void FailNextWorkerStarts(int count) {
    g_failStarts.store(count);
}

} // namespace cw_update_testing
