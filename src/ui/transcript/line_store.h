// The display lines of a paragraph the transcript lays out itself, eight bytes each: where a
// line starts (relative to the paragraph), its width, an index into the paragraph's few
// heights, descents and steps down to the next line, and whether it starts a paragraph (the
// first, or the first after a line break) and reads right to left. A line's top is its
// block's (every 64 lines, and wherever a step has no index of its own) plus the steps of the
// lines above it in the block. A deque, which grows without copying. The one answer to which
// line holds a position, which stands at a height and where a line stands across. GUI thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CwLineStore {
public:
    struct Line {
        uint32_t start = 0;  // relative
        uint16_t width = 0;  // as laid out, held to 65,535
        uint8_t metrics = 0; // its height, descent and step down to the next line
        uint8_t flags = 0;
        bool StartsParagraph() const { return flags & kStartsParagraph; }
        bool RightToLeft() const { return flags & kRightToLeft; }
    };
    static_assert(sizeof(Line) == 8);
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
    int Height(size_t i) const { return m_metrics[m_lines[i].metrics].height; }
    int Descent(size_t i) const { return m_metrics[m_lines[i].metrics].descent; }
    // Line i's top (relative).
    int Y(size_t i) const;
    // A line break follows line i.
    bool BreakFollows(size_t i) const { return i + 1 < m_lines.size() && m_lines[i + 1].StartsParagraph(); }
    // The lines starting at or before pos (relative).
    size_t StartingBy(long pos) const;
    // The first line whose bottom is at or below y (relative), or the count.
    size_t Reaching(int y) const;
    // The lines whose top is at or above y (relative).
    size_t StartingAbove(int y) const;

    void Truncate(size_t count);
    // The next line, its top at y (relative, at or below the last line's).
    void Push(Line line, int y, int height, int descent);
    // The last line's range ends there (relative, inclusive).
    void SetLastEnd(long end) { m_lastEnd = end; }
    void Clear();

private:
    struct Metrics {
        int height = 0, descent = 0, step = 0;
        bool operator==(const Metrics&) const = default;
    };
    struct Anchor {
        size_t line; // its first line
        int y;       // that line's top
    };
    // The index of these metrics; false when there is none of them and no room for them.
    bool MetricsIndex(const Metrics& metrics, uint8_t& index);
    // The anchor at or before line i.
    size_t AnchorOf(size_t i) const;

    std::deque<Line> m_lines;
    std::vector<Metrics> m_metrics; // the lines' heights, descents and steps
    std::vector<Anchor> m_anchors;  // in order: one every 64 lines at least
    int m_lastY = 0;                // the last line's top
    long m_lastEnd = 0;
    Margins m_margins;
};
