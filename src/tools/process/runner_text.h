// Text conversions between the Python runners and their children: a byte budget that never
// splits a character, and whatever bytes a child wrote turned into UTF-8. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

// At most maxBytes bytes of text, ending on a character boundary.
std::string TruncateUtf8(const std::string& text, size_t maxBytes);

// The number of well-formed multi-byte sequences (ASCII does not count): 0 means the bytes
// hold no sign of UTF-8 at all.
size_t CountValidUtf8Sequences(const std::string& bytes);

// Code pages of this program: 65001 (UTF-8, ill-formed bytes become U+FFFD) and 0, the
// legacy 8-bit code page, which here is Windows-1252. Others convert as 0.
constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageAnsi = 0;
std::string ConvertCodePageToUtf8(unsigned codePage, const std::string& bytes);

// UTF-8 for the bytes a child process wrote: well-formed UTF-8 as it stands, a character
// cut off at the end dropped, damaged UTF-8 with U+FFFD for the damage, and bytes without
// any UTF-8 sequence read as Windows-1252.
std::string DecodeProcessOutput(const std::string& bytes);
