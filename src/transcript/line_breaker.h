// Greedy line breaking over characters whose advances were measured once, linear in the text
// whatever its shape: a line ends after its last space or tab that fits (spaces may hang past
// the edge); a word wider than the line is cut after its last character that fits, so nothing
// runs past the edge, and never inside a grapheme cluster. Lines can be broken again from any
// line's start with the same result. Display-free.
#pragma once

#include <cstddef>

namespace cw_layout {

struct BrokenLine {
    size_t start = 0; // first character
    size_t end = 0;   // one past the last
    int width = 0;    // the characters' advances summed, trailing spaces included
};

class LineBreaker {
public:
    // Characters are fed from index start on; the first line holds firstWidth pixels, the
    // others otherWidth (each at least one). Past a first line wider than the others, the
    // part of a word carried over from it is not cut again to the narrower width.
    LineBreaker(size_t start, int firstWidth, int otherWidth)
        : m_lineStart(start), m_next(start), m_break(start), m_limit(firstWidth < 1 ? 1 : firstWidth),
          m_other(otherWidth < 1 ? 1 : otherWidth) {}

    // The next character: its advance and whether a line may end after it. emit receives
    // each line as it is completed.
    template <class Emit> void Add(int advance, bool space, Emit&& emit) {
        if (!space || !m_hang) {
            while (m_next > m_lineStart && m_width + advance > m_limit) {
                if (m_break > m_lineStart) {
                    emit(BrokenLine{m_lineStart, m_break, m_widthAtBreak});
                    m_width -= m_widthAtBreak;
                    m_lineStart = m_break;
                } else {
                    emit(BrokenLine{m_lineStart, m_next, m_width});
                    m_width = 0;
                    m_lineStart = m_next;
                }
                m_break = m_lineStart;
                m_widthAtBreak = 0;
                m_limit = m_other;
            }
        }
        m_width += advance;
        ++m_next;
        if (space) {
            m_break = m_next;
            m_widthAtBreak = m_width;
        }
    }

    // A character that continues the grapheme cluster before it (its advance usually 0, the
    // cluster's width lying on its first character): a line never starts with it, so one that
    // continues a blank moves the place to break after it.
    void AddJoined(int advance) {
        const bool afterBreak = m_break == m_next && m_break > m_lineStart;
        m_width += advance;
        ++m_next;
        if (afterBreak) {
            m_break = m_next;
            m_widthAtBreak = m_width;
        }
    }

    // A line break character: the open line ends before it (possibly empty) and the next
    // starts after it, holding firstWidth pixels as a paragraph's first line does.
    template <class Emit> void HardBreak(int firstWidth, Emit&& emit) {
        emit(BrokenLine{m_lineStart, m_next, m_width});
        ++m_next;
        m_lineStart = m_break = m_next;
        m_width = m_widthAtBreak = 0;
        m_limit = firstWidth < 1 ? 1 : firstWidth;
    }

    // Whether spaces may hang past the edge (the default); when not, a line ends after a
    // space only where the space fits too, as the toolkit's own layout breaks lines.
    void SetSpacesHang(bool hang) { m_hang = hang; }

    // The line still open (possibly empty).
    BrokenLine Open() const { return BrokenLine{m_lineStart, m_next, m_width}; }

private:
    size_t m_lineStart, m_next, m_break;
    int m_width = 0, m_widthAtBreak = 0;
    int m_limit, m_other;
    bool m_hang = true;
};

} // namespace cw_layout
