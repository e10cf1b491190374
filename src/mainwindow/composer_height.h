// The composer's height: automatic up to five lines of text, or taller by dragging the
// handle above it, never below 30 px and never a manual height above half the window.
#pragma once

inline constexpr int kComposerMinHeight = 30;
inline constexpr int kComposerAutoLines = 5;

// The automatic height for a composer of that character height holding that many lines.
int ComposerAutoHeightFor(int charHeight, int lines, bool empty);

// The tallest manual height: half the client height, at least 30.
int ComposerManualLimit(int clientHeight);

struct ComposerFit {
    int height = kComposerMinHeight;
    bool showHandle = false;
    int manualHeight = 0; // the stored manual height afterwards (dropped for a one-line text)
};
ComposerFit FitComposer(int autoHeight, int lines, bool empty, int manualHeight, int clientHeight);

struct ComposerDrag {
    int manualHeight = 0; // 0 = automatic
    int shownHeight = kComposerMinHeight;
};
// The drag from startY to currentY (screen y; moving up makes the composer taller).
ComposerDrag DragComposer(int startHeight, int startY, int currentY, int startAutoHeight, int clientHeight);

// The smallest client height of a window whose transcript keeps transcriptMin above the
// composer, with fixedHeight for everything else (header, strips, the composer's frame):
// the composer may be as tall as autoMax (its tallest automatic height) or, dragged, half
// the client height.
int MinimumClientHeight(int fixedHeight, int transcriptMin, int autoMax);
