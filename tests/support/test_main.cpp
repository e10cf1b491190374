// Test main for core tests: wxBase initialised without a display, a fresh home per test.
#include "support/temp_home.h"

#include "platform/process.h"
#include "app/post_event.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <chrono>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    cw_platform::IgnoreBrokenPipeSignal();
    cw_test::InstallTempHomeListener();
    wxInitializer init;
    if (!init.IsOk()) return 2;
    const int rc = RUN_ALL_TESTS();
    // As the application's exit does: let counted workers end before wx tears down.
    InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::milliseconds(5000));
    return rc;
}
