// How much of a reply's backlog one step of the stream shows. Text costs the transcript more
// than its bytes say: each line and most of all each code block's fence (a frame, a copy
// button, rows padded to the frame's width) make far more work than a byte of prose, so a
// step is measured in work units, a byte's worth each. Display-free.
#pragma once

#include <cstddef>
#include <string_view>

namespace cw_stream {

// Work units a line break and a fence line cost beyond their bytes.
inline constexpr size_t kLineWork = 16;
inline constexpr size_t kFenceWork = 2048;

// The work of showing text.
size_t WorkOf(std::string_view text);
// The length of the longest start of text whose work is at most units, cut between UTF-8
// characters; at least its first character, and all of it when it fits.
size_t PrefixForWork(std::string_view text, size_t units, size_t* work = nullptr);

} // namespace cw_stream
