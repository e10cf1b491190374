// Hides the tagged tool-call block of the text protocol while a reply streams in: Feed the
// chunks in arrival order and show what `visible` gains. Held text is scanned
// incrementally, so a block fed in small chunks costs linear time. GUI thread only.
#pragma once

#include <cstddef>
#include <string>

class ToolCallStreamDetector {
public:
    // Returns true exactly when this call completed a block (or held an overlong one);
    // later input is ignored until Reset.
    bool Feed(const std::string& chunk);
    void Reset();

    std::string pending; // received, not released; starts with the opener while inToolCall
    std::string visible; // released text of the reply (its owner may take it and clear this)
    bool stopped = false;
    bool inToolCall = false;
    bool inThink = false;
    size_t openerLength = 0;

private:
    // Search state of the held block, relative to the start of pending. Nothing before
    // these positions can start a closer or "</think>".
    size_t m_closerScanFrom = 0;
    size_t m_thinkScanFrom = 0;
    size_t m_thinkClosePos = std::string::npos; // the first "</think>" of the block, once seen
    bool m_thinkPlausible = false;              // IsPlausibleCallBlock up to that "</think>"

    void EnterBlock(size_t openerLen);
};
