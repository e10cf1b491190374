#include "tools/grep_args.h"

#include "app/text_utils.h"

#include <limits>

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

void ParseGrepContext(const std::string& digits, uint64_t maximum, GrepArgs& result) {
    const std::string notInteger = "grep -C context must be an integer from 0 to " + std::to_string(maximum);
    if (digits.empty()) {
        result.error = notInteger;
        return;
    }
    uint64_t value = 0;
    for (char c : digits) {
        if (!IsDigit(c)) {
            result.error = notInteger;
            return;
        }
        const uint64_t digit = uint64_t(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            result.error = notInteger;
            return;
        }
        value = value * 10 + digit;
    }
    if (value > maximum) {
        result.error = "grep -C context exceeds maximum " + std::to_string(maximum);
        return;
    }
    result.context = value;
}

// A line that starts with a quote: the pattern between it and its closing quote (one not
// right after a backslash) exactly as written, and the trimmed rest of the line.
bool ParseQuotedGrepPattern(const std::string& line, std::string& pattern, std::string& rest,
                            std::string& error) {
    if (line.empty() || !IsQuote(line[0]))
        return false;
    const char quote = line[0];
    size_t close = std::string::npos;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == quote && line[i - 1] != '\\') {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) {
        error = "Unterminated quoted grep pattern.";
        return true;
    }
    if (close + 1 < line.size() && !IsBlank(line[close + 1])) {
        error = "Quoted grep pattern must be followed by whitespace.";
        return true;
    }
    pattern = line.substr(1, close - 1);
    rest = TrimWhitespace(line.substr(close + 1));
    return true;
}

void ReadBody(const std::string& body, bool native, bool optionOwnLine, GrepArgs& result) {
    if (body.empty())
        return;
    const size_t br = body.find_first_of("\r\n");
    if (br != std::string::npos) {
        const std::string line = TrimWhitespace(body.substr(0, br));
        size_t next = br;
        while (next < body.size() && (body[next] == '\r' || body[next] == '\n'))
            ++next;
        result.path = TrimWhitespace(body.substr(next));
        if (native) {
            result.pattern = line;
            return;
        }
        std::string rest;
        if (ParseQuotedGrepPattern(line, result.pattern, rest, result.error)) {
            if (result.error.empty() && !rest.empty())
                result.error = "Quoted grep pattern must occupy its complete line.";
        } else {
            result.pattern = line;
        }
        return;
    }
    if (native) {
        result.pattern = body;
        return;
    }
    std::string rest;
    if (ParseQuotedGrepPattern(body, result.pattern, rest, result.error)) {
        result.path = rest;
        return;
    }
    const size_t split = optionOwnLine ? std::string::npos : body.find_first_of(" \t");
    if (split == std::string::npos) {
        result.pattern = body;
        return;
    }
    result.pattern = TrimWhitespace(body.substr(0, split));
    result.path = TrimWhitespace(body.substr(split + 1));
}

} // namespace

GrepArgs ParseGrepArgs(const std::string& text) {
    GrepArgs result;
    const std::string t = TrimWhitespace(text);
    if (t.empty()) {
        result.error = "grep requires a non-empty pattern";
        return result;
    }
    static const std::string kMarker = "@context=";
    if (t.rfind(kMarker, 0) == 0) {
        const size_t br = t.find_first_of("\r\n");
        if (br == std::string::npos) {
            result.error = "native grep context marker requires a pattern on the next line";
            return result;
        }
        ParseGrepContext(TrimWhitespace(t.substr(kMarker.size(), br - kMarker.size())), kMaxGrepContext,
                         result);
        if (!result.error.empty())
            return result;
        size_t next = br;
        while (next < t.size() && (t[next] == '\r' || t[next] == '\n'))
            ++next;
        ReadBody(TrimWhitespace(t.substr(next)), true, false, result);
    } else {
        std::string body = t;
        bool optionOwnLine = false;
        if (t.size() >= 2 && t[0] == '-' && t[1] == 'C' &&
            (t.size() == 2 || IsDigit(t[2]) || IsBlank(t[2]) || t[2] == '-' || t[2] == '+')) {
            size_t i = 2;
            while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
                ++i;
            const size_t digitsStart = i;
            while (i < t.size() && IsDigit(t[i]))
                ++i;
            ParseGrepContext(t.substr(digitsStart, i - digitsStart), kMaxGrepContext, result);
            if (!result.error.empty())
                return result;
            if (i < t.size()) {
                if (!IsBlank(t[i])) {
                    result.error = "grep -C context must be followed by whitespace";
                    return result;
                }
                optionOwnLine = t[i] == '\r' || t[i] == '\n';
            }
            body = TrimWhitespace(t.substr(i));
        }
        ReadBody(body, false, optionOwnLine, result);
    }
    if (result.error.empty() && result.pattern.empty())
        result.error = "Empty grep pattern.";
    return result;
}
