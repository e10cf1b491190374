// Test main for GUI tests: a real wxApp and a fresh home per test. Each test program runs
// on an X server of its own (Xvfb, started here), so parallel tests never cover, expose
// or steal focus from each other's windows. Set CW_TEST_SHARED_DISPLAY=1 to use $DISPLAY
// instead. Listing tests needs no display.
#include "support/temp_home.h"

#include "platform/process.h"
#include "app/post_event.h"
#include "ui/widgets/modal_loops.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A test that ended every modal loop (a signal's close) leaves the next one a fresh start.
class ModalLoopsListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { CwResetModalLoopsForTest(); }
};

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// An Xvfb that picks a free display number and reports it through a pipe once it accepts
// connections. It dies with this process.
class OwnDisplay {
public:
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return false;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    ~OwnDisplay() { Stop(); }

private:
    pid_t m_pid = -1;
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    cw_platform::IgnoreBrokenPipeSignal();
    cw_test::InstallTempHomeListener();
    ::testing::UnitTest::GetInstance()->listeners().Append(new ModalLoopsListener);
    // InitGoogleTest has taken the gtest flags out of argv; ask gtest itself.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    OwnDisplay display;
    const char* shared = std::getenv("CW_TEST_SHARED_DISPLAY");
    if (!(shared && *shared == '1') && !display.Start())
        std::fprintf(stderr, "test main: no Xvfb of our own, using DISPLAY=%s\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)");
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) return 2;
    if (!wxTheApp->CallOnInit()) return 2;
    // wx's GUI log target shows a modal box on idle, which nothing in a test ever closes:
    // a logged error is printed instead of hanging the program.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    int rc = RUN_ALL_TESTS();
    // As the application's exit does: let counted workers end before wx tears down.
    InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::milliseconds(5000));
    wxTheApp->OnExit();
    wxEntryCleanup();
    display.Stop();
    return rc;
}
