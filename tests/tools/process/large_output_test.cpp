/*
 * Checks how oversized tool output is moved to a file and replaced by a preview.
 * CaptureLargeStreamOutput takes the text by reference: small text stays as it was, while large
 * text is saved, described by a card added to the artifact list, and overwritten with the preview.
 * The tests cover the line and name helpers first, then the limits, name collisions, concurrent
 * captures and the choice of folder. Since the call changes its input, they keep or rebuild the
 * original for comparison.
 */
#include "tools/process/large_output.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

// Numbers lines from 1 and ends each with a newline, so CountTextLines of the result equals count.
std::string Lines(int count, const std::string& prefix = "line") {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// Where captures land when the workspace argument is empty.
std::string ToolOutputs() {
    return JoinPath(JoinPath(GetUserRoot(), "Shared"), "ToolOutputs");
}

} // namespace

TEST(LargeOutput, LineCountingAndSplitting) {
    EXPECT_EQ(CountTextLines(""), 0u);
    EXPECT_EQ(CountTextLines("a"), 1u);
    // A final newline ends the last line and does not open another, so "a" and "a\n" both count as
    // one, while "\n\n" is two empty lines.
    EXPECT_EQ(CountTextLines("a\n"), 1u);
    EXPECT_EQ(CountTextLines("a\nb"), 2u);
    EXPECT_EQ(CountTextLines("\n\n"), 2u);
    // A carriage return is stripped at the end of every piece, including the last one, which has
    // no newline after it. The empty line in the middle is kept.
    EXPECT_EQ(SplitTextLines("a\r\nb\n\nc\r"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_TRUE(SplitTextLines("").empty());
    EXPECT_EQ(SplitTextLines("x\n"), std::vector<std::string>{"x"});
}

TEST(LargeOutput, OutputStems) {
    // Letters are lower-cased and runs of spaces or slashes become one underscore. Symbols such as
    // ">" and "&" vanish without a separator, so "2>&1" turns into "21". Leading and trailing
    // separators and trailing dots go, non-ASCII bytes are dropped, the result is cut at 48
    // characters, and the fallback is used when nothing is left.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"cargo build --release 2>&1", "cargo_build_--release_21"},
        {"$x = 1; Write-Output $x", "x_1_write-output_x"},
        {"???", "fallback"},
        {"  /usr/bin//ls | sort  ", "usr_bin_ls_sort"},
        {"trailing dots...", "trailing_dots"},
        {"caf\xC3\xA9 Menu", "caf_menu"},
        {std::string(60, 'a'), std::string(48, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeOutputFileStem(c.text, "fallback"), c.expected) << c.text;
}

TEST(LargeOutput, ThresholdsAndPreviewShape) {
    const std::string folder = ToolOutputs();
    // Each limit is tested on both sides: 16384 bytes or 120 lines stay inline, one more is saved.
    // Saving and omitting are separate decisions: 110 long lines come to 22332 bytes and are
    // saved, yet the preview has room for 80 + 30 = 110 lines and shows them all. With 121 lines,
    // 121 - 110 = 11 are left out.
    struct Case {
        const char* what;
        std::string text;
        bool saved;
        std::string omission; // "" when the whole text is shown
    } cases[] = {
        {"16384 bytes on one line", std::string(16384, 'x'), false, ""},
        {"16385 bytes", std::string(16385, 'x'), true, ""},
        {"120 lines", Lines(120), false, ""},
        {"121 lines", Lines(121), true, "11"},
        {"110 long lines", Lines(110, std::string(200, 'y')), true, ""},
        {"111 long lines", Lines(111, std::string(200, 'y')), true, "1"},
    };
    for (const Case& c : cases) {
        std::vector<PresentedFile> artifacts;
        // A working copy, because a saved capture replaces it with the preview while c.text is
        // still needed below.
        std::string text = c.text;
        CaptureLargeStreamOutput(artifacts, text, "", "case", "stdout", false);
        if (!c.saved) {
            EXPECT_EQ(text, c.text) << c.what;
            EXPECT_TRUE(artifacts.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(artifacts.size(), 1u) << c.what;
        const PresentedFile& card = artifacts[0];
        // Only the folder is checked, since every case uses the same stem and later saves
        // therefore get different file names.
        EXPECT_EQ(ParentDirectory(card.path), folder) << c.what;
        EXPECT_EQ(cw_test::Slurp(card.path), c.text) << c.what;
        EXPECT_EQ(card.language, "text");
        EXPECT_EQ(card.sizeBytes, c.text.size());
        EXPECT_EQ(card.lineCount, int32_t(CountTextLines(c.text)));
        const std::vector<std::string> lines = SplitTextLines(c.text);
        // The 16385-byte case is a single line, so it exercises the singular "line" in this
        // heading.
        std::string expected = "Large output saved to " + card.path + ".\nShowing preview of " +
                               std::to_string(lines.size()) + " captured line" +
                               (lines.size() == 1 ? "" : "s") + ".\n\n";
        if (c.omission.empty()) {
            // The preview ends every line with a newline even if the original text lacked one,
            // whereas the saved file matches the original byte for byte.
            for (const auto& line : lines)
                expected += line + "\n";
        } else {
            for (size_t i = 0; i < 80; ++i)
                expected += lines[i] + "\n";
            expected += "\n[... " + c.omission + " lines omitted; open " + card.path +
                        " for full captured output ...]\n\n";
            // For 121 lines this starts at index 91, after the head stopped at 79, so indexes 80
            // to 90 are the 11 omitted.
            for (size_t i = lines.size() - 30; i < lines.size(); ++i)
                expected += lines[i] + "\n";
        }
        EXPECT_EQ(text, expected) << c.what;
    }
}

TEST(LargeOutput, NamesNeverOverwriteAndTheCapNoteIsSaved) {
    std::vector<PresentedFile> artifacts;
    // Both runs add to the same list, and the second finds its name taken and gets "_2".
    for (int run = 0; run < 2; ++run) {
        std::string text = Lines(200);
        CaptureLargeStreamOutput(artifacts, text, "", "dir -r", "stdout", false);
    }
    ASSERT_EQ(artifacts.size(), 2u);
    EXPECT_EQ(artifacts[0].name, "dir_-r_stdout.txt");
    EXPECT_EQ(artifacts[1].name, "dir_-r_stdout_2.txt");

    // A stem of 48 characters loses the stream name when the base is cut again.
    const std::string stem(48, 's');
    // Both streams end up wanting the same name, so the numeric suffix is all that separates
    // stderr from stdout.
    std::string out = Lines(130), err = Lines(130);
    std::vector<PresentedFile> both;
    CaptureLargeStreamOutput(both, out, "", stem, "stdout", false);
    CaptureLargeStreamOutput(both, err, "", stem, "stderr", false);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].name, stem + ".txt");
    EXPECT_EQ(both[1].name, stem + "_2.txt");

    // Two lines and 20007 bytes: the size limit triggers the save, and the heading uses the plural
    // the search below expects.
    std::string capped = "one\ntwo";
    capped += std::string(20000, 'z');
    std::vector<PresentedFile> cappedCards;
    std::string text = capped;
    CaptureLargeStreamOutput(cappedCards, text, "", "capped", "stderr", true);
    ASSERT_EQ(cappedCards.size(), 1u);
    // The cap note is part of the saved file, so the file is longer than the captured text.
    EXPECT_EQ(cw_test::Slurp(cappedCards[0].path),
              capped + "\n\n[Coralwing output capture cap reached; additional output was discarded.]\n");
    EXPECT_NE(text.find(" captured lines. Output hit the capture cap; the saved file contains the captured "
                        "portion.\n\n"),
              std::string::npos)
        << text.substr(0, 300);
}

TEST(LargeOutput, TwoThreadsCapturingOneStemLeaveTwoFiles) {
    // Repeating with a fresh stem each round gives the threads twenty chances to collide over an
    // unused name.
    for (int round = 0; round < 20; ++round) {
        std::vector<PresentedFile> a, b;
        const std::string stem = "race" + std::to_string(round);
        // Different prefixes make mixed or overwritten contents visible. Each thread has its own
        // list and text, so only the output folder is contested.
        std::string ta = Lines(300, "a"), tb = Lines(300, "b");
        std::thread one([&] { CaptureLargeStreamOutput(a, ta, "", stem, "stdout", false); });
        std::thread two([&] { CaptureLargeStreamOutput(b, tb, "", stem, "stdout", false); });
        one.join();
        two.join();
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        ASSERT_NE(a[0].path, b[0].path) << "round " << round;
        EXPECT_EQ(cw_test::Slurp(a[0].path), Lines(300, "a"));
        EXPECT_EQ(cw_test::Slurp(b[0].path), Lines(300, "b"));
    }
}

TEST(LargeOutput, AConversationWorkspaceSavesBesideTheConversation) {
    const std::string conversation = JoinPath(cw_test::CurrentHome(), "Coralwing/Chats/2026-01-02_abcdef12");
    const std::string workspace = JoinPath(conversation, "Workspace");
    std::filesystem::create_directories(workspace);
    std::vector<PresentedFile> artifacts;
    std::string text = Lines(150);
    CaptureLargeStreamOutput(artifacts, text, workspace, "ls", "stdout", false);
    ASSERT_EQ(artifacts.size(), 1u);
    // The file goes into the workspace's parent, not the workspace itself or the shared folder.
    EXPECT_EQ(artifacts[0].path, JoinPath(conversation, "ToolOutputs/ls_stdout.txt"));

    // A folder that cannot be made leaves the text inline and shows no card.
    const std::string blocked = JoinPath(cw_test::CurrentHome(), "Coralwing/Chats/2026-01-03_abcdef13");
    std::filesystem::create_directories(JoinPath(blocked, "Workspace"));
    // A regular file with the folder's name makes creating the folder fail.
    cw_test::Spit(JoinPath(blocked, "ToolOutputs"), "a file in the way");
    std::vector<PresentedFile> none;
    // 150 lines is over the limit of 120, so the text stays inline here only because the save
    // failed.
    std::string inline_ = Lines(150);
    CaptureLargeStreamOutput(none, inline_, JoinPath(blocked, "Workspace"), "ls", "stdout", false);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(inline_, Lines(150));
}
