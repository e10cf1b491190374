#include "app/json_fast_parse.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Types.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace cw_json {
namespace {

using Poco::Dynamic::Var;

// Poco's parser refuses nesting deeper than 128; well below that the fast road leaves the
// answer to it.
constexpr int kMaxDepth = 64;
// Var, Object::set and Array::add each copy a string: a long one goes into its slot by swap.
constexpr size_t kSwapFrom = 4096;

// slot holds an empty std::string that this reader just stored in a container it owns, so
// the string is not a const object and may be filled in place.
void SwapInto(Var& slot, std::string& text) {
    const_cast<std::string&>(slot.extract<std::string>()).swap(text);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void PutUtf8(char*& out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at p (shortest form, no surrogates, at most
// U+10FFFF), or 0.
size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - p) < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

// The top bit of each byte of w that is a backslash, a control byte or not ASCII. Exact up to
// the first such byte: the first term has a top bit below it only for bytes outside
// 0x20..0x7F, the second finds a zero byte in w ^ '\\'; borrows run only upwards.
uint64_t SpecialBytes(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t slash = w ^ (kOnes * '\\');
    return ((w | (w - kOnes * 0x20)) | ((slash - kOnes) & ~slash)) & kHigh;
}

bool IsPlainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '\\'; }

// Arrays this deep or shallower may be read in parallel: the messages array of the
// conversation file is the top object's member (depth 2).
constexpr int kSplitDepth = 2;
constexpr unsigned kMaxReaders = 4;

// One element of a split array, read on its own.
struct Piece {
    const char* begin = nullptr;
    const char* end = nullptr;
    Var value;
    std::string longText;
};

// Finds the elements of the array whose '[' is just before p, by its brackets and quotes
// alone: a quote is escaped when an odd run of backslashes stands before it. Text that is not
// JSON may be cut wrongly; then a piece does not read as one whole value and the array is
// read in order instead, so the cut never decides the result. close ends at the ']'.
bool CutArray(const char* p, const char* end, std::vector<Piece>& pieces, const char*& close) {
    pieces.clear();
    const char* start = p;
    int depth = 0;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            const char* q = p + 1;
            for (;;) {
                q = static_cast<const char*>(std::memchr(q, '"', end - q));
                if (!q) return false;
                const char* b = q;
                while (b > p + 1 && b[-1] == '\\') --b;
                if ((q - b) % 2 == 0) break;
                ++q;
            }
            p = q + 1;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return false;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                if (c != ']') return false;
                pieces.push_back(Piece{start, p, {}, {}});
                close = p;
                return true;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            pieces.push_back(Piece{start, p, {}, {}});
            start = p + 1;
        }
        ++p;
    }
    return false;
}

class Reader {
public:
    Reader(const char* begin, const char* end, size_t splitFrom = 0, int depth = 0)
        : m_p(begin), m_end(end), m_splitFrom(splitFrom), m_depth(depth) {}

    size_t PiecesRead() const { return m_piecesRead; }

    // The whole span is one value with only white space around it.
    bool WholeValue(Var& out, std::string& longText) {
        SkipSpace();
        if (!ReadValue(out, longText)) return false;
        SkipSpace();
        return m_p == m_end;
    }

    bool Document(Var& out) {
        SkipSpace();
        // Poco takes only an object or an array at the top.
        if (m_p == m_end || (*m_p != '{' && *m_p != '[')) return false;
        std::string unused;
        if (!ReadValue(out, unused)) return false;
        SkipSpace();
        return m_p == m_end;
    }

private:
    void SkipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool Word(const char* word, size_t length) {
        if (static_cast<size_t>(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0) return false;
        m_p += length;
        return true;
    }

    // A long string comes back in longText with out holding an empty string, for the caller
    // to swap in once out has its place in a container.
    bool ReadValue(Var& out, std::string& longText) {
        if (m_p == m_end) return false;
        switch (*m_p) {
        case '{':
            return ReadObject(out);
        case '[':
            return ReadArray(out);
        case '"': {
            std::string text;
            if (!ReadString(text)) return false;
            if (text.size() >= kSwapFrom) {
                out = std::string();
                longText.swap(text);
            } else {
                out = text;
            }
            return true;
        }
        case 't':
            if (!Word("true", 4)) return false;
            out = true;
            return true;
        case 'f':
            if (!Word("false", 5)) return false;
            out = false;
            return true;
        case 'n':
            if (!Word("null", 4)) return false;
            out = Var();
            return true;
        default:
            return ReadNumber(out);
        }
    }

    bool ReadObject(Var& out) {
        if (++m_depth > kMaxDepth) return false;
        ++m_p;
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
        std::vector<std::pair<std::string, std::string>> longTexts;
        SkipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
        } else {
            for (;;) {
                SkipSpace();
                if (m_p == m_end || *m_p != '"') return false;
                std::string key;
                if (!ReadString(key)) return false;
                // Poco cuts a key at an escaped NUL.
                if (key.find('\0') != std::string::npos) return false;
                SkipSpace();
                if (m_p == m_end || *m_p != ':') return false;
                ++m_p;
                SkipSpace();
                Var value;
                std::string longText;
                if (!ReadValue(value, longText)) return false;
                const size_t before = object->size();
                object->set(key, value);
                // A repeated key: which value stays is Poco's business.
                if (object->size() == before) return false;
                if (!longText.empty()) longTexts.emplace_back(std::move(key), std::move(longText));
                SkipSpace();
                if (m_p == m_end) return false;
                if (*m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (*m_p != '}') return false;
                ++m_p;
                break;
            }
        }
        if (!longTexts.empty()) {
            // The members sit in a map sorted by key: one walk places every long text.
            std::sort(longTexts.begin(), longTexts.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            auto member = object->begin();
            for (auto& [key, text] : longTexts) {
                while (member != object->end() && member->first != key) ++member;
                if (member == object->end()) return false;
                SwapInto(member->second, text);
            }
        }
        --m_depth;
        out = object;
        return true;
    }

    bool ReadArray(Var& out) {
        if (++m_depth > kMaxDepth) return false;
        ++m_p;
        Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
        if (m_splitFrom && m_depth <= kSplitDepth && size_t(m_end - m_p) >= m_splitFrom) {
            std::vector<Piece> pieces;
            const char* close = nullptr;
            if (CutArray(m_p, m_end, pieces, close) && pieces.size() > 1 && size_t(close - m_p) >= m_splitFrom) {
                if (!ReadPieces(pieces)) return false;
                m_piecesRead += pieces.size();
                for (Piece& piece : pieces) {
                    array->add(piece.value);
                    if (!piece.longText.empty()) SwapInto(const_cast<Var&>(*(array->end() - 1)), piece.longText);
                }
                m_p = close + 1;
                --m_depth;
                out = array;
                return true;
            }
        }
        SkipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
        } else {
            for (;;) {
                SkipSpace();
                Var value;
                std::string longText;
                if (!ReadValue(value, longText)) return false;
                array->add(value);
                if (!longText.empty()) SwapInto(const_cast<Var&>(*(array->end() - 1)), longText);
                SkipSpace();
                if (m_p == m_end) return false;
                if (*m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (*m_p != ']') return false;
                ++m_p;
                break;
            }
        }
        --m_depth;
        out = array;
        return true;
    }

    // m_p at the opening quote. The text is written in place into out, sized to the span up
    // to the next quote: an escape never writes more bytes than it reads.
    bool ReadString(std::string& out) {
        const char* p = m_p + 1;
        const char* quote = static_cast<const char*>(std::memchr(p, '"', m_end - p));
        if (!quote) return false;
        out.resize(quote - p);
        char* w = out.data();
        for (;;) {
            // Eight bytes at a time, stored whole: out has room for every byte still to read,
            // and what follows the first special byte is written over later.
            while (quote - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                std::memcpy(w, &word, 8);
                const uint64_t special = SpecialBytes(word);
                if (special) {
                    const int plain = __builtin_ctzll(special) / 8;
                    p += plain;
                    w += plain;
                    break;
                }
                p += 8;
                w += 8;
            }
            while (p < quote && IsPlainByte(static_cast<unsigned char>(*p))) *w++ = *p++;
            if (p == quote) {
                out.resize(w - out.data());
                m_p = quote + 1;
                return true;
            }
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\') {
                ++p;
                if (!ReadEscape(p, w)) return false;
                if (p > quote) {
                    // The escape was that quote: the text runs on to the next one.
                    const size_t written = w - out.data();
                    quote = static_cast<const char*>(std::memchr(p, '"', m_end - p));
                    if (!quote) return false;
                    out.resize(written + (quote - p));
                    w = out.data() + written;
                }
            } else if (c < 0x20) {
                return false;
            } else {
                const size_t n = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p),
                                                    reinterpret_cast<const unsigned char*>(quote));
                if (!n) return false;
                for (size_t i = 0; i < n; ++i) *w++ = *p++;
            }
        }
    }

    bool ReadHex4(const char*& p, uint32_t& value) const {
        if (m_end - p < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexValue(p[i]);
            if (digit < 0) return false;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        p += 4;
        return true;
    }

    // p just after the backslash.
    bool ReadEscape(const char*& p, char*& out) const {
        if (p == m_end) return false;
        switch (*p++) {
        case '"': *out++ = '"'; return true;
        case '\\': *out++ = '\\'; return true;
        case '/': *out++ = '/'; return true;
        case 'b': *out++ = '\b'; return true;
        case 'f': *out++ = '\f'; return true;
        case 'n': *out++ = '\n'; return true;
        case 'r': *out++ = '\r'; return true;
        case 't': *out++ = '\t'; return true;
        case 'u': break;
        default: return false;
        }
        uint32_t cp;
        if (!ReadHex4(p, cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Only a whole surrogate pair; a lone half is Poco's to refuse.
            if (m_end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
            p += 2;
            uint32_t low;
            if (!ReadHex4(p, low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        PutUtf8(out, cp);
        return true;
    }

    // The JSON number grammar; Poco's types: Int64 when it fits, UInt64 above that, double
    // with a fraction or an exponent. Values Poco clamps, wraps or rounds decline.
    bool ReadNumber(Var& out) {
        const char* start = m_p;
        const char* p = m_p;
        if (p != m_end && *p == '-') ++p;
        if (p == m_end) return false;
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p != m_end && IsDigit(*p)) ++p;
        } else {
            return false;
        }
        bool real = false;
        if (p != m_end && *p == '.') {
            real = true;
            const char* digits = ++p;
            while (p != m_end && IsDigit(*p)) ++p;
            if (p == digits) return false;
        }
        if (p != m_end && (*p == 'e' || *p == 'E')) {
            real = true;
            ++p;
            if (p != m_end && (*p == '+' || *p == '-')) ++p;
            const char* digits = p;
            while (p != m_end && IsDigit(*p)) ++p;
            if (p == digits) return false;
        }
        if (real) {
            double value;
            const auto result = std::from_chars(start, p, value);
            if (result.ec != std::errc() || result.ptr != p || !std::isfinite(value)) return false;
            out = value;
        } else {
            Poco::Int64 value;
            const auto result = std::from_chars(start, p, value);
            if (result.ec == std::errc() && result.ptr == p) {
                // Poco rounds a negative integer through a double: beyond 2^53 it is not the
                // written value, and which one it is stays Poco's answer.
                if (value < -(Poco::Int64(1) << 53)) return false;
                out = value;
            } else {
                if (*start == '-') return false;
                Poco::UInt64 big;
                const auto wide = std::from_chars(start, p, big);
                if (wide.ec != std::errc() || wide.ptr != p) return false;
                out = big;
            }
        }
        m_p = p;
        return true;
    }

    // The pieces on a few threads, each taking the next one still unread. Each piece reader
    // starts at this array's depth, so the nesting limit is the one of the reading in order.
    bool ReadPieces(std::vector<Piece>& pieces) {
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        const int depth = m_depth;
        auto work = [&] {
            try {
                for (size_t i; !failed && (i = next++) < pieces.size();) {
                    Piece& piece = pieces[i];
                    Reader reader(piece.begin, piece.end, 0, depth);
                    if (!reader.WholeValue(piece.value, piece.longText)) failed = true;
                }
            } catch (...) {
                failed = true;
            }
        };
        const unsigned wanted = std::min<size_t>({kMaxReaders, std::max(1u, std::thread::hardware_concurrency()),
                                                  pieces.size()});
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < wanted; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // fewer readers, same result
            }
        }
        work();
        for (std::thread& helper : helpers) helper.join();
        return !failed;
    }

    const char* m_p;
    const char* m_end;
    size_t m_splitFrom;
    int m_depth;
    size_t m_piecesRead = 0;
};

} // namespace

bool TryParseFast(const std::string& text, Poco::Dynamic::Var& out, size_t splitFrom, size_t* piecesRead) {
    return TryParseFast(text.data(), text.size(), out, splitFrom, piecesRead);
}

bool TryParseFast(const char* text, size_t size, Poco::Dynamic::Var& out, size_t splitFrom, size_t* piecesRead) {
    Reader reader(text, text + size, splitFrom);
    Var value;
    const bool read = reader.Document(value);
    if (piecesRead) *piecesRead = reader.PiecesRead();
    if (!read) return false;
    out.swap(value);
    return true;
}

Poco::Dynamic::Var ParseFast(const std::string& text) { return ParseFast(text.data(), text.size()); }

Poco::Dynamic::Var ParseFast(const char* text, size_t size) {
    Var value;
    if (TryParseFast(text, size, value, kSplitFromBytes)) return value;
    Poco::JSON::Parser parser;
    return parser.parse(std::string(text, size));
}

} // namespace cw_json
