// Character advances as the toolkit's text shaper (Pango, found at run time in the one the
// toolkit already uses: no headers or link) lays a text out in one go. The toolkit's own
// partial extents give one width per glyph cluster, in visual order, so a text with emoji
// sequences, combining marks or right-to-left words gets widths shifted onto the wrong
// characters; these are per character, in logical order. Any thread, with a cairo context
// of its own thread (Pango keeps a font map per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cw_platform {

// Shapes length characters of text (code points) in the font described by fontDescription (a
// PangoFontDescription*) as the cairo context cairoContext (a cairo_t*) draws it. advances
// receives each character's advance in pixels, rounded so that the first i sum to the text's
// first i characters' extent; a grapheme cluster's whole width lies on its first character.
// continues[i] is 1 where character i continues the grapheme cluster of the one before (it
// may not start a line). False, with neither filled, when the shaper cannot be reached.
bool ShapeTextAdvances(void* cairoContext, const void* fontDescription, const wchar_t* text, size_t length,
                       std::vector<int>& advances, std::vector<uint8_t>& continues);

// One text for ShapeTextAdvancesBatch, and what came of it.
struct ShapeJob {
    const wchar_t* text = nullptr;
    size_t length = 0;
    const void* fontDescription = nullptr; // a PangoFontDescription*
    std::vector<int> advances;
    std::vector<uint8_t> continues;
    bool ok = false; // as ShapeTextAdvances returns
};

// Shapes each job as ShapeTextAdvances does through cairoContext, several at once: besides the
// calling thread, on worker threads with font maps of their own, once a probe has shown that
// a worker measures a font as cairoContext does; else, and always for a single job, all on the
// calling thread. Called from the GUI thread; the jobs' texts and fonts must stay as they are
// until it returns.
void ShapeTextAdvancesBatch(void* cairoContext, ShapeJob* jobs, size_t count);

} // namespace cw_platform
