// Where the ticks of the tick slider sit and which tick a point or a stored value chooses,
// kept apart from the widget so it can be checked without a display. Pixels throughout.
#pragma once

#include <vector>

namespace cw_tick {

// Margin of the first and last tick from the control's edges.
inline constexpr int kEdgeMargin = 16;

// x of tick index out of count on a control width pixels wide; a single tick sits at 16.
int TickX(int index, int count, int width);
// The tick nearest to x; halfway between two picks the left one. 0 for no ticks.
int NearestTickIndex(int x, int count, int width);
// The index of the value nearest to value; on a tie the lower index. 0 for no values.
int NearestValueIndex(const std::vector<int>& values, int value);

} // namespace cw_tick
