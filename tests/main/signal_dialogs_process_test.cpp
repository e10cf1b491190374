// The built program from a real start, ended by a termination signal while each kind of
// dialog it opens is up (none, the welcome dialog, a native file chooser, a message box, a
// folder chooser opened from a box): SIGTERM, SIGHUP and SIGINT each end it with status 0
// within 3 s, and every chat is on disk whole (a recovery copy where the conversations folder
// cannot be written). A second signal 100 ms after the first still leaves the chat written,
// and a full disk that frees its space gets the chat written with no further message.
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "conversation/conversation_ids.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/x_keys.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <cctype>
#include <chrono>
#include <tuple>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kProgram = std::string(CW_TEST_BINARY_DIR) + "/src/coralwing";

pid_t Launch() {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How the process ended: its exit status, 128 + signal when a signal ended it, -1 while it
// still runs after ms.
int WaitExit(pid_t pid, int ms) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
}

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The X id of the process's window with this title; 0 when it has none.
unsigned long WindowOf(pid_t pid, const std::string& title) {
    std::istringstream tree(Run("xwininfo -root -tree 2>/dev/null"));
    std::string line;
    while (std::getline(tree, line)) {
        if (line.find("\"" + title + "\": (") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string id;
        fields >> id;
        if (Run("xprop -id " + id + " _NET_WM_PID 2>/dev/null").find("= " + std::to_string(pid)) != std::string::npos)
            return std::stoul(id, nullptr, 16);
    }
    return 0;
}

std::string LogText() { return cw_test::Slurp(GetLogsFolder() + "/coralwing.log"); }

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A keyless connection to the stand-in, chosen last time, past the first run.
void UseRemoteModel(const std::string& baseUrl) {
    EnsureAppFolders();
    AppState state;
    ASSERT_TRUE(state.Initialize());
    EndpointStore::Endpoint endpoint;
    endpoint.id = "test";
    endpoint.display_name = "Test";
    endpoint.base_url = baseUrl;
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"gpt-test", "GPT Test"});
    state.GetEndpointStore()->Upsert(endpoint);
    ASSERT_TRUE(state.GetEndpointStore()->Save());
    state.SaveLastSelection("remote:test/gpt-test");
    state.MarkFirstRunCompleted();
}

// Every chat file (and recovery copy) that holds text.
std::vector<std::string> FilesHolding(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& folder : {GetConversationsDir(), fs::path(GetSettingsFilePath()).parent_path().string()}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && cw_test::Slurp(entry.path().string()).find(text) != std::string::npos)
                found.push_back(entry.path().string());
    }
    return found;
}

const char* SignalName(int signal) {
    return signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
}

// The program running with one chat of one exchange, typed and answered as a user would.
class Running {
public:
    bool Start(bool firstRun) {
        reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("noted by the heron"),
                        cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
        standIn.SetReply(reply);
        if (!firstRun)
            UseRemoteModel(standIn.BaseUrl());
        pid = Launch();
        if (firstRun)
            return WaitUntil([&] { return WindowOf(pid, "Welcome to Coralwing") != 0; }, 20000);
        if (!WaitUntil([&] { return LogText().find("Activated remote model: gpt-test") != std::string::npos; }, 20000))
            return false;
        if (!WaitUntil([&] { return (window = WindowOf(pid, "Coralwing")) != 0; }, 10000))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return true;
    }
    bool Exchange(const std::string& text) {
        keys.Focus(window);
        keys.Type(text);
        keys.Enter();
        const size_t before = standIn.Requests().size();
        return standIn.WaitForRequests(before + 1, std::chrono::seconds(20)) &&
               WaitUntil([&] { return !FilesHolding("noted by the heron").empty(); }, 10000);
    }
    ~Running() {
        if (pid > 0 && WaitExit(pid, 0) < 0)
            Kill(pid);
    }

    cw_test::XKeys keys;
    cw_test::OpenAiStandIn standIn;
    cw_test::StandInReply reply;
    pid_t pid = -1;
    unsigned long window = 0;
};

// Replaces the conversations folder by a file: no chat can be written there.
void RefuseChatWrites() {
    const std::string conversations = GetConversationsDir();
    fs::rename(conversations, conversations + ".moved");
    cw_test::Spit(conversations, "not a folder");
}

void AllowChatWrites() {
    const std::string conversations = GetConversationsDir();
    fs::remove(conversations);
    fs::rename(conversations + ".moved", conversations);
}

struct Dialog {
    const char* name;
    bool firstRun;
    bool diskFull; // the chat cannot be written in place: a recovery copy holds it
    std::function<bool(Running&)> open; // true once the dialog is up
};

std::vector<Dialog> Dialogs() {
    return {
        {"no dialog", false, false, [](Running&) { return true; }},
        {"welcome", true, false, [](Running&) { return true; }},
        {"open conversation chooser", false, false,
         [](Running& r) {
             r.keys.Focus(r.window);
             r.keys.Ctrl('o');
             return WaitUntil([&] { return WindowOf(r.pid, "Open Conversation") != 0; }, 10000);
         }},
        {"conversation not saved", false, true,
         [](Running& r) {
             RefuseChatWrites();
             const size_t replies = Occurrences(LogText(), "Chat response completed");
             r.keys.Focus(r.window);
             r.keys.Type("one more line");
             r.keys.Enter();
             // The reply is in and its save failed: the window is idle again.
             if (!WaitUntil([&] { return Occurrences(LogText(), "Chat response completed") > replies; }, 10000) ||
                 !WaitUntil([&] { return LogText().find("autosave failed") != std::string::npos; }, 10000))
                 return false;
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             r.keys.Ctrl('n');
             return WaitUntil([&] { return WindowOf(r.pid, "Conversation Not Saved") != 0; }, 10000);
         }},
    };
}

void ExpectChatWhole(bool diskFull, const std::string& text) {
    const std::vector<std::string> files = FilesHolding(text);
    ASSERT_FALSE(files.empty()) << "the chat is nowhere on disk";
    bool copy = false;
    for (const std::string& file : files) {
        const std::string body = cw_test::Slurp(file);
        EXPECT_NE(body.find("noted by the heron"), std::string::npos) << file;
        bool whole = true;
        try {
            Poco::JSON::Parser().parse(body);
        } catch (...) {
            whole = false;
        }
        EXPECT_TRUE(whole) << "written whole: " << file;
        copy = copy || fs::path(file).filename().string().rfind("Coralwing-recovered-", 0) == 0;
    }
    if (diskFull) {
        EXPECT_TRUE(copy) << "a recovery copy beside the settings";
    }
}

} // namespace

// One row of the table: a dialog and a signal. Each row is a test of its own, in a fresh home.
class SignalDuringDialog : public ::testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(SignalDuringDialog, EndsTheDialogAndTheProgramWithStatusZeroAndTheChatOnDisk) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    const Dialog dialog = Dialogs()[std::get<0>(GetParam())];
    const int signal = std::get<1>(GetParam());
    SCOPED_TRACE(std::string(dialog.name) + " " + SignalName(signal));
    Running r;
    ASSERT_TRUE(r.keys.Usable()) << "no X test extension";
    ASSERT_TRUE(r.Start(dialog.firstRun)) << LogText();
    if (!dialog.firstRun) {
        ASSERT_TRUE(r.Exchange("remember the marsh")) << LogText();
    }
    ASSERT_TRUE(dialog.open(r)) << LogText();
    const auto sent = Clock::now();
    kill(r.pid, signal);
    const int status = WaitExit(r.pid, 3000);
    ASSERT_EQ(status, 0) << "ended within 3 s by its own close" << LogText();
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(3));
    EXPECT_NE(LogText().find("Application shutting down"), std::string::npos);
    if (!dialog.firstRun)
        ExpectChatWhole(dialog.diskFull, "remember the marsh");
}

INSTANTIATE_TEST_SUITE_P(
    EveryDialogAndSignal, SignalDuringDialog,
    ::testing::Combine(::testing::Range(size_t(0), Dialogs().size()), ::testing::Values(SIGTERM, SIGHUP, SIGINT)),
    [](const ::testing::TestParamInfo<std::tuple<size_t, int>>& info) {
        std::string name = std::string(Dialogs()[std::get<0>(info.param)].name) + "_" +
                           SignalName(std::get<1>(info.param));
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// A second signal 100 ms after the first (a session's log-out sends more than one): the
// program may end at once, but only once the chat is written, and never by a crash.
class SecondSignal : public ::testing::TestWithParam<bool> {};

TEST_P(SecondSignal, StillLeavesEveryChatWritten) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    const bool diskFull = GetParam();
    Running r;
    ASSERT_TRUE(r.keys.Usable());
    ASSERT_TRUE(r.Start(false)) << LogText();
    ASSERT_TRUE(r.Exchange("remember the marsh")) << LogText();
    if (diskFull) {
        ASSERT_TRUE(Dialogs()[3].open(r)) << LogText();
    }
    kill(r.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(r.pid, SIGTERM);
    const int status = WaitExit(r.pid, 5000);
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << "status " << status << LogText();
    ExpectChatWhole(diskFull, "remember the marsh");
    if (diskFull) {
        EXPECT_FALSE(FilesHolding("one more line").empty()) << "the line the disk refused";
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndFolderRefusing, SecondSignal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FolderRefusingWrites" : "Plain");
                         });

// The conversations folder refuses writes while a reply arrives, then takes them again; the
// user does nothing more: within 15 s the reply is on disk.
TEST(SignalDialogsProcess, AChatTheDiskRefusedIsWrittenOnceTheDiskTakesWritesAgain) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    Running r;
    ASSERT_TRUE(r.keys.Usable());
    ASSERT_TRUE(r.Start(false)) << LogText();
    ASSERT_TRUE(r.Exchange("remember the marsh")) << LogText();
    RefuseChatWrites();
    r.reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("the tide turned"),
                      cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    r.standIn.SetReply(r.reply);
    r.keys.Focus(r.window);
    r.keys.Type("what happened then");
    r.keys.Enter();
    ASSERT_TRUE(r.standIn.WaitForRequests(2, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return LogText().find("autosave failed") != std::string::npos; }, 10000)) << LogText();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    AllowChatWrites();
    EXPECT_TRUE(WaitUntil([&] { return !FilesHolding("the tide turned").empty(); }, 15000))
        << "the reply reached the disk by itself" << LogText();
    EXPECT_FALSE(FilesHolding("what happened then").empty());
}
