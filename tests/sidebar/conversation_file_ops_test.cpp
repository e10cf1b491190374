/*
 * Saves real conversations in the test's home, runs the flag, rename and delete operations on
 * them, and reads the results back from disk. SaveChat writes a chat with a fixed update time and
 * Load reads it again, so a test can tell whether an edit changed only what it should. Deletion
 * works from a record of folder paths made while the chat still exists, and the folder tests check
 * the limits of what such a record may remove. The wording of messages and the cleaning of titles
 * and file names are checked without files.
 */
#include "sidebar/conversation_file_ops.h"

#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Title, pin and time are set after the message is added, so they are what gets saved whatever
// that call does to them. The old, fixed time would show any edit that moves it.
std::string SaveChat(const std::string& name, bool pinned, const std::string& title = "Chat") {
    ChatHistory h;
    h.AddUserMessage("hello", "", {});
    h.m_title = title;
    h.m_pinned = pinned;
    h.m_updatedAt = "2024-01-01T00:00:00Z";
    std::string path = GetConversationsDir() + "/" + name + ".json";
    EXPECT_TRUE(h.SaveToFile(path, {"model-a"}, false));
    return path;
}

// A failed load is reported but does not stop the test; the caller then sees an empty history, so
// later checks on it may fail too.
std::unique_ptr<ChatHistory> Load(const std::string& path) {
    auto h = std::make_unique<ChatHistory>();
    std::vector<std::string> models;
    EXPECT_TRUE(h->LoadFromFile(path, models));
    return h;
}

TEST(FlagEdits, CountsUpdatedSkippedAndUnchanged) {
    const std::string open = SaveChat("chat_open", false);
    const std::string elsewhere = SaveChat("chat_elsewhere", false);
    const std::string pinned = SaveChat("chat_pinned", true);
    const std::string plain = SaveChat("chat_plain", false);
    const std::string missing = GetConversationsDir() + "/chat_missing.json";
    const std::string before = cw_test::Slurp(pinned);

    // The callback captures this by reference, so changing it below changes what the next call
    // reports for the open conversation.
    FlagEditOutcome openOutcome = FlagEditOutcome::Updated;
    auto held = [&](const std::string& p) { return p == elsewhere; };
    // Of the six paths two are updated, the open one through the callback and the plain one on
    // disk, and two are skipped. The other two, the already pinned one among them, count as
    // neither.
    FlagEditCounts counts = ApplyConversationFlag(
        {open, elsewhere, pinned, plain, "", missing}, open, held, [&] { return openOutcome; },
        ConversationFlag::Pinned, true);
    EXPECT_EQ(counts.updated, 2);
    EXPECT_EQ(counts.skipped, 2);
    EXPECT_TRUE(Load(plain)->m_pinned);
    EXPECT_FALSE(Load(elsewhere)->m_pinned);
    EXPECT_EQ(cw_test::Slurp(pinned), before); // already pinned: not written
    EXPECT_EQ(Load(plain)->m_updatedAt, "2024-01-01T00:00:00Z");

    // A failed durable save of the open conversation counts as skipped.
    openOutcome = FlagEditOutcome::Skipped;
    counts = ApplyConversationFlag(
        {open}, open, held, [&] { return openOutcome; }, ConversationFlag::Archived, true);
    EXPECT_EQ(counts.updated, 0);
    EXPECT_EQ(counts.skipped, 1);

    EXPECT_EQ(SetConversationFlagOnDisk(plain, ConversationFlag::Archived, true), FlagEditOutcome::Updated);
    EXPECT_TRUE(Load(plain)->m_archived);
    // Setting a flag to the value it already has is reported apart from a real change.
    EXPECT_EQ(SetConversationFlagOnDisk(plain, ConversationFlag::Archived, true), FlagEditOutcome::Unchanged);
}

TEST(FlagEdits, Texts) {
    // The counts are updated, then skipped. With nothing skipped the text is empty, so there is
    // nothing to tell the user.
    EXPECT_EQ(FlagEditSummaryText({2, 0}), "");
    EXPECT_EQ(
        FlagEditSummaryText({1, 1}),
        "1 conversation was updated. 1 conversation was skipped because it is open elsewhere or unreadable.");
    EXPECT_EQ(
        FlagEditSummaryText({0, 3}),
        "No conversations were changed. 3 conversations were skipped because they are open elsewhere or "
        "unreadable.");
    EXPECT_EQ(FlagEditCaption(ConversationFlag::Pinned, false), "Unpin Conversations");
    EXPECT_EQ(FlagEditCaption(ConversationFlag::Archived, false), "Restore Conversations");
    EXPECT_EQ(DeleteSkippedText(1), "1 conversation was skipped because it is open in another window.");
    EXPECT_EQ(DeleteFailedText(2, 5), "Failed to delete 2 of 5 files.");
    // Fifty bytes reach just past the blank line: 46 for the first sentence pair, two line breaks
    // and "An".
    EXPECT_EQ(DeleteConfirmationText(3).substr(0, 50),
              "Delete 3 conversations? This cannot be undone.\n\nAn");
    EXPECT_EQ(SaveAsFileName("a/b:c?d*e\"f<g>h|i\\j"), "a_b_c_d_e_f_g_h_i_j.json");
}

TEST(Rename, TitleIsTrimmedCutAndWritten) {
    EXPECT_EQ(NormalizeRenameTitle("  \t  "), "");
    EXPECT_EQ(NormalizeRenameTitle("  New name \n"), "New name");
    // 160 units is the limit, so 40 of the 200 letters are cut.
    EXPECT_EQ(NormalizeRenameTitle(wxString(200, 'a')), std::string(160, 'a'));
    // 159 units then a character outside the BMP (two UTF-16 units): it does not fit.
    wxString wide = wxString(159, 'a') + wxString::FromUTF8("\xF0\x9F\x98\x80") + "b";
    // 159 + 2 is 161, over the limit, so the character is dropped whole rather than split into
    // half a pair. The "b" after it is not moved up into the free place.
    EXPECT_EQ(NormalizeRenameTitle(wide), std::string(159, 'a'));

    const std::string path = SaveChat("chat_rename", false, "Old");
    std::string title;
    ASSERT_TRUE(ReadConversationTitle(path, title));
    EXPECT_EQ(title, "Old");
    ASSERT_TRUE(WriteConversationTitle(path, "New"));
    EXPECT_EQ(Load(path)->m_title, "New");
    // A rename leaves the update time alone.
    EXPECT_EQ(Load(path)->m_updatedAt, "2024-01-01T00:00:00Z");
    EXPECT_FALSE(ReadConversationTitle(path + ".missing", title));
}

TEST(DeleteFolders, RemovesOnlyStrictChildrenAndNeverFollowsLinks) {
    const std::string conversations = GetConversationsDir();
    const std::string path = SaveChat("chat_del", false);
    fs::create_directories(conversations + "/attachments/chat_del/sub");
    cw_test::Spit(conversations + "/attachments/chat_del/sub/a.png", "x");
    fs::create_directories(conversations + "/attachments/chat_keep");
    fs::create_directories(conversations + "/files/chat_del");
    EnsureConversationFolder(path, "Chat");
    const std::string chatFolder = ResolveConversationFolder(path);
    ASSERT_TRUE(fs::is_directory(chatFolder));
    // A link inside the tree is removed, what it points to stays.
    const std::string outside = cw_test::CurrentHome() + "/precious";
    fs::create_directories(outside);
    cw_test::Spit(outside + "/keep.txt", "keep");
    fs::create_directory_symlink(outside, conversations + "/files/chat_del/link");

    // The record is made before the chat file is removed, and the removal then works from its
    // stored paths.
    ConversationRemovalRecord record = MakeRemovalRecord(path);
    fs::remove(path);
    RemoveConversationFolders(record, nullptr);
    EXPECT_FALSE(fs::exists(conversations + "/attachments/chat_del"));
    EXPECT_FALSE(fs::exists(conversations + "/files/chat_del"));
    EXPECT_FALSE(fs::exists(chatFolder));
    EXPECT_TRUE(fs::exists(conversations + "/attachments/chat_keep"));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));

    // An empty stem never names a root; a linked folder is not followed.
    ConversationRemovalRecord empty = MakeRemovalRecord(conversations + "/.json");
    EXPECT_TRUE(empty.attachmentsFolder.empty());
    EXPECT_TRUE(empty.filesFolder.empty());
    fs::create_directory_symlink(outside, conversations + "/attachments/chat_link");
    ConversationRemovalRecord linked = MakeRemovalRecord(conversations + "/chat_link.json");
    RemoveConversationFolders(linked, nullptr);
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    ConversationRemovalRecord root;
    root.chatFolder = GetChatsRoot();
    // Spelled as a child, but the ".." leads back to the attachments root. The chat folder above
    // is a root outright. Neither is a strict child, so both must survive.
    root.attachmentsFolder = conversations + "/attachments/chat_keep/../";
    RemoveConversationFolders(root, nullptr);
    EXPECT_TRUE(fs::is_directory(GetChatsRoot()));
    EXPECT_TRUE(fs::exists(conversations + "/attachments/chat_keep"));
}

} // namespace
