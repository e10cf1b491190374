// Readers of the contract front matter shared by Skills, workflows and notes files.
// Pure functions: safe on any thread, never throw for ordinary input.
#pragma once

#include <cstddef>
#include <string>

// The first 8192 bytes of the file (fewer when it is shorter), read as bytes; "" when the
// path is empty or the file cannot be opened. A caller treats "" as "no front matter".
std::string ReadSkillFileHead(const std::string& path);

// True when a fence line ("---" then LF, CR LF or the end of the text) starts at pos.
bool IsFrontMatterFence(const std::string& text, size_t pos);

// Locates the front matter block: it opens with a fence at the very start (after an
// optional UTF-8 byte order mark) and closes at the next fence line. contentStart is the
// first byte after the opening fence line, closingStart the start of the closing fence.
bool FindFrontMatter(const std::string& text, size_t& contentStart, size_t& closingStart);

// The value of one key of the front matter ("" when there is none or the key is absent).
// key is matched without regard to ASCII case and is passed in lower case. Quoted values
// lose their outer quotes, block values and continuation lines are joined by one space,
// white space is squeezed. maxBytes above 0 cuts a longer value on a UTF-8 boundary and
// appends "...".
std::string ParseSkillFrontMatter(const std::string& head, const std::string& key, size_t maxBytes);

// Every run of spaces, tabs, CR and LF becomes one space; none at the start or the end.
std::string SqueezeWhitespace(const std::string& text);
