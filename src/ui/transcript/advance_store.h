// The character advances of a paragraph's text, measured a piece at a time and kept: a run of
// measured text in one font and its characters' advances, worked out from its total when they
// are all alike (a run of one character, a fixed-pitch font), else stored a byte each where
// they fit. Also where grapheme clusters continue (no line starts there). Positions are
// relative to the paragraph's start. GUI thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Values kept in chunks of 64 Ki that never move: a long reply's advances grow without a copy
// of them all beside the old (a vector grown in place holds both at once, three times the text's
// advances at the peak of a 4 MB block). The first chunk grows by doubling, so a short paragraph
// keeps no more than it holds.
template <class T> class CwChunkedValues {
public:
    size_t size() const { return m_size; }
    T operator[](size_t i) const { return m_chunks[i >> kShift][i & kMask]; }
    // Appends n values, each of which T holds.
    template <class U> void Append(const U* values, size_t n) {
        for (size_t done = 0; done < n;) {
            if ((m_size >> kShift) == m_chunks.size()) {
                m_chunks.emplace_back();
                if (m_chunks.size() > 1)
                    m_chunks.back().reserve(kChunk);
            }
            std::vector<T>& chunk = m_chunks.back();
            const size_t take = std::min(n - done, kChunk - chunk.size());
            for (size_t i = done; i < done + take; ++i)
                chunk.push_back(T(values[i]));
            done += take;
            m_size += take;
        }
    }
    // Keeps the first n only (n no more than size()).
    void Shrink(size_t n) {
        if (n >= m_size)
            return;
        m_chunks.resize((n + kChunk - 1) >> kShift);
        if (!m_chunks.empty())
            m_chunks.back().resize(n - ((m_chunks.size() - 1) << kShift));
        m_size = n;
    }

private:
    static constexpr size_t kShift = 16, kChunk = size_t(1) << kShift, kMask = kChunk - 1;
    std::vector<std::vector<T>> m_chunks;
    size_t m_size = 0;
};

class CwAdvanceStore {
public:
    // Thirty-two bytes: a reply of many short styled runs (code blocks, each a few font
    // changes) keeps one for each run.
    struct Piece {
        uint64_t hash = 0;             // of the measured text
        int32_t start = 0, length = 0; // relative to the paragraph's start
        union {
            uint32_t offset = 0; // not alike: where its advances begin in the narrow or wide store
            int32_t total;       // alike: the first i advances sum to (i * total + per / 2) / per
        };
        uint16_t metrics = 0;     // its font's, in the store's few (MetricsFor)
        bool wide : 1 = false;    // its advances are in the wide store
        bool openEnd : 1 = false; // ended where its child's text ended when measured
        bool alike : 1 = false;   // its advances are worked out from total
        bool per1024 : 1 = false; // alike: total is the width of 1,024 characters (a run's), else of length
        long End() const { return long(start) + long(length); }
        // Alike: as many characters as total is the width of; 0: not alike.
        long Per() const { return alike ? (per1024 ? 1024 : length) : 0; }
    };
    static_assert(sizeof(Piece) == 24);
    // What pieces measured in one font share: its description (hashed), height and descent.
    struct Metrics {
        uint32_t font = 0;
        int16_t height = 0;
        int8_t descent = 0; // held to 0..127
        bool operator==(const Metrics&) const = default;
    };
    // The index pieces of these metrics hold (a paragraph meets a few fonts).
    uint16_t MetricsFor(uint32_t font, int height, int descent);
    const Metrics& MetricsOf(const Piece& piece) const { return m_metrics[piece.metrics]; }
    // A deque, which grows without copying (or keeping room for as many again).
    using PieceList = std::deque<Piece>;

    const PieceList& Pieces() const { return m_pieces; }
    // The end of the text measured so far.
    long MeasuredEnd() const { return m_pieces.empty() ? 0 : m_pieces.back().End(); }
    // The first piece that ends after pos (the piece holding it), or the count.
    size_t PieceAt(long pos) const;
    // The advance of piece p's i-th character.
    int Advance(const Piece& piece, long i) const;
    // The advances of [from, to) added up.
    long Sum(long from, long to) const;

    // Keeps the first count pieces (and their advances and joins) only.
    void KeepPieces(size_t count);
    // Ends piece i after its first length characters, whose advances stay, hashed as hash;
    // false where its advances cannot be cut there (a cluster continues, or they are worked
    // out from a total that does not divide).
    bool CutPiece(size_t i, long length, uint64_t hash, bool openEnd);
    // A piece whose advances its total and count give.
    void AddAlike(Piece piece);
    // A piece and its advances.
    void Add(Piece piece, const std::vector<uint16_t>& advances);

    // The characters that continue a grapheme cluster, in order.
    const std::vector<long>& Joins() const { return m_joins; }
    void AddJoin(long pos) { m_joins.push_back(pos); }
    // How many characters of [from, to) continue a cluster.
    long JoinsIn(long from, long to) const;

private:
    PieceList m_pieces;            // the text measured so far, in order
    std::vector<Metrics> m_metrics{Metrics{}};
    CwChunkedValues<uint8_t> m_narrow; // stored advances that fit a byte
    CwChunkedValues<uint16_t> m_wide;  // and those of pieces that hold a wider one
    std::vector<long> m_joins;
};
