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

} // namespace
