// Colour arithmetic of the transcript: mixing and raising contrast to a readable level.
#pragma once

#include <wx/colour.h>

// Per channel (a × (100 − percent) + b × percent) / 100; opaque.
wxColour MixColours(const wxColour& a, const wxColour& b, int percent);
// WCAG relative luminance, 0..1.
double RelativeLuminance(const wxColour& colour);
// foreground moved toward black or white (at most 20 steps) until its contrast ratio against
// background reaches 4.5; opaque.
wxColour ReadableOn(const wxColour& foreground, const wxColour& background);
