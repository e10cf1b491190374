/*
 * The argument text is split by the first rule that fits: a line break separates path and second
 * value, otherwise the last word of the line may be a digest. A single line without a digest at
 * its end is one path as a whole, so blanks in it need no quotes.
 */
#include "tools/files/hash_args.h"

#include "app/text_utils.h"

namespace {

bool IsHexText(const std::string& text) {
    for (char c : text)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

} // namespace

HashArgs ParseHashArgs(const std::string& args) {
    HashArgs out;
    const std::string text = TrimWhitespace(args);
    if (text.empty())
        return out;
    const size_t lf = text.find('\n');
    if (lf != std::string::npos) {
        out.path = TrimAndUnquote(text.substr(0, lf));
        out.second = TrimAndUnquote(text.substr(lf + 1));
        const size_t more = out.second.find('\n');
        if (more != std::string::npos)
            out.second = TrimWhitespace(out.second.substr(0, more));
        return out;
    }
    const size_t blank = text.find_last_of(" \t");
    if (blank != std::string::npos) {
        const std::string tail = TrimWhitespace(text.substr(blank + 1));
        // For "my notes.txt" the tail is "notes.txt", 9 characters, so the line stays one path.
        if (tail.size() >= 32 && IsHexText(tail)) {
            out.second = tail;
            out.path = TrimAndUnquote(text.substr(0, blank));
            return out;
        }
    }
    out.path = TrimAndUnquote(text);
    return out;
}
