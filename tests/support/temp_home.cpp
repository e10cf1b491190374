/*
 * Gives each test a private home by creating a folder tree, pointing HOME and the XDG variables
 * into it, and deleting it when the test ends. The listener drives this from gtest's start and end
 * events, and CurrentHome reads the path the constructor left in g_current. Environment and
 * g_current belong to the whole process, so only one TempHome should be alive at a time.
 */
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace cw_test {
namespace {

std::string g_current;

class TempHomeListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { m_home = std::make_unique<TempHome>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { m_home.reset(); }

private:
    std::unique_ptr<TempHome> m_home;
};

} // namespace

TempHome::TempHome() {
    // Not below /proc, /sys or /dev (a TMPDIR of /dev/shm): every tool refuses those, so a
    // home there would turn each file test into a refusal.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::error_code ec;
    // Resolving symlinks catches a TMPDIR that merely links into a refused tree. On an error this
    // is empty and only the spelling in base counts.
    const std::string real = std::filesystem::weakly_canonical(base, ec).string();
    for (const char* top : {"/proc", "/sys", "/dev"}) {
        const std::string t = top;
        // The character after the prefix must be a slash or the end: "/dev/shm" is replaced by
        // "/tmp", while "/devel" is kept.
        for (const std::string& spelling : {base, real})
            if (spelling.compare(0, t.size(), t) == 0 &&
                (spelling.size() == t.size() || spelling[t.size()] == '/'))
                base = "/tmp";
    }
    std::string pattern = base + "/cw-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    const std::string dirs[] = {"/home", "/home/.local/share", "/home/.config", "/home/.cache", "/run"};
    for (const auto& d : dirs) std::filesystem::create_directories(m_root + d);
    chmod((m_root + "/run").c_str(), 0700);
    setenv("HOME", (m_root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root + "/home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_root + "/home/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
    g_current = m_root + "/home";
}

TempHome::~TempHome() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The mode has to change before the iterator advances, since advancing is what opens the
        // folder. is_directory follows links, so without the symlink check chmod would reach a
        // target outside the home.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(m_root.c_str(), 0700);
    std::filesystem::remove_all(m_root, ec);
    g_current.clear();
}

const std::string& CurrentHome() { return g_current; }

// gtest takes ownership of the listener. Call this before RUN_ALL_TESTS, or tests run with the
// real home.
void InstallTempHomeListener() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TempHomeListener);
}

} // namespace cw_test
