// The built coralwing program as a user starts it: a second launch opens a window in the
// first process and exits; without a listener it shows the "did not respond" box.
#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "platform/new_window_signal.h"
#include "conversation/conversation_ids.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/tiny_llama.h"
#include "support/x_keys.h"

#include <gtest/gtest.h>

#include <wx/snglinst.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kProgram = std::string(CW_TEST_BINARY_DIR) + "/src/coralwing";

pid_t Launch() {
    pid_t pid = fork();
    if (pid == 0) {
        execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Exit status, or -1 while still running after ms.
int WaitExit(pid_t pid, int ms) {
    int status = 0;
    bool done = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!done) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    if (WaitExit(pid, 5000) < 0) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5000);
    }
}

bool SocketExists() {
    struct stat st {};
    return lstat(cw_platform::NewWindowSocketPath(kOpenNewWindowEventName).c_str(), &st) == 0;
}

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The X id of a window with this title that belongs to the process (other tests share the
// display); 0 when there is none.
unsigned long CoralwingWindowOf(pid_t pid, const std::string& title = "Coralwing") {
    std::istringstream tree(Run("xwininfo -root -tree 2>/dev/null"));
    std::string line;
    while (std::getline(tree, line)) {
        if (line.find("\"" + title + "\": (") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string id;
        fields >> id;
        const std::string prop = Run("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        if (prop.find("= " + std::to_string(pid)) != std::string::npos) return std::stoul(id, nullptr, 16);
    }
    return 0;
}

bool HasCoralwingWindowOf(pid_t pid) { return CoralwingWindowOf(pid) != 0; }

// A pid that no process has any more.
pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A remote connection to the stand-in, selected as the last model, past the first run.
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

// Past the first run: its downloader would be one more window.
void CompleteFirstRun() {
    EnsureAppFolders();
    AppState state;
    ASSERT_TRUE(state.Initialize());
    state.MarkFirstRunCompleted();
}

} // namespace

TEST(MyAppProcess, SecondLaunchOpensAWindowInTheFirstAndExits) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    CompleteFirstRun();
    const pid_t first = Launch();
    ASSERT_TRUE(WaitUntil(SocketExists, 20000)) << "the first instance never listened";

    const pid_t second = Launch();
    const int code = WaitExit(second, 10000);
    EXPECT_GT(code, 0) << "a second launch exits without starting";
    const std::string log = GetLogsFolder() + "/coralwing.log";
    EXPECT_TRUE(WaitUntil([&] { return cw_test::Slurp(log).find("Opened a window for a second launch") != std::string::npos; },
                          10000))
        << cw_test::Slurp(log);
    const std::string text = cw_test::Slurp(log);
    EXPECT_NE(text.find("(windows open: 2)"), std::string::npos) << text;
    // Cascaded from the first window, which opens at the origin here.
    EXPECT_NE(text.find("second launch at 48,48"), std::string::npos) << text;

    Stop(first);
}

TEST(MyAppProcess, ALaunchNobodyAnswersShowsTheMessageAfterItsTries) {
    // This process plays a running instance that never listens.
    wxSingleInstanceChecker checker(wxString::FromUTF8(SingleInstanceName(wxGetUserId().utf8_string())));
    ASSERT_FALSE(checker.IsAnotherRunning());
    const auto start = std::chrono::steady_clock::now();
    const pid_t launch = Launch();
    // 20 tries, 100 ms apart: the box appears after about two seconds.
    EXPECT_EQ(WaitExit(launch, 1500), -1);
    ASSERT_TRUE(WaitUntil([&] { return HasCoralwingWindowOf(launch); }, 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(WaitExit(launch, 100), -1) << "it waits for the user";
    struct stat st {};
    EXPECT_NE(lstat(GetLogsFolder().c_str(), &st), 0) << "a second launch creates no folder";
    Stop(launch);
}

// A connection that was active last time is used again from a real start: the program
// activates it and never starts llama-server, although a model file is there.
TEST(MyAppProcess, ARemoteLastSelectionStartsNoLocalServer) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    EnsureAppFolders();
    {
        AppState state;
        ASSERT_TRUE(state.Initialize());
        EndpointStore::Endpoint endpoint;
        endpoint.id = "test";
        endpoint.display_name = "Test";
        endpoint.base_url = "http://127.0.0.1:9";
        endpoint.auth_scheme = EndpointStore::AuthScheme::None;
        endpoint.models.push_back({"gpt-test", "GPT Test"});
        state.GetEndpointStore()->Upsert(endpoint);
        ASSERT_TRUE(state.GetEndpointStore()->Save());
        state.SaveLastSelection("remote:test/gpt-test");
        state.MarkFirstRunCompleted();
    }
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    std::ofstream(model) << "GGUF" << std::string(64, '\0');

    const pid_t app = Launch();
    const std::string log = GetLogsFolder() + "/coralwing.log";
    EXPECT_TRUE(WaitUntil(
        [&] { return cw_test::Slurp(log).find("Activated remote model: gpt-test via test") != std::string::npos; }, 20000))
        << cw_test::Slurp(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string text = cw_test::Slurp(log);
    EXPECT_EQ(text.find("Starting llama-server"), std::string::npos) << text;
    EXPECT_EQ(::Run("pgrep -P " + std::to_string(app)), "") << "no child process at all";
    Stop(app);
}

// SIGTERM (a session's log-out) closes the program as closing its last window does: the
// conversation of a reply still streaming is saved and the program says it is shutting down.
// What a killed run left half-way (a part-file, a save's temporary) goes at the start.
TEST(MyAppProcess, SigtermClosesLikeTheLastWindowAndSavesTheConversation) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    cw_test::XKeys keys;
    ASSERT_TRUE(keys.Usable()) << "no X test extension";
    cw_test::OpenAiStandIn standIn;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk()};
    std::atomic<int> sent{0};
    reply.moreChunks = [&sent](std::string& chunk) {
        const int n = ++sent; // read by the test's thread while the stand-in's writes it
        if (n > 600) return false;
        const std::string tail = n % 7 == 0 ? ".\n" : " of it ";
        chunk = cw_test::ChatContentChunk("step" + std::to_string(n) + tail);
        return true;
    };
    reply.chunkDelayMs = 50;
    standIn.SetReply(reply);
    UseRemoteModel(standIn.BaseUrl());

    const std::string models = GetDefaultModelsFolder();
    std::filesystem::create_directories(models + "/Old-Q4");
    const std::string part = models + "/Old-Q4/Old-Q4.gguf.download." + std::to_string(DeadPid()) + ".1";
    cw_test::Spit(part, "GGUF half a model");
    const std::string conversations = GetConversationsDir();
    const std::string temporary = conversations + "/.coralwing-" + std::to_string(DeadPid()) + "-5-0.tmp";
    cw_test::Spit(temporary, "{\"half");

    const pid_t app = Launch();
    const std::string log = GetLogsFolder() + "/coralwing.log";
    const auto activated = [&] {
        return cw_test::Slurp(log).find("Activated remote model: gpt-test") != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil(activated, 20000)) << cw_test::Slurp(log);
    unsigned long window = 0;
    ASSERT_TRUE(WaitUntil([&] { return (window = CoralwingWindowOf(app)) != 0; }, 10000));
    EXPECT_FALSE(std::filesystem::exists(part)) << "a dead run's part-file goes at the start";
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "a killed save's temporary goes at the start";

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    keys.Focus(window);
    keys.Type("please answer the signal test");
    keys.Enter();
    ASSERT_TRUE(standIn.WaitForRequests(1, std::chrono::seconds(20))) << cw_test::Slurp(log);
    ASSERT_TRUE(WaitUntil([&] { return sent > 10; }, 10000));

    kill(app, SIGTERM);
    EXPECT_EQ(WaitExit(app, 30000), 0) << "the program ends by its own close";
    const std::string text = cw_test::Slurp(log);
    EXPECT_NE(text.find("Received SIGTERM: closing every window"), std::string::npos) << text;
    EXPECT_NE(text.find("Application shutting down"), std::string::npos) << text;

    std::string saved;
    for (const auto& entry : std::filesystem::directory_iterator(conversations)) {
        const std::string body = cw_test::Slurp(entry.path().string());
        if (body.find("please answer the signal test") != std::string::npos) saved = body;
    }
    ASSERT_FALSE(saved.empty()) << "the conversation is saved";
    EXPECT_NE(saved.find("step1 of it"), std::string::npos) << "with the reply so far";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models))
        EXPECT_EQ(entry.path().filename().string().find(".download."), std::string::npos) << entry.path();
}


// SIGTERM with a local model loaded stops the server as a window close does: the server ends
// on its first signal, and the program does not wait out the grace period of a stop.
TEST(MyAppProcess, SigtermWithALocalModelLoadedStopsTheServerAsTheWindowCloseDoes) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    const std::string server = std::string(CW_TEST_BINARY_DIR) + "/bin/cpu/llama-server";
    ASSERT_EQ(access(server.c_str(), X_OK), 0) << "run scripts/install-llama-server.sh build";
    CompleteFirstRun();
    const std::string model = GetDefaultModelsFolder() + "/tiny-signal.gguf";
    std::string error;
    ASSERT_TRUE(cw_test::WriteTinyLlama(model, cw_test::TinyLlamaShape(), error)) << error;
    {
        AppState state;
        ASSERT_TRUE(state.Initialize());
        state.model = model;
        state.SaveSettings();
    }

    const pid_t app = Launch();
    const std::string log = GetLogsFolder() + "/coralwing.log";
    const auto ready = [&] { return cw_test::Slurp(log).find("Server ready: ") != std::string::npos; };
    if (!WaitUntil(ready, 60000)) Stop(app);
    ASSERT_TRUE(ready()) << cw_test::Slurp(log);
    const std::string children = ::Run("pgrep -P " + std::to_string(app));
    ASSERT_FALSE(children.empty()) << "the server runs as our child";

    kill(app, SIGTERM);
    EXPECT_EQ(WaitExit(app, 30000), 0) << "the program ends by its own close";
    const std::string text = cw_test::Slurp(log);
    EXPECT_NE(text.find("Received SIGTERM: closing every window"), std::string::npos) << text;
    EXPECT_NE(text.find("Stopping llama-server PID="), std::string::npos) << text;
    EXPECT_EQ(text.find("did not exit after"), std::string::npos) << text;
    EXPECT_EQ(text.find("still running after 3 s drain"), std::string::npos) << text;
    EXPECT_EQ(::Run("pgrep -f '[t]iny-signal.gguf'"), "") << "the server is gone";
}

// A signal while a dialog runs its own loop on the window's stack (here the first run's
// downloader): the dialog ends and returns before its window closes, and the program exits
// as from its close box.
TEST(MyAppProcess, SigtermDuringTheFirstRunDialogEndsItBeforeClosingTheWindow) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    const pid_t app = Launch();
    const bool shown =
        WaitUntil([&] { return CoralwingWindowOf(app, "Welcome to Coralwing") != 0; }, 20000);
    if (!shown) Stop(app);
    ASSERT_TRUE(shown) << cw_test::Slurp(GetLogsFolder() + "/coralwing.log");
    kill(app, SIGTERM);
    EXPECT_EQ(WaitExit(app, 30000), 0) << "the program ends by its own close";
    const std::string log = cw_test::Slurp(GetLogsFolder() + "/coralwing.log");
    EXPECT_NE(log.find("Application shutting down"), std::string::npos) << log;
}

// The user's road with the disk refusing conversation writes: a message that could not be
// saved, Ctrl+N, and "Conversation Not Saved" asks; SIGTERM then ends the dialog before the
// window, the program exits as from its close, and the turn is in a recovery copy beside the
// settings, named in the log.
TEST(MyAppProcess, SigtermDuringTheSaveFailureDialogKeepsTheTurn) {
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram;
    cw_test::XKeys keys;
    ASSERT_TRUE(keys.Usable()) << "no X test extension";
    cw_test::OpenAiStandIn standIn;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("noted"), cw_test::ChatFinishChunk("stop"),
                    cw_test::SseDone()};
    standIn.SetReply(reply);
    UseRemoteModel(standIn.BaseUrl());

    const pid_t app = Launch();
    const std::string log = GetLogsFolder() + "/coralwing.log";
    ASSERT_TRUE(WaitUntil([&] { return cw_test::Slurp(log).find("Activated remote model: gpt-test") != std::string::npos; },
                          20000))
        << cw_test::Slurp(log);
    unsigned long window = 0;
    ASSERT_TRUE(WaitUntil([&] { return (window = CoralwingWindowOf(app)) != 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // No conversation file can be written: the folder is a file now.
    const std::string conversations = GetConversationsDir();
    std::filesystem::rename(conversations, conversations + ".moved");
    cw_test::Spit(conversations, "not a folder");
    keys.Focus(window);
    keys.Type("keep this turn");
    keys.Enter();
    ASSERT_TRUE(standIn.WaitForRequests(1, std::chrono::seconds(20))) << cw_test::Slurp(log);
    // Ctrl+N is ignored while the reply still streams: wait until the window is idle again.
    ASSERT_TRUE(WaitUntil([&] { return cw_test::Slurp(log).find("Chat response completed") != std::string::npos; },
                          10000))
        << cw_test::Slurp(log);
    ASSERT_NE(cw_test::Slurp(log).find("Background autosave failed"), std::string::npos) << cw_test::Slurp(log);
    keys.Ctrl('n');
    const bool asked = WaitUntil([&] { return CoralwingWindowOf(app, "Conversation Not Saved") != 0; }, 10000);
    if (!asked) Stop(app);
    ASSERT_TRUE(asked) << cw_test::Slurp(log);

    kill(app, SIGTERM);
    const int status = WaitExit(app, 30000);
    if (status < 0) Stop(app);
    EXPECT_EQ(status, 0) << "the program ends by its own close";
    const std::string text = cw_test::Slurp(log);
    EXPECT_NE(text.find("Application shutting down"), std::string::npos) << text;
    EXPECT_NE(text.find("a recovery copy was written"), std::string::npos) << text;
    EXPECT_NE(text.find("(last message: \"keep this turn\")"), std::string::npos) << text;
    std::string copy;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(GetSettingsFilePath()).parent_path()))
        if (entry.path().filename().string().rfind("Coralwing-recovered-", 0) == 0)
            copy = cw_test::Slurp(entry.path().string());
    EXPECT_NE(copy.find("keep this turn"), std::string::npos) << "no recovery copy with the turn";
    EXPECT_NE(copy.find("noted"), std::string::npos);
}
