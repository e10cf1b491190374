#include "app/logging.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/logging_channel.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// While this is set, writes to files in the logs folder fail as on a full disk: the test
// binary's write stands in for the C library's (every other write goes through).
static std::atomic<bool> g_logDiskFull{false};
// While not negative, the bytes the disk still has for the logs folder: a write beyond them
// is cut short, and the next one fails, as a filling disk does.
static std::atomic<long> g_logSpaceLeft{-1};
static char g_logsFolder[PATH_MAX];
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (g_logDiskFull || g_logSpaceLeft >= 0) {
        struct stat st {};
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::readlink(link, target, sizeof target - 1) : -1;
        const size_t prefix = std::strlen(g_logsFolder);
        if (n > 0 && size_t(n) > prefix && std::strncmp(target, g_logsFolder, prefix) == 0) {
            const long left = g_logSpaceLeft;
            if (g_logDiskFull || left == 0) {
                errno = ENOSPC;
                return -1;
            }
            if (left > 0 && size_t(left) < size) {
                g_logSpaceLeft = 0;
                return static_cast<ssize_t>(::syscall(SYS_write, fd, data, size_t(left)));
            }
            if (left > 0)
                g_logSpaceLeft = left - long(size);
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_write, fd, data, size));
}


namespace fs = std::filesystem;

namespace {

std::string LogPath() { return GetLogsFolder() + "/coralwing.log"; }

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct ThrowingChannel : Poco::Channel {
    void log(const Poco::Message&) override { throw std::runtime_error("disk on fire"); }
    void open() override { throw 42; }
};

struct RecordingChannel : Poco::Channel {
    void log(const Poco::Message& m) override { texts.push_back(m.getText()); }
    std::vector<std::string> texts;
};

} // namespace

TEST(Logging, StartUpLinesInThePatternAndNoDebugLines) {
    AppState state;
    ASSERT_TRUE(state.Initialize());
    ASSERT_NE(state.logger, nullptr);
    LogDebug(state.logger, "Window state saved");
    LogWarning(state.logger, "a warning");
    const std::string text = cw_test::Slurp(LogPath());
    const std::regex opened("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} Coralwing: Coralwing log opened: " +
                            LogPath() + "\n");
    EXPECT_TRUE(std::regex_search(text, opened)) << text;
    EXPECT_NE(text.find("Coralwing: Application started - Model: , API: http://127.0.0.1:8384, Theme: nord"),
              std::string::npos);
    EXPECT_NE(text.find("a warning"), std::string::npos);
    EXPECT_EQ(text.find("Window state saved"), std::string::npos);
}

TEST(Logging, TheLogIsPrivateWhetherNewOldOrRotated) {
    {
        AppState state;
        ASSERT_TRUE(state.Initialize());
        EXPECT_EQ(cw_test::ModeOf(LogPath()), 0600u);
    }
    ::chmod(LogPath().c_str(), 0644);
    AppState state;
    ASSERT_TRUE(state.Initialize());
    EXPECT_EQ(cw_test::ModeOf(LogPath()), 0600u);
}

TEST(Logging, RotatesAtFiveMegabytesAndKeepsThreeArchives) {
    AppState state;
    ASSERT_TRUE(state.Initialize());
    const std::string line(64 * 1024, 'x');
    for (int i = 0; i < 4 * 80 + 10; ++i) LogInfo(state.logger, line); // a little over 4 x 5 MB
    EXPECT_TRUE(fs::exists(LogPath()));
    EXPECT_EQ(cw_test::ModeOf(LogPath()), 0600u); // the file begun after a rotation too
    EXPECT_LT(fs::file_size(LogPath()), 5u * 1024 * 1024 + 128 * 1024);
    for (const char* n : {".0", ".1", ".2"}) EXPECT_TRUE(fs::exists(LogPath() + n)) << n;
    EXPECT_FALSE(fs::exists(LogPath() + ".3"));
}

// The disk fills while the program logs, with the log small or just at its rotation size:
// the lines it lost are only those of the full disk, and those it had are all still there
// once the disk has room again.
TEST(Logging, AFullDiskLosesOnlyItsOwnLines) {
    for (const size_t before : {size_t(10), size_t(80)}) {
        SCOPED_TRACE(before);
        for (const char* n : {"", ".0", ".1", ".2", ".3"}) fs::remove(LogPath() + n);
        AppState state;
        ASSERT_TRUE(state.Initialize());
        std::snprintf(g_logsFolder, sizeof g_logsFolder, "%s/", GetLogsFolder().c_str());
        const std::string filler(64 * 1024, 'x');
        for (size_t i = 0; i < before; ++i) LogInfo(state.logger, "kept line " + std::to_string(i) + " " + filler);
        g_logDiskFull = true;
        for (int i = 0; i < 20; ++i) LogInfo(state.logger, "written to a full disk");
        g_logDiskFull = false;
        LogInfo(state.logger, "the disk has room again");
        std::string all;
        for (const char* n : {".2", ".1", ".0", ""}) {
            std::error_code ec;
            if (fs::exists(LogPath() + n, ec)) all += cw_test::Slurp(LogPath() + n);
        }
        size_t lost = 0;
        for (size_t i = 0; i < before; ++i) lost += all.find("kept line " + std::to_string(i) + " ") == std::string::npos;
        EXPECT_EQ(lost, 0u) << "of " << before << " lines";
        EXPECT_NE(all.find("the disk has room again"), std::string::npos);
    }
}

// The disk fills in the middle of a line and frees again, then the log rotates: every file,
// the archives among them, holds whole lines only.
TEST(Logging, ALineCutByAFullDiskLeavesNoTornLineInTheArchive) {
    for (const char* n : {"", ".0", ".1", ".2", ".3"}) fs::remove(LogPath() + n);
    AppState state;
    ASSERT_TRUE(state.Initialize());
    std::snprintf(g_logsFolder, sizeof g_logsFolder, "%s/", GetLogsFolder().c_str());
    const std::string filler(64 * 1024, 'x');
    for (int i = 0; i < 70; ++i) LogInfo(state.logger, "kept line " + std::to_string(i) + " " + filler);
    g_logSpaceLeft = 1000; // the next line is cut after 1000 bytes
    for (int i = 0; i < 5; ++i) LogInfo(state.logger, "written to a full disk " + filler);
    g_logSpaceLeft = -1;
    for (int i = 0; i < 30; ++i) LogInfo(state.logger, "the disk has room again " + std::to_string(i) + " " + filler);
    ASSERT_TRUE(fs::exists(LogPath() + ".0")) << "the log rotated";
    const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} Coralwing: ");
    for (const char* n : {".0", ""}) {
        SCOPED_TRACE(std::string("coralwing.log") + n);
        const std::string text = cw_test::Slurp(LogPath() + n);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "ends in a whole line";
        size_t start = 0, torn = 0, lines = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            ++lines;
            // A whole line begins with its stamp and holds one line's text; a filled one holds
            // the whole filler, once.
            const bool stamped = line.size() >= 38 && std::regex_match(line.substr(0, 38), stamp) &&
                                 Occurrences(line, " Coralwing: ") == 1;
            const bool filled = line.find("xxx") == std::string::npos ||
                                size_t(std::count(line.begin(), line.end(), 'x')) == filler.size();
            if (!stamped || !filled) ++torn;
            start = end + 1;
        }
        EXPECT_EQ(torn, 0u) << "of " << lines << " lines";
    }
}

TEST(Logging, AnUnwritableLogLosesLinesQuietly) {
    fs::create_directories(LogPath()); // a folder where the file should be
    AppState state;
    EXPECT_TRUE(state.Initialize());
    LogError(state.logger, "still running");
    LogInfo(nullptr, "no logger at all");
    SUCCEED();
}

TEST(Logging, ChannelSwallowsFailuresAndMasksPasswords) {
    Poco::AutoPtr<ThrowingChannel> throwing(new ThrowingChannel);
    Poco::AutoPtr<CwSwallowingChannel> guard(new CwSwallowingChannel(throwing));
    EXPECT_NO_THROW(guard->open());
    EXPECT_NO_THROW(guard->log(Poco::Message("t", "x", Poco::Message::PRIO_ERROR)));

    Poco::AutoPtr<RecordingChannel> recording(new RecordingChannel);
    Poco::AutoPtr<CwSwallowingChannel> masking(new CwSwallowingChannel(recording));
    masking->log(Poco::Message("t", "API URL changed to 'https://bob:s3cret@example.com/v1'",
                               Poco::Message::PRIO_INFORMATION));
    ASSERT_EQ(recording->texts.size(), 1u);
    EXPECT_EQ(recording->texts[0], "API URL changed to 'https://bob:***@example.com/v1'");
}

TEST(Logging, MaskUrlCredentials) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://127.0.0.1:8384", "http://127.0.0.1:8384"},
        {"https://ana:pw@host", "https://ana:***@host"},
        {"https://ana:p@ss@host:1/x?y=a@b", "https://ana:***@host:1/x?y=a@b"},
        {"https://sk-live-SECRET@host/v1", "https://***@host/v1"}, // a bare token is masked whole
        {"https://to:ken@host/ and http://tok@h", "https://to:***@host/ and http://***@h"},
        {"https://host/path?mail=a:b@c", "https://host/path?mail=a:b@c"},
        {"a http://u:1@h b https://v:2@k c", "a http://u:***@h b https://v:***@k c"},
        {"user:pw@host without scheme", "user:pw@host without scheme"},
        {"", ""},
        {"http://", "http://"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskUrlCredentials(c.in), c.out) << c.in;
}
