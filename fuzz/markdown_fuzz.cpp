// Markdown line formatting and think-tag splitting on arbitrary bytes: no crash, no hang, and
// the splitter gives the same pieces whatever the chunking; a reply is cut for the replay only
// at a line's start outside a code block.
#include "transcript/markdown_lines.h"
#include "transcript/think_splitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Joined(const std::vector<ThinkPiece>& pieces, bool reasoning) {
    std::string out;
    for (const auto& p : pieces)
        if (p.reasoning == reasoning) out += p.text;
    return out;
}

std::vector<ThinkPiece> Split(const std::string& text, std::size_t step) {
    ThinkSplitter s;
    std::vector<ThinkPiece> pieces;
    for (std::size_t i = 0; i < text.size(); i += step) s.Feed(text.substr(i, step), pieces);
    bool inThink = false;
    s.Finish(pieces, &inThink);
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cw_markdown::LineFormatter formatter;
    const std::size_t at = size > 0 ? data[0] * size / 256 : 0, reach = size > 1 ? data[1] * size / 256 : 0;
    const std::size_t cut = cw_markdown::BlockBoundaryBefore(text, at, reach);
    if (cut > at || (cut > 0 && text[cut - 1] != '\n')) std::abort();
    std::size_t begin = 0;
    while (begin <= text.size()) {
        if (begin == cut && cut > 0 && formatter.InCodeBlock()) std::abort();
        std::size_t nl = text.find('\n', begin);
        const std::string line = text.substr(begin, nl == std::string::npos ? std::string::npos : nl - begin);
        std::vector<cw_markdown::LineOutput> out;
        formatter.FormatLine(line, true, size % 2 == 0, out);
        for (const auto& o : out)
            if (o.kind == cw_markdown::LineOutput::Kind::Image && o.image.target.find('\0') != std::string::npos)
                std::abort(); // a NUL never reaches a file path
        if (nl == std::string::npos) break;
        begin = nl + 1;
    }
    std::vector<cw_markdown::LineOutput> out;
    formatter.CloseBlock(true, out);

    const auto whole = Split(text, text.size() + 1);
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(7)}) {
        const auto chunked = Split(text, step);
        if (Joined(chunked, true) != Joined(whole, true) || Joined(chunked, false) != Joined(whole, false))
            std::abort();
    }
    SplitCompleteReply(text);
    return 0;
}
