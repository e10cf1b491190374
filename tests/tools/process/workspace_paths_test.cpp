#include "tools/process/workspace_paths.h"

#include "app/app_folders.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(WorkspacePaths, ConversationFolderFromWorkspace) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/home/a/Coralwing/Chats/2024-05-01_trip_1a2b3c4d/Workspace/",
         "/home/a/Coralwing/Chats/2024-05-01_trip_1a2b3c4d"},
        {"C:\\Users\\a\\Coralwing\\Chats\\2024-05-01_1a2b3c4d\\workspace",
         "C:\\Users\\a\\Coralwing\\Chats\\2024-05-01_1a2b3c4d"},
        {"/r/workflows/chat_anything/WORKSPACE//", "/r/workflows/chat_anything"},
        {"Chats/chat_x/workspace", "Chats/chat_x"},
        {"/r/Chats/2024-05-01_trip_1a2b3c4d/Workspace/src", ""}, // below the workspace
        {"/r/Chats/notes/Workspace", ""},                        // parent carries no id
        {"/r/Other/2024-05-01_1a2b3c4d/Workspace", ""},          // wrong grandparent
        {"2024-05-01_1a2b3c4d/Workspace", ""},                   // no grandparent
        {"workspace", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConversationFolderFromWorkspace(c.path), c.folder) << c.path;
}

TEST(WorkspacePaths, ParentAndLastComponent) {
    EXPECT_EQ(ParentFolderPath("/a/b//"), "/a");
    EXPECT_EQ(ParentFolderPath("a\\b"), "a");
    EXPECT_EQ(ParentFolderPath("name"), "");
    EXPECT_EQ(LastPathComponent("/a/b//"), "b");
    EXPECT_EQ(LastPathComponent("name"), "name");
}

TEST(WorkspacePaths, SharedSubfolderPutsOutputsBesideTheConversation) {
    const std::string root = GetUserRoot();
    const std::string convo = root + "/Chats/2024-05-01_trip_1a2b3c4d";
    EXPECT_EQ(SharedSubfolder(convo + "/Workspace", "PDFs"), convo + "/PDFs");
    EXPECT_EQ(SharedSubfolder(convo + "/Workspace/", "Word"), convo + "/Word");
    EXPECT_EQ(SharedSubfolder(cw_test::CurrentHome() + "/projects/x", "PDFs"), root + "/Shared/PDFs");
    EXPECT_EQ(SharedSubfolder("", "Scripts"), root + "/Shared/Scripts");
    EXPECT_FALSE(std::filesystem::exists(root));
}
