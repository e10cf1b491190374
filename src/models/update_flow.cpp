#include "models/update_flow.h"

#include <cstdio>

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

void UpdateWorkerThreads::Start(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.emplace_back([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // A worker reports through its event; nothing thrown may end the process.
        }
    });
}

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
    return !info.installerUrl.empty() && UpdateInstaller::IsAllowedUpdateUrl(info.installerUrl) &&
           UpdateInstaller::IsSha256Hex(info.sha256);
}

std::string DownloadProgressText(const std::string& version, uint64_t received, uint64_t total,
                                 int& percent) {
    std::string text = "Downloading v" + version + "...  ";
    if (total > 0) {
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
    const std::string url = info.url.empty() ? UpdateInstaller::ProductPageUrl() : info.url;
    return UpdateInstaller::IsAllowedUpdateUrl(url) ? url : UpdateInstaller::ProductPageUrl();
}

} // namespace cw_update
