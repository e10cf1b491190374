#include "mainwindow/stream_step.h"

namespace cw_stream {
namespace {

// A fence: up to three blanks, then three or more backticks or tildes.
bool FenceAt(std::string_view text, size_t at) {
    size_t i = at;
    while (i < text.size() && i - at < 3 && text[i] == ' ')
        ++i;
    if (i + 3 > text.size() || (text[i] != '`' && text[i] != '~'))
        return false;
    return text[i + 1] == text[i] && text[i + 2] == text[i];
}

} // namespace

size_t WorkOf(std::string_view text) {
    size_t work = 0;
    PrefixForWork(text, size_t(-1), &work);
    return work;
}

size_t PrefixForWork(std::string_view text, size_t units, size_t* work) {
    auto continues = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    size_t done = 0;             // the work of text[0, i)
    size_t end = 0, endWork = 0; // the longest start that fits, cut before a character
    bool lineStart = true;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i > 0 && (i == text.size() || !continues(i))) {
            if (done > units)
                break;
            end = i;
            endWork = done;
        }
        if (i == text.size())
            break;
        done += 1;
        if (lineStart && FenceAt(text, i))
            done += kFenceWork;
        lineStart = text[i] == '\n';
        if (lineStart)
            done += kLineWork;
    }
    if (end == 0 && !text.empty()) { // not even the first character fits: it goes whole
        size_t n = 1;
        while (n < text.size() && continues(n))
            ++n;
        if (work)
            *work = WorkOf(text.substr(0, n));
        return n;
    }
    if (work)
        *work = endWork;
    return end;
}

} // namespace cw_stream
