/*
 * Prepares text for an approval card so that hidden characters show as visible markers, and counts
 * them for the note under it. The command echo is also flattened and cut as the transcript does,
 * with the count limited to markers that remain visible.
 */
#include "agent/approval_text.h"

#include "app/text_utils.h"

#include <vector>

namespace {

const char kOpen[] = "\xE2\x9F\xA8"; // U+27E8
// The transcript's cut of a command line (transcript/tool_card.h): past 200 code points it keeps 196.
constexpr size_t kEchoLimit = 200;
constexpr size_t kEchoKept = 196;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string RevealForCard(const std::string& text, size_t& hidden) {
    return RevealHiddenCharacters(text, hidden);
}

// Adds to hidden rather than setting it, so a caller can total several texts.
std::string RevealEchoForCard(const std::string& echo, size_t& hidden) {
    size_t all = 0;
    std::vector<size_t> markers;
    const std::string revealed = RevealHiddenCharacters(echo, all, &markers);
    // On one line as the transcript flattens it, keeping where each marker lands.
    std::string line;
    line.reserve(revealed.size());
    std::vector<size_t> at;
    size_t next = 0;
    for (size_t i = 0; i < revealed.size(); ++i) {
        // Collapsing spaces shifts later text to the left, so each marker's offset is recorded
        // again as its position in line.
        if (next < markers.size() && markers[next] == i) {
            at.push_back(line.size());
            ++next;
        }
        const char c = revealed[i] == '\r' || revealed[i] == '\n' || revealed[i] == '\t' ? ' ' : revealed[i];
        if (c == ' ' && !line.empty() && line.back() == ' ')
            continue;
        line += c;
    }
    size_t points = 0;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (IsContinuationByte(line[i]))
            continue;
        // The start of the 197th code point, as a byte offset. A line of 200 points is returned
        // whole; one of 201 is cut to 196 plus the ellipsis.
        if (points == kEchoKept && cut == std::string::npos)
            cut = i;
        ++points;
    }
    if (points <= kEchoLimit) {
        hidden += all;
        return line;
    }
    // Never inside a marker: one cut in half would not say which character stands there.
    size_t shown = 0;
    // Markers that end before the cut are counted. One that straddles it moves the cut back to its
    // own start and is not counted, nor are those after it.
    for (size_t start : at) {
        const size_t end = start + HiddenMarkerLength(line, start);
        if (end <= cut)
            ++shown;
        else if (start < cut)
            cut = start;
    }
    hidden += shown;
    return line.substr(0, cut) + "\xE2\x80\xA6"; // "…"
}

// Counts LF, CR LF and a lone CR as one line end each, and a last line without an end as a line.
// "a\r\nb" gives 2, "a\n" gives 1 and empty text 0.
size_t CountPythonLines(const std::string& text) {
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    }
    if (!text.empty() && text.back() != '\n' && text.back() != '\r')
        ++lines;
    return lines;
}

// The count picks singular or plural wording; zero has no special case, so it would read as "0
// invisible ... characters".
std::string HiddenCharactersNote(size_t count) {
    return "Note: this text holds " + std::to_string(count) +
           (count == 1 ? " invisible or text-direction control character, shown as "
                       : " invisible or text-direction control characters, shown as ") +
           kOpen + "U+...." + "\xE2\x9F\xA9" + " where " + (count == 1 ? "it stands" : "they stand") +
           "; the code is read in the order shown here.";
}
