// One glyph-and-colour cell of an ASCII animation frame, and a frame as rows of cells.
#pragma once

#include <wx/colour.h>

#include <vector>

struct AsciiCell {
    char glyph = ' ';
    wxColour colour;
};

using AsciiFrame = std::vector<std::vector<AsciiCell>>;
