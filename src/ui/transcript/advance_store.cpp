/*
 * Keeps a paragraph's advances as consecutive pieces and answers which piece holds a position, how
 * wide a range is and how many cluster joins it contains. Add and AddAlike append at the end,
 * while KeepPieces and CutPiece take measured text back. The lookups are binary searches, so
 * pieces and joins must stay in ascending order of position.
 */
#include "ui/transcript/advance_store.h"

#include <algorithm>
#include <climits>

size_t CwAdvanceStore::PieceAt(long pos) const {
    // A position equal to a piece's end belongs to the next one: with pieces ending at 5 and 9,
    // position 5 gives index 1 and position 9 gives 2, the count.
    return size_t(std::upper_bound(m_pieces.begin(), m_pieces.end(), pos,
                                   [](long p, const Piece& piece) { return p < piece.End(); }) -
                  m_pieces.begin());
}

int CwAdvanceStore::Advance(const Piece& piece, long i) const {
    // Each advance is the difference of two rounded running sums, so rounding never accumulates: a
    // total of 10 over 3 characters gives 3, 4, 3.
    if (const long per = piece.Per(); per > 0)
        return int(((i + 1) * piece.total + per / 2) / per - (i * piece.total + per / 2) / per);
    const size_t at = piece.offset + size_t(i);
    if (piece.wide)
        return at < m_wide.size() ? m_wide[at] : 0;
    return at < m_narrow.size() ? m_narrow[at] : 0;
}

long CwAdvanceStore::Sum(long from, long to) const {
    long sum = 0;
    for (size_t p = PieceAt(from); p < m_pieces.size() && m_pieces[p].start < to; ++p) {
        const Piece& piece = m_pieces[p];
        const long a = std::max(from, long(piece.start)), b = std::min(to, piece.End());
        // The differences taken in Advance cancel between neighbours, so two running sums give
        // exactly what adding them one by one would.
        if (const long per = piece.Per(); per > 0) // alike: the sums are worked out, not added
            sum += ((b - piece.start) * piece.total + per / 2) / per - ((a - piece.start) * piece.total + per / 2) / per;
        else
            for (long i = a; i < b; ++i)
                sum += Advance(piece, i - piece.start);
    }
    return std::min<long>(sum, INT_MAX / 4);
}

void CwAdvanceStore::KeepPieces(size_t count) {
    m_pieces.resize(std::min(count, m_pieces.size()));
    size_t narrow = 0, wide = 0;
    // Offsets grow with the pieces, so the last stored piece of each width decides how much of its
    // store is still needed.
    for (const Piece& piece : m_pieces)
        if (!piece.alike)
            (piece.wide ? wide : narrow) = piece.offset + size_t(piece.length);
    m_narrow.Shrink(narrow);
    m_wide.Shrink(wide);
    // MeasuredEnd reads the shortened list, so this must come after the resize.
    m_joins.erase(std::lower_bound(m_joins.begin(), m_joins.end(), MeasuredEnd()), m_joins.end());
}

bool CwAdvanceStore::CutPiece(size_t i, long length, uint64_t hash, bool openEnd) {
    if (i >= m_pieces.size() || length <= 0 || length >= m_pieces[i].length)
        return false;
    Piece& piece = m_pieces[i];
    if (std::binary_search(m_joins.begin(), m_joins.end(), piece.start + length))
        return false;
    if (piece.alike) {
        const long per = piece.Per();
        // The cut must leave the kept advances unchanged: 70 over 10 characters cut to 4 becomes
        // 28, but 75 over 10 is refused.
        if (piece.total % per != 0)
            return false;
        piece.total = int32_t(piece.total / per * length);
        piece.per1024 = false; // of length, cut below
    }
    piece.length = length;
    piece.hash = hash;
    piece.openEnd = openEnd;
    return true;
}

void CwAdvanceStore::AddAlike(Piece piece) {
    m_pieces.push_back(piece);
}

void CwAdvanceStore::Add(Piece piece, const std::vector<uint16_t>& advances) {
    // One advance above 255 sends the whole piece to the wide store, since a piece has a single
    // offset.
    const bool wide = std::any_of(advances.begin(), advances.end(), [](uint16_t a) { return a > 0xff; });
    piece.alike = false;
    piece.wide = wide;
    if (wide) {
        piece.offset = uint32_t(m_wide.size());
        m_wide.Append(advances.data(), advances.size());
    } else {
        piece.offset = uint32_t(m_narrow.size());
        m_narrow.Append(advances.data(), advances.size());
    }
    m_pieces.push_back(piece);
}

uint16_t CwAdvanceStore::MetricsFor(uint32_t font, int height, int descent) {
    // Clamped before the search, so that values are compared in the form they are stored in.
    const Metrics wanted{font, int16_t(std::clamp(height, 0, 0x7fff)), int8_t(std::clamp(descent, 0, 127))};
    for (size_t i = 0; i < m_metrics.size(); ++i)
        if (m_metrics[i] == wanted)
            return uint16_t(i);
    if (m_metrics.size() > 0xffff)
        return 0; // no paragraph comes near that many fonts; past them a piece takes the first's
    m_metrics.push_back(wanted);
    return uint16_t(m_metrics.size() - 1);
}

long CwAdvanceStore::JoinsIn(long from, long to) const {
    return long(std::lower_bound(m_joins.begin(), m_joins.end(), to) -
                std::lower_bound(m_joins.begin(), m_joins.end(), from));
}
