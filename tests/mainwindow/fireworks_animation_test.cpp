// The "/yay" fireworks: the launch schedule, the drawing of a rocket, the frame count and
// that a seed fixes every frame.
#include "mainwindow/fireworks_animation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Flattens a frame to one line of text per row, dropping the colours. Two frames can then be
// compared in one assertion, and a failure prints a readable picture.
std::string Glyphs(const AsciiFrame& frame) {
    std::string text;
    for (const auto& row : frame) {
        for (const AsciiCell& cell : row)
            text += cell.glyph;
        text += '\n';
    }
    return text;
}

// The column of a rocket head ('^') with its trail in the bottom rows, near column x; -1 when none.
int RocketNear(const AsciiFrame& frame, int x) {
    // Accepts the head at x or one column to its left. There is no bounds check, so x must lie
    // between 1 and 59 for a frame 60 cells wide.
    for (int column = x - 1; column <= x; ++column) {
        if (frame[17][static_cast<size_t>(column)].glyph == '^' &&
            frame[18][static_cast<size_t>(column)].glyph == '|' &&
            frame[19][static_cast<size_t>(column)].glyph == '.')
            return column;
    }
    return -1;
}

} // namespace

TEST(Fireworks, ScheduleFramesAndSeed) {
    for (uint32_t seed : {1u, 42u, 20261215u}) {
        FireworksAnimation anim(seed);
        EXPECT_EQ(anim.Width(), 60);
        EXPECT_EQ(anim.Height(), 20);
        EXPECT_EQ(anim.FrameIntervalMs(), 100);
        anim.Reset();
        ASSERT_TRUE(anim.Step());
        AsciiFrame frame = anim.Frame();
        ASSERT_EQ(frame.size(), 20u);
        ASSERT_EQ(frame[0].size(), 60u);
        EXPECT_NE(RocketNear(frame, 18), -1) << "the first rocket rises at x 18\n" << Glyphs(frame);
        const int head = RocketNear(frame, 18);
        EXPECT_EQ(frame[17][static_cast<size_t>(head)].colour, wxColour(255, 220, 50));
        EXPECT_EQ(frame[18][static_cast<size_t>(head)].colour, wxColour(180, 150, 50));
        EXPECT_EQ(frame[19][static_cast<size_t>(head)].colour, wxColour(120, 100, 40));
        EXPECT_EQ(frame[0][0].glyph, ' ');
        EXPECT_EQ(frame[0][0].colour, wxColour(60, 60, 60));

        // Ticks count from 0, so step n draws tick n - 1. The first step was taken above, and this
        // loop ends at step 52, which is tick 51, one before the rocket near column 48 starts.
        for (int step = 2; step <= 52; ++step)
            ASSERT_TRUE(anim.Step());
        EXPECT_EQ(RocketNear(anim.Frame(), 48), -1) << "rocket 7 waits for tick 52";
        ASSERT_TRUE(anim.Step()); // tick 52
        EXPECT_NE(RocketNear(anim.Frame(), 48), -1) << "seed " << seed << "\n" << Glyphs(anim.Frame());

        // Continues at 54 because the single step above was the 53rd. Step 70 is the last to
        // return true.
        for (int step = 54; step <= 70; ++step)
            ASSERT_TRUE(anim.Step()) << step;
        const std::string last = Glyphs(anim.Frame());
        EXPECT_FALSE(anim.Step()) << "70 frames, then the end";
        EXPECT_EQ(Glyphs(anim.Frame()), last) << "the 71st step changes nothing";
        EXPECT_FALSE(anim.Step());
    }

    // The same seed gives the same frames, colours included; Reset starts over.
    FireworksAnimation a(7), b(7);
    a.Reset();
    b.Reset();
    for (int i = 0; i < 30; ++i) {
        a.Step();
        b.Step();
    }
    ASSERT_EQ(Glyphs(a.Frame()), Glyphs(b.Frame()));
    // The text comparison above ignores colour, so each of the 20 by 60 cells is compared here.
    for (size_t r = 0; r < 20; ++r)
        for (size_t c = 0; c < 60; ++c)
            ASSERT_EQ(a.Frame()[r][c].colour, b.Frame()[r][c].colour);
    EXPECT_NE(Glyphs(a.Frame()).find_first_of("*xo@XO+"), std::string::npos) << "sparks by tick 30";
    a.Reset();
    std::string blank;
    // Builds what Glyphs returns for an empty frame: 60 spaces and a newline per row. After Reset
    // nothing is drawn until the next Step.
    for (int r = 0; r < 20; ++r)
        blank.append(60, ' ').push_back('\n');
    EXPECT_EQ(Glyphs(a.Frame()), blank);
}
