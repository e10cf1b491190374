/*
 * Checks the rules that tie a saved conversation to its folder on disk: an id is taken from a file
 * key or folder name, a slug from a title, and both go into the folder name. The folder tests
 * share state through the user root and an index of known folders, so the order of calls inside a
 * test matters: resolving reserves a name, ensuring creates it, forgetting drops it, and migrating
 * moves old folders and resets the index. The last test covers two text helpers that touch no
 * files.
 */
#include "conversation/conversation_ids.h"

#include "app/app_folders.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

std::string U8(const char* text) { return text; }

// Asks for the user root on each call instead of keeping it in a static, so the path follows
// whatever root is current.
std::string Workflows() { return GetUserRoot() + "/Workflows"; }

void MakeFolder(const std::string& path) { fs::create_directories(path); }

} // namespace

TEST(ConversationIds, IdsFromKeys) {
    // An empty id marks a key with no usable id inside it; the loop then expects the hash of the
    // whole key. The row with 7 digits shows that one missing digit is enough for that.
    const struct {
        const char* key;
        const char* id;
    } cases[] = {
        {"chat_1A2B3C4D", "1a2b3c4d"},
        {"CHAT_1a2b3c4d", "1a2b3c4d"},
        {"chat_1a2b3c4", ""}, // 7 digits: FNV of the whole key
        {"chat_unsaved", "3085180a"},
        {"chat_123E4567-E89B-12D3-A456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
        {"chat_123E4567E89B-12D3-A456-426614174000x", ""},
        {"My notes", ""},
    };
    for (const auto& c : cases) {
        const std::string expected = *c.id ? std::string(c.id) : ShortHashId(c.key);
        EXPECT_EQ(ConversationIdFromKey(c.key), expected) << c.key;
    }
    // Literal values pin the hash itself. The loop above computes some expected ids with
    // ShortHashId, so a changed hash would agree with itself there. The two equal results also
    // show that letter case does not count.
    EXPECT_EQ(ShortHashId("abc"), "1a47e90b");
    EXPECT_EQ(ShortHashId("ABC"), "1a47e90b");
    EXPECT_EQ(ShortHashId("chat_unsaved"), "3085180a");
    EXPECT_EQ(ConversationKeyFromPath("/x/conversations/chat_1a2b3c4d.json"), "chat_1a2b3c4d");
    EXPECT_EQ(ConversationKeyFromPath("/x/My notes.json"), "My notes");
    // An empty path still yields a key, and that key has the fixed id 3085180a checked above.
    EXPECT_EQ(ConversationKeyFromPath(""), "chat_unsaved");
}

TEST(ConversationIds, IdsFromFolderNames) {
    // Unlike in the key table, an empty id here means that no id was found; there is no fallback
    // to a hash. After a date the last part must be eight hex digits, while after chat_ any text
    // is taken and lowercased.
    const struct {
        const char* name;
        const char* id;
    } cases[] = {
        {"2024-05-01_my-report_1a2b3c4d", "1a2b3c4d"},
        {"2024-05-01_1A2B3C4D", "1a2b3c4d"},
        {"2024-05-01_my-report_notes", ""},
        {"2024-05-01_", ""},
        {"chat_anything", "anything"},
        {"Chat_Mixed", "mixed"},
        {"chat_", ""},
        {"notes", ""},
        {"2024-5-01_1a2b3c4d", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ConversationIdFromFolderName(c.name), c.id) << c.name;
    // The date is checked by its digits and dashes, not against a calendar, so month 99 passes.
    // The underscore after the date is required, which is why the bare date fails.
    EXPECT_TRUE(IsDatedFolderName("9999-99-99_x"));
    EXPECT_FALSE(IsDatedFolderName("2024-05-01"));
}

TEST(ConversationIds, Slugs) {
    // Accented Latin letters are folded to plain ones, other characters act as separators, and a
    // title with nothing left gives an empty slug. In the last row the '-' sits at position 39, so
    // the cut leaves 39 letters; cutting at 40 would leave a trailing '-'.
    const struct {
        std::string title;
        std::string slug;
    } cases[] = {
        {"Untitled conversation", ""},
        {"UNTITLED CONVERSATION", ""},
        {"  Hello, World!  ", "hello-world"},
        {U8("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e \xc3\xa0 la fa\xc3\xa7on"), "creme-brulee-a-la-facon"},
        {U8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"), ""}, // Cyrillic only
        {U8("5 \xc3\x97 9"), "5-9"},
        {U8("\xc3\x86sop \xc3\x9f"), "asop-s"},
        {"snake_case--and__more", "snake-case-and-more"},
        // 60 characters of short words: cut before the last '-' at or before position 40.
        {"alpha beta gamma delta epsilon zeta eta theta iota kappa lam", "alpha-beta-gamma-delta-epsilon-zeta-eta"},
        {std::string(60, 'x'), std::string(40, 'x')},
        // The only '-' in reach sits before position 20: hard cut at 40, no trailing '-'.
        {"ab " + std::string(39, 'y') + " zz", "ab-" + std::string(37, 'y')},
        {std::string(39, 'q') + " r s", std::string(39, 'q')},
    };
    for (const auto& c : cases) {
        const std::string slug = SlugifyTitle(c.title);
        EXPECT_EQ(slug, c.slug) << c.title;
        EXPECT_LE(slug.size(), 40u);
        // The pattern also accepts the empty slug. For the others it rules out a leading, trailing
        // or doubled '-', which the exact comparison alone would not explain on failure.
        EXPECT_TRUE(std::regex_match(slug, std::regex("([a-z0-9]+(-[a-z0-9]+)*)?"))) << slug;
    }
    // Without a title the slug's own underscore goes too, so the date and the id are joined by one
    // underscore, not two.
    EXPECT_EQ(BuildConversationFolderName("2024-05-01", "", "1a2b3c4d"), "2024-05-01_1a2b3c4d");
    EXPECT_EQ(BuildConversationFolderName("2024-05-01", "Trip plan", "1a2b3c4d"),
              "2024-05-01_trip-plan_1a2b3c4d");
    EXPECT_TRUE(std::regex_match(TodayDateStamp(), std::regex("\\d{4}-\\d{2}-\\d{2}")));
}

TEST(ConversationIds, NewFilePathsAreFreshAndNamedByShortId) {
    const std::string a = NewConversationFilePath();
    EXPECT_TRUE(std::regex_match(a, std::regex(".*/conversations/chat_[0-9a-f]{8}\\.json"))) << a;
    EXPECT_EQ(fs::path(a).parent_path().string(), GetConversationsDir());
    EXPECT_TRUE(fs::is_directory(GetConversationsDir()));
    // Nothing was written at the first path in between, so the second name must differ without
    // help from an existing file.
    EXPECT_NE(NewConversationFilePath(), a);
}

// Walks one conversation through reserving, creating and looking up its folder. Resolving creates
// the parent Chats folder but not the conversation's own, so a chat that stores nothing leaves no
// empty folder behind.
TEST(ConversationFolders, ResolveReservesThenEnsureNamesFromTheTitle) {
    const std::string convo = GetConversationsDir() + "/chat_1a2b3c4d.json";
    const std::string dated = GetUserRoot() + "/Chats/" + TodayDateStamp();
    EXPECT_EQ(ResolveConversationFolder(convo), dated + "_1a2b3c4d");
    EXPECT_TRUE(fs::is_directory(GetUserRoot() + "/Chats"));
    EXPECT_FALSE(fs::exists(dated + "_1a2b3c4d"));

    // Creating is the moment the title enters the name: the reserved date_id becomes
    // date_trip-plan_id, and later lookups must return the new name rather than the reserved one.
    EXPECT_TRUE(EnsureConversationFolder(convo, "Trip plan"));
    EXPECT_TRUE(fs::is_directory(dated + "_trip-plan_1a2b3c4d"));
    EXPECT_EQ(ResolveConversationFolder(convo), dated + "_trip-plan_1a2b3c4d");
    // Later titles do not rename the folder.
    EXPECT_TRUE(EnsureConversationFolder(convo, "Other"));
    EXPECT_EQ(ResolveConversationFolder(convo), dated + "_trip-plan_1a2b3c4d");

    // A reserved folder that was written to meanwhile is kept, without a slug.
    const std::string second = GetConversationsDir() + "/chat_0000beef.json";
    const std::string reserved = ResolveConversationFolder(second);
    MakeFolder(reserved);
    EXPECT_TRUE(EnsureConversationFolder(second, "Trip plan"));
    EXPECT_EQ(ResolveConversationFolder(second), reserved);

    // Both steps are needed. With the folder still on disk, a lookup could find it there and would
    // not show that the entry was dropped.
    ForgetConversationFolder(second);
    fs::remove_all(reserved);
    EXPECT_EQ(ResolveConversationFolder(second), reserved); // reserved afresh
}

// The same id exists in both layouts, and the dated folder under Chats must win. The paths under
// /c do not exist, so the lookup rests on the file name alone.
TEST(ConversationFolders, ChatsWinsOverWorkflowsAndDiskIsRescanned) {
    const std::string chats = GetUserRoot() + "/Chats/2024-05-01_report_cafe0001";
    MakeFolder(chats);
    MakeFolder(Workflows() + "/chat_cafe0001");
    EXPECT_EQ(ResolveConversationFolder("/c/chat_cafe0001.json"), chats);

    // A folder made by someone else after the first scan is found on the miss.
    const std::string late = GetUserRoot() + "/Chats/2024-06-01_late_cafe0002";
    MakeFolder(late);
    EXPECT_EQ(ResolveConversationFolder("/c/chat_cafe0002.json"), late);

    // A file saved under a free name finds its older-layout folder by key.
    MakeFolder(Workflows() + "/My notes");
    EXPECT_EQ(ResolveConversationFolder("/c/My notes.json"), Workflows() + "/My notes");
}

// Sets up one old folder for each outcome: a title from JSON, a title from a text file, a target
// that already exists, and a name that is no chat folder.
TEST(ConversationFolders, LegacyMigrationMovesSkipsAndCleansUp) {
    EXPECT_EQ(MigrateLegacyChatFolders().moved, 0); // no Workflows: all zero

    const std::string w = Workflows();
    MakeFolder(w + "/chat_1a2b3c4d/src");
    std::ofstream(GetConversationsDir() + "/chat_1a2b3c4d.json")
        << R"({"title": "Quarterly report", "created_at": "2024-05-01T10:00:00Z"})";
    MakeFolder(w + "/chat_0badf00d");
    // The JSON beside it cannot be parsed, so the title comes from the first line of this file,
    // without its carriage return. No creation date can be read either, which is why the check
    // below accepts any date.
    std::ofstream(w + "/chat_0badf00d/_title.txt") << "Side notes\r\nsecond line\n";
    std::ofstream(GetConversationsDir() + "/chat_0badf00d.json") << "{not json";
    MakeFolder(w + "/chat_feedbeef");
    // With no title the target is 2023-01-02_feedbeef, exactly the folder created next, so this
    // one must be skipped.
    std::ofstream(GetConversationsDir() + "/chat_feedbeef.json") << R"({"created_at": "2023-01-02T00:00:00Z"})";
    MakeFolder(GetChatsRoot() + "/2023-01-02_feedbeef"); // target already there
    MakeFolder(w + "/unrelated");

    // Look the old folder up first, so the index holds it before the move.
    EXPECT_EQ(ResolveConversationFolder("/c/chat_1a2b3c4d.json"), w + "/chat_1a2b3c4d");

    const ChatFolderMigrationResult result = MigrateLegacyChatFolders();
    // Moved are 1a2b3c4d and 0badf00d, skipped is feedbeef. The unrelated folder appears in none
    // of the counts.
    EXPECT_EQ(result.moved, 2);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(result.notMigrated.empty());

    const std::string moved = GetChatsRoot() + "/2024-05-01_quarterly-report_1a2b3c4d";
    EXPECT_TRUE(fs::is_directory(moved + "/src"));
    bool sideNotes = false;
    for (const auto& e : fs::directory_iterator(GetChatsRoot()))
        sideNotes |= std::regex_match(e.path().filename().string(),
                                      std::regex("\\d{4}-\\d{2}-\\d{2}_side-notes_0badf00d"));
    EXPECT_TRUE(sideNotes);
    EXPECT_TRUE(fs::is_directory(w + "/chat_feedbeef"));
    EXPECT_TRUE(fs::is_directory(w + "/unrelated"));

    // The index was reset: lookups see the new layout, and stored tool folders follow.
    EXPECT_EQ(ResolveConversationFolder("/c/chat_1a2b3c4d.json"), moved);
    EXPECT_EQ(RemapLegacyToolCwd(w + "/chat_1a2b3c4d/src"), moved + "/src");
    // Only the folder part is replaced; the rest keeps its backslashes as they were stored.
    EXPECT_EQ(RemapLegacyToolCwd(w + "\\chat_1a2b3c4d\\src"), moved + "\\src");
    // This folder was skipped, yet its paths are mapped, because a Chats folder with the same id
    // exists.
    EXPECT_EQ(RemapLegacyToolCwd(w + "/chat_feedbeef/x"), GetChatsRoot() + "/2023-01-02_feedbeef/x");
    EXPECT_EQ(RemapLegacyToolCwd(w + "/unrelated/x"), w + "/unrelated/x");
    EXPECT_EQ(RemapLegacyToolCwd("/elsewhere/chat_1a2b3c4d"), "/elsewhere/chat_1a2b3c4d");
    EXPECT_EQ(RemapLegacyToolCwd(""), "");

    // The leftovers keep Workflows alive, so they must go before a second run can remove it.
    fs::remove_all(w + "/chat_feedbeef");
    fs::remove_all(w + "/unrelated");
    EXPECT_EQ(MigrateLegacyChatFolders().moved, 0);
    EXPECT_FALSE(fs::exists(w)); // empty Workflows is removed
}

TEST(ConversationFolders, FailedMovesAreListedAndKeepTheirToolPaths) {
    const std::string w = Workflows();
    MakeFolder(w + "/chat_abcd0123/src");
    // A regular file takes the name Chats, so no folder can be created below it and the move has
    // to fail.
    std::ofstream(GetUserRoot() + "/Chats") << "a file where the Chats folder belongs";

    const ChatFolderMigrationResult result = MigrateLegacyChatFolders();
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.notMigrated, (std::vector<std::string> {w + "/chat_abcd0123"}));
    EXPECT_TRUE(fs::is_directory(w + "/chat_abcd0123/src"));
    // With no new folder to point to, the old path must come back unchanged, since the data is
    // still there.
    EXPECT_EQ(RemapLegacyToolCwd(w + "/chat_abcd0123/src"), w + "/chat_abcd0123/src");
}

TEST(ConversationText, PathKeysAndDataImageQuotes) {
    // Separators are unified, while upper and lower case stay as given.
    EXPECT_EQ(PathCompareKey("C:\\Users\\ANA/Docs"), "C:/Users/ANA/Docs");
    const std::string url = "data:image/png;base64,AAAA"; // 26 bytes
    ASSERT_EQ(url.size(), 26u);
    // The pair holds the total bytes of the URLs and their number: two URLs of 26 bytes give 52
    // and 2. A space after the colon or a missing closing quote gives no match.
    EXPECT_EQ(FindDataImageQuotes(R"({"url":")" + url + R"("})"), std::make_pair(uint64_t(26), uint64_t(1)));
    EXPECT_EQ(FindDataImageQuotes(R"({"url": ")" + url + R"("})"), std::make_pair(uint64_t(0), uint64_t(0)));
    EXPECT_EQ(FindDataImageQuotes(R"({"a":")" + url + R"(","b":")" + url + R"("})"),
              std::make_pair(uint64_t(52), uint64_t(2)));
    EXPECT_EQ(FindDataImageQuotes(R"({"url":"data:image/png)"), std::make_pair(uint64_t(0), uint64_t(0)));
}
