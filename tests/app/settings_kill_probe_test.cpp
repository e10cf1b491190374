// A child saving the settings in a loop is killed at a random moment, over and over: the
// next start must find the file of one whole round, never older than the last one seen,
// and no temporary file beside it.
#include "app/app_folders.h"
#include "platform/process.h"
#include "settings_probe_keys.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// CW_KILL_PROBE_ROUNDS runs the long version by hand.
int Rounds() {
    // Unset, zero, negative or non-numeric values all fall back to 40 rounds, as atoi gives 0 for
    // text without a leading number.
    const char* value = std::getenv("CW_KILL_PROBE_ROUNDS");
    const int rounds = value ? std::atoi(value) : 0;
    return rounds > 0 ? rounds : 40;
}

// Reads single bytes so that nothing past the newline is consumed. End of file or a read error
// gives false, with any partial text left in the line.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

} // namespace

TEST(SettingsKillProbe, KilledSaveLeavesOneWholeRoundAndNoTemporary) {
    const std::string folder = std::getenv("XDG_CONFIG_HOME");
    const std::string file = folder + "/Coralwing.conf";
    const unsigned seed = std::random_device {}();
    std::mt19937 random(seed);
    // A delay of 0 to 20 ms spreads the kills over different points of the save loop; the traced
    // seed lets a failing run's delays be repeated.
    std::uniform_int_distribution<int> delayUs(0, 20000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    {
        // A whole round 0 is on disk before the first child starts, so even a kill before its
        // first save leaves something complete to read.
        SettingsConfig config = OpenSettingsConfig();
        config->Write(cw_test::kProbeRoundKey, 0L);
        for (const char* key : cw_test::kProbeKeys) config->Write(key, cw_test::ProbeValue(key, 0));
        ASSERT_TRUE(config.Flush());
    }
    CloseSettingsConfig();

    long lastRound = 0;
    int roundsWithTemporary = 0;
    const std::string program = CW_TEST_BINARY_DIR "/tests/app/cw_settings_save_child";
    const int rounds = Rounds();
    int i = 0;
    for (; i < rounds; ++i) {
        cw_platform::ChildSpec spec;
        spec.argv.push_back(program);
        spec.stdoutMode = cw_platform::ChildStream::Pipe;
        spec.stderrMode = cw_platform::ChildStream::Inherit;
        std::string error;
        auto child = cw_platform::ChildProcess::Start(spec, error);
        ASSERT_TRUE(child) << error;
        std::string line;
        // Waiting for this line makes the delay run from the start of the save loop and not from
        // process startup.
        ASSERT_TRUE(ReadLine(child->StdoutFd(), line) && line == "ready") << "round " << i;
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        child->SignalGroup(SIGKILL);
        cw_platform::ChildExit how;
        // The child must be gone before the folder is examined, or it could still be changing it.
        ASSERT_TRUE(child->WaitFor(10000, how));
        ASSERT_EQ(how.signal, SIGKILL) << "the child stopped saving on its own, code " << how.code;

        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // A temporary file is only counted at this point. It has to be gone after the settings
            // were opened and closed again below.
            if (name == "Coralwing.conf.tmp") ++roundsWithTemporary;
            else EXPECT_EQ(name, "Coralwing.conf") << "round " << i;
        }
        // The next start reads the file the way the application does.
        CloseSettingsConfig();
        ASSERT_TRUE(fs::exists(file)) << "round " << i;
        {
            SettingsConfig config = OpenSettingsConfig();
            long round = -1;
            ASSERT_TRUE(config->Read(cw_test::kProbeRoundKey, &round)) << "round " << i;
            // An equal round is fine, since the kill may precede any new save: after round 12,
            // reading 12 passes and 11 fails.
            EXPECT_GE(round, lastRound) << "round " << i;
            for (const char* key : cw_test::kProbeKeys) {
                // Values are built from the round just read, so a file mixing rounds 12 and 13
                // fails at the first key that differs.
                ASSERT_EQ(config->Read(key, wxString()), cw_test::ProbeValue(key, round)) << "round " << i;
            }
            lastRound = round;
        }
        CloseSettingsConfig();
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename().string(), "Coralwing.conf") << "round " << i;
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(lastRound, 0) << "no save finished before a kill";
    // Figures for the long run by hand.
    std::printf("%d rounds, %ld saves, a temporary beside the file after %d kills\n", i, lastRound,
                roundsWithTemporary);
}
