// The measures of a reply read as it streams, so that no copy of the whole reply is kept for
// them: the bytes inside <think> blocks, the rest less its leading blanks, and the
// text-protocol tool calls that open a line of that rest. One thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ReplyMeasures {
public:
    // The next piece of the reply, in order.
    void Add(std::string_view piece);
    // The measures of all the pieces added (a block never closed runs to the end).
    size_t ThinkBytes() const;
    size_t ReplyBytes() const;
    int LineStartToolCalls() const { return m_toolCalls; }

private:
    void AddOutside(std::string_view text);
    void AddOutsideByte(unsigned char c);

    bool m_inThink = false;
    // The end of what was added that may begin the tag looked for ("<think>" outside a block,
    // "</think>" inside): it is counted once the next byte tells.
    std::string m_held;
    size_t m_think = 0;
    // Outside the blocks: its bytes, the blanks before its first other byte, and whether only
    // blanks came since its start or last line break.
    size_t m_outside = 0;
    size_t m_leadingBlanks = 0;
    bool m_seenText = false;
    bool m_blankLine = true;
    // Progress on each tool-call tag, and whether the tag being matched opens a line.
    size_t m_matched[2] = {0, 0};
    bool m_matchOpensLine[2] = {false, false};
    int m_toolCalls = 0;
};
