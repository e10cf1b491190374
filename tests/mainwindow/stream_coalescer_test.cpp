#include "mainwindow/stream_coalescer.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamCoalescer, OneFlushGathersEveryDeltaOfTheCurrentRequest) {
    StreamCoalescer c;
    EXPECT_TRUE(c.Add(7, 7, "Hel")); // the first text arms the timer
    EXPECT_FALSE(c.Add(7, 7, "lo")); // later ones ride on it
    EXPECT_FALSE(c.Add(7, 7, ""));
    EXPECT_EQ(c.Pending(), "Hello");
    EXPECT_EQ(c.PendingRequestId(), 7);
    EXPECT_EQ(c.Take(7), "Hello");
    EXPECT_EQ(c.Pending(), "");
    EXPECT_EQ(c.PendingRequestId(), 0);
    EXPECT_EQ(c.Take(7), "");
    EXPECT_TRUE(c.Add(7, 7, " world")); // after a flush the next text arms it again
}

TEST(StreamCoalescer, OtherRequestsShowNothing) {
    StreamCoalescer c;
    EXPECT_FALSE(c.Add(6, 7, "stale")); // a delta of a stopped request
    EXPECT_EQ(c.Pending(), "");
    EXPECT_EQ(c.PendingRequestId(), 0);

    EXPECT_TRUE(c.Add(7, 7, "old"));
    EXPECT_EQ(c.Take(8), "") << "gathered for a request that is no longer current";
    EXPECT_EQ(c.Pending(), "");

    // Text still gathered for request 7 when request 8 starts streaming is replaced, and the
    // timer already running for it carries the new text.
    EXPECT_TRUE(c.Add(7, 7, "old"));
    EXPECT_FALSE(c.Add(8, 8, "new"));
    EXPECT_EQ(c.PendingRequestId(), 8);
    EXPECT_EQ(c.Take(8), "new");

    EXPECT_TRUE(c.Add(9, 9, "x"));
    c.Reset();
    EXPECT_EQ(c.Take(9), "");
    EXPECT_TRUE(c.Add(9, 9, "y"));
}

TEST(StreamCoalescer, ABacklogIsTakenInStepsThatEndOnACharacter) {
    StreamCoalescer c;
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    c.Add(7, 7, "ab" + euro + "cd");
    EXPECT_EQ(c.TakeUpTo(7, 3), "ab") << "the step ends before a cut character";
    EXPECT_EQ(c.TakeUpTo(7, 1), euro) << "a character longer than the step goes whole";
    EXPECT_FALSE(c.Add(7, 7, "e")) << "the timer still runs for the rest";
    EXPECT_EQ(c.Pending(), "cde");
    EXPECT_EQ(c.TakeUpTo(7, 2), "cd");
    EXPECT_EQ(c.TakeUpTo(7, 2), "e");
    EXPECT_EQ(c.PendingRequestId(), 0);
    EXPECT_TRUE(c.Add(7, 7, "f"));

    // Steps over a large backlog keep every byte in order; another request's steps are empty.
    std::string big;
    for (int i = 0; i < 5000; ++i) big += std::to_string(i) + euro;
    c.Reset();
    c.Add(8, 8, big);
    std::string taken;
    for (std::string step; !(step = c.TakeUpTo(8, 1000)).empty();) {
        EXPECT_LE(step.size(), 1000u);
        taken += step;
    }
    EXPECT_EQ(taken, big);
    c.Add(8, 8, big);
    EXPECT_EQ(c.TakeUpTo(9, 1000), "");
    EXPECT_EQ(c.Pending(), "");
}

} // namespace
