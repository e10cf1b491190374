// Sizes of transcript images: scaling into a box (thumbnails, the lightbox) and the lightbox's
// space and caption. Pure; any thread.
#pragma once

#include <string>

struct ImageSize {
    int width = 0;
    int height = 0;
};

// The largest size with the image's proportions within maxWidth x maxHeight, each side
// truncated to whole pixels and at least 1; the image's own size when it already fits. Exact
// integer arithmetic: the limiting side comes out at its bound (441 x 100 in 440 x 440 gives
// 440 x 99, where floating point gives 439).
ImageSize FitWithin(int width, int height, int maxWidth, int maxHeight);

// The lightbox's room for an image in a parent of the given client size: 88 % of each side,
// less the reserve under the image (for the caption) in height, at least 320 x 240.
ImageSize LightboxRoom(int clientWidth, int clientHeight, int reservePixels);

// The caption under a lightbox image: the title, "  ·  " and the image's own size "W × H".
std::string LightboxCaption(const std::string& title, int width, int height);
