/*
 * Checks the hints for Get-ChildItem calls that can silently find nothing, and the helpers that
 * cut arguments out of a command. A hint function returns its text or an empty string, and the
 * tests set commands that trigger it against close variants that must not. The argument helpers
 * receive the command in lower case and as typed, and return the part with its typed case.
 */
#include "tools/process/powershell_hints.h"

#include <gtest/gtest.h>

TEST(PowerShellHints, IncludeWithoutRecurse) {
    const std::string hint = HintGetChildItemInclude("gci -Path C:\\src -Include *.h");
    EXPECT_EQ(hint.rfind("[hint] Get-ChildItem -Include matches NOTHING unless -Recurse is used", 0), 0u);
    const std::string tail = "or use -Filter for one pattern.";
    EXPECT_EQ(hint.substr(hint.size() - tail.size()), tail);
    EXPECT_FALSE(HintGetChildItemInclude("Get-ChildItem -Include *.txt").empty()) << "no -Path";
    // What silences the hint: a wildcard at the end of the path, -Recurse, an alias that is only
    // the tail of a longer word, and another cmdlet.
    for (const char* none : {"gci -Path C:\\src\\* -Include *.h", "gci -Path C:\\src -Recurse -Include *.h",
                             "mygci -Include *.h", "Get-Item -Include *.h"})
        EXPECT_EQ(HintGetChildItemInclude(none), "") << none;
}

TEST(PowerShellHints, RecurseFileWildcard) {
    EXPECT_EQ(
        HintRecurseFileWildcard("Get-ChildItem C:\\data\\* -Recurse -File"),
        "[hint] -Path 'C:\\data\\*' combined with -Recurse -File can silently return NOTHING in Windows "
        "PowerShell 5.1 (measured: 0 of 62,392 files on a drive, exit 0, no error), so an empty or short "
        "result here does NOT mean no files match. Re-run with a plain folder path and no wildcard: -Path "
        "'C:\\data\\' -Recurse -File (keep -Filter / -Include as needed).");
    EXPECT_NE(HintRecurseFileWildcard("gci -Path 'C:\\data\\*.log' -Recurse -File")
                  .find("-Path 'C:\\data\\*.log' -Recurse -File (keep"),
              std::string::npos)
        << "only trailing wildcards are cut";
    // Cutting the wildcards from ** leaves no path at all, so a placeholder is suggested instead.
    EXPECT_NE(HintRecurseFileWildcard("gci -Path:\"**\" -Recurse -File").find("-Path '<folder>' -Recurse"),
              std::string::npos);
    // In turn these have a -LiteralPath, no -File, no wildcard, and a longer word ending in gci.
    for (const char* none :
         {"gci -LiteralPath C:\\d -Path C:\\d\\* -Recurse -File", "gci C:\\d\\* -Recurse -Filter *.x",
          "gci C:\\d -Recurse -File", "mygci C:\\d\\* -Recurse -File"})
        EXPECT_EQ(HintRecurseFileWildcard(none), "") << none;
}

TEST(PowerShellHints, ArgumentCutting) {
    const std::string cmd = "GCI \"My Dir\\*\" | x";
    EXPECT_EQ(ExtractFirstPositionalArgument("gci \"my dir\\*\" | x", cmd), "My Dir\\*");
    EXPECT_EQ(ExtractFirstPositionalArgument("gci -recurse", "gci -Recurse"), "");
    EXPECT_EQ(ExtractPathParameter("gci -path: 'a b',c", "gci -Path: 'A B',c"), "A B");
    // The comma ends the first path, so A,b yields A.
    EXPECT_EQ(ExtractPathParameter("gci -path a,b", "gci -Path A,b"), "A");
    EXPECT_TRUE(ContainsWord("x; gci", "gci"));
    // An underscore counts as part of a word, unlike the semicolon and blank above.
    EXPECT_FALSE(ContainsWord("gci_x", "gci"));
}
