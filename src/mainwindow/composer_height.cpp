/*
 * Turns text size, line count and mouse positions into composer heights with integer arithmetic
 * alone. FitComposer and DragComposer share ComposerManualLimit as the cap, and in both a manual
 * height of 0 stands for automatic.
 */
#include "mainwindow/composer_height.h"

#include <algorithm>

int ComposerAutoHeightFor(int charHeight, int lines, bool empty) {
    const int line = charHeight + 4;
    if (empty || lines < 2)
        return std::max(line, kComposerMinHeight);
    return std::max(line * std::min(lines, kComposerAutoLines), kComposerMinHeight);
}

int ComposerManualLimit(int clientHeight) {
    return std::max(clientHeight / 2, kComposerMinHeight);
}

ComposerFit FitComposer(int autoHeight, int lines, bool empty, int manualHeight, int clientHeight) {
    ComposerFit fit;
    fit.height = autoHeight;
    if (empty || lines < 2)
        return fit;
    fit.showHandle = true;
    // Stored uncapped: a window that shrinks and grows again gets the dragged height back, since
    // only the shown height is limited.
    fit.manualHeight = manualHeight;
    if (manualHeight >= 1)
        fit.height = std::max(autoHeight, std::min(manualHeight, ComposerManualLimit(clientHeight)));
    return fit;
}

ComposerDrag DragComposer(int startHeight, int startY, int currentY, int startAutoHeight, int clientHeight) {
    // From height 100, a drag from y 500 to 460 wants 140; a client height of 240 caps it at 120.
    const int wanted = startHeight + startY - currentY;
    const int limit = ComposerManualLimit(clientHeight);
    const int height = wanted > limit ? limit : std::max(wanted, kComposerMinHeight);
    ComposerDrag drag;
    // Dragging down to the minimum stores 0, which returns the composer to automatic.
    drag.manualHeight = height > kComposerMinHeight ? height : 0;
    drag.shownHeight = std::max({startAutoHeight, kComposerMinHeight, height});
    return drag;
}

int MinimumClientHeight(int fixedHeight, int transcriptMin, int autoMax) {
    const int withAuto = fixedHeight + transcriptMin + std::max(autoMax, kComposerMinHeight);
    // A manual height is capped at half the client height, so the other half must hold the rest.
    const int withManual = 2 * (fixedHeight + transcriptMin);
    return std::max(withAuto, withManual);
}
