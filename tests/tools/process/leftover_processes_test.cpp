/*
 * Checks how processes left behind by a command are recognised, listed and reported. Paths are
 * matched against the compiler-helper pattern, a note list is filled past its limit, and
 * AppendLeftoverNotes gets ready-made LeftoverCheck values to show whether its text lands in out
 * or err. The last test reuses out, err and cleaned between calls, so its steps depend on their
 * order and on the clears.
 */
#include "tools/process/leftover_processes.h"

#include <gtest/gtest.h>

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test has to come first: for a tail longer than the text the subtraction would wrap
    // around and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(LeftoverProcesses, CompilerHelperPaths) {
    EXPECT_TRUE(
        IsCompilerHelperProcessPath("D:\\Tools\\VC\\Tools\\MSVC\\14.40.33807\\bin\\Hostx64\\x64\\vctip.exe"));
    EXPECT_TRUE(IsCompilerHelperProcessPath("c:/vs/vc/tools/msvc/14.3/bin/HostARM64/arm64ec/MSPDBSRV.EXE"));
    // The near misses break one part at a time: a letter in the version, a network share, cl.exe
    // as the program, a root without a drive letter.
    for (const char* no : {"D:\\Tools\\VC\\Tools\\MSVC\\14.4a\\bin\\Hostx64\\x64\\vctip.exe",
                           "\\\\srv\\VC\\Tools\\MSVC\\14.40\\bin\\Hostx64\\x64\\vctip.exe",
                           "D:\\VC\\Tools\\MSVC\\14.40\\bin\\Hostx64\\x64\\cl.exe",
                           "/usr/lib/VC/Tools/MSVC/14.40/bin/Hostx64/x64/vctip.exe", "/usr/bin/sleep"})
        EXPECT_FALSE(IsCompilerHelperProcessPath(no)) << no;
}

TEST(LeftoverProcesses, NoteListKeepsEightAndCountsTheRest) {
    std::string report;
    ProcessNoteList notes;
    notes.report = &report;
    for (int pid = 1; pid <= 12; ++pid)
        notes.Add(pid, "sleep (running)");
    // count goes on rising after the text has stopped growing: it is 12 here, though PID 9 is
    // absent from the report.
    EXPECT_EQ(notes.count, 12);
    EXPECT_EQ(report.rfind("PID 1 sleep (running); PID 2 sleep (running)", 0), 0u);
    EXPECT_NE(report.find("PID 8 sleep (running)"), std::string::npos);
    EXPECT_EQ(report.find("PID 9 "), std::string::npos);
}

TEST(LeftoverProcesses, Notes) {
    // The second flag is what differs from the background case below; with it set, the note goes
    // to out.
    LeftoverCheck helpers{true, true, "PID 7 vctip.exe (running)"};
    std::string out = "built", err;
    bool cleaned = false;
    AppendLeftoverNotes(helpers, false, 0, out, err, cleaned);
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(out.rfind("built\r\n[build helper cleanup] Command exited with code 0.", 0), 0u);
    EXPECT_TRUE(EndsWith(out, "verified.\r\n[remaining-process check] PID 7 vctip.exe (running)\r\n")) << out;
    EXPECT_EQ(err, "");

    out.clear();
    AppendLeftoverNotes(helpers, false, -2, out, err, cleaned);
    EXPECT_NE(out.find("Unrelated to the exit code -2; diagnose"), std::string::npos);

    LeftoverCheck background{true, false, "PID 9 sleep (running)"};
    out.clear();
    err = "warn";
    AppendLeftoverNotes(background, false, 0, out, err, cleaned);
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(out, "");
    // The old text had no line end, so CR LF is put between warn and the note.
    EXPECT_EQ(err.rfind("warn\r\n[background process stopped] PowerShell exited, but the job", 0), 0u);
    EXPECT_TRUE(EndsWith(err, "files.\r\n[remaining-process check] PID 9 sleep (running)\r\n")) << err;

    // A stuck pipe turns helper clean-up into the plain warning.
    out.clear();
    err.clear();
    AppendLeftoverNotes(helpers, true, 0, out, err, cleaned);
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(err.rfind("[background process stopped]", 0), 0u);
}
