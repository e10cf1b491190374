#include "app/stable_hash.h"

uint64_t StableHash64(std::string_view text) {
    // Not the usual FNV-1a offset basis: stored names depend on this exact value.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}
