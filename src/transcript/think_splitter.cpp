/*
 * Separates a reply's reasoning, written between think tags, from its visible text. ThinkSplitter
 * does it on a stream: Feed holds text back while a tag may still be incomplete, and Finish
 * releases what is held and resets for the next reply. SplitCompleteReply does it in one pass over
 * a finished text and, unlike the stream, accepts several reasoning blocks.
 */
#include "transcript/think_splitter.h"

namespace {

const std::string kOpen = "<think>";
const std::string kClose = "</think>";

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string StripLeadingWhitespace(const std::string& text) {
    std::size_t p = 0;
    while (p < text.size() && IsWs(text[p])) ++p;
    return text.substr(p);
}

bool HasNonWhitespace(const std::string& text) {
    for (char c : text)
        if (!IsWs(c)) return true;
    return false;
}

void ThinkSplitter::Reset() {
    m_inThink = false;
    m_awaitingThinkOpen = true;
    m_thinkOpenBuffer.clear();
    m_thinkCloseCarry.clear();
}

// Only a tag at the very start of the reply opens reasoning; once that is decided, a later
// "<think>" passes through as visible text. Pieces appended to out may be empty.
void ThinkSplitter::Feed(const std::string& chunk, std::vector<ThinkPiece>& out) {
    // The text is copied once on its way through (a step of a long reply is large).
    std::string text;
    if (m_awaitingThinkOpen) {
        m_thinkOpenBuffer += chunk;
        std::size_t p = 0;
        while (p < m_thinkOpenBuffer.size() && IsWs(m_thinkOpenBuffer[p])) ++p;
        if (p == m_thinkOpenBuffer.size()) return; // only whitespace so far
        std::size_t rest = m_thinkOpenBuffer.size() - p;
        // Still a proper prefix of the tag: "<thi" waits for more, while "<b" falls through as
        // visible text.
        if (rest < kOpen.size() && m_thinkOpenBuffer.compare(p, rest, kOpen, 0, rest) == 0) return;
        if (rest >= kOpen.size() && m_thinkOpenBuffer.compare(p, kOpen.size(), kOpen) == 0) {
            m_inThink = true;
            text = m_thinkOpenBuffer.substr(p + kOpen.size());
        } else {
            // Without a tag the leading whitespace is kept; before a tag it is dropped.
            text = std::move(m_thinkOpenBuffer);
        }
        m_awaitingThinkOpen = false;
        m_thinkOpenBuffer.clear();
    } else {
        text = chunk;
    }
    if (m_inThink) {
        std::string combined = m_thinkCloseCarry.empty() ? std::move(text) : m_thinkCloseCarry + text;
        m_thinkCloseCarry.clear();
        std::size_t c = combined.find(kClose);
        if (c == std::string::npos) {
            // Hold back what may be the start of "</think>", never half a character.
            std::size_t keep = combined.size() <= 7 ? 0 : combined.size() - 7;
            while (keep > 0 && (static_cast<unsigned char>(combined[keep]) & 0xC0) == 0x80) --keep;
            // Seven bytes are one short of the closing tag, so a tag split across chunks is found
            // once the next chunk is joined on.
            m_thinkCloseCarry = combined.substr(keep);
            combined.resize(keep);
            out.push_back({true, std::move(combined)});
            return;
        }
        out.push_back({true, combined.substr(0, c)});
        m_inThink = false;
        out.push_back({false, combined.substr(c + kClose.size())});
        return;
    }
    out.push_back({false, std::move(text)});
}

void ThinkSplitter::Finish(std::vector<ThinkPiece>& out, bool* endedInThink) {
    if (m_awaitingThinkOpen && !m_thinkOpenBuffer.empty()) {
        // A reply that ended as whitespace or a partial tag is shown as it came.
        out.push_back({false, m_thinkOpenBuffer});
        m_thinkOpenBuffer.clear();
        m_awaitingThinkOpen = false;
    }
    // Read before Reset clears the flag.
    if (endedInThink) *endedInThink = m_inThink;
    if (m_inThink && !m_thinkCloseCarry.empty()) out.push_back({true, m_thinkCloseCarry});
    m_thinkCloseCarry.clear();
    Reset();
}

std::vector<ThinkPiece> SplitCompleteReply(const std::string& text) {
    std::vector<ThinkPiece> pieces;
    std::string t = StripLeadingWhitespace(text);
    while (!t.empty()) {
        std::size_t l = t.find(kOpen);
        if (l == std::string::npos) {
            pieces.push_back({false, t});
            break;
        }
        if (l > 0) pieces.push_back({false, t.substr(0, l)});
        std::size_t m = t.find(kClose, l + kOpen.size());
        // An unclosed block takes the whole rest as reasoning.
        if (m == std::string::npos) {
            std::string reasoning = StripLeadingWhitespace(t.substr(l + kOpen.size()));
            if (!reasoning.empty()) pieces.push_back({true, reasoning});
            break;
        }
        std::string reasoning = StripLeadingWhitespace(t.substr(l + kOpen.size(), m - l - kOpen.size()));
        if (!reasoning.empty()) pieces.push_back({true, reasoning});
        // As on the live road, the line breaks after visible text stay.
        t = t.substr(m + kClose.size());
        // Until a piece exists, whitespace is still leading: "<think></think>\nHi" yields just
        // "Hi".
        if (pieces.empty()) t = StripLeadingWhitespace(t);
    }
    return pieces;
}
