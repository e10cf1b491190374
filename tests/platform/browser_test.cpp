#include "platform/browser.h"

#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

using cw_test::Slurp;

TEST(Browser, PassesTheAddressAsOneArgumentWithoutAShell) {
    const std::string dir = cw_test::CurrentHome() + "/bin";
    std::filesystem::create_directories(dir);
    const std::string log = cw_test::CurrentHome() + "/args.txt";
    {
        std::ofstream script(dir + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << log << ".part'\nmv '" << log << ".part' '" << log
               << "'\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);

    const std::string url = "https://example.test/a b?x=1&y=$(touch " + cw_test::CurrentHome() + "/pwned);z='q'";
    std::string error;
    ASSERT_TRUE(cw_platform::OpenUrlInBrowser(url, error)) << error;
    for (int i = 0; i < 2000 && !std::filesystem::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(Slurp(log), "1|" + url + "|");
    EXPECT_FALSE(std::filesystem::exists(cw_test::CurrentHome() + "/pwned"));
}

TEST(Browser, OpensOnlyWebAddresses) {
    std::string error;
    for (const char* bad : {"file:///etc/passwd", "--help", "javascript:alert(1)", ""}) {
        EXPECT_FALSE(cw_platform::OpenUrlInBrowser(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
