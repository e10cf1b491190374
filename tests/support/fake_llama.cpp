#include "support/fake_llama.h"

#include "support/temp_home.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace cw_test {

namespace {

std::string EnvName(const std::string& name) {
    std::string out = "FAKE_LLAMA_";
    for (char c : name) out += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void ClearAll() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("FAKE_LLAMA_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& n : names) unsetenv(n.c_str());
}

std::vector<Poco::JSON::Object::Ptr> ReadLog(const std::string& path) {
    std::vector<Poco::JSON::Object::Ptr> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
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

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

FakeLlamaControl::FakeLlamaControl() {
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
        for (size_t i = 0; arr && i < arr->size(); ++i) argv.push_back(arr->getElement<std::string>(unsigned(i)));
        out.push_back(argv);
    }
    return out;
}

int FakeLlamaControl::LastProcessGroup() const {
    int pgid = 0;
    for (const auto& obj : ReadLog(m_log)) {
        if (obj->getValue<std::string>("event") == "start") pgid = obj->getValue<int>("pgid");
    }
    return pgid;
}

std::vector<FakeLlamaRequest> FakeLlamaControl::Requests() const { return Requests(""); }

std::vector<FakeLlamaRequest> FakeLlamaControl::Requests(const std::string& pathPrefix) const {
    std::vector<FakeLlamaRequest> out;
    for (const auto& obj : ReadLog(m_log)) {
        if (obj->getValue<std::string>("event") != "request") continue;
        FakeLlamaRequest r{obj->getValue<std::string>("method"), obj->getValue<std::string>("path"),
                           obj->getValue<std::string>("body")};
        if (r.path.rfind(pathPrefix, 0) == 0) out.push_back(std::move(r));
    }
    return out;
}

std::string FakeLlamaControl::ScriptPath() { return std::string(CW_TEST_SOURCE_DIR) + "/tests/support/fake_llama_server.py"; }

std::string FakeLlamaControl::WrapperPath() { return std::string(CW_TEST_BINARY_DIR) + "/tests/bin/cpu/llama-server"; }

bool ProcessGroupAlive(int pgid) {
    if (pgid <= 0) return false;
    // Scans /proc rather than kill(-pgid, 0): a zombie waiting for a parent that never
    // reaps (as in some containers) has ended all the same.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
}

bool WaitProcessGroupGone(int pgid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ProcessGroupAlive(pgid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace cw_test
