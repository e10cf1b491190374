#include "transcript/transcript_colours.h"

#include <gtest/gtest.h>

TEST(TranscriptColours, MixAndReadable) {
    EXPECT_EQ(MixColours(wxColour(0, 0, 0), wxColour(100, 200, 255), 27), wxColour(27, 54, 68));
    // Already readable: unchanged.
    EXPECT_EQ(ReadableOn(wxColour(255, 255, 255), wxColour(0, 0, 0)), wxColour(255, 255, 255));
    // Dark grey on black moves toward white until readable.
    wxColour fixed = ReadableOn(wxColour(60, 60, 60), wxColour(0, 0, 0));
    double ratio = (RelativeLuminance(fixed) + 0.05) / 0.05;
    EXPECT_GE(ratio, 4.5);
    EXPECT_GT(fixed.Red(), 60);
    // Mid grey on mid grey cannot reach 4.5 in 20 passes; it still stops.
    wxColour stuck = ReadableOn(wxColour(118, 118, 118), wxColour(119, 119, 119));
    EXPECT_TRUE(stuck.IsOk());
}
