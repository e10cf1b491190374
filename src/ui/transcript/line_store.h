// The display lines of a paragraph the transcript lays out itself, twelve bytes each: where a
// line starts (relative to the paragraph), its top (relative), its width, an index into the
// paragraph's few heights and descents, and whether it starts a paragraph (the first, or the
// first after a line break) and reads right to left. A deque, which grows without copying.
// The one answer to which line holds a position, which stands at a height and where a line
// stands across. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

class CwLineStore {
public:
    struct Line {
        uint32_t start = 0;  // relative
        int32_t y = 0;       // relative
        uint16_t width = 0;  // as laid out, held to 65,535
        uint8_t metrics = 0; // its height and descent
        uint8_t flags = 0;
        bool StartsParagraph() const { return flags & kStartsParagraph; }
        bool RightToLeft() const { return flags & kRightToLeft; }
    };
    static constexpr uint8_t kStartsParagraph = 1, kRightToLeft = 2;
    // Where the lines stand across: the paragraph's indents within the width laid out in. A
    // right-to-left line stands at the right edge.
    struct Margins {
        int width = 0, firstX = 0, otherX = 0, rightIndent = 0;
        bool operator==(const Margins&) const = default;
    };

    size_t Count() const { return m_lines.size(); }
    bool Empty() const { return m_lines.empty(); }
    const Line& operator[](size_t i) const { return m_lines[i]; }
    void SetMargins(const Margins& margins) { m_margins = margins; }

    // Line i's last position (relative, inclusive, as a toolkit line's range ends): the line
    // break before a paragraph's first line belongs to none; an empty line holds its own place.
    long End(size_t i) const;
    int X(size_t i) const { return X(m_lines[i]); }
    int X(const Line& line) const;
    int Height(size_t i) const { return m_metrics[m_lines[i].metrics].first; }
    int Descent(size_t i) const { return m_metrics[m_lines[i].metrics].second; }
    // A line break follows line i.
    bool BreakFollows(size_t i) const { return i + 1 < m_lines.size() && m_lines[i + 1].StartsParagraph(); }
    // The lines starting at or before pos (relative).
    size_t StartingBy(long pos) const;
    // The first line whose bottom is at or below y (relative), or the count.
    size_t Reaching(int y) const;
    // The lines whose top is at or above y (relative).
    size_t StartingAbove(int y) const;

    void Truncate(size_t count) { m_lines.resize(count); }
    void Push(Line line, int height, int descent);
    // The last line's range ends there (relative, inclusive).
    void SetLastEnd(long end) { m_lastEnd = end; }
    void Clear() { std::deque<Line>().swap(m_lines); }

private:
    uint8_t MetricsIndex(int height, int descent);

    std::deque<Line> m_lines;
    std::vector<std::pair<int, int>> m_metrics; // the lines' heights and descents
    long m_lastEnd = 0;
    Margins m_margins;
};
