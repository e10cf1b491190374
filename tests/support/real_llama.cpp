/*
 * Compares the llama-server under the build's binary directory with the one the runtime's lookup
 * returns, and words the reason when they differ.
 */
#include "support/real_llama.h"

#include "runtime/local_server.h"

#include <filesystem>

namespace cw_test {

std::string RealLlamaServerPath() {
    return std::string(CW_TEST_BINARY_DIR) + "/bin/cpu/llama-server";
}

bool RealLlamaServerFound(std::string& whyNot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path real = fs::canonical(RealLlamaServerPath(), ec);
    if (ec) {
        whyNot = "no llama-server at " + RealLlamaServerPath() + ": run scripts/install-llama-server.sh " +
                 std::string(CW_TEST_BINARY_DIR);
        return false;
    }
    const std::string found = FindLlamaServerExe(false);
    // Both sides are compared as canonical paths, so a symlink to the same binary matches.
    if (found.empty() || fs::canonical(found, ec) != real) {
        whyNot = "the runtime finds \"" + found + "\" instead of " + real.string();
        return false;
    }
    return true;
}

} // namespace cw_test
