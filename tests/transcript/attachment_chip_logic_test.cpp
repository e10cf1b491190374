// The chip's texts, colours and rounded thumbnail, without a display.
#include "transcript/attachment_chip_logic.h"

#include "app/themes.h"

#include <gtest/gtest.h>

#include <string>

// Checks the display-free part of an attachment chip by handing plain values to free functions and
// comparing the exact result. The text tests cover size, badge and tooltip; the colour test first
// proves the blend, then uses that same blend to state what each theme's chip colours must be. The
// image test builds a picture in memory and reads single pixels of the thumbnail. No state is
// shared between the tests, so they can run in any order.
TEST(AttachmentChipLogic, SizesAndBadges) {
    // The unit is chosen from the byte count before rounding: 1048575 is below 1 MB, so it reads
    // 1024 KB and not 1.0 MB. KB are rounded to whole numbers, 1.5 to 2.
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, ""},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatChipSize(bytes), text) << bytes;

    // The text after the last dot is cut to four characters, not bytes: the last badge holds five
    // bytes. Only its ASCII letters are raised to capitals.
    const std::pair<const char*, const char*> badges[] = {
        {"README", "FILE"},         {"notes.", "FILE"}, {"report.final.docx", "DOCX"},
        {"guide.markdown", "MARK"}, {"a.py", "PY"},     {"x.t\xC3\xA9st", "T\xC3\xA9ST"},
    };
    for (const auto& [name, badge] : badges)
        EXPECT_EQ(ChipBadgeText(name), badge) << name;
}

TEST(AttachmentChipLogic, Tooltips) {
    AttachmentChipInfo info;
    info.name = "photo.png";
    EXPECT_EQ(BuildChipTooltip(info, false), "photo.png\nClick \xC3\x97 to remove");
    info.sizeBytes = 2048;
    EXPECT_EQ(BuildChipTooltip(info, true), "photo.png\n2 KB\nClick to view  \xC2\xB7  \xC3\x97 to remove");
    info.detail = "PDF document";
    EXPECT_EQ(BuildChipTooltip(info, false),
              "photo.png\nPDF document  \xC2\xB7  2 KB\nClick \xC3\x97 to remove");
    info.sizeBytes = 0;
    EXPECT_EQ(BuildChipTooltip(info, false), "photo.png\nPDF document\nClick \xC3\x97 to remove");
}

TEST(AttachmentChipLogic, ColoursFollowTheBackground) {
    // The blue channel gives 200 + 0.5 * 55 = 227.5, and the fraction is dropped.
    EXPECT_EQ(BlendColour(wxColour(0, 100, 200), wxColour(100, 0, 255), 0.5), wxColour(50, 50, 227));
    // Weights outside 0 to 1 are limited, so 2.0 yields the second colour and -1.0 the first.
    EXPECT_EQ(BlendColour(wxColour(0, 0, 0), wxColour(255, 255, 255), 2.0), wxColour(255, 255, 255));
    EXPECT_EQ(BlendColour(wxColour(9, 9, 9), wxColour(255, 255, 255), -1.0), wxColour(9, 9, 9));

    const ThemeData dark = BuildDarkTheme();
    const ThemeData light = BuildLightTheme();
    ASSERT_FALSE(IsLightChipTheme(dark));
    ASSERT_TRUE(IsLightChipTheme(light));
    const ChipColours d = ComputeChipColours(dark);
    EXPECT_EQ(d.fill, BlendColour(dark.input_bg, dark.text, 0.06));
    EXPECT_EQ(d.hoverFill, BlendColour(dark.input_bg, dark.text, 0.12));
    // Two blends in a row: the 0.20 mix of background and text is the base that then moves 55%
    // towards the accent.
    EXPECT_EQ(d.hoverBorder,
              BlendColour(BlendColour(dark.input_bg, dark.text, 0.20), dark.attachment_accent, 0.55));
    EXPECT_EQ(d.badgeText, dark.window_bg);
    EXPECT_EQ(d.removeFill, wxColour(18, 18, 20));
    const ChipColours l = ComputeChipColours(light);
    EXPECT_EQ(l.border, BlendColour(light.input_bg, light.text, 0.16));
    EXPECT_EQ(l.badge, light.attachment_accent);
    EXPECT_EQ(l.badgeText, wxColour(255, 255, 255));
    EXPECT_EQ(l.removeHoverFill, wxColour(30, 32, 38));
    EXPECT_EQ(l.removeGlyph, wxColour(245, 245, 247));
}

TEST(AttachmentChipLogic, RoundedCoverImage) {
    EXPECT_FALSE(MakeRoundedCoverImage(wxImage(), 72, 72, 10).IsOk());
    EXPECT_FALSE(MakeRoundedCoverImage(wxImage(4, 4), 0, 72, 10).IsOk());

    // 1000 x 500: left quarter red, middle half blue, right quarter green. Covering 72 x 72 scales to
    // 144 x 72 and keeps the middle, so only blue is left.
    wxImage wide(1000, 500);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 1000; ++x) {
            if (x < 250)
                wide.SetRGB(x, y, 255, 0, 0);
            else if (x < 750)
                wide.SetRGB(x, y, 0, 0, 255);
            else
                wide.SetRGB(x, y, 0, 255, 0);
        }
    const wxImage out = MakeRoundedCoverImage(wide, 72, 72, 10);
    ASSERT_TRUE(out.IsOk());
    ASSERT_EQ(out.GetSize(), wxSize(72, 72));
    ASSERT_TRUE(out.HasAlpha());
    // The scaled picture loses 36 columns on each side. The samples stay clear of the cut, where
    // scaling may mix neighbouring colours.
    for (int x : {12, 36, 60}) {
        EXPECT_EQ(out.GetRed(x, 36), 0) << x;
        EXPECT_EQ(out.GetBlue(x, 36), 255) << x;
    }
    // Corners: transparent outside the arc, opaque inside and along the edges.
    EXPECT_EQ(out.GetAlpha(0, 0), 0);
    EXPECT_EQ(out.GetAlpha(71, 71), 0);
    EXPECT_EQ(out.GetAlpha(71, 0), 0);
    EXPECT_EQ(out.GetAlpha(10, 10), 255);
    EXPECT_EQ(out.GetAlpha(36, 0), 255);
    EXPECT_EQ(out.GetAlpha(0, 36), 255);
    // The pixel's centre (1.5, 4.5) lies about 10.1 from the arc's centre (10, 10), just past the
    // radius of 10.
    const int edge = out.GetAlpha(1, 4); // on the arc: partly covered
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);

    // A radius larger than half the side is limited to it.
    const wxImage round = MakeRoundedCoverImage(wxImage(10, 10), 10, 10, 50);
    // Radius 50 becomes 5 here, which turns the square into a disc.
    EXPECT_EQ(round.GetAlpha(0, 0), 0);
    EXPECT_EQ(round.GetAlpha(5, 5), 255);
}
