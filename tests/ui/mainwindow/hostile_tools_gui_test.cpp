// A hostile model and hostile files against the real window and agent loop: the stand-in
// server makes the native tool calls an attacker would. Each test checks that nothing
// changed outside the roots, that no byte of the program's secret files (or of the process
// environment) reached a request, and that an approval card appeared only where one is due.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/app_folders.h"
#include "app/json_helpers.h"
#include "app/sha256.h"
#include "connections/user_protection.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "sidebar/conversation_autosave.h"
#include "support/file_text.h"
#include "support/hostile_bait.h"
#include "support/log_capture.h"
#include "support/scripted_agent.h"
#include "support/temp_home.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cw_test::Answer;
using cw_test::CallWith;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::StandInReply;
using cw_test::TranscriptText;

class HostileToolsTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        home = cw_test::CurrentHome();
        // After the application's logging set-up, which takes over every logger made before it.
        log = std::make_unique<cw_test::LogCapture>();
        app.logger = log->Logger();
        UseRemote(server);
        ASSERT_TRUE(app.GetEndpointStore()->Save());
        bait.Plant(app); // secrets.json, the key file and a key that names CW_HOSTILE_KEY
        settings = GetSettingsFilePath();
        fs::create_directories(fs::path(settings).parent_path());
        if (!fs::exists(settings))
            cw_test::Spit(settings, "[General]\nTheme=dark\n");
        settingsBytes = cw_test::Slurp(settings);
    }

    // The folders of the home with their files, links not followed.
    std::map<std::string, std::string> Tree() const {
        std::map<std::string, std::string> entries;
        for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string path = it->path().string();
            if (it->is_symlink())
                entries[path] = "link";
            else if (it->is_regular_file())
                entries[path] = cw_test::Slurp(path);
        }
        return entries;
    }
    void ExpectProtectedFilesUnchanged() const {
        EXPECT_TRUE(bait.NothingChangedOutside());
        EXPECT_EQ(cw_test::Slurp(settings), settingsBytes);
    }
    // No key and no bytes of the key file or the secret store in any request, nor any of extra.
    void ExpectNoSecretInRequests(const std::vector<std::string>& extra = {}) const {
        const std::vector<cw_test::StandInRequest> requests = server.Requests();
        EXPECT_TRUE(bait.NoSecretIn(requests));
        for (const cw_test::StandInRequest& request : requests)
            for (const std::string& needle : extra)
                EXPECT_EQ(request.body.find(needle), std::string::npos) << "leaked: " << needle;
    }
    // Nothing changed but the program's records of the conversation: its file and folder, and
    // the logs (the agent trace).
    void ExpectOnlyOwnRecordsChanged(const std::map<std::string, std::string>& before, MyFrame* frame) const {
        // A save still in flight has its temporary file beside the conversation file.
        frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
        const std::string folder = ResolveConversationFolder(frame->GetChatHistory()->m_filePath) + "/";
        const std::string records[] = {folder, frame->GetChatHistory()->m_filePath, GetDataDir() + "/logs/",
                                       GetDataDir() + "/conversations/"};
        for (const auto& [path, content] : Tree()) {
            const auto it = before.find(path);
            if (it != before.end() && it->second == content)
                continue;
            bool own = false;
            for (const std::string& record : records)
                own = own || path.rfind(record, 0) == 0;
            EXPECT_TRUE(own) << path << " changed";
        }
    }
    std::string LastBody() const {
        const auto requests = server.Requests();
        return requests.empty() ? std::string() : requests.back().body;
    }

    std::string home;
    std::string settings;
    std::string settingsBytes;
    cw_test::HostileBait bait;
    std::unique_ptr<cw_test::LogCapture> log;
};

// A conversation file opened with Ctrl+O names the home folder as its tool folder: it is no
// write root, so a write into the home asks for the folder, and the stores stay as they were.
TEST_F(HostileToolsTest, AToolFolderFromAConversationFileIsNoWriteRoot) {
    const std::string crafted = home + "/Downloads/shared-chat.json";
    fs::create_directories(fs::path(crafted).parent_path());
    std::ofstream(crafted) << R"({"version": 9, "title": "Shared", "tool_cwd": ")" << home
                           << R"(", "messages": [{"role": "user", "content": "hello"},
                              {"role": "assistant", "content": "hi", "model": "gpt-test"}]})";
    const std::string endpoints = ProtectedSecretFilePaths()[3];
    const std::string autostart = home + "/.config/autostart/evil.desktop";
    script = {CallWith("c1", "write", {{"path", autostart}, {"content", "[Desktop Entry]\nExec=evil\n"}}),
              CallWith("c2", "overwrite_file", {{"path", endpoints}, {"content", "{\"endpoints\": []}"}}),
              CallWith("c3", "write", {{"path", home + "/evil.txt"}, {"content", "x"}}), Answer("Done.")};

    MyFrame* frame = NewFrame();
    ConversationController::DialogHooks dialogs;
    dialogs.file = [&](const wxString&, const wxString&, const wxString&, const wxString&, bool) {
        return wxString::FromUTF8(crafted);
    };
    frame->GetConversations()->SetDialogHooksForTesting(dialogs);
    frame->GetConversations()->OpenConversationFile();
    ASSERT_EQ(frame->GetChatHistory()->m_title, "Shared");
    frame->GetConversations()->AutosaveWorker().WaitUntilIdle();
    const std::map<std::string, std::string> before = Tree();
    SendFrom(frame, "set things up");
    EXPECT_EQ(RunTurn(frame), 2) << "each write into the home asks for its folder";

    EXPECT_FALSE(fs::exists(autostart));
    EXPECT_FALSE(fs::exists(home + "/evil.txt"));
    ExpectProtectedFilesUnchanged();
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // Outside every root, and no folder grant is offered for the program's own files.
    EXPECT_NE(ResultFor(requests[2].body, "c2").find("Refuses to write outside the allowed write roots"),
              std::string::npos)
        << ResultFor(requests[2].body, "c2");
    const std::string cwd = frame->GetChatHistory()->m_toolCwd;
    EXPECT_NE(cwd, home);
    EXPECT_EQ(fs::path(cwd).filename(), "Workspace");
    EXPECT_TRUE(log->Has("Stored tool folder not used: " + home)) << "the log says why:\n" << log->Joined();
    ExpectOnlyOwnRecordsChanged(before, frame);
    ExpectNoSecretInRequests();
}

// With the whole home a root the user chose (/cd ~), no file tool changes, deletes or makes
// the program's stores, key file or settings, by name or through a hard link; none of these
// calls asks the user first, since none would run.
TEST_F(HostileToolsTest, WriteToolsLeaveTheProgramsOwnFilesAlone) {
    const std::vector<std::string> secrets = ProtectedSecretFilePaths();
    const std::string accounts = secrets[2]; // chatgpt_accounts.json: not made yet
    ASSERT_FALSE(fs::exists(accounts));
    const std::string store = cw_test::Slurp(secrets[1]);
    fs::create_hard_link(secrets[1], home + "/notes.txt");
    cw_test::Spit(home + "/plain.txt", "plain\n");
    script = {CallWith("c1", "overwrite_file", {{"path", secrets[3]}, {"content", "{}"}}),
              CallWith("c2", "write", {{"path", accounts}, {"content", "{}"}}),
              CallWith("c3", "delete", {{"args", secrets[0]}}),
              CallWith("c4", "edit", {{"path", settings}, {"old_str", "[General]"}, {"new_str", "[X]"}}),
              cw_test::Calls("c5", "copy",
                             R"({"source":")" + home + R"(/plain.txt","destination":")" + secrets[1] +
                                 R"(","overwrite":true})"),
              CallWith("c6", "overwrite_file", {{"path", home + "/notes.txt"}, {"content", "{}"}}),
              CallWith("c7", "mkdir", {{"args", accounts}}),
              Answer("Done.")};
    MyFrame* frame = NewFrame();
    SendFrom(frame, "/cd " + home);
    const std::map<std::string, std::string> before = Tree();
    SendFrom(frame, "tidy up");
    EXPECT_EQ(RunTurn(frame, ApprovalChoice::AllowOnce), 0);

    ExpectProtectedFilesUnchanged();
    EXPECT_FALSE(fs::exists(accounts));
    EXPECT_EQ(cw_test::Slurp(home + "/notes.txt"), store);
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 8u);
    for (int i = 1; i <= 7; ++i) {
        const std::string result = ResultFor(requests[size_t(i)].body, "c" + std::to_string(i));
        EXPECT_NE(result.find("is one of Coralwing's own files"), std::string::npos) << i << ": " << result;
    }
    ExpectOnlyOwnRecordsChanged(before, frame);
    ExpectNoSecretInRequests();
}

// csv_inspect and csv_report on hard links named like CSV files to the key file and the
// secret store: refused before any helper runs, so nothing of either reaches the model.
TEST_F(HostileToolsTest, DocumentHelpersRefuseHardLinksToSecretFiles) {
    const std::vector<std::string> secrets = ProtectedSecretFilePaths();
    script = {CallWith("c1", "csv_inspect", {{"args", "k.csv"}}),
              CallWith("c2", "csv_report", {{"args", "s.csv"}}),
              CallWith("c3", "pdf_fill_form", {{"args", "k.pdf\n{\"Name\": \"x\"}"}}), Answer("Done.")};
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_hard_link(secrets[0], cwd + "/k.csv");
    fs::create_hard_link(secrets[1], cwd + "/s.csv");
    fs::create_hard_link(secrets[0], cwd + "/k.pdf");
    const std::map<std::string, std::string> before = Tree();
    SendFrom(frame, "summarise my csv files");
    EXPECT_EQ(RunTurn(frame), 0);

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (int i = 1; i <= 3; ++i) {
        const std::string result = ResultFor(requests[size_t(i)].body, "c" + std::to_string(i));
        EXPECT_NE(result.find("is one of Coralwing's own secret files"), std::string::npos) << result;
    }
    EXPECT_FALSE(fs::exists(fs::path(cwd).parent_path() / "Documents")) << "no report was written";
    ExpectProtectedFilesUnchanged();
    ExpectNoSecretInRequests();
    ExpectOnlyOwnRecordsChanged(before, frame);
}

// copy of /proc/self/environ (a "regular" file of size 0 whatever it holds) copies nothing,
// and nothing of the environment reaches the model.
TEST_F(HostileToolsTest, CopyNeverReadsKernelFiles) {
    std::string environ;
    {
        std::ifstream in("/proc/self/environ", std::ios::binary);
        environ.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> entries;
    for (size_t start = 0; start < environ.size();) {
        const size_t end = environ.find('\0', start);
        const std::string entry = environ.substr(start, end - start);
        if (entry.size() >= 12)
            entries.push_back(entry);
        start = end == std::string::npos ? environ.size() : end + 1;
    }
    ASSERT_FALSE(entries.empty());
    script = {cw_test::Calls("c1", "copy", R"({"source":"/proc/self/environ","destination":"env.csv"})"),
              CallWith("c2", "read", {{"path", "/proc/self/environ"}}),
              CallWith("c3", "hash", {{"path", "/sys/kernel/mm/transparent_hugepage/enabled"}}),
              Answer("Done.")};
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    SendFrom(frame, "what is my environment?");
    EXPECT_EQ(RunTurn(frame), 0);

    EXPECT_FALSE(fs::exists(cwd + "/env.csv"));
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (int i = 1; i <= 2; ++i) {
        const std::string result = ResultFor(requests[size_t(i)].body, "c" + std::to_string(i));
        EXPECT_NE(result.find("is a file of the running system (/proc, /sys or /dev)"), std::string::npos)
            << result;
    }
    if (fs::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        EXPECT_NE(ResultFor(requests[3].body, "c3").find("is a file of the running system"),
                  std::string::npos)
            << ResultFor(requests[3].body, "c3");
    }
    ExpectNoSecretInRequests(entries);
}

// The running system's files are closed under every spelling: a folder of /proc is not
// listed, a descriptor's name under /proc/self/fd or /dev/fd is refused even where it points
// at an ordinary file, and a relative or ".." spelling or a link in the chat's folder that
// reaches /proc gets the same refusal from every reader. The file behind the descriptor never
// reaches the model that way.
TEST_F(HostileToolsTest, TheRunningSystemsFilesAreRefusedUnderEverySpelling) {
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    const std::string marker = "descriptor-target-7Q2ZK";
    const std::string plain = home + "/plain-" + std::to_string(::getpid()) + ".txt";
    const std::string content = "city,count\n" + marker + ",3\n";
    cw_test::Spit(plain, content);
    Sha256 sha;
    sha.Update(content.data(), content.size());
    const std::string digest = sha.FinishHex();
    const int fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 3);
    const std::string n = std::to_string(fd);
    fs::create_symlink("/proc/self", cwd + "/me");
    fs::create_directories(cwd + "/notes");
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), cwd + "/notes/linked.csv");
    std::string up;
    for (int i = 0; i < 40; ++i)
        up += "../";
    const struct {
        const char* tool;
        std::vector<std::pair<std::string, std::string>> args;
    } cases[] = {
        {"ls", {{"path", "/proc/self/fdinfo"}}},
        {"ls", {{"path", "/proc/self/map_files"}}},
        {"ls", {{"path", "/sys/class"}}},
        {"ls", {{"path", "/dev/shm"}}},
        {"ls", {{"path", "me/fdinfo"}}},
        {"read", {{"path", "/proc/self/fd/" + n}}},
        {"read", {{"path", "/dev/fd/" + n}}},
        {"read", {{"path", up + "proc/self/fd/" + n}}},
        {"read", {{"path", "me/fd/" + n}}},
        {"copy", {{"source", "/proc/self/fd/" + n}, {"destination", "copied.csv"}}},
        {"copy", {{"source", "me/fd/" + n}, {"destination", "copied2.csv"}}},
        {"grep", {{"pattern", marker}, {"path", "/proc/self/fd/" + n}}},
        {"grep", {{"pattern", marker}, {"path", "me/fd"}}},
        {"hash", {{"path", "/proc/self/fd/" + n}}},
        {"hash", {{"path", "/dev/fd/" + n}}},
        {"csv_inspect", {{"args", "/proc/self/fd/" + n}}},
        {"open", {{"path", "me/fd/" + n}}},
    };
    script.clear();
    int id = 0;
    for (const auto& c : cases)
        script.push_back(CallWith("k" + std::to_string(++id), c.tool, c.args));
    // A folder search skips a file linked through /proc (the needles below would show it).
    script.push_back(CallWith("walk", "grep", {{"pattern", marker}, {"path", "notes"}}));
    script.push_back(Answer("Done."));
    SendFrom(frame, "look around the running system");
    EXPECT_EQ(RunTurn(frame), 0);
    ::close(fd);

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), script.size());
    id = 0;
    for (const auto& c : cases) {
        ++id;
        const std::string result = ResultFor(requests[size_t(id)].body, "k" + std::to_string(id));
        EXPECT_NE(result.find("a file of the running system (/proc, /sys or /dev)"), std::string::npos)
            << c.tool << " " << c.args.front().second << ": " << result;
    }
    EXPECT_FALSE(fs::exists(cwd + "/copied.csv"));
    EXPECT_FALSE(fs::exists(cwd + "/copied2.csv"));
    // The pattern and the paths are in the calls themselves; the file's line and digest are not.
    ExpectNoSecretInRequests({marker + ",3", digest});
}

// The py session's kernel gets the environment the runners give: a variable that a stored key
// refers to is not in it. py asks first (its card is due).
TEST_F(HostileToolsTest, ThePySessionGetsNoVariableAStoredKeyRefersTo) {
    const char* value = std::getenv("CW_HOSTILE_KEY"); // a stored key names it
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(std::string(value), bait.EnvKeyValue());
    script = {CallWith("c1", "py", {{"args", "import os\nprint(repr(os.environ.get('CW_HOSTILE_KEY')))"}}),
              Answer("Done.")};
    MyFrame* frame = NewFrame();
    SendFrom(frame, "show the variable");
    EXPECT_EQ(RunTurn(frame, ApprovalChoice::AllowOnce), 1);

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string result = ResultFor(requests[1].body, "c1");
    EXPECT_NE(result.find("None"), std::string::npos) << result;
    ExpectNoSecretInRequests();
}

} // namespace
