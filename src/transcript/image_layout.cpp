/*
 * Scales image sizes in whole pixels and words the lightbox caption, keeping no state.
 */
#include "transcript/image_layout.h"

#include <algorithm>
#include <cstdint>

ImageSize FitWithin(int width, int height, int maxWidth, int maxHeight) {
    // A size without area comes back unchanged, which also keeps the divisions below from dividing
    // by zero.
    if (width <= 0 || height <= 0)
        return {width, height};
    if (width <= maxWidth && height <= maxHeight)
        return {width, height};
    // The products can exceed 32 bits, hence int64_t.
    const int64_t w = width, h = height, mw = std::max(1, maxWidth), mh = std::max(1, maxHeight);
    ImageSize out;
    // The width limits when w / mw >= h / mh.
    if (w * mh >= h * mw) {
        out.width = int(mw);
        out.height = int(h * mw / w);
    } else {
        out.height = int(mh);
        out.width = int(w * mh / h);
    }
    // Truncation can reach 0: 1000 x 1 in 440 x 440 gives 440 / 1000 = 0, raised to 1.
    out.width = std::max(1, out.width);
    out.height = std::max(1, out.height);
    return out;
}

ImageSize LightboxRoom(int clientWidth, int clientHeight, int reservePixels) {
    return {std::max(320, int(0.88 * clientWidth)), std::max(240, int(0.88 * clientHeight) - reservePixels)};
}

std::string LightboxCaption(const std::string& title, int width, int height) {
    return title + "  \xC2\xB7  " + std::to_string(width) + " \xC3\x97 " +
           std::to_string(height); // "  ·  W × H"
}
