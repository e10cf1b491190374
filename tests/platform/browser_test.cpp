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

// Stand-in programs on PATH that write "$#|arg|arg|..." to <home>/<name>.args and exit with
// the given code. The PATH is restored at the end of the test.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        bin = cw_test::CurrentHome() + "/bin";
        std::filesystem::create_directories(bin);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
    // Writes the script and returns the path of the log it will leave. printf repeats its format
    // for each argument, so a call with a and b logs "2|a|b|". The log is written under another
    // name and then moved, so that WaitFor never finds it half written.
    std::string StandIn(const std::string& name, int exitCode = 0) {
        const std::string log = cw_test::CurrentHome() + "/" + name + ".args";
        {
            // The inner block closes the script before it is run; a file still open for writing
            // cannot be executed on Linux.
            std::ofstream script(bin + "/" + name);
            script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << log << ".part'\nmv '" << log
                   << ".part' '" << log << "'\nexit " << exitCode << "\n";
        }
        chmod((bin + "/" + name).c_str(), 0755);
        return log;
    }
    static std::string WaitFor(const std::string& log) {
        for (int i = 0; i < 2000 && !std::filesystem::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Slurp(log);
    }
    std::string bin, oldPath;
};

TEST_F(Desktop, PassesTheAddressAsOneArgumentWithoutAShell) {
    const std::string log = StandIn("xdg-open");
    // A shell would split this at the space, run the touch and stop at the semicolon. The leading
    // 1 in the log shows that it arrived as a single argument.
    const std::string url =
        "https://example.test/a b?x=1&y=$(touch " + cw_test::CurrentHome() + "/pwned);z='q'";
    std::string error;
    ASSERT_TRUE(cw_platform::OpenUrlInBrowser(url, error)) << error;
    EXPECT_EQ(WaitFor(log), "1|" + url + "|");
    EXPECT_FALSE(std::filesystem::exists(cw_test::CurrentHome() + "/pwned"));
}

TEST(Browser, OpensOnlyWebAddresses) {
    std::string error;
    // A local file, a word that a program could take for an option, a script address, and nothing
    // at all.
    for (const char* bad : {"file:///etc/passwd", "--help", "javascript:alert(1)", ""}) {
        EXPECT_FALSE(cw_platform::OpenUrlInBrowser(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(Desktop, OpensALocalPathAsOneArgument) {
    const std::string log = StandIn("xdg-open");
    const std::string path = cw_test::CurrentHome() + "/a \"b\" $(touch pwned) `touch pwned`.md";
    // The file has to exist, since a path that leads nowhere is refused, as the loop below shows.
    cw_test::Spit(path, "# x");
    ASSERT_TRUE(std::filesystem::exists(path));
    std::string error;
    ASSERT_TRUE(cw_platform::OpenPathWithDefaultApp(path, error)) << error;
    EXPECT_EQ(WaitFor(log), "1|" + path + "|");
    EXPECT_FALSE(std::filesystem::exists(cw_test::CurrentHome() + "/pwned"));
    // The touch in the name has no folder, so a shell would have left the file in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    for (const std::string& bad :
         {std::string("relative.md"), std::string("-x"), cw_test::CurrentHome() + "/gone.md"}) {
        EXPECT_FALSE(cw_platform::OpenPathWithDefaultApp(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(Desktop, WithoutXdgOpenTheOpenFails) {
    setenv("PATH", bin.c_str(), 1); // an empty folder: no xdg-open anywhere
    const std::string path = cw_test::CurrentHome() + "/r.md";
    cw_test::Spit(path, "x");
    std::string error;
    EXPECT_FALSE(cw_platform::OpenPathWithDefaultApp(path, error));
    // The message names the program that was not found.
    EXPECT_NE(error.find("xdg-open"), std::string::npos) << error;
}

TEST_F(Desktop, ShowsTheFileThroughTheFileManagerElseOpensItsFolder) {
    const std::string folder = cw_test::CurrentHome() + "/it's, here";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/r\"1\".png";
    const std::string uri = cw_platform::FileUriFromPath(path);
    EXPECT_EQ(uri.substr(0, 7), "file://");
    // The address is put between single quotes inside the gdbus argument, so a raw quote in it
    // would end the string early. Here %27 is the single quote, %2C the comma, %20 the space and
    // %22 the double quote.
    EXPECT_EQ(uri.find_first_of("'\", "), std::string::npos) << uri;
    EXPECT_NE(uri.find("/it%27s%2C%20here/r%221%22.png"), std::string::npos) << uri;

    const std::string gdbus = StandIn("gdbus");
    const std::string xdg = StandIn("xdg-open");
    std::string error;
    ASSERT_TRUE(cw_platform::ShowInFileManager(path, error)) << error;
    // Twelve arguments are logged, the last two being the list with the one address and an empty
    // string.
    EXPECT_EQ(WaitFor(gdbus), "12|call|--session|--dest|org.freedesktop.FileManager1|--object-path|"
                              "/org/freedesktop/FileManager1|--method|org.freedesktop.FileManager1.ShowItems|"
                              "--timeout|10|['" +
                                  uri + "']|''|");
    // Nothing signals that xdg-open was not started, so a wrong start gets a moment to leave its
    // log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(xdg)); // the file manager took it

    std::filesystem::remove(gdbus);
    StandIn("gdbus", 1); // no file manager offers ShowItems
    ASSERT_TRUE(cw_platform::ShowInFileManager(path, error)) << error;
    // The fallback opens the folder that holds the file, not the file itself.
    EXPECT_EQ(WaitFor(xdg), "1|" + folder + "|");

    // Without this, WaitFor would return the log of the previous call.
    std::filesystem::remove(xdg);
    std::filesystem::remove(bin + "/gdbus"); // no gdbus at all
    ASSERT_TRUE(cw_platform::ShowInFileManager(path, error)) << error;
    EXPECT_EQ(WaitFor(xdg), "1|" + folder + "|");
    EXPECT_FALSE(cw_platform::ShowInFileManager("relative/x.png", error));
}

} // namespace
