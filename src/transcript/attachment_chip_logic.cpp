/*
 * Works out what a chip displays from plain values, with no widget involved. Colours come from the
 * theme, where a single light-or-dark test picks the blend strengths and the fixed colours. Texts
 * come from the file name and byte count, and the tooltip reuses the size formatter. The thumbnail
 * is scaled, cropped and then masked at its corners. No function keeps results between calls, so
 * their order is free.
 */
#include "transcript/attachment_chip_logic.h"

#include "app/themes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

wxColour BlendColour(const wxColour& a, const wxColour& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // With t in range the result stays between x and y and fits a byte; the fraction is dropped,
    // so 10 towards 255 at 0.04 is 19.8 and gives 19.
    auto mix = [t](int x, int y) { return static_cast<unsigned char>(int(x + (y - x) * t)); };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()));
}

bool IsLightChipTheme(const ThemeData& theme) {
    const wxColour& c = theme.window_bg;
    // Green weighs most: pure green gives about 150 and counts as light, pure red about 76 and
    // counts as dark.
    return 0.299 * c.Red() + 0.587 * c.Green() + 0.114 * c.Blue() >= 128.0;
}

ChipColours ComputeChipColours(const ThemeData& theme) {
    const bool light = IsLightChipTheme(theme);
    ChipColours c;
    c.fill = BlendColour(theme.input_bg, theme.text, light ? 0.04 : 0.06);
    c.hoverFill = BlendColour(theme.input_bg, theme.text, light ? 0.08 : 0.12);
    c.border = BlendColour(theme.input_bg, theme.text, light ? 0.16 : 0.20);
    // Starts from the border just computed, so c.border must be set first.
    c.hoverBorder = BlendColour(c.border, theme.attachment_accent, 0.55);
    c.name = theme.text;
    c.detail = theme.text_muted;
    c.badge = theme.attachment_accent;
    c.badgeText = light ? wxColour(255, 255, 255) : theme.window_bg;
    c.removeFill = light ? wxColour(70, 74, 82) : wxColour(18, 18, 20);
    c.removeHoverFill = light ? wxColour(30, 32, 38) : wxColour(48, 50, 56);
    c.removeGlyph = wxColour(245, 245, 247);
    return c;
}

std::string ChipBadgeText(const std::string& name) {
    const size_t dot = name.rfind('.');
    // "notes." ends in its dot and gets "FILE" too, while ".env" counts as having an extension.
    if (dot == std::string::npos || dot + 1 >= name.size())
        return "FILE";
    // The first 4 characters, not bytes: a multi-byte character is kept whole.
    std::string ext;
    size_t chars = 0;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and do not count as characters.
        const bool lead = (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        if (lead && ++chars > 4)
            break;
        ext += name[i];
    }
    // Changes ASCII letters only, which leaves the bytes of multi-byte characters intact.
    for (char& ch : ext)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
    return ext;
}

std::string FormatChipSize(uint64_t bytes) {
    if (bytes == 0)
        return {};
    char buf[64];
    const double k = double(bytes) / 1024.0;
    // 1536 bytes is 1.5 and shows as "2 KB"; 2621440 shows as "2.5 MB".
    if (k < 1.0)
        std::snprintf(buf, sizeof buf, "%zu B", size_t(bytes));
    else if (k < 1024.0)
        std::snprintf(buf, sizeof buf, "%.0f KB", k);
    else if (k / 1024.0 < 1024.0)
        std::snprintf(buf, sizeof buf, "%.1f MB", k / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f GB", k / 1024.0 / 1024.0);
    return buf;
}

std::string BuildChipTooltip(const AttachmentChipInfo& info, bool openable) {
    static const std::string kDot = "  \xC2\xB7  "; // "  ·  "
    std::string tip = info.name;
    if (!info.detail.empty())
        tip += "\n" + info.detail;
    const std::string size = FormatChipSize(info.sizeBytes);
    // The size shares the detail's line after a dot, or takes its own line when there is no
    // detail.
    if (!size.empty())
        tip += (info.detail.empty() ? "\n" : kDot) + size;
    tip += openable ? "\nClick to view" + kDot + "\xC3\x97 to remove" : "\nClick \xC3\x97 to remove";
    return tip;
}

wxImage MakeRoundedCoverImage(const wxImage& image, int w, int h, int radius) {
    if (!image.IsOk() || w < 1 || h < 1 || image.GetWidth() < 1 || image.GetHeight() < 1)
        return wxImage();
    // The larger ratio leaves no gap: 400x200 into 100x100 scales by 0.5 to 200x100, then loses 50
    // pixels on either side.
    const double scale = std::max(double(w) / image.GetWidth(), double(h) / image.GetHeight());
    // Rounding must not end below the target, or the crop would reach outside the scaled image.
    const int sw = std::max(w, int(std::ceil(image.GetWidth() * scale)));
    const int sh = std::max(h, int(std::ceil(image.GetHeight() * scale)));
    const wxImage scaled = image.Scale(sw, sh, wxIMAGE_QUALITY_HIGH);
    wxImage out = scaled.GetSubImage(wxRect((sw - w) / 2, (sh - h) / 2, w, h));
    if (!out.HasAlpha())
        out.InitAlpha();
    unsigned char* alpha = out.GetAlpha();
    if (!alpha)
        return out;

    // At most half the shorter side, so corners cannot overlap: 40x20 with radius 15 uses 10.
    const int r = std::max(0, std::min(radius, std::min(w, h) / 2));
    for (int y = 0; y < h; ++y) {
        const bool top = y < r;
        const bool bottom = y >= h - r;
        if (!top && !bottom)
            continue;
        for (int x = 0; x < w; ++x) {
            const bool left = x < r;
            const bool right = x >= w - r;
            if (!left && !right)
                continue;
            const double cx = left ? r : w - r;
            const double cy = top ? r : h - r;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Fades over one pixel across the arc: 0.5 for a pixel centre exactly on it, 0 from
            // half a pixel outside.
            const double coverage = std::clamp(0.5 + (r - d), 0.0, 1.0);
            unsigned char& a = alpha[size_t(y) * size_t(w) + size_t(x)];
            // Multiplies the existing alpha, so transparent parts of the source stay transparent.
            a = static_cast<unsigned char>(int(coverage * a));
        }
    }
    return out;
}
