// Finds the processes of a test run by a marker in their environment: every descendant of
// a child inherits it, whether or not the test ever learnt its pid.
#pragma once

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace cw_test {

// Live (not zombie) processes whose environment holds name=value.
inline std::vector<int> ProcessesWithEnv(const std::string& name, const std::string& value) {
    std::vector<int> found;
    const std::string needle = name + "=" + value;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    while (dirent* e = ::readdir(dir)) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream statFile("/proc/" + pid + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        std::ifstream envFile("/proc/" + pid + "/environ", std::ios::binary);
        const std::string env((std::istreambuf_iterator<char>(envFile)), std::istreambuf_iterator<char>());
        size_t start = 0;
        while (start < env.size()) {
            size_t end = env.find('\0', start);
            if (end == std::string::npos)
                end = env.size();
            if (env.compare(start, end - start, needle) == 0) {
                found.push_back(std::stoi(pid));
                break;
            }
            start = end + 1;
        }
    }
    ::closedir(dir);
    return found;
}

// Waits at most timeoutMs for at least n marked processes; how many were last seen. A tree
// coming up is read more than once: a child not yet forked, or one in the middle of its exec
// (its environment unreadable for a moment), is missing from a single read.
inline size_t WaitMarkedAtLeast(const std::string& name, const std::string& value, size_t n, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t seen = ProcessesWithEnv(name, value).size();
        if (seen >= n || std::chrono::steady_clock::now() >= deadline)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits at most timeoutMs for every marked process to be gone; what is left.
inline std::vector<int> WaitMarkedGone(const std::string& name, const std::string& value, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = ProcessesWithEnv(name, value);
        if (left.empty() || std::chrono::steady_clock::now() >= deadline)
            return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace cw_test
