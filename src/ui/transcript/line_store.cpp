#include "ui/transcript/line_store.h"

#include <algorithm>

namespace {

// A block's top is kept every this many lines: a top is found by adding at most as many steps.
constexpr size_t kLinesPerAnchor = 64;

} // namespace

long CwLineStore::End(size_t i) const {
    if (i + 1 >= m_lines.size())
        return m_lastEnd;
    const Line& next = m_lines[i + 1];
    return std::max(long(m_lines[i].start), long(next.start) - 1 - (next.StartsParagraph() ? 1 : 0));
}

int CwLineStore::X(const Line& line) const {
    const int indent = line.StartsParagraph() ? m_margins.firstX : m_margins.otherX;
    if (line.RightToLeft())
        return std::max(indent, m_margins.width - m_margins.rightIndent - int(line.width));
    return indent;
}

size_t CwLineStore::AnchorOf(size_t i) const {
    const auto after = std::upper_bound(m_anchors.begin(), m_anchors.end(), i,
                                        [](size_t line, const Anchor& a) { return line < a.line; });
    return size_t(after - m_anchors.begin()) - 1; // the first line has one
}

int CwLineStore::Y(size_t i) const {
    const Anchor& anchor = m_anchors[AnchorOf(i)];
    int y = anchor.y;
    for (size_t k = anchor.line; k < i; ++k)
        y += m_metrics[m_lines[k].metrics].step;
    return y;
}

size_t CwLineStore::StartingBy(long pos) const {
    return size_t(std::upper_bound(m_lines.begin(), m_lines.end(), pos,
                                   [](long p, const Line& line) { return p < long(line.start); }) -
                  m_lines.begin());
}

size_t CwLineStore::Reaching(int y) const {
    if (m_lines.empty())
        return 0;
    // Lines before the last anchor at or above y end by its top, so at or above y, but for
    // the one just before it when the two meet: the walk starts an anchor earlier.
    const auto after = std::upper_bound(m_anchors.begin(), m_anchors.end(), y,
                                        [](int top, const Anchor& a) { return top < a.y; });
    size_t a = size_t(after - m_anchors.begin());
    a = a >= 2 ? a - 2 : 0;
    int top = m_anchors[a].y;
    for (size_t i = m_anchors[a].line; i < m_lines.size(); ++i) {
        if (a < m_anchors.size() && m_anchors[a].line == i)
            top = m_anchors[a++].y; // the step into a block is not kept where it had no index
        const Metrics& metrics = m_metrics[m_lines[i].metrics];
        if (top + metrics.height >= y)
            return i;
        top += metrics.step;
    }
    return m_lines.size();
}

size_t CwLineStore::StartingAbove(int y) const {
    if (m_lines.empty() || m_anchors.front().y > y)
        return 0;
    const auto after = std::upper_bound(m_anchors.begin(), m_anchors.end(), y,
                                        [](int top, const Anchor& a) { return top < a.y; });
    size_t a = size_t(after - m_anchors.begin()) - 1;
    int top = m_anchors[a].y;
    size_t i = m_anchors[a].line;
    for (; i < m_lines.size(); ++i) {
        if (a < m_anchors.size() && m_anchors[a].line == i)
            top = m_anchors[a++].y;
        if (top > y)
            return i;
        top += m_metrics[m_lines[i].metrics].step;
    }
    return i;
}

void CwLineStore::Truncate(size_t count) {
    if (count >= m_lines.size())
        return;
    m_lines.resize(count);
    while (!m_anchors.empty() && m_anchors.back().line >= count)
        m_anchors.pop_back();
    m_lastY = count > 0 ? Y(count - 1) : 0;
}

void CwLineStore::Clear() {
    std::deque<Line>().swap(m_lines);
    m_anchors.clear();
    m_lastY = 0;
}

void CwLineStore::Push(Line line, int y, int height, int descent) {
    bool anchored = m_lines.empty() || m_lines.size() % kLinesPerAnchor == 0;
    if (!m_lines.empty()) {
        // The line above now has its step: taken into its metrics, or the new line starts a
        // block of its own where its top is kept.
        const size_t above = m_lines.size() - 1;
        Metrics metrics = m_metrics[m_lines[above].metrics];
        metrics.step = y - m_lastY;
        uint8_t index = 0;
        if (metrics.step >= 0 && MetricsIndex(metrics, index))
            m_lines[above].metrics = index;
        else
            anchored = true;
    }
    if (anchored)
        m_anchors.push_back({m_lines.size(), y});
    uint8_t index = 0;
    if (!MetricsIndex({height, descent, 0}, index)) {
        // Hundreds of line heights in one paragraph: the nearest taller one stands in.
        size_t best = 0;
        for (size_t i = 1; i < m_metrics.size(); ++i) {
            const int d = m_metrics[i].height - height, bestD = m_metrics[best].height - height;
            if ((d >= 0 && (bestD < 0 || d < bestD)) || (d < 0 && bestD < 0 && d > bestD))
                best = i;
        }
        index = uint8_t(best);
    }
    line.metrics = index;
    m_lines.push_back(line);
    m_lastY = y;
}

bool CwLineStore::MetricsIndex(const Metrics& metrics, uint8_t& index) {
    for (size_t i = m_metrics.size(); i-- > 0;)
        if (m_metrics[i] == metrics) {
            index = uint8_t(i);
            return true;
        }
    if (m_metrics.size() >= 256)
        return false;
    m_metrics.push_back(metrics);
    index = uint8_t(m_metrics.size() - 1);
    return true;
}
