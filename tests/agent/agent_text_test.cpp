#include "agent/agent_text.h"

#include <gtest/gtest.h>

TEST(AgentText, FirstLineClipped) {
    EXPECT_EQ(FirstLineClipped("one\ntwo", 10), "one");
    const std::string line(500, 'x');
    const std::string clipped = FirstLineClipped(line, 300);
    EXPECT_EQ(clipped.size(), 303u);
    EXPECT_EQ(clipped.substr(300), "...");
    // Never leaves half a character: "é" is two bytes, the cut at 3 backs up to 2.
    EXPECT_EQ(FirstLineClipped("ab\xC3\xA9z", 3), "ab...");
}
