// Texts and values of the settings dialog that need no window: sizes, token counts, the
// providers line, the tick tables of its two sliders. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// "1.5 KB", "512 B"; "" when the file is missing or its size cannot be read.
std::string FormatModelFileSize(const std::string& path);
// "8k tokens" for a multiple of 1024, else "5000 tokens".
std::string FormatTokenCount(int tokens);
// "No AI providers configured", "1 AI provider configured", "3 AI providers configured".
std::string ProvidersLabelText(size_t count);
// The model choice's entry of a path: the display name, then "  (size)" when it is known.
std::string ModelEntryText(const std::string& path);

namespace cw_settings {

struct Ticks {
    std::vector<int> values;
    std::vector<std::string> labels;
};
const Ticks& ContextLengthTicks();
const Ticks& ChatFontSizeTicks();

} // namespace cw_settings
