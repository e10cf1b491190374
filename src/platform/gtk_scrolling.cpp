#include "platform/gtk_scrolling.h"

#include <dlfcn.h>

namespace cw_platform {

namespace {

// Looked up in the GTK the process already runs with; no GTK headers or link needed.
template <typename Fn> Fn Lookup(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

bool UseClassicScrollbars(void* nativeWidget) {
    if (!nativeWidget) return false;
    using GetType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using SetOverlay = void (*)(void*, int);
    static const auto getType = Lookup<GetType>("gtk_scrolled_window_get_type");
    static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
    static const auto setOverlay = Lookup<SetOverlay>("gtk_scrolled_window_set_overlay_scrolling");
    if (!getType || !isA || !setOverlay) return false;
    if (!isA(nativeWidget, getType())) return false;
    setOverlay(nativeWidget, 0);
    return true;
}

} // namespace cw_platform
