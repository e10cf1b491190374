// A fresh temporary home for each test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR point into a new folder that is removed afterwards,
// so no test reads or writes the real user's files.
#pragma once

#include <string>

namespace cw_test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

// The temporary home of the running test (set by the test main).
const std::string& CurrentHome();

// Installs the listener that gives each test its own TempHome. Called by the test mains.
void InstallTempHomeListener();

} // namespace cw_test
