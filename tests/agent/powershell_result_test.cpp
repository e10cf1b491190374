/*
 * Runs a table of command results through BuildPowerShellToolResult and checks the chips row by
 * row, along with the fields that are copied over unchanged.
 */
#include "agent/powershell_result.h"

#include "tools/process/cmd_runner.h"

#include <gtest/gtest.h>

TEST(PowerShellToolResult, ChipsOutputAndFiles) {
    ToolInvocation call;
    call.name = "powershell";
    call.args = "dir";
    // A cancel wins over a time-out, and either one replaces the exit chip, so 137 is not shown.
    // When build helpers were cleaned, that chip stands in for "background stopped" even though
    // both flags are set. Times lose a decimal as they grow: 1.234 gives 1.23s, 12.34 gives 12.3s.
    const struct {
        bool cancelled, timedOut, truncated, background, helpers;
        bool stderrOnly; // only standard error was capped
        int exitCode;
        double seconds;
        std::vector<std::string> chips;
    } cases[] = {
        {false, false, false, false, false, false, 0, 1.234, {"exit 0", "1.23s"}},
        {false,
         false,
         true,
         true,
         false,
         false,
         -1,
         12.34,
         {"exit -1", "12.3s", "truncated", "background stopped"}},
        {false, true, false, true, true, false, 137, 300.0, {"timed out", "300.0s", "build helpers cleaned"}},
        {true, true, false, false, false, false, 137, 0.5, {"cancelled", "0.50s"}},
        {false, false, true, false, false, true, 1, 12.3456, {"exit 1", "12.3s"}},
    };
    for (const auto& c : cases) {
        CmdResult run;
        run.command = "dir";
        run.stdoutText = "out";
        run.stderrText = "err";
        run.cancelled = c.cancelled;
        run.timedOut = c.timedOut;
        run.truncated = c.truncated;
        // Keeps the flags consistent: a cut is charged to standard output unless the row says it
        // was standard error. In the last row truncated is true, yet no "truncated" chip is
        // expected, because standard output was complete.
        run.stdoutCapped = c.truncated && !c.stderrOnly;
        run.stderrCapped = c.stderrOnly;
        run.backgroundStopped = c.background;
        run.buildHelpersCleaned = c.helpers;
        run.exitCode = c.exitCode;
        run.elapsedSeconds = c.seconds;
        run.artifacts.push_back(PresentedFile{"a.txt", "text", "", "/w/a.txt", 3, 1});
        const ToolResult r = BuildPowerShellToolResult(call, run);
        EXPECT_EQ(r.chips, c.chips);
        EXPECT_EQ(r.toolName, "powershell");
        EXPECT_EQ(r.commandEcho, "dir");
        EXPECT_EQ(r.output, "out");
        EXPECT_EQ(r.error, "err");
        EXPECT_EQ(r.outputLanguage, "powershell");
        ASSERT_EQ(r.presentedFiles.size(), 1u);
        EXPECT_EQ(r.presentedFiles[0].path, "/w/a.txt");
    }
}
