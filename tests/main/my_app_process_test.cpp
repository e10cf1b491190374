// The built coralwing program as a user starts it: a second launch opens a window in the
// first process and exits; without a listener it shows the "did not respond" box.
#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "platform/new_window_signal.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <wx/snglinst.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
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

// Whether a window titled "Coralwing" belongs to the process (other tests share the display).
bool HasCoralwingWindowOf(pid_t pid) {
    std::istringstream tree(Run("xwininfo -root -tree 2>/dev/null"));
    std::string line;
    while (std::getline(tree, line)) {
        if (line.find("\"Coralwing\": (") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string id;
        fields >> id;
        const std::string prop = Run("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        if (prop.find("= " + std::to_string(pid)) != std::string::npos) return true;
    }
    return false;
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
