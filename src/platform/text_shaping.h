// Character advances as the toolkit's text shaper (Pango, found at run time in the one the
// toolkit already uses: no headers or link) lays a text out in one go. The toolkit's own
// partial extents give one width per glyph cluster, in visual order, so a text with emoji
// sequences, combining marks or right-to-left words gets widths shifted onto the wrong
// characters; these are per character, in logical order. GUI thread only.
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

} // namespace cw_platform
