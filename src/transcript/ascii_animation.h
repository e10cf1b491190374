// A frame-by-frame ASCII animation written into the transcript: one glyph-and-colour cell,
// a frame as rows of cells (top row first, left cell first), and the interface the main
// window steps on its timer. Display-free; GUI thread (the window's timer).
#pragma once

#include <wx/colour.h>

#include <vector>

struct AsciiCell {
    char glyph = ' ';
    wxColour colour;
};

using AsciiFrame = std::vector<std::vector<AsciiCell>>;

class AsciiAnimation {
public:
    virtual ~AsciiAnimation() = default;
    // Starts from the first frame.
    virtual void Reset() = 0;
    // Advances by one frame; false when the animation has ended (nothing advanced).
    virtual bool Step() = 0;
    // A copy of the current frame.
    virtual AsciiFrame Frame() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int FrameIntervalMs() const = 0;
};
