/*
 * Looks code points up in generated range tables and rewrites text so that invisible characters
 * show as markers. RevealHiddenCharacters walks the text one UTF-8 sequence at a time, decodes it
 * and asks DrawsNothing; HiddenMarkerLength later measures a marker in the result.
 */
#include "app/hidden_characters.h"

#include "app/text_utils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct HiddenRange {
    char32_t first;
    char32_t last;
};
struct ScriptRange {
    char32_t first;
    char32_t last;
    int script;
};

#include "app/hidden_characters_table.inc"

// The ranges must be sorted by first and must not overlap: upper_bound finds the first range
// starting after cp, so only the one before it can contain cp.
template <class Range> const Range* FindRange(const Range* begin, const Range* end, char32_t cp) {
    const Range* it =
        std::upper_bound(begin, end, cp, [](char32_t c, const Range& r) { return c < r.first; });
    if (it == begin)
        return nullptr;
    --it;
    return cp <= it->last ? it : nullptr;
}

} // namespace

bool DrawsNothing(char32_t cp) {
    return FindRange(std::begin(kHiddenRanges), std::end(kHiddenRanges), cp) != nullptr;
}

LetterScript LetterScriptOf(char32_t cp) {
    if (cp < 0x41)
        return LetterScript::Other;
    const ScriptRange* r = FindRange(std::begin(kLetterScriptRanges), std::end(kLetterScriptRanges), cp);
    return r ? static_cast<LetterScript>(r->script) : LetterScript::Other;
}

char32_t DecodeUtf8At(std::string_view text, size_t pos, size_t length) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (length <= 1)
        return lead;
    // The mask strips the length bits of the lead byte. For E2 80 8B it is 0x0F, leaving 2; six
    // bits from each further byte then give 0x80 and 0x200B.
    char32_t cp = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return cp;
}

namespace {
const char kOpen[] = "\xE2\x9F\xA8";  // U+27E8
const char kClose[] = "\xE2\x9F\xA9"; // U+27E9
} // namespace

std::string RevealHiddenCharacters(std::string_view text, size_t& hidden, std::vector<size_t>* markerStarts) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        size_t skip = 1;
        const size_t length = Utf8SequenceLength(text, i, skip);
        // Not a valid sequence: skip says how many bytes to copy as they are.
        if (length == 0) {
            out.append(text, i, skip);
            i += skip;
            continue;
        }
        const char32_t cp = DecodeUtf8At(text, i, length);
        if (DrawsNothing(cp)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
            // The offset is taken before the marker is appended, so it points at its opening
            // bracket.
            if (markerStarts)
                markerStarts->push_back(out.size());
            out += kOpen;
            out += hex;
            out += kClose;
            ++hidden;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

size_t HiddenMarkerLength(std::string_view revealed, size_t pos) {
    const size_t close = revealed.find(kClose, pos);
    // A marker for U+200B is 3 + 6 + 3 = 12 bytes long; with no closing bracket, the rest of the
    // text counts.
    return close == std::string_view::npos ? revealed.size() - pos : close + std::strlen(kClose) - pos;
}
