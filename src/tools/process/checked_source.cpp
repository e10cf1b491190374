/*
 * Opens a source file once and ties its checks to that descriptor, which a shared CheckedSource
 * then owns and closes with its last reference. A refusal text means no source; an empty text with
 * a null source means there was nothing regular to open.
 */
#include "tools/process/checked_source.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/secret_files.h"

#include <mutex>

namespace {

std::mutex g_hookMutex;
std::function<void(const std::string&)> g_hook;

// Copies the hook under the lock and calls it after release, so a hook may replace itself without
// deadlock.
void RunHook(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(path);
}

} // namespace

const char kHelperSourceFdVariable[] = "CORALWING_HELPER_SOURCE_FD";

CheckedSource::~CheckedSource() {
    if (m_fd >= 0)
        cw_platform::CloseDescriptor(m_fd);
}

std::string OpenCheckedSource(const std::string& path, std::shared_ptr<CheckedSource>& source,
                              bool handedToChild) {
    source.reset();
    // A path refused by name is never opened.
    if (std::string refusal = KernelPathRefusal(path); !refusal.empty())
        return refusal;
    uint64_t size = 0, device = 0, inode = 0;
    int error = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, error);
    std::string refusal;
    if (fd < 0) {
        refusal = ReadRefusalForPath(path);
    } else {
        // The device and inode come from the open itself, so the check concerns that file even if
        // the name now leads elsewhere.
        refusal = ReadRefusalForOpenedFile(fd, device, inode, path);
        if (refusal.empty())
            source = std::make_shared<CheckedSource>(fd, path);
        else
            cw_platform::CloseDescriptor(fd);
    }
    if (refusal.empty() && handedToChild)
        RunHook(path);
    return refusal;
}

std::string AbsoluteSourcePath(const std::string& source, const std::string& folder) {
    return source.empty() || source[0] == '/' ? source : JoinPath(folder, source);
}

void SetSourceCheckedHookForTesting(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}
