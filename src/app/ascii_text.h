// ASCII character classes and trimming on views, for parsers that must not allocate or
// consult a locale. The owning-string helpers are in app/text_utils.h.
// Pure inline functions: any thread.
#pragma once

#include <string_view>

// A-Z, a-z or 0-9; every other byte, UTF-8 included, is not.
inline bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The text holds a CR or an LF (a header value, a path or a name that must stay on one line).
inline bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The view with space, tab, CR and LF removed at both ends: the set TrimWhitespace cuts.
inline std::string_view TrimWhitespaceView(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}
