// Splits a streamed assistant reply into reasoning (a leading "<think>" section) and answer
// text, across chunk boundaries that may fall inside a tag or a UTF-8 character. Display-free;
// owned and driven by one transcript on the GUI thread.
#pragma once

#include <string>
#include <vector>

struct ThinkPiece {
    bool reasoning = false;
    std::string text;
};

class ThinkSplitter {
public:
    // The pieces of one chunk, in order. Bytes that may still be a tag are held back.
    void Feed(const std::string& chunk, std::vector<ThinkPiece>& out);
    // End of the stream: what was held back. *endedInThink tells whether the stream ended
    // inside the reasoning (the tail then is reasoning).
    void Finish(std::vector<ThinkPiece>& out, bool* endedInThink);
    void Reset();

    bool InThink() const { return m_inThink; }
    // True when Feed would hand any chunk back whole as answer text.
    bool PassesThrough() const { return !m_awaitingThinkOpen && !m_inThink; }
    bool AwaitingThinkOpen() const { return m_awaitingThinkOpen; }

private:
    bool m_inThink = false;
    bool m_awaitingThinkOpen = true;
    std::string m_thinkOpenBuffer;
    std::string m_thinkCloseCarry;
};

// A complete reply, which may hold several reasoning sections anywhere; leading whitespace
// of the reply and of each reasoning section is dropped, and so is the whitespace after a
// section while nothing visible came before it.
std::vector<ThinkPiece> SplitCompleteReply(const std::string& text);

// Drops leading spaces, tabs, CR and LF.
std::string StripLeadingWhitespace(const std::string& text);
bool HasNonWhitespace(const std::string& text);
