// Test main for core tests: wxBase initialised without a display, a fresh home per test.
#include "support/temp_home.h"

#include "platform/process.h"

#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    cw_platform::IgnoreBrokenPipeSignal();
    cw_test::InstallTempHomeListener();
    wxInitializer init;
    if (!init.IsOk()) return 2;
    return RUN_ALL_TESTS();
}
