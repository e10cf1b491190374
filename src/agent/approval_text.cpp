#include "agent/approval_text.h"

#include "app/text_utils.h"

#include <cstdio>

namespace {

const char kOpen[] = "\xE2\x9F\xA8";  // U+27E8
const char kClose[] = "\xE2\x9F\xA9"; // U+27E9

char32_t DecodeAt(const std::string& text, size_t pos, size_t length) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (length == 1)
        return lead;
    char32_t cp = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return cp;
}

} // namespace

bool IsHiddenCodeCharacter(char32_t cp) {
    return cp == 0x061C                         // Arabic letter mark
           || (cp >= 0x200B && cp <= 0x200F)    // zero-width space, joiners, LRM, RLM
           || (cp >= 0x2028 && cp <= 0x202E)    // line and paragraph separators, embeddings, overrides
           || (cp >= 0x2060 && cp <= 0x2064)    // word joiner and the invisible operators
           || (cp >= 0x2066 && cp <= 0x2069)    // isolates
           || cp == 0xFEFF                      // zero-width no-break space, byte-order mark
           || (cp >= 0xE0000 && cp <= 0xE007F); // tag characters
}

std::string RevealForCard(const std::string& text, size_t& hidden) {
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
        if (length == 0) {
            out.append(text, i, skip);
            i += skip;
            continue;
        }
        const char32_t cp = DecodeAt(text, i, length);
        if (IsHiddenCodeCharacter(cp)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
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

std::string HiddenCharactersNote(size_t count) {
    return "Note: this text holds " + std::to_string(count) +
           (count == 1 ? " invisible or text-direction control character, shown as "
                       : " invisible or text-direction control characters, shown as ") +
           kOpen + "U+...." + kClose + " where " + (count == 1 ? "it stands" : "they stand") +
           "; the code is read in the order shown here.";
}
