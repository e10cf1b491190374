// The program's own 64-bit text hash (FNV-1a with its own starting value). It names the
// conversation cache id, the request prefix hash and spooled-text files, so it must never
// change. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

uint64_t StableHash64(std::string_view text);
