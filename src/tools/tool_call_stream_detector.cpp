#include "tools/tool_call_stream_detector.h"

#include "tools/text_tool_call.h"

#include <algorithm>
#include <string_view>

using namespace ToolCallMarkup;

namespace {
constexpr size_t npos = std::string::npos;
constexpr size_t kNormalHoldBack = 16; // one less than the longest opener
constexpr size_t kThinkHoldBack = 7;   // one less than "</think>"
} // namespace

void ToolCallStreamDetector::Reset() {
    pending.clear();
    visible.clear();
    stopped = false;
    inToolCall = false;
    inThink = false;
    openerLength = 0;
    m_closerScanFrom = m_thinkScanFrom = 0;
    m_thinkClosePos = npos;
    m_thinkPlausible = false;
}

void ToolCallStreamDetector::EnterBlock(size_t openerLen) {
    inToolCall = true;
    openerLength = openerLen;
    m_closerScanFrom = m_thinkScanFrom = openerLen;
    m_thinkClosePos = npos;
    m_thinkPlausible = false;
}

bool ToolCallStreamDetector::Feed(const std::string& chunk) {
    if (stopped) return false;
    pending += chunk;

    // pos: start of the unreleased text; released bytes are cut from pending once, at the
    // end, so a chunk with many transitions is not re-copied for each.
    size_t pos = 0;
    auto release = [&](size_t upTo) {
        visible.append(pending, pos, upTo - pos);
        pos = upTo;
    };
    auto finish = [&](bool result) {
        if (pos > 0) pending.erase(0, pos);
        return result;
    };

    // In normal state, the next opener at or after pos (cached while still ahead).
    size_t nextOpener = npos, nextOpenerLen = 0;
    bool haveOpener = false;

    while (true) {
        const std::string_view text(pending);
        if (inToolCall) {
            // Block positions are relative to its opener at pos (pos is 0 after the first Feed).
            const std::string_view block = text.substr(pos);
            const size_t n = openerLength;
            size_t closerPos = 0;
            std::string_view closer;
            const bool closed = FindToolCallCloser(block, m_closerScanFrom, n, closerPos, closer);
            if (!closed) m_closerScanFrom = std::max(n, block.size() >= kClose.size() ? block.size() - kClose.size() + 1 : n);
            if (m_thinkClosePos == npos) {
                const size_t t = block.find(kThinkClose, m_thinkScanFrom);
                if (t == npos) {
                    m_thinkScanFrom =
                        std::max(n, block.size() >= kThinkClose.size() ? block.size() - kThinkClose.size() + 1 : n);
                } else {
                    m_thinkClosePos = t;
                    m_thinkPlausible = IsPlausibleCallBlock(block, n, t, n);
                }
            }
            const size_t t = m_thinkClosePos;
            if (t != npos && !(closed && t >= closerPos) && !m_thinkPlausible) {
                // The opener was part of reasoning that ends here.
                release(pos + t + kThinkClose.size());
                inToolCall = false;
                openerLength = 0;
                haveOpener = false;
                continue;
            }
            if (closed || block.size() > kMaxBlockBytes) {
                stopped = true;
                return finish(true);
            }
            return finish(false);
        }

        const size_t left = text.size() - pos;
        if (inThink) {
            const size_t close = text.find(kThinkClose, pos);
            if (close != npos) {
                release(close + kThinkClose.size());
                inThink = false;
                haveOpener = false;
                continue;
            }
            if (left > kThinkHoldBack) release(text.size() - kThinkHoldBack);
            return finish(false);
        }

        if (!haveOpener || (nextOpener != npos && nextOpener < pos)) {
            nextOpener = FindEarliestToolCallOpener(text, pos, nextOpenerLen);
            haveOpener = true;
        }
        size_t think = npos;
        if (left >= kThinkOpen.size()) {
            // Only a "<think>" ahead of the opener matters.
            const size_t limit = nextOpener == npos ? text.size() : std::min(text.size(), nextOpener + kThinkOpen.size());
            think = text.substr(0, limit).find(kThinkOpen, pos);
            if (think != npos && nextOpener != npos && think > nextOpener) think = npos;
        }
        if (think != npos) {
            release(think + kThinkOpen.size());
            inThink = true;
            continue;
        }
        if (nextOpener != npos) {
            if (nextOpenerLen == kOpenTemplate.size() && nextOpener + nextOpenerLen == text.size()) {
                // The next byte decides whether this is the call-form opener.
                return finish(false);
            }
            release(nextOpener);
            EnterBlock(nextOpenerLen);
            continue;
        }
        if (left > kNormalHoldBack) release(text.size() - kNormalHoldBack);
        return finish(false);
    }
}
