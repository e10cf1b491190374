// What a window shows in its client area, read back from the display, for tests that compare
// pixels. GTK's overlay scroll bars draw inside the client area and fade in and out on timers
// of their own (an indicator after a scroll, gone a second later), so whether one is in the
// picture depends on how fast the test ran: their strips are painted over with the colour
// next to them, row by row, and never decide a comparison.
#pragma once

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/window.h>

#include <algorithm>
#include <cstring>

#include <dlfcn.h>

namespace cw_test {

namespace detail {

template <typename Fn> Fn GtkCall(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// The rectangle of a shown scroll bar in the client area's coordinates; empty when it is not
// shown or lies outside the client area (a classic bar beside it).
inline wxRect OverlayBarRect(wxWindow* window, void* bar, const wxSize& client) {
    using Translate = int (*)(void*, void*, int, int, int*, int*);
    using Size = int (*)(void*);
    using Flag = int (*)(void*);
    static const auto translate = GtkCall<Translate>("gtk_widget_translate_coordinates");
    static const auto width = GtkCall<Size>("gtk_widget_get_allocated_width");
    static const auto height = GtkCall<Size>("gtk_widget_get_allocated_height");
    static const auto mapped = GtkCall<Flag>("gtk_widget_get_mapped");
    if (!bar || !window->m_wxwindow || !translate || !width || !height || !mapped || !mapped(bar)) return {};
    int x = 0, y = 0;
    if (!translate(bar, window->m_wxwindow, 0, 0, &x, &y)) return {};
    return wxRect(x, y, width(bar), height(bar)).Intersect(wxRect(client));
}

} // namespace detail

inline wxImage ClientView(wxWindow* window) {
    const wxSize size = window->GetClientSize();
    wxBitmap bitmap(size);
    {
        wxClientDC from(window);
        wxMemoryDC to(bitmap);
        to.Blit(0, 0, size.x, size.y, &from, 0, 0);
    }
    wxImage image = bitmap.ConvertToImage();
    unsigned char* px = image.GetData();
    const size_t stride = 3 * size_t(image.GetWidth());
    const wxRect vertical = detail::OverlayBarRect(window, window->m_scrollBar[wxWindow::ScrollDir_Vert], size);
    if (!vertical.IsEmpty() && vertical.x > 0)
        for (int y = vertical.y; y <= vertical.GetBottom(); ++y) {
            unsigned char* row = px + y * stride;
            for (int x = vertical.x; x <= vertical.GetRight(); ++x) std::memcpy(row + 3 * x, row + 3 * (vertical.x - 1), 3);
        }
    const wxRect horizontal = detail::OverlayBarRect(window, window->m_scrollBar[wxWindow::ScrollDir_Horz], size);
    if (!horizontal.IsEmpty() && horizontal.y > 0)
        for (int y = horizontal.y; y <= horizontal.GetBottom(); ++y)
            std::memcpy(px + y * stride + 3 * horizontal.x, px + (horizontal.y - 1) * stride + 3 * horizontal.x,
                        3 * size_t(horizontal.width));
    return image;
}

} // namespace cw_test
