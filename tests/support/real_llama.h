// The real llama-server of the tests labelled "llama": scripts/install-llama-server.sh puts
// it into bin/cpu/ of the build, and those test programs sit where the runtime's lookup
// finds it first (see tests/support/CMakeLists.txt).
#pragma once

#include <string>

namespace cw_test {

// Where the install script puts it.
std::string RealLlamaServerPath();
// True when the runtime's lookup from this test program finds the real server (not the
// stand-in); otherwise false with what to do.
bool RealLlamaServerFound(std::string& whyNot);

} // namespace cw_test
