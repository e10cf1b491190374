// Feeds arbitrary bytes to the GGUF extent reader that decides whether a download without a
// size is whole: it must never crash, hang or read out of bounds, and a known extent is
// ordered.
#include "models/gguf_extent.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const GgufExtent extent = ReadGgufExtentFromStream(in);
    if (extent.known && extent.maxBytes < extent.minBytes) std::abort();
    return 0;
}
