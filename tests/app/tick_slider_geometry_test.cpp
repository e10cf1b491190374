#include "app/tick_slider_geometry.h"

#include <gtest/gtest.h>

TEST(TickSliderGeometry, TicksSpreadOverTheTrackAndPointsPickTheNearest) {
    // 7 ticks on 412 px: span 380, steps of 380 / 6 truncated per tick.
    const int xs[] = {16, 79, 142, 206, 269, 332, 396};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cw_tick::TickX(i, 7, 412), xs[i]) << i;
    EXPECT_EQ(cw_tick::TickX(0, 1, 412), 16);

    EXPECT_EQ(cw_tick::NearestTickIndex(-500, 7, 412), 0);
    EXPECT_EQ(cw_tick::NearestTickIndex(5000, 7, 412), 6);
    EXPECT_EQ(cw_tick::NearestTickIndex(110, 7, 412), 1); // 31 from tick 1, 32 from tick 2
    EXPECT_EQ(cw_tick::NearestTickIndex(111, 7, 412), 2);
    EXPECT_EQ(cw_tick::NearestTickIndex(18, 3, 36), 1); // span 4: ticks at 16, 18, 20
    EXPECT_EQ(cw_tick::NearestTickIndex(17, 3, 36), 0); // halfway between 16 and 18: the left one
    EXPECT_EQ(cw_tick::NearestTickIndex(40, 0, 400), 0);

    // A width of 32 px or less still gives a span of one pixel, never a negative one.
    for (int width : {32, 10, 0, -5}) {
        EXPECT_EQ(cw_tick::TickX(0, 4, width), 16) << width;
        EXPECT_EQ(cw_tick::TickX(3, 4, width), 17) << width;
        EXPECT_EQ(cw_tick::NearestTickIndex(0, 4, width), 0) << width;
        EXPECT_EQ(cw_tick::NearestTickIndex(100, 4, width), 3) << width;
    }
}

TEST(TickSliderGeometry, AStoredValueChoosesTheNearestTick) {
    const std::vector<int> context{4096, 8192, 16384, 32768, 65536, 131072, 262144};
    EXPECT_EQ(cw_tick::NearestValueIndex(context, 20000), 2);
    EXPECT_EQ(cw_tick::NearestValueIndex(context, 262144), 6);
    EXPECT_EQ(cw_tick::NearestValueIndex(context, 1 << 30), 6);
    EXPECT_EQ(cw_tick::NearestValueIndex(context, -5), 0);
    EXPECT_EQ(cw_tick::NearestValueIndex({10, 12, 14}, 11), 0); // a tie goes to the lower index
    EXPECT_EQ(cw_tick::NearestValueIndex({10, 12, 14}, 13), 1);
    EXPECT_EQ(cw_tick::NearestValueIndex({}, 13), 0);
}
