/*
 * Blends colours and raises text contrast with per-channel arithmetic. ReadableOn measures each
 * candidate with RelativeLuminance and stops at the first that contrasts enough, so a colour that
 * already does keeps its channels.
 */
#include "transcript/transcript_colours.h"

#include <algorithm>
#include <cmath>

wxColour MixColours(const wxColour& a, const wxColour& b, int percent) {
    auto mix = [percent](int x, int y) { return (x * (100 - percent) + y * percent) / 100; };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()), 255);
}

double RelativeLuminance(const wxColour& colour) {
    auto lin = [](int channel) {
        double v = channel / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(colour.Red()) + 0.7152 * lin(colour.Green()) + 0.0722 * lin(colour.Blue());
}

wxColour ReadableOn(const wxColour& foreground, const wxColour& background) {
    if (!foreground.IsOk()) return foreground;
    // An invalid background counts as black, so the foreground is then moved toward white.
    const double lumBack = background.IsOk() ? RelativeLuminance(background) : 0.0;
    const int target = lumBack > 0.5 ? 0 : 255;
    int r = foreground.Red(), g = foreground.Green(), b = foreground.Blue();
    for (int pass = 0; pass < 20; ++pass) {
        double lumFore = RelativeLuminance(wxColour(r, g, b));
        double ratio = (std::max(lumFore, lumBack) + 0.05) / (std::min(lumFore, lumBack) + 0.05);
        if (ratio >= 4.5) break;
        // Each pass goes about 8 percent of the remaining way, in whole numbers: a channel of 100
        // becomes 112 toward 255, or 92 toward 0.
        r = (r * 92 + target * 8) / 100;
        g = (g * 92 + target * 8) / 100;
        b = (b * 92 + target * 8) / 100;
    }
    return wxColour(r, g, b, 255);
}
