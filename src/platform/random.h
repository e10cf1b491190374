// Random bytes from the kernel's generator (getrandom(2)). Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace cw_platform {

// Fills buffer with length random bytes; false when the system generator fails.
bool FillRandomBytes(void* buffer, size_t length);

} // namespace cw_platform
