/*
 * Measures a reply as it arrives in pieces: bytes inside think blocks, bytes outside them without
 * the leading blanks, and tool-call tags that open a line. Add separates the two kinds of text and
 * keeps an unfinished think tag in m_held between calls, so the counts do not depend on where
 * pieces are cut. Text outside goes to AddOutside, which takes whole runs at once and leaves '<'
 * and partly matched tags to AddOutsideByte.
 */
#include "transport/reply_measures.h"

#include <cstring>

namespace {
constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";
constexpr std::string_view kToolTags[2] = {"<tool_call>", "<|tool_call>"};
} // namespace

// With "a<thi" and then "nk>b", the first call counts a and holds "<thi"; the second completes the
// tag, which counts nowhere, and b becomes a think byte.
void ReplyMeasures::Add(std::string_view piece) {
    while (!piece.empty()) {
        const std::string_view tag = m_inThink ? kClose : kOpen;
        if (m_held.empty()) {
            // Up to the next byte that may begin the tag, nothing can be part of one.
            const void* lt = std::memchr(piece.data(), '<', piece.size());
            const size_t run = lt ? size_t(static_cast<const char*>(lt) - piece.data()) : piece.size();
            if (m_inThink)
                m_think += run;
            else
                AddOutside(piece.substr(0, run));
            piece.remove_prefix(run);
            if (piece.empty())
                return;
        }
        // Tags begin with their only '<', so a byte that breaks a partial match gives back the
        // held bytes, and only that byte may begin a new match.
        m_held += piece.front();
        piece.remove_prefix(1);
        if (m_held == tag) {
            m_held.clear();
            m_inThink = !m_inThink;
        } else if (tag.substr(0, m_held.size()) != m_held) {
            const char last = m_held.back();
            m_held.pop_back();
            if (m_inThink)
                m_think += m_held.size();
            else
                AddOutside(m_held);
            m_held.clear();
            // In "<t<think>" the second '<' breaks the match: "<t" is counted as two bytes of text
            // and the '<' starts over.
            if (last == '<')
                m_held += last;
            else if (m_inThink)
                ++m_think;
            else
                AddOutsideByte(static_cast<unsigned char>(last));
        }
    }
}

void ReplyMeasures::AddOutside(std::string_view text) {
    while (!text.empty()) {
        // The run shortcut below does not advance m_matched, so a half-matched tag must be fed
        // byte by byte.
        if (m_matched[0] > 0 || m_matched[1] > 0) {
            AddOutsideByte(static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        // A run before the next '<' begins no tag: only its blanks and line breaks count.
        const void* lt = std::memchr(text.data(), '<', text.size());
        const std::string_view run = text.substr(0, lt ? size_t(static_cast<const char*>(lt) - text.data()) : text.size());
        m_outside += run.size();
        if (!m_seenText) {
            const size_t first = run.find_first_not_of(" \t\r\n");
            m_seenText = first != std::string_view::npos;
            // A run of "  Hi" adds 2; an all-blank run adds its whole length and the search goes
            // on in the next.
            m_leadingBlanks += m_seenText ? first : run.size();
        }
        const size_t lineBreak = run.rfind('\n');
        // Only what follows the last line break decides m_blankLine. Blanks without a break leave
        // it as it was.
        const std::string_view lastLine = lineBreak == std::string_view::npos ? run : run.substr(lineBreak + 1);
        if (lastLine.find_first_not_of(" \t") != std::string_view::npos)
            m_blankLine = false;
        else if (lineBreak != std::string_view::npos)
            m_blankLine = true;
        text.remove_prefix(run.size());
        if (!text.empty()) {
            AddOutsideByte(static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
        }
    }
}

void ReplyMeasures::AddOutsideByte(unsigned char c) {
    ++m_outside;
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!m_seenText) {
        if (blank)
            ++m_leadingBlanks;
        else
            m_seenText = true;
    }
    for (size_t t = 0; t < 2; ++t) {
        const std::string_view tag = kToolTags[t];
        // A full match resets the count to 0, so the index stays inside the tag.
        if (m_matched[t] > 0 && static_cast<unsigned char>(tag[m_matched[t]]) == c) {
            if (++m_matched[t] == tag.size()) {
                m_toolCalls += m_matchOpensLine[t] ? 1 : 0;
                m_matched[t] = 0;
            }
            continue;
        }
        m_matched[t] = 0;
        if (c == '<') {
            m_matched[t] = 1;
            // Read before the update below, so it describes the line in front of the '<': an
            // indented tag counts, one after "see " does not.
            m_matchOpensLine[t] = m_blankLine;
        }
    }
    if (c == '\n')
        m_blankLine = true;
    else if (c != ' ' && c != '\t')
        m_blankLine = false;
}

// Held bytes count as thinking until they complete the closing tag.
size_t ReplyMeasures::ThinkBytes() const {
    return m_think + (m_inThink ? m_held.size() : 0);
}

size_t ReplyMeasures::ReplyBytes() const {
    // Held bytes outside a block are reply text that began no tag; a blank never begins one.
    const size_t outside = m_outside + (m_inThink ? 0 : m_held.size());
    // For "  Hi<" this is 4 + 1 - 2 = 3; blanks alone give 0.
    return m_seenText || (!m_inThink && !m_held.empty()) ? outside - m_leadingBlanks : 0;
}
