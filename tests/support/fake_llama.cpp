#include "support/fake_llama.h"

#include "support/signin_stub.h"
#include "support/temp_home.h"

#include "platform/process.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; ClearAll walks it.
extern char** environ;

namespace cw_test {

namespace {

// Maps a setting to its variable: "load-ms" and "load_ms" both become FAKE_LLAMA_LOAD_MS.
std::string EnvName(const std::string& name) {
    std::string out = "FAKE_LLAMA_";
    // toupper is undefined for negative values, which a plain char can hold, hence the cast.
    for (char c : name) out += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Works in two passes, because unsetenv may rearrange the environ array while it is being walked.
void ClearAll() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // Keeps only the part before the equals sign: FAKE_LLAMA_LOG=/tmp/x gives FAKE_LLAMA_LOG.
        if (entry.rfind("FAKE_LLAMA_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& n : names) unsetenv(n.c_str());
}

// Returns the log's objects in file order, which the queries below pass on as launch or request
// order. A log that does not exist yet gives an empty list.
std::vector<Poco::JSON::Object::Ptr> ReadLog(const std::string& path) {
    std::vector<Poco::JSON::Object::Ptr> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A line that does not parse is skipped for this call only; the next call reads the whole
        // file again and finds it complete.
        try {
            Poco::JSON::Parser parser;
            out.push_back(parser.parse(line).extract<Poco::JSON::Object::Ptr>());
        } catch (...) {
            // a line being written right now
        }
    }
    return out;
}

} // namespace

// Returns a port from 20000 to 31999, or 0 when none could be reserved.
int FreeLoopbackPort() {
    // A port from bind(0) lies in the ephemeral range, where any outgoing connection or another
    // test program's bind(0) may take it again before the server we start binds it. Ports below
    // that range are never handed out by the kernel; a lock file held for the life of this
    // process keeps parallel test programs (and this one) from choosing the same port twice.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const std::string folder = "/tmp/cw-test-ports";
    ::mkdir(folder.c_str(), 01777);
    constexpr int kFirst = 20000, kCount = 12000;
    std::random_device seed;
    // A random start keeps parallel programs from all trying the same ports first. The remainder
    // is taken while the value is still unsigned, so start is never negative.
    const int start = int(seed() % kCount);
    for (int i = 0; i < kCount; ++i) {
        // Wraps round so that each port is tried once: with start 11990 and i 15, 12005 % 12000 is
        // 5 and the port is 20005.
        const int port = kFirst + (start + i) % kCount;
        const std::string path = folder + "/" + std::to_string(port);
        // Without O_CLOEXEC a launched child would inherit the descriptor and could hold the lock
        // beyond the life of this process.
        const int lockFd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (lockFd < 0) continue;
        // flock belongs to the open file, not to the process, so a second open of the same path
        // fails here even within this program.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd);
            continue;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        // The lock only binds programs that use this folder; the trial bind finds ports taken by
        // anything else.
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        if (free) return port; // lockFd stays open: the reservation lasts until this process ends
        ::close(lockFd);
    }
    return 0;
}

FakeLlamaControl::FakeLlamaControl() {
    // Has to come before Set, since it would remove the log variable too.
    ClearAll();
    m_log = CurrentHome() + "/fake-llama.jsonl";
    Set("log", m_log);
}

FakeLlamaControl::~FakeLlamaControl() { ClearAll(); }

void FakeLlamaControl::Set(const std::string& name, const std::string& value) {
    setenv(EnvName(name).c_str(), value.c_str(), 1);
}

void FakeLlamaControl::Unset(const std::string& name) { unsetenv(EnvName(name).c_str()); }

std::vector<std::vector<std::string>> FakeLlamaControl::Launches() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& obj : ReadLog(m_log)) {
        if (obj->getValue<std::string>("event") != "start") continue;
        std::vector<std::string> argv;
        const auto arr = obj->getArray("argv");
        // A start entry without argv still adds an empty vector, so the indexes stay in step with
        // LaunchPids and LaunchesWithKey.
        for (size_t i = 0; arr && i < arr->size(); ++i) argv.push_back(arr->getElement<std::string>(unsigned(i)));
        out.push_back(argv);
    }
    return out;
}

std::vector<int> FakeLlamaControl::LaunchPids() const {
    std::vector<int> out;
    for (const auto& obj : ReadLog(m_log)) {
        if (obj->getValue<std::string>("event") == "start") out.push_back(obj->getValue<int>("pid"));
    }
    return out;
}

int FakeLlamaControl::LastProcessGroup() const {
    // Each start entry overwrites the last. The 0 left when there was none counts as not alive in
    // ProcessGroupAlive.
    int pgid = 0;
    for (const auto& obj : ReadLog(m_log)) {
        if (obj->getValue<std::string>("event") == "start") pgid = obj->getValue<int>("pgid");
    }
    return pgid;
}

std::vector<bool> FakeLlamaControl::LaunchesWithKey() const {
    std::vector<bool> out;
    for (const auto& obj : ReadLog(m_log)) {
        if (obj->getValue<std::string>("event") == "start") out.push_back(obj->optValue<bool>("api_key", false));
    }
    return out;
}

std::vector<FakeLlamaRequest> FakeLlamaControl::Requests() const { return Requests(""); }

std::vector<FakeLlamaRequest> FakeLlamaControl::Requests(const std::string& pathPrefix) const {
    std::vector<FakeLlamaRequest> out;
    for (const auto& obj : ReadLog(m_log)) {
        if (obj->getValue<std::string>("event") != "request") continue;
        FakeLlamaRequest r{obj->getValue<std::string>("method"), obj->getValue<std::string>("path"),
                           obj->getValue<std::string>("body"), obj->optValue<bool>("authorized", false)};
        // rfind from position 0 tests for a prefix only; the empty prefix matches every path,
        // which the overload without arguments relies on.
        if (r.path.rfind(pathPrefix, 0) == 0) out.push_back(std::move(r));
    }
    return out;
}

std::string FakeLlamaControl::ScriptPath() { return std::string(CW_TEST_SOURCE_DIR) + "/tests/support/fake_llama_server.py"; }

std::string FakeLlamaControl::WrapperPath() { return std::string(CW_TEST_BINARY_DIR) + "/tests/bin/cpu/llama-server"; }

// On failure m_port stays 0 and Started() answers false.
PortSquatter::PortSquatter(int healthDelayMs, bool listenLater, bool notLlama) {
    cw_platform::ChildSpec spec;
    spec.argv = {"python3", std::string(CW_TEST_SOURCE_DIR) + "/tests/support/port_squatter.py",
                 "--health-delay-ms=" + std::to_string(healthDelayMs)};
    if (listenLater) spec.argv.push_back("--listen-on-stdin");
    if (notLlama)
        spec.argv.push_back("--not-llama");
    // Standard input carries the command of Listen(), standard output the port and the request
    // lines.
    spec.stdinMode = cw_platform::ChildStream::Pipe;
    spec.stdoutMode = cw_platform::ChildStream::Pipe;
    spec.stderrMode = cw_platform::ChildStream::Inherit;
    std::string error;
    m_child = cw_platform::ChildProcess::Start(spec, error);
    if (!m_child) return;
    // A read from the pipe may end in the middle of the number, so the port is taken only once its
    // newline has arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_buffer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) ReadAvailable(100);
    const size_t eol = m_buffer.find('\n');
    if (eol == std::string::npos) return;
    m_port = std::atoi(m_buffer.substr(0, eol).c_str());
    // Keeps what came after the port line, as it may already hold request lines for Requests().
    m_buffer.erase(0, eol + 1);
}

PortSquatter::~PortSquatter() {
    if (m_child) m_child->Stop(1000);
}

void PortSquatter::Listen() {
    if (!m_child || m_child->StdinFd() < 0) return;
    const char line[] = "listen\n";
    // Leaves out the terminating null of the array: 7 bytes are written, not 8.
    if (::write(m_child->StdinFd(), line, sizeof line - 1) < 0) return;
    // Wait until it accepts connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Every attempt takes a new socket, because one whose connect failed cannot be portably
        // used again.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(m_port));
        const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (open) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The buffer is not emptied, so each call returns all requests since the start, not just the new
// ones.
std::vector<std::string> PortSquatter::Requests() {
    ReadAvailable(0);
    std::vector<std::string> out;
    std::istringstream lines(m_buffer);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("REQUEST ", 0) == 0) out.push_back(line);
    }
    return out;
}

// Waits up to waitMs for the first bytes, then takes whatever else is ready without waiting again.
void PortSquatter::ReadAvailable(int waitMs) {
    if (!m_child || m_child->StdoutFd() < 0) return;
    pollfd p{m_child->StdoutFd(), POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n <= 0) break;
        m_buffer.append(buf, size_t(n));
        waitMs = 0;
    }
}

HelperApp StartHelperApp(const std::vector<std::string>& childArgv) {
    HelperApp app;
    cw_platform::ChildSpec spec;
    spec.argv = {std::string(CW_TEST_BINARY_DIR) + "/tests/support/cw_spawn_helper"};
    // The child's program and arguments become the helper's own arguments.
    spec.argv.insert(spec.argv.end(), childArgv.begin(), childArgv.end());
    spec.stdoutMode = cw_platform::ChildStream::Pipe;
    app.process = cw_platform::ChildProcess::Start(spec, app.error);
    if (!app.process) return app;
    std::string line;
    char c;
    while (::read(app.process->StdoutFd(), &c, 1) == 1 && c != '\n') line += c;
    // atoi gives 0 for an empty or non-numeric line, so a helper that ended before reporting lands
    // in the error branch below.
    app.childGroup = std::atoi(line.c_str());
    if (app.childGroup <= 0) app.error = "the helper reported \"" + line + "\"";
    return app;
}

bool ProcessGroupAlive(int pgid) {
    if (pgid <= 0) return false;
    // Scans /proc rather than kill(-pgid, 0): a zombie waiting for a parent that never
    // reaps (as in some containers) has ended all the same.
    std::error_code ec;
    // With the error code, a /proc that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        // The program name stands in parentheses and may contain spaces and parentheses itself, so
        // fields are counted from the last one: "12 (a) b) S 1 34" leaves "S 1 34", that is state
        // S, parent 1, group 34.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp != pgid) continue;
        if (state != 'Z' && state != 'X') return true;
        // A zombie leader whose other threads are still exiting holds its descriptors (a
        // listening socket among them) until the last thread is gone.
        size_t threads = 0;
        for (const auto& task : std::filesystem::directory_iterator(entry.path() / "task", ec)) {
            (void)task;
            ++threads;
        }
        // The leader has an entry of its own under task, so a count of 1 means that no other
        // thread is left.
        if (threads > 1) return true;
    }
    return false;
}

// Looks at the group before the clock, so even a timeout of 0 gets one real check.
bool WaitProcessGroupGone(int pgid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ProcessGroupAlive(pgid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::unique_ptr<cw_platform::ChildProcess> StartFakeLlamaServer(const std::string& model, int port,
                                                                const std::vector<std::string>& args,
                                                                std::string& error) {
    cw_platform::ChildSpec spec;
    spec.argv = {FakeLlamaControl::WrapperPath(), "-m", model, "--port", std::to_string(port)};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    std::unique_ptr<cw_platform::ChildProcess> server = cw_platform::ChildProcess::Start(spec, error);
    if (!server) return nullptr;
    const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/health";
    // 500 pauses of 20 ms make the 10 s; the time the requests themselves take comes on top.
    for (int i = 0; i < 500; ++i) {
        if (HttpGet(health, 1).status == 200) return server;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "the stand-in llama-server never answered on port " + std::to_string(port);
    // Ownership never reaches the caller here: server is destroyed on return, and error says why.
    return nullptr;
}

} // namespace cw_test
