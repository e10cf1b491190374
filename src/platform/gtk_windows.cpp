/*
 * Adjusts live GTK widgets given as untyped pointers: scrollbars, window grouping, focus, entry
 * masking and title bar colour. The public functions share one pattern: look the GTK calls up by
 * name, check the widget's type, then act, so a missing symbol or a wrong widget leaves the widget
 * untouched. The title bar part also keeps state: a variant and a marker stored on each window,
 * plus one process-wide default. Signal handlers bring both back to ApplyVariant, which writes the
 * variant whenever GTK may have overwritten it.
 */
#include "platform/gtk_windows.h"

#include <initializer_list>

#include <dlfcn.h>

namespace cw_platform {

namespace {

// Looked up in the GTK the process already runs with; no GTK headers or link needed.
template <typename Fn> Fn Lookup(const char* name) {
    // dlsym gives null for a name that no loaded library exports, so each result is tested before
    // use. Callers keep the pointer in a function-local static, and a null is kept as well: GTK
    // must already be loaded at the first call, or that function stays without effect for the life
    // of the process.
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
    // The check reads the type out of the instance, so nativeWidget must be null or point to a
    // live GObject; it can tell a button from a scrolled window, but not a stray pointer from a
    // widget.
    if (!isA(nativeWidget, getType())) return false;
    setOverlay(nativeWidget, 0);
    return true;
}

} // namespace cw_platform

namespace cw_platform {

namespace {

// Null and missing symbols give false, so callers need no null test of their own. The && order
// matters: getType() is called only once both pointers are known.
bool IsGtkWindow(void* widget) {
    using GetType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    static const auto getType = Lookup<GetType>("gtk_window_get_type");
    static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
    return widget && getType && isA && isA(widget, getType());
}

} // namespace

// Moves the window into a fresh group of its own, which confines GTK grabs, such as that of a
// modal dialog, to the windows of one group. All lookups are tested before the group is created,
// so a failure leaves nothing to release.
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
    // Must come after addWindow: newGroup handed us the only reference, and dropping it earlier
    // would free the group.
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
    // v is filled only because the getter reports both directions; h is passed back unchanged.
    // With h = 1 and v = 1 before, the call sets 1 and 3. The external policy hides the bar yet
    // keeps the content scrollable, whereas "never" would make the widget ask for the content's
    // full height.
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

// invisibleChar is a Unicode code point and matters only when hiding: false with 0x2022 masks with
// bullets, while true ignores the argument and leaves the entry's earlier mask character in place.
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

// False has two meanings: the text is masked, or the widget is no entry or the getter is missing.
// Only true is a definite answer.
bool IsEntryTextVisible(void* nativeEntry) {
    using GetVisibility = int (*)(void*);
    static const auto getVisibility = Lookup<GetVisibility>("gtk_entry_get_visibility");
    return IsGtkEntry(nativeEntry) && getVisibility && getVisibility(nativeEntry) != 0;
}

} // namespace cw_platform

namespace cw_platform {

namespace {

const char kVariantKey[] = "cw-title-variant"; // "dark" or "light" asked for this window
const char kHookedKey[] = "cw-title-hooked";   // the after-realize handler is connected
const char* g_defaultVariant = nullptr;        // for windows nobody asked for; GUI thread

// The window's own variant wins over the default. Does nothing before realize, when there is no
// GDK window yet, and on a backend other than X11, where the type check fails; setVariant must
// only ever see an X11 window.
void ApplyVariant(void* gtkWindow) {
    using GetData = void* (*)(void*, const char*);
    using GetWindow = void* (*)(void*);
    using GetType = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using SetVariant = void (*)(void*, const char*);
    static const auto getData = Lookup<GetData>("g_object_get_data");
    static const auto getWindow = Lookup<GetWindow>("gtk_widget_get_window");
    static const auto x11WindowType = Lookup<GetType>("gdk_x11_window_get_type");
    static const auto isA = Lookup<IsA>("g_type_check_instance_is_a");
    static const auto setVariant = Lookup<SetVariant>("gdk_x11_window_set_theme_variant");
    if (!getData || !getWindow || !x11WindowType || !isA || !setVariant) return;
    const char* variant = static_cast<const char*>(getData(gtkWindow, kVariantKey));
    if (!variant) variant = g_defaultVariant;
    void* gdkWindow = getWindow(gtkWindow);
    if (!variant || !gdkWindow || !isA(gdkWindow, x11WindowType())) return;
    setVariant(gdkWindow, variant);
}

void OnRealizedOrMapped(void* gtkWindow, void*) {
    ApplyVariant(gtkWindow);
}

// Connects OnRealizedOrMapped to run after GTK's own realize and map, which both write the property
// from the desktop's settings; once per window.
bool FollowRealizeAndMap(void* gtkWindow) {
    using GetData = void* (*)(void*, const char*);
    using SetData = void (*)(void*, const char*, void*);
    using Callback = void (*)();
    using Connect = unsigned long (*)(void*, const char*, Callback, void*, void*, int);
    static const auto getData = Lookup<GetData>("g_object_get_data");
    static const auto setData = Lookup<SetData>("g_object_set_data");
    static const auto connect = Lookup<Connect>("g_signal_connect_data");
    if (!getData || !setData || !connect) return false;
    // Without this marker each further SetTitleBarVariant call would connect another pair of
    // handlers.
    if (getData(gtkWindow, kHookedKey)) return true;
    constexpr int kConnectAfter = 1; // G_CONNECT_AFTER
    for (const char* signal : {"realize", "map"})
        connect(gtkWindow, signal, reinterpret_cast<Callback>(&OnRealizedOrMapped), nullptr, nullptr, kConnectAfter);
    // Only non-null counts here; the key's own address serves as a handy static value.
    setData(gtkWindow, kHookedKey, const_cast<char*>(kHookedKey));
    return true;
}

bool IsTopLevelGtkWindow(void* widget) {
    using GetWindowType = int (*)(void*);
    static const auto windowType = Lookup<GetWindowType>("gtk_window_get_window_type");
    constexpr int kTopLevel = 0; // GTK_WINDOW_TOPLEVEL; popups carry no decoration
    return IsGtkWindow(widget) && windowType && windowType(widget) == kTopLevel;
}

// Runs for every realized widget, after the widget's own realize (the signal runs first):
// a top-level window gets the default variant now and after any later realize or map.
int OnAnyRealize(void*, unsigned int count, const void* params, void*) {
    using GetObject = void* (*)(const void*);
    static const auto getObject = Lookup<GetObject>("g_value_get_object");
    // The first parameter of an emission is the instance itself, so params points at the widget
    // being realized.
    void* widget = count > 0 && getObject ? getObject(params) : nullptr;
    // ApplyVariant is called directly because handlers connected during an emission do not run in
    // that same emission; they serve from the following map on.
    if (widget && IsTopLevelGtkWindow(widget) && FollowRealizeAndMap(widget)) ApplyVariant(widget);
    return 1; // stay installed
}

} // namespace

bool SetTitleBarVariant(void* gtkWindow, bool dark) {
    using SetData = void (*)(void*, const char*, void*);
    using IsRealized = int (*)(void*);
    static const auto setData = Lookup<SetData>("g_object_set_data");
    static const auto isRealized = Lookup<IsRealized>("gtk_widget_get_realized");
    // FollowRealizeAndMap stands last so that no handler is connected when another condition
    // fails.
    if (!IsGtkWindow(gtkWindow) || !setData || !isRealized || !FollowRealizeAndMap(gtkWindow)) return false;
    static const char kDark[] = "dark";
    static const char kLight[] = "light";
    // GObject stores the bare pointer without copying the text, hence the static arrays.
    setData(gtkWindow, kVariantKey, const_cast<char*>(dark ? kDark : kLight));
    // An unrealized window gets its variant later, from the realize handler. True therefore means
    // stored and followed, not that a title bar has changed.
    if (isRealized(gtkWindow)) ApplyVariant(gtkWindow);
    return true;
}

bool SetDefaultTitleBarVariant(bool dark) {
    // Later calls change just this pointer. Windows already followed pick it up at their next
    // realize or map, unless they carry a variant of their own.
    g_defaultVariant = dark ? "dark" : "light";
    using GetType = unsigned long (*)();
    using SignalLookup = unsigned int (*)(const char*, unsigned long);
    using Hook = int (*)(void*, unsigned int, const void*, void*);
    using AddHook = unsigned long (*)(unsigned int, unsigned int, Hook, void*, void*);
    // Runs once, so repeated calls never stack hooks; a failed installation is remembered too.
    static const bool installed = [] {
        const auto widgetType = Lookup<GetType>("gtk_widget_get_type");
        const auto signalLookup = Lookup<SignalLookup>("g_signal_lookup");
        const auto addHook = Lookup<AddHook>("g_signal_add_emission_hook");
        if (!widgetType || !signalLookup || !addHook) return false;
        const unsigned int realize = signalLookup("realize", widgetType());
        // Signal ids start at 1; 0 means "realize" is not known, as when the GtkWidget class has
        // not been set up yet.
        return realize != 0 && addHook(realize, 0, &OnAnyRealize, nullptr, nullptr) != 0;
    }();
    return installed;
}

} // namespace cw_platform
