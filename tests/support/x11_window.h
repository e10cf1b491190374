// What the X server holds for a top-level window, read the way a window manager reads it:
// its X id from GDK, then the property through xprop. GUI tests only.
#pragma once

#include <wx/toplevel.h>

#include <cstdio>
#include <string>

#include <dlfcn.h>

namespace cw_test {

// The window's _GTK_THEME_VARIANT ("dark", "light"), or empty when it is not set or the
// window has no X window yet.
inline std::string ThemeVariantOf(wxTopLevelWindow* window) {
    using GetWindow = void* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    using GetDisplay = void* (*)();
    using Flush = void (*)(void*);
    const auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    const auto getXid = reinterpret_cast<GetXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    const auto getDisplay = reinterpret_cast<GetDisplay>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    const auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "gdk_display_flush"));
    if (!window || !window->GetHandle() || !getWindow || !getXid || !getDisplay || !flush) return {};
    void* gdkWindow = getWindow(window->GetHandle());
    if (!gdkWindow) return {};
    flush(getDisplay());
    const std::string command = "xprop -id " + std::to_string(getXid(gdkWindow)) + " _GTK_THEME_VARIANT 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    // _GTK_THEME_VARIANT(UTF8_STRING) = "dark"
    const size_t open = out.find(" = \"");
    if (open == std::string::npos) return {};
    const size_t close = out.find('"', open + 4);
    return close == std::string::npos ? std::string() : out.substr(open + 4, close - open - 4);
}

} // namespace cw_test
