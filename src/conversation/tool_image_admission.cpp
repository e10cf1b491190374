/*
 * Keeps one process-wide set of paths behind a mutex: one function adds to it, the other looks up
 * an exact match, and no entry is removed.
 */
#include "conversation/tool_image_admission.h"

#include <mutex>
#include <set>

namespace {

struct Admitted {
    std::mutex mutex;
    std::set<std::string> paths;
};

Admitted& Registry() {
    static Admitted* registry = new Admitted(); // never destroyed: workers may ask at exit
    return *registry;
}

} // namespace

void AdmitToolImagePath(const std::string& path) {
    if (path.empty())
        return;
    Admitted& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.paths.insert(path);
}

// Compares the text only, so another spelling of the same file does not match.
bool IsAdmittedToolImagePath(const std::string& path) {
    Admitted& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.paths.count(path) > 0;
}
