// Feeds arbitrary bytes to the GGUF metadata probe: it must never crash, hang or read out
// of bounds, and must answer 0..64.
#include "runtime/gguf_probe.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const int n = ReadGgufNextnLayersFromStream(in);
    if (n < 0 || n > 64) std::abort();
    return 0;
}
