/*
 * Keeps an off-screen cairo surface that matches a window's paint target and copies rectangles
 * between it and that target. The cairo functions are looked up by name once, and every operation
 * that needs them gives up when any is absent. Create must succeed before drawing; after that
 * NewContext draws into the surface, PaintTo copies it out, and CopyMoved with Swap can scroll by
 * shifting one surface's pixels into another and exchanging the two. Surfaces and contexts are
 * passed as void pointers because no cairo types are declared.
 */
#include "platform/paint_surface.h"

#include <dlfcn.h>

#include <utility>

namespace cw_platform {

namespace {

// The few cairo calls used here, found in the cairo the process already runs with.
struct Cairo {
    using GetTarget = void* (*)(void*);
    using CreateSimilar = void* (*)(void*, int, int, int);
    using SurfaceStatus = int (*)(void*);
    using SurfaceDestroy = void (*)(void*);
    using Create = void* (*)(void*);
    using Destroy = void (*)(void*);
    using Status = int (*)(void*);
    using Save = void (*)(void*);
    using Restore = void (*)(void*);
    using SetOperator = void (*)(void*, int);
    using SetSourceSurface = void (*)(void*, void*, double, double);
    using Rectangle = void (*)(void*, double, double, double, double);
    using Fill = void (*)(void*);

    GetTarget getTarget = Find<GetTarget>("cairo_get_target");
    CreateSimilar createSimilar = Find<CreateSimilar>("cairo_surface_create_similar");
    SurfaceStatus surfaceStatus = Find<SurfaceStatus>("cairo_surface_status");
    SurfaceDestroy surfaceDestroy = Find<SurfaceDestroy>("cairo_surface_destroy");
    Create create = Find<Create>("cairo_create");
    Destroy destroy = Find<Destroy>("cairo_destroy");
    Status status = Find<Status>("cairo_status");
    Save save = Find<Save>("cairo_save");
    Restore restore = Find<Restore>("cairo_restore");
    SetOperator setOperator = Find<SetOperator>("cairo_set_operator");
    SetSourceSurface setSourceSurface = Find<SetSourceSurface>("cairo_set_source_surface");
    Rectangle rectangle = Find<Rectangle>("cairo_rectangle");
    Fill fill = Find<Fill>("cairo_fill");

    bool Complete() const {
        return getTarget && createSimilar && surfaceStatus && surfaceDestroy && create && destroy && status && save &&
               restore && setOperator && setSourceSurface && rectangle && fill;
    }

    // RTLD_DEFAULT searches the libraries already loaded into the process and loads nothing; a
    // name not found gives null, which Complete() catches.
    template <typename Fn> static Fn Find(const char* name) { return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name)); }
};

// The lookup happens at the first call and its outcome stays for the life of the process, so that
// call has to come after the toolkit has loaded cairo.
const Cairo* Api() {
    static const Cairo cairo;
    return cairo.Complete() ? &cairo : nullptr;
}

constexpr int kContentColor = 0x1000; // CAIRO_CONTENT_COLOR: opaque, like the window
constexpr int kOperatorSource = 1;    // CAIRO_OPERATOR_SOURCE: copy, no blending
constexpr int kStatusSuccess = 0;

// Copies the rectangle (x, y, width, height) of from, placed at (dx, dy), into cr's target.
void CopyRect(const Cairo& c, void* cr, void* from, double dx, double dy, int x, int y, int width, int height) {
    // save and restore give cr back its own operator and source. Its clip and transform still
    // apply to the copy.
    c.save(cr);
    c.setOperator(cr, kOperatorSource);
    // (dx, dy) is where the source's top-left pixel lands in cr, so a target pixel (px, py) is
    // read from (px - dx, py - dy).
    c.setSourceSurface(cr, from, dx, dy);
    c.rectangle(cr, x, y, width, height);
    c.fill(cr);
    c.restore(cr);
}

} // namespace

PaintSurface::~PaintSurface() { Reset(); }

bool PaintSurface::Create(void* paintContext, int width, int height) {
    // The old surface goes first, so every failure below leaves the object empty, with width and
    // height 0.
    Reset();
    const Cairo* c = Api();
    if (!c || !paintContext || width < 1 || height < 1) return false;
    void* surface = c->createSimilar(c->getTarget(paintContext), kContentColor, width, height);
    if (!surface) return false;
    // Cairo reports failure through an error object rather than null, so the status has to be
    // asked for as well.
    if (c->surfaceStatus(surface) != kStatusSuccess) {
        c->surfaceDestroy(surface); // an error surface is a shared nil object; destroying it is harmless
        return false;
    }
    m_surface = surface;
    m_width = width;
    m_height = height;
    return true;
}

void PaintSurface::Reset() {
    if (m_surface) {
        // A context from NewContext holds its own reference to the surface, so it stays usable
        // after this; only this object's reference is dropped.
        if (const Cairo* c = Api()) c->surfaceDestroy(m_surface);
    }
    m_surface = nullptr;
    m_width = m_height = 0;
}

void* PaintSurface::NewContext() const {
    const Cairo* c = Api();
    if (!c || !m_surface) return nullptr;
    void* cr = c->create(m_surface);
    // A context in an error state would silently ignore all drawing; callers get null instead.
    if (cr && c->status(cr) != kStatusSuccess) {
        c->destroy(cr);
        return nullptr;
    }
    return cr;
}

void PaintSurface::PaintTo(void* paintContext, int x, int y, int width, int height) const {
    const Cairo* c = Api();
    if (!c || !m_surface || !paintContext || width < 1 || height < 1) return;
    // With offset (0, 0) source and target coordinates are the same, so a partial repaint copies
    // just its own rectangle.
    CopyRect(*c, paintContext, m_surface, 0, 0, x, y, width, height);
}

bool PaintSurface::CopyMoved(const PaintSurface& from, int dy) {
    const Cairo* c = Api();
    if (!c || !m_surface || !from.m_surface || from.m_width != m_width || from.m_height != m_height) return false;
    void* cr = NewContext();
    if (!cr) return false;
    // For height 100 and dy 30, covered is 70: rows 30 to 99 land on rows 0 to 69. For dy -30,
    // rows 0 to 69 land on rows 30 to 99. A move by the full height or more copies nothing and
    // still returns true.
    const int covered = m_height - (dy < 0 ? -dy : dy);
    if (covered > 0) CopyRect(*c, cr, from.m_surface, 0, -dy, 0, dy < 0 ? -dy : 0, m_width, covered);
    c->destroy(cr);
    return true;
}

// Exchanges handles and sizes only; no pixels are copied and cairo is not called.
void PaintSurface::Swap(PaintSurface& other) noexcept {
    std::swap(m_surface, other.m_surface);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
}

} // namespace cw_platform
