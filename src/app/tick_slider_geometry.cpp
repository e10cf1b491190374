/*
 * Spaces ticks evenly between two margins in whole pixels and finds the nearest tick or value by a
 * linear scan, in which the strict comparison lets the first of equal distances win.
 */
#include "app/tick_slider_geometry.h"

#include <cstdlib>

namespace cw_tick {

int TickX(int index, int count, int width) {
    // Both span and steps are at least 1, so a narrow control or a single tick never divides by
    // zero.
    const int span = width - 2 * kEdgeMargin > 1 ? width - 2 * kEdgeMargin : 1;
    const int steps = count - 1 > 1 ? count - 1 : 1;
    // Index 1 of 4 at width 132 gives 16 + 100 / 3 = 49.
    return kEdgeMargin + int((long long)index * span / steps);
}

int NearestTickIndex(int x, int count, int width) {
    int best = 0;
    long long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        const long long distance = std::llabs((long long)x - TickX(i, count, width));
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return count <= 0 ? 0 : (best < 0 ? 0 : (best >= count ? count - 1 : best));
}

int NearestValueIndex(const std::vector<int>& values, int value) {
    int best = 0;
    long long bestDistance = -1;
    for (size_t i = 0; i < values.size(); ++i) {
        const long long distance = std::llabs((long long)values[i] - value);
        if (bestDistance < 0 || distance < bestDistance) {
            best = int(i);
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace cw_tick
