// The bytes a drag of conversation rows carries and which dropped paths are acted on.
#include "sidebar/chat_drag_payload.h"

#include "app/app_folders.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Covers the round trip between a list of paths and the line-feed separated bytes, without a
// trailing line feed on the way out.
TEST(ChatDragPayload, JoinsAndSplitsAtLineFeeds) {
    EXPECT_EQ(BuildChatPathsPayload({"/a/1.json", "/a/2.json"}), "/a/1.json\n/a/2.json");
    EXPECT_EQ(BuildChatPathsPayload({}), "");
    struct Case {
        std::string bytes;
        Paths paths;
    };
    // Empty lines are skipped, but a carriage return stays part of the path, as it is a legal file
    // name character on POSIX systems.
    const std::vector<Case> cases = {
        {"/a/1.json\n/a/2.json", {"/a/1.json", "/a/2.json"}},
        {"/a/1.json\n\n/a/2.json\n", {"/a/1.json", "/a/2.json"}},
        {"/a/1.json\r\n/a/2.json", {"/a/1.json\r", "/a/2.json"}},
        {"\n\n", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseChatPathsPayload(c.bytes.data(), c.bytes.size()), c.paths) << c.bytes;
    // A null pointer yields no paths even when the length says 4, so the length must not be
    // trusted alone.
    EXPECT_EQ(ParseChatPathsPayload(nullptr, 4), Paths());
}

TEST(ChatDragPayload, OnlyRegularJsonFilesDirectlyInTheFolderAreKept) {
    const std::string folder = GetUserRoot() + "/convs";
    // A directory whose name ends in .json, to show that the extension is not enough.
    fs::create_directories(folder + "/sub.json");
    fs::create_directories(folder + "/nested");
    const std::string good = folder + "/chat_1.json";
    cw_test::Spit(good, "{}");
    cw_test::Spit(folder + "/notes.txt", "x");
    cw_test::Spit(folder + "/nested/chat.json", "{}");
    cw_test::Spit(folder + "/.hidden.json", "{}");
    cw_test::Spit(GetUserRoot() + "/outside.json", "{}");
    fs::create_symlink(GetUserRoot() + "/outside.json", folder + "/link.json");

    // Each path but the last breaks one rule. "convsx/chat_1.json" shares the folder's text as a
    // prefix, so a plain string comparison without a separator would let it through.
    const Paths dropped = {folder + "/notes.txt",           folder + "/sub.json",
                           folder + "/nested/chat.json",    folder + "/../outside.json",
                           GetUserRoot() + "/outside.json", folder + "/link.json",
                           folder + "/.hidden.json",        folder + "/missing.json",
                           folder + "x/chat_1.json",        good};
    EXPECT_EQ(DroppableConversationPaths(dropped, folder), Paths{good});
    EXPECT_EQ(DroppableConversationPaths({good}, folder + "/"), Paths{good});
    // An empty folder accepts nothing.
    EXPECT_EQ(DroppableConversationPaths({good}, ""), Paths());
}

} // namespace
