// Steering the stand-in llama-server (tests/support/fake_llama_server.py) from a test.
// The runtime finds the stand-in as bin/cpu/llama-server under the build's tests folder
// (a wrapper generated at configure time), so any test program under tests/ launches it
// through the normal lookup. Settings travel as FAKE_LLAMA_* environment variables, which
// the launched child inherits; see the script's header for the list.
#pragma once

#include <string>
#include <vector>

namespace cw_test {

// A loopback port that was free a moment ago.
int FreeLoopbackPort();

struct FakeLlamaRequest {
    std::string method, path, body;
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
    // Process group of the latest launch, 0 when none.
    int LastProcessGroup() const;
    std::vector<FakeLlamaRequest> Requests() const;
    // Requests whose path begins with the prefix.
    std::vector<FakeLlamaRequest> Requests(const std::string& pathPrefix) const;

    static std::string ScriptPath();
    static std::string WrapperPath();

private:
    std::string m_log;
};

// True while some process of the group exists.
bool ProcessGroupAlive(int pgid);
// Waits up to timeoutMs for the group to vanish.
bool WaitProcessGroupGone(int pgid, int timeoutMs);

} // namespace cw_test
