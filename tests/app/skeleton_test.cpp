/*
 * Checks that a test runs in a temporary home, with HOME and XDG_CONFIG_HOME both pointing into
 * it.
 */
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(TempHome, EachTestGetsItsOwnHome) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(std::string(home), cw_test::CurrentHome());
    EXPECT_NE(std::string(home).find("/cw-test-"), std::string::npos);
    EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), std::string(home) + "/.config");
}
