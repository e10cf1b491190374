#include "ui/transcript/line_store.h"

#include <algorithm>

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

size_t CwLineStore::StartingBy(long pos) const {
    return size_t(std::upper_bound(m_lines.begin(), m_lines.end(), pos,
                                   [](long p, const Line& line) { return p < long(line.start); }) -
                  m_lines.begin());
}

size_t CwLineStore::Reaching(int y) const {
    return size_t(std::partition_point(m_lines.begin(), m_lines.end(),
                                       [&](const Line& line) { return line.y + m_metrics[line.metrics].first < y; }) -
                  m_lines.begin());
}

size_t CwLineStore::StartingAbove(int y) const {
    return size_t(std::partition_point(m_lines.begin(), m_lines.end(), [&](const Line& line) { return line.y <= y; }) -
                  m_lines.begin());
}

void CwLineStore::Push(Line line, int height, int descent) {
    line.metrics = MetricsIndex(height, descent);
    m_lines.push_back(line);
}

uint8_t CwLineStore::MetricsIndex(int height, int descent) {
    for (size_t i = m_metrics.size(); i-- > 0;)
        if (m_metrics[i].first == height && m_metrics[i].second == descent)
            return uint8_t(i);
    if (m_metrics.size() < 256) {
        m_metrics.emplace_back(height, descent);
        return uint8_t(m_metrics.size() - 1);
    }
    // Hundreds of line heights in one paragraph: the nearest taller one stands in.
    size_t best = 0;
    for (size_t i = 1; i < m_metrics.size(); ++i) {
        const int d = m_metrics[i].first - height, bestD = m_metrics[best].first - height;
        if ((d >= 0 && (bestD < 0 || d < bestD)) || (d < 0 && bestD < 0 && d > bestD))
            best = i;
    }
    return uint8_t(best);
}
