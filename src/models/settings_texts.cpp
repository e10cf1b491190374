/*
 * Builds the short texts and slider tables a settings dialog shows, reading nothing but a model
 * file's size. A model entry joins the display name with the formatted size, and the two tick
 * tables are built once, on first use, then handed out by reference.
 */
#include "models/settings_texts.h"

#include "platform/fs.h"
#include "app/local_models.h"

#include <cstdint>
#include <cstdio>

// Divides by 1024 until the value fits its unit: 1536 bytes give 1.5 and "1.5 KB". Division stops
// at TB, so larger sizes just grow in that unit.
std::string FormatModelFileSize(const std::string& path) {
    uint64_t bytes = 0;
    if (path.empty() || !cw_platform::FileSize(path, bytes))
        return {};
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double size = double(bytes);
    int unit = 0;
    while (size >= 1024.0 && unit < 4) {
        size /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", size, units[unit]);
    return text;
}

std::string FormatTokenCount(int tokens) {
    // The lower bound matters for 0, itself a multiple of 1024, which would otherwise read "0k
    // tokens".
    if (tokens >= 1024 && tokens % 1024 == 0)
        return std::to_string(tokens / 1024) + "k tokens";
    return std::to_string(tokens) + " tokens";
}

std::string ProvidersLabelText(size_t count) {
    if (count == 0)
        return "No AI providers configured";
    if (count == 1)
        return "1 AI provider configured";
    return std::to_string(count) + " AI providers configured";
}

std::string ModelEntryText(const std::string& path) {
    std::string text = ModelDisplayName(path);
    const std::string size = FormatModelFileSize(path);
    if (!size.empty())
        text += "  (" + size + ")";
    return text;
}

namespace cw_settings {

const Ticks& ContextLengthTicks() {
    static const Ticks ticks{{4096, 8192, 16384, 32768, 65536, 131072, 262144},
                             {"4k", "8k", "16k", "32k", "64k", "128k", "256k"}};
    return ticks;
}

const Ticks& ChatFontSizeTicks() {
    // Every size from 10 to 24, so the default 15 has a tick of its own; even sizes are labelled.
    static const Ticks ticks = [] {
        Ticks t;
        for (int size = 10; size <= 24; ++size) {
            t.values.push_back(size);
            // Odd sizes get an empty label so both vectors stay aligned by index.
            t.labels.push_back(size % 2 == 0 ? std::to_string(size) : std::string());
        }
        return t;
    }();
    return ticks;
}

} // namespace cw_settings
