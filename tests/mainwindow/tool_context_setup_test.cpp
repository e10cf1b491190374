/*
 * Checks how a conversation's working folder, project fields and agent prompt are derived from a
 * ChatHistory, and which answer a connection setup gives. ConversationWorkFolders decides the
 * folder, and BuildToolContextFor and BuildAgentSystemPromptFor take it together with the history.
 * Asking for the folder can write back to the history, by assigning a file path or clearing a
 * stored folder, so the tests look at the history's fields around the calls and the order of calls
 * matters. Folders are made on the real disk, under GetUserRoot() and its parent.
 */
#include "mainwindow/tool_context_setup.h"

#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "projects/project_manager.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(ToolContextSetup, NewConversationGetsItsWorkspaceOnce) {
    ChatHistory history;
    ConversationWorkFolders folders;
    // The placeholder creates nothing for a conversation that was never sent.
    EXPECT_EQ(folders.PromptCwd(history, true), kPlaceholderCwd);
    EXPECT_TRUE(history.m_filePath.empty());

    // Asking for the tool folder gives an unsent conversation its file path. The expected
    // workspace is built from that path, so m_filePath has to be checked first.
    const std::string cwd = folders.ToolCwd(history);
    ASSERT_FALSE(history.m_filePath.empty());
    EXPECT_EQ(cwd, ResolveConversationFolder(history.m_filePath) + "/Workspace");
    EXPECT_TRUE(fs::is_directory(cwd));
    // Removed behind the window's back, it is not made again for the same conversation.
    fs::remove(cwd);
    // The same path comes back although the directory is gone, so a returned folder is no proof
    // that it exists.
    EXPECT_EQ(folders.ToolCwd(history), cwd);
    EXPECT_FALSE(fs::exists(cwd));
    EXPECT_EQ(folders.PromptCwd(history, true), cwd);
}

TEST(ToolContextSetup, OwnFolderIsUsedUnchanged) {
    ChatHistory history;
    ConversationWorkFolders folders;
    // The setter also marks the history dirty. The path need not exist: ToolCwd hands it back
    // without making it.
    SetConversationToolCwd(history, "/somewhere/else");
    EXPECT_TRUE(history.m_dirty);
    EXPECT_EQ(folders.ToolCwd(history), "/somewhere/else");
    EXPECT_TRUE(history.m_filePath.empty()); // nothing created or assigned
    EXPECT_FALSE(fs::exists("/somewhere/else"));
}

// A conversation file can come from anywhere: the tool folder it names becomes the working
// folder (a write root) only when it is one of this conversation's own work folders.
TEST(ToolContextSetup, StoredToolFolderCountsOnlyWhenItIsOurOwn) {
    const std::string projects = GetUserRoot() + "/Projects";
    fs::create_directories(projects + "/Real");
    // The project.json file is what lets Real count as a project folder; Projects itself has none
    // and is refused below.
    std::ofstream(projects + "/Real/project.json") << "{\"name\": \"Real\"}";
    const std::string home = fs::path(GetUserRoot()).parent_path().string();
    fs::create_directories(home + "/granted");
    std::ofstream(home + "/chat.json") << R"({"version": 9, "title": "t", "messages": []})";

    struct Case {
        std::string stored;
        bool kept;
    };
    // The probe is loaded just to learn which conversation folder belongs to chat.json. The cases
    // reload the same path, so the folders built from lane are their own as well.
    ChatHistory probe;
    std::vector<std::string> models;
    ASSERT_TRUE(probe.LoadFromFile(home + "/chat.json", models));
    const std::string lane = ResolveConversationFolder(probe.m_filePath);
    const Case cases[] = {
        {lane + "/Workspace", true},
        {lane + "/Scripts", true},
        {GetEffectiveWorkspaceFolder(), true},
        {projects + "/Real", true},
        {home + "/granted/sub", true},
        {home, false},
        {"/", false},
        {GetDataDir(), false},
        {lane + "/../../..", false},
        {projects, false},
    };
    for (const Case& c : cases) {
        // The path goes into the JSON without escaping, which works as long as it holds no quote
        // or backslash.
        std::ofstream(home + "/chat.json", std::ios::trunc)
            << R"({"version": 9, "title": "t", "tool_cwd": ")" << c.stored << R"(", "messages": []})";
        ChatHistory history;
        ASSERT_TRUE(history.LoadFromFile(home + "/chat.json", models));
        // The grant is not in the file, so it must follow the load and precede the context. It
        // covers granted/sub too, a folder this test never creates.
        history.GrantFolderAccess(home + "/granted"); // granted in this session
        cw_test::LogCapture log;
        ConversationWorkFolders folders;
        folders.SetLogger(log.Logger());
        const ToolContext context = BuildToolContextFor(history, folders, ToolContextInputs());
        if (c.kept) {
            EXPECT_EQ(context.cwd, c.stored);
            EXPECT_TRUE(log.Lines().empty()) << c.stored;
        } else {
            // A refused folder has three effects: the conversation's own Workspace is used, the
            // stored value is cleared from the history, and the log names the refused path.
            EXPECT_EQ(context.cwd, ResolveConversationFolder(history.m_filePath) + "/Workspace") << c.stored;
            EXPECT_TRUE(history.m_toolCwd.empty()) << c.stored;
            EXPECT_TRUE(log.Has("Stored tool folder not used: " + c.stored)) << c.stored;
        }
    }

    // The folder the user chose with /cd in this session stays, whatever it is.
    std::ofstream(home + "/chat.json", std::ios::trunc)
        << R"({"version": 9, "title": "t", "tool_cwd": ")" << home << R"(", "messages": []})";
    ChatHistory chosen;
    ASSERT_TRUE(chosen.LoadFromFile(home + "/chat.json", models));
    // The table above refuses this same folder when it merely comes from the file; choosing it
    // after the load is what makes it count.
    ChooseConversationToolCwd(chosen, home);
    ConversationWorkFolders folders;
    EXPECT_EQ(folders.ToolCwd(chosen), home);
}

TEST(ToolContextSetup, ToolContextFields) {
    ChatHistory history;
    ConversationWorkFolders folders;
    history.m_toolCwd = "/w";
    history.m_projectId = "p1";
    history.m_projectName = "Proj";
    history.m_grantedFolders = {"/g"};
    ToolContextInputs in;
    in.contextTokens = 32768;
    ToolContext ctx = BuildToolContextFor(history, folders, in);
    EXPECT_EQ(ctx.cwd, "/w");
    // The history sets no timeout yet, so the default of 300000 ms, five minutes, applies; the
    // 5000 set further down replaces it.
    EXPECT_EQ(ctx.toolTimeoutMs, 300000);
    EXPECT_EQ(ctx.contextTokens, 32768);
    // The context points at the caller's history, which must therefore outlive it.
    EXPECT_EQ(ctx.history, &history);
    EXPECT_TRUE(ctx.projectId.empty()); // no root: no project fields
    EXPECT_TRUE(ctx.projectName.empty());
    EXPECT_EQ(ctx.skillsFolder, GetUserRoot() + "/Skills");
    EXPECT_EQ(ctx.notesFolder, GetUserRoot() + "/Notes");
    EXPECT_EQ(ctx.grantedFolders, std::vector<std::string>{"/g"});

    ProjectInfo project;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Proj", project, error)) << error;
    // With a real project root in place the name set earlier comes through; before, the same name
    // was held back.
    history.m_projectRoot = project.root_path;
    history.m_toolTimeoutMs = 5000;
    ctx = BuildToolContextFor(history, folders, in);
    EXPECT_EQ(ctx.projectName, "Proj");
    EXPECT_EQ(ctx.projectRoot, project.root_path);
    EXPECT_EQ(ctx.toolTimeoutMs, 5000);
}

// The root comes from the conversation file: only a real project folder may become a root.
TEST(ToolContextSetup, StoredProjectRootOutsideProjectsIsIgnored) {
    const std::string projects = GetUserRoot() + "/Projects";
    fs::create_directories(projects + "/Bare");
    fs::create_directories(projects + "/Real/Inner");
    std::ofstream(projects + "/Real/project.json") << "{\"name\": \"Real\"}";
    std::ofstream(projects + "/Real/Inner/project.json") << "{}";
    // Real is a valid project, yet the link to it is refused, as is Inner, which has its own
    // project.json but lies one level too deep.
    fs::create_symlink(projects + "/Real", projects + "/Link");
    const std::string outside = GetUserRoot() + "/Elsewhere";
    fs::create_directories(outside);
    std::ofstream(outside + "/project.json") << "{}";
    ConversationWorkFolders folders;
    for (const std::string& root :
         {std::string("/"), outside, projects, projects + "/Bare", projects + "/Real/Inner",
          projects + "/Link", projects + "/Missing", projects + "/../Elsewhere"}) {
        ChatHistory history;
        // A folder set here keeps the loop on the project fields, with no workspace needed for
        // each history.
        history.m_toolCwd = "/w";
        history.m_projectId = "real";
        history.m_projectName = "Real";
        history.m_projectRoot = root;
        const ToolContext ctx = BuildToolContextFor(history, folders, ToolContextInputs());
        EXPECT_TRUE(ctx.projectRoot.empty()) << root;
        // The id goes together with the refused root, so no half-filled project reaches the tools.
        EXPECT_TRUE(ctx.projectId.empty()) << root;
    }
}

TEST(ToolContextSetup, AgentPromptChoosesTheBuilderAndPlaceholder) {
    ChatHistory history;
    ConversationWorkFolders folders;
    const std::string native = BuildAgentSystemPromptFor(history, folders, true, 2, "", "");
    EXPECT_EQ(native.find("TOOL CALL FORMAT"), std::string::npos);
    EXPECT_NE(native.find(std::string("Current working directory: ") + kPlaceholderCwd), std::string::npos);
    // This must be checked before the second prompt is built, because that call gives the history
    // its file path.
    EXPECT_TRUE(history.m_filePath.empty());
    const std::string text = BuildAgentSystemPromptFor(history, folders, false, 0, "", "");
    EXPECT_NE(text.find("TOOL CALL FORMAT"), std::string::npos);
    EXPECT_FALSE(history.m_filePath.empty());
}

TEST(ToolContextSetup, SetupConnectionAnswers) {
    std::string deferred, switched;
    // The hooks write into the local strings by reference, so the test sees which of the two ways
    // a model took.
    SetupConnectionHooks hooks;
    hooks.deferModelSwitch = [&](const std::string& m) { deferred = m; };
    hooks.switchModelNow = [&](const std::string& m) { switched = m; };
    hooks.runSetup = [](std::string&) { return false; };
    EXPECT_EQ(RunSetupConnection(hooks), "Connection setup cancelled. No changes were saved.");
    // Success with the model string left empty means that the connection was saved and no model
    // was picked.
    hooks.runSetup = [](std::string&) { return true; };
    EXPECT_EQ(RunSetupConnection(hooks), "Connection saved. Model selection unchanged.");
    hooks.runSetup = [](std::string& m) {
        m = "remote:ep/model";
        return true;
    };
    // During an agent turn the model is handed to deferModelSwitch, and switched stays empty until
    // the turn flag is cleared.
    hooks.agentTurnActive = true;
    EXPECT_EQ(RunSetupConnection(hooks),
              "Connection saved. Applying your selected model when this setup turn ends.");
    EXPECT_EQ(deferred, "remote:ep/model");
    EXPECT_TRUE(switched.empty());
    hooks.agentTurnActive = false;
    EXPECT_EQ(RunSetupConnection(hooks), "Connection saved. Model selection requested.");
    EXPECT_EQ(switched, "remote:ep/model");
    hooks.onGuiThread = false;
    EXPECT_EQ(RunSetupConnection(hooks), "Connection setup is unavailable.");
    // Set back to true so that closing alone causes the second refusal.
    hooks.onGuiThread = true;
    hooks.closing = true;
    EXPECT_EQ(RunSetupConnection(hooks), "Connection setup is unavailable.");
}
