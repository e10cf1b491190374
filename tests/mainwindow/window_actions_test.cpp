// Texts of the window's actions and the splitting of the /bench arguments.
#include "mainwindow/bench_controller.h"
#include "mainwindow/window_actions.h"
#include "models/settings_result.h"

#include <gtest/gtest.h>

namespace {
// A middle dot in UTF-8 with a blank on each side, the separator between the parts of the start
// line.
const std::string kDot = " \xC2\xB7 ";
} // namespace

// Words are matched in any case and may come in any order: the run count stands last here and
// first in the next call.
TEST(BenchCommand, ArgumentsSplitAtAnyBlankRunAndStopAtTheFirstError) {
    BenchOptions options;
    bool stop = false, help = false;
    std::string error;
    EXPECT_TRUE(ParseBenchArguments("  COLD\t\tLong\r\n3 ", options, stop, help, error)) << error;
    EXPECT_EQ(options.runs, 3);
    EXPECT_TRUE(options.cold);
    EXPECT_TRUE(options.longPrompt);

    BenchOptions other;
    EXPECT_FALSE(ParseBenchArguments("2 fast 7", other, stop, help, error));
    EXPECT_EQ(error, "Unknown option \"fast\".");
    // A failed parse leaves its mark: the 2 was stored before "fast" was met, so the options are
    // partly filled when false comes back.
    EXPECT_EQ(other.runs, 2) << "words after the error are not read";
    EXPECT_TRUE(ParseBenchArguments("", other, stop, help, error));
}

TEST(BenchCommand, StartLineAndModelLabel) {
    BenchOptions options;
    options.modelName = "Tiny";
    // The five runs come from the defaults of BenchOptions. With cold unset, just the first run is
    // announced as cold.
    EXPECT_EQ(BenchStartMessage(options, true),
              "Benchmark" + kDot + "Tiny" + kDot + "5 runs" + kDot + "~540-token prompt" + kDot +
                  "128-token generation" + kDot + "run 1 cold. Press Stop to cancel.");
    options.runs = 1;
    options.cold = true;
    options.longPrompt = true;
    EXPECT_EQ(BenchStartMessage(options, true),
              "Benchmark" + kDot + "Tiny" + kDot + "1 run" + kDot + "~4k-token prompt" + kDot +
                  "128-token generation" + kDot + "every run cold. Press Stop to cancel.");
    options.modelName = "GPT";
    options.runs = 2;
    options.longPrompt = false;
    EXPECT_NE(BenchStartMessage(options, false).find("remote (output length varies)."), std::string::npos);

    EXPECT_EQ(BenchModelLabel("Tiny Q4", "/m/tiny-q4.gguf"), "Tiny Q4");
    // An empty name or the loading text gives way to the file name without folder and extension.
    EXPECT_EQ(BenchModelLabel("loading...", "/m/tiny-q4.gguf"), "tiny-q4");
    EXPECT_EQ(BenchModelLabel("", "/m/tiny-q4.gguf"), "tiny-q4");
}

TEST(SettingsTexts, ClampReloadAndLookMessages) {
    // Lengths are held between 4096 and 262144 tokens; the message divides by 1024, so 32768 reads
    // as 32k.
    EXPECT_EQ(ClampSettingsContextLength(1000), 4096);
    EXPECT_EQ(ClampSettingsContextLength(300000), 262144);
    EXPECT_EQ(SettingsReloadMessage(32768, true, false),
              "Reloading with 32k context, q8 KV cache, MTP off...");
    EXPECT_EQ(SettingsReloadMessage(4096, false, true),
              "Reloading with 4k context, f16 KV cache, MTP auto...");

    const struct {
        bool theme, font, agent, agentOn;
        std::string text;
    } cases[] = {
        {true, true, false, false, "Theme and font size updated."},
        {true, false, false, false, "Theme changed to light."},
        {false, true, false, false, "Font size set to 18pt."},
        {false, false, true, true, "New chats will start with agent mode enabled."},
        {true, false, true, false, "Theme changed to light.\nNew chats will start with agent mode disabled."},
        {false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SettingsResult result;
        // The theme id is set in each case, even where the theme did not change, so the last row
        // shows that the flags decide and not the id. Separate messages are joined by a line
        // break.
        result.themeId = "light";
        result.themeChanged = c.theme;
        result.fontSizeChanged = c.font;
        result.agentDefaultChanged = c.agent;
        result.agentDefaultOn = c.agentOn;
        EXPECT_EQ(SettingsLookMessage(result, 18), c.text);
    }
}
