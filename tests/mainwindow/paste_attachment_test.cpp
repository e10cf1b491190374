/*
 * Covers turning a long paste into a text file: building its name, refusing it, and saving it. The
 * caller passes the time stamp in, so names are predictable and two saves can be made to collide
 * on purpose.
 */
#include "mainwindow/paste_attachment.h"

#include "support/file_text.h"
#include "support/temp_home.h"
#include "transcript/pending_attachments.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(PasteAttachment, NamesAndRefusals) {
    EXPECT_EQ(PastedTextFileName("20261226-221500", 0), "Pasted-text-20261226-221500.txt");
    EXPECT_EQ(PastedTextFileName("20261226-221500", 1), "Pasted-text-20261226-221500-1.txt");
    // Eight date digits, a dash and six time digits make 15 characters.
    EXPECT_EQ(PasteStamp(0).size(), 15u);
    // The size limit is inclusive, and nine pending attachments still leave room for one more.
    EXPECT_EQ(PasteTextRefusal(kPasteMaxBytes, 9), "");
    EXPECT_EQ(PasteTextRefusal(kPasteMaxBytes + 1, 0), "This paste exceeds the 64 MiB attachment limit.");
    EXPECT_EQ(PasteTextRefusal(12289, kMaxPendingAttachments), "Remove an attachment before adding another.");
    EXPECT_EQ(PasteFailureText("X."),
              "X.\n\nYour draft and clipboard have not been changed. Ctrl+Shift+V pastes "
              "directly into the message instead.");
}

TEST(PasteAttachment, SavesUnderFreeNamesInACreatedFolder) {
    const std::string folder = (fs::path(cw_test::CurrentHome()) / "conv" / "Workspace").string();
    std::string first, second, failure;
    ASSERT_TRUE(SavePastedText(folder, "abc", "20261226-221500", first, failure)) << failure;
    // The same stamp again forces a clash, so the second file gets "-1" and the first keeps its
    // text.
    ASSERT_TRUE(SavePastedText(folder, "def", "20261226-221500", second, failure)) << failure;
    EXPECT_EQ(fs::path(first).filename(), "Pasted-text-20261226-221500.txt");
    EXPECT_EQ(fs::path(second).filename(), "Pasted-text-20261226-221500-1.txt");
    EXPECT_EQ(cw_test::Slurp(first), "abc");
    EXPECT_EQ(cw_test::Slurp(second), "def");
    // A folder of the next name counts as taken.
    fs::create_directories(fs::path(folder) / "Pasted-text-20261226-221500-2.txt");
    std::string third;
    ASSERT_TRUE(SavePastedText(folder, "g", "20261226-221500", third, failure));
    EXPECT_EQ(fs::path(third).filename(), "Pasted-text-20261226-221500-3.txt");
}

TEST(PasteAttachment, FolderThatCannotBeMadeIsAFailure) {
    // A regular file stands where the parent folder would have to be, so creating the folder fails
    // whatever the user's permissions are.
    const std::string blocker = (fs::path(cw_test::CurrentHome()) / "file").string();
    cw_test::Spit(blocker, "x");
    std::string path, failure;
    EXPECT_FALSE(SavePastedText(blocker + "/Workspace", "abc", "s", path, failure));
    EXPECT_EQ(failure, "Could not create the folder for this attachment.");
}
