// A drawing surface kept where a window's own pixels are: on X11 a pixmap of the display
// server, so that drawing text into it, moving its pixels and copying it to the window are
// done there. An image in this process's memory (a bitmap) is instead composited here and
// sent across whole on every paint. Where the window draws into memory anyway, the surface
// is an image like it. Cairo is looked up at run time in the one the toolkit already uses (no
// cairo headers or link). GUI thread only.
#pragma once

namespace cw_platform {

class PaintSurface {
public:
    PaintSurface() = default;
    ~PaintSurface();
    PaintSurface(const PaintSurface&) = delete;
    PaintSurface& operator=(const PaintSurface&) = delete;

    // Makes an opaque width x height surface like the one paintContext (a cairo_t* of a
    // window's paint) draws on, dropping any earlier one. False, with none, when it cannot.
    bool Create(void* paintContext, int width, int height);
    void Reset();
    bool IsOk() const { return m_surface != nullptr; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // A new cairo_t* drawing into the surface, or null; its taker destroys it (a wx graphics
    // context made from it does).
    void* NewContext() const;
    // Puts the surface's rectangle (x, y, width, height) at the same place of paintContext.
    void PaintTo(void* paintContext, int x, int y, int width, int height) const;
    // Fills this surface with from's pixels moved up by dy (down when dy is negative); the
    // uncovered strip keeps what it held. Both surfaces have the same size.
    bool CopyMoved(const PaintSurface& from, int dy);
    void Swap(PaintSurface& other) noexcept;

private:
    void* m_surface = nullptr; // cairo_surface_t*
    int m_width = 0;
    int m_height = 0;
};

} // namespace cw_platform
