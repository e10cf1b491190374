// Steering the stand-in llama-server (tests/support/fake_llama_server.py) from a test.
// The runtime finds the stand-in as bin/cpu/llama-server under the build's tests folder
// (a wrapper generated at configure time), so any test program under tests/ launches it
// through the normal lookup. Settings travel as FAKE_LLAMA_* environment variables, which
// the launched child inherits; see the script's header for the list.
#pragma once

#include <memory>
#include <memory>
#include <string>
#include <vector>

namespace cw_platform {
class ChildProcess;
}

namespace cw_platform {
class ChildProcess;
}

namespace cw_test {

// A loopback port that was free a moment ago.
int FreeLoopbackPort();

struct FakeLlamaRequest {
    std::string method, path, body;
    bool authorized = false; // carried the key the stand-in was started with (or it had none)
};

class FakeLlamaControl {
public:
    // Clears every FAKE_LLAMA_* variable and points the stand-in's log into the test home.
    FakeLlamaControl();
    ~FakeLlamaControl(); // clears them again
    FakeLlamaControl(const FakeLlamaControl&) = delete;
    FakeLlamaControl& operator=(const FakeLlamaControl&) = delete;

    // FAKE_LLAMA_<NAME> (name upper-cased), e.g. Set("load_ms", "500").
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

    const std::string& LogPath() const { return m_log; }
    // The argument vector of every launch so far (without the program), in order.
    std::vector<std::vector<std::string>> Launches() const;
    // The process id of every launch so far, in order.
    std::vector<int> LaunchPids() const;
    // Process group of the latest launch, 0 when none.
    int LastProcessGroup() const;
    // Whether each launch was given an API key (LLAMA_API_KEY), in order.
    std::vector<bool> LaunchesWithKey() const;
    std::vector<FakeLlamaRequest> Requests() const;
    // Requests whose path begins with the prefix.
    std::vector<FakeLlamaRequest> Requests(const std::string& pathPrefix) const;

    static std::string ScriptPath();
    static std::string WrapperPath();

private:
    std::string m_log;
};

// A program of another user (uid 65534 when the tests run as root) holding a loopback port
// it bound itself (port 0): tests/support/port_squatter.py. It answers /health with 200
// after healthDelayMs and everything else with 200. With listenLater it only binds until
// Listen() is called, so a launch's first look at the port finds it closed. With notLlama
// it is some other program's web page: 404 and HTML for every path.
class PortSquatter {
public:
    explicit PortSquatter(int healthDelayMs = 400, bool listenLater = false, bool notLlama = false);
    ~PortSquatter();
    PortSquatter(const PortSquatter&) = delete;
    PortSquatter& operator=(const PortSquatter&) = delete;

    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    void Listen();
    // "REQUEST <method> <path> auth=<yes|no>" for each request so far.
    std::vector<std::string> Requests();

private:
    void ReadAvailable(int waitMs);
    std::unique_ptr<cw_platform::ChildProcess> m_child;
    std::string m_buffer;
    int m_port = 0;
};

// Starts the stand-in itself (not through the runtime) on port with the given model file and
// further arguments, and waits up to 10 s until its /health answers 200. Null with error
// when it did not start or never answered.
std::unique_ptr<cw_platform::ChildProcess> StartFakeLlamaServer(const std::string& model, int port,
                                                                const std::vector<std::string>& args,
                                                                std::string& error);

// Starts tests/support/cw_spawn_helper, which stands for the application: it starts the
// program of childArgv through the platform layer, reports the child's process group and
// waits to be killed. childGroup is 0 when that failed.
struct HelperApp {
    std::unique_ptr<cw_platform::ChildProcess> process;
    int childGroup = 0;
    std::string error;
};
HelperApp StartHelperApp(const std::vector<std::string>& childArgv);

// True while some process of the group exists.
bool ProcessGroupAlive(int pgid);
// Waits up to timeoutMs for the group to vanish.
bool WaitProcessGroupGone(int pgid, int timeoutMs);

} // namespace cw_test
