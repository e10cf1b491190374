// What an attachment chip shows, apart from the widget so it can be checked without a
// display: its record, colours, size and badge texts, tooltip and rounded thumbnail.
// Pure functions; GUI thread (wxImage is not shared between threads).
#pragma once

#include <wx/colour.h>
#include <wx/image.h>

#include <cstdint>
#include <string>

struct ThemeData;

struct AttachmentChipInfo {
    bool isImage = false;
    std::string name;
    std::string detail;     // second line; may be empty
    uint64_t sizeBytes = 0; // 0 shows no size
    wxImage thumbnail;      // image chips; may be invalid
};

struct ChipColours {
    wxColour fill, hoverFill, border, hoverBorder, name, detail, badge, badgeText, removeFill,
        removeHoverFill, removeGlyph;
};

// Per channel int(a + (b - a) * t), t clamped to 0..1, opaque.
wxColour BlendColour(const wxColour& a, const wxColour& b, double t);
// True when 0.299 R + 0.587 G + 0.114 B of the window background is at least 128.
bool IsLightChipTheme(const ThemeData& theme);
ChipColours ComputeChipColours(const ThemeData& theme);

// Up to 4 characters of the extension, upper-cased; "FILE" when there is none.
std::string ChipBadgeText(const std::string& name);
// "" for 0, then B, KB (no decimals), MB and GB (one decimal).
std::string FormatChipSize(uint64_t bytes);
// Name, detail and size, then how to view or remove the chip (UTF-8).
std::string BuildChipTooltip(const AttachmentChipInfo& info, bool openable);

// The image scaled to cover w x h (high quality), cropped to its centre, with its corners
// rounded by an anti-aliased alpha mask; an invalid image for bad input.
wxImage MakeRoundedCoverImage(const wxImage& image, int w, int h, int radius);
