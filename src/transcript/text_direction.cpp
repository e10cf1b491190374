/*
 * Finds a character's strong direction by binary search in a sorted table.
 */
#include "transcript/text_direction.h"

#include <algorithm>
#include <iterator>

namespace cw_text {

namespace {

constexpr uint32_t kRanges[] = {
#include "transcript/strong_direction_table.inc"
};

} // namespace

Strong StrongOf(char32_t c) {
    if (uint32_t(c) > 0x10FFFF)
        return Strong::None;
    // Low bits 3 sort the key after an entry starting exactly at c.
    const uint32_t key = (uint32_t(c) << 2) | 3;
    const uint32_t* at = std::upper_bound(std::begin(kRanges), std::end(kRanges), key) - 1;
    return static_cast<Strong>(*at & 3);
}

} // namespace cw_text
