#include "platform/gtk_windows.h"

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

namespace cw_platform {

namespace {

bool IsGtkWindow(void* widget) {
    using GetType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    static const auto getType = Lookup<GetType>("gtk_window_get_type");
    static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
    return widget && getType && isA && isA(widget, getType());
}

} // namespace

bool UseOwnWindowGroup(void* gtkWindow) {
    using NewGroup = void* (*)();
    using AddWindow = void (*)(void*, void*);
    using Unref = void (*)(void*);
    static const auto newGroup = Lookup<NewGroup>("gtk_window_group_new");
    static const auto addWindow = Lookup<AddWindow>("gtk_window_group_add_window");
    static const auto unref = Lookup<Unref>("g_object_unref");
    if (!IsGtkWindow(gtkWindow) || !newGroup || !addWindow || !unref) return false;
    void* group = newGroup();
    if (!group) return false;
    addWindow(group, gtkWindow);
    unref(group); // the window keeps the group alive
    return true;
}

void RefuseFocus(void* gtkWindow) {
    using SetAcceptFocus = void (*)(void*, int);
    static const auto setAcceptFocus = Lookup<SetAcceptFocus>("gtk_window_set_accept_focus");
    if (IsGtkWindow(gtkWindow) && setAcceptFocus) setAcceptFocus(gtkWindow, 0);
}

} // namespace cw_platform

namespace cw_platform {

bool HideVerticalScrollbar(void* nativeWidget) {
    using GetType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using GetPolicy = void (*)(void*, int*, int*);
    using SetPolicy = void (*)(void*, int, int);
    static const auto getType = Lookup<GetType>("gtk_scrolled_window_get_type");
    static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
    static const auto getPolicy = Lookup<GetPolicy>("gtk_scrolled_window_get_policy");
    static const auto setPolicy = Lookup<SetPolicy>("gtk_scrolled_window_set_policy");
    if (!nativeWidget || !getType || !isA || !getPolicy || !setPolicy) return false;
    if (!isA(nativeWidget, getType())) return false;
    int h = 0, v = 0;
    getPolicy(nativeWidget, &h, &v);
    constexpr int kPolicyExternal = 3; // GTK_POLICY_EXTERNAL, GTK 3.16 and later
    setPolicy(nativeWidget, h, kPolicyExternal);
    return true;
}

} // namespace cw_platform

namespace cw_platform {

namespace {

bool IsGtkEntry(void* widget) {
    using GetType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    static const auto getType = Lookup<GetType>("gtk_entry_get_type");
    static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
    return widget && getType && isA && isA(widget, getType());
}

} // namespace

bool SetEntryTextVisible(void* nativeEntry, bool visible, unsigned int invisibleChar) {
    using SetVisibility = void (*)(void*, int);
    using SetInvisibleChar = void (*)(void*, unsigned int);
    static const auto setVisibility = Lookup<SetVisibility>("gtk_entry_set_visibility");
    static const auto setInvisibleChar = Lookup<SetInvisibleChar>("gtk_entry_set_invisible_char");
    if (!IsGtkEntry(nativeEntry) || !setVisibility || !setInvisibleChar) return false;
    if (!visible) setInvisibleChar(nativeEntry, invisibleChar);
    setVisibility(nativeEntry, visible ? 1 : 0);
    return true;
}

bool IsEntryTextVisible(void* nativeEntry) {
    using GetVisibility = int (*)(void*);
    static const auto getVisibility = Lookup<GetVisibility>("gtk_entry_get_visibility");
    return IsGtkEntry(nativeEntry) && getVisibility && getVisibility(nativeEntry) != 0;
}

} // namespace cw_platform
