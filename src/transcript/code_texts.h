// The texts of a reply's closed code blocks, in order (a Copy button's block index is a place
// here). A reply of thousands of short blocks would keep a string object and an allocation
// for each: short texts lie one after another in one store instead, read back as a string when
// asked for; a long text keeps its own string (copied into the store it would be held twice
// for a moment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

namespace cw_markdown {

class CodeTexts {
public:
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    std::string operator[](size_t i) const {
        const uint64_t e = m_entries[i];
        if (e & kOwn)
            return m_long[size_t(e & kAtMask)];
        const size_t at = size_t(e & kAtMask);
        return std::string(m_chars.begin() + long(at),
                           m_chars.begin() + long(at + size_t(e >> kLengthShift)));
    }
    std::string at(size_t i) const {
        if (i >= size())
            throw std::out_of_range("CodeTexts::at");
        return (*this)[i];
    }
    std::string back() const { return (*this)[size() - 1]; }
    void push_back(std::string text) {
        if (text.size() >= kShortBelow) {
            m_entries.push_back(kOwn | uint64_t(m_long.size()));
            m_long.push_back(std::move(text));
            return;
        }
        m_entries.push_back(uint64_t(text.size()) << kLengthShift | uint64_t(m_chars.size()));
        m_chars.insert(m_chars.end(), text.begin(), text.end());
    }
    void clear() {
        std::deque<uint64_t>().swap(m_entries);
        std::deque<char>().swap(m_chars);
        std::deque<std::string>().swap(m_long);
    }
    // Puts earlier's texts before these (and empties earlier).
    void Prepend(CodeTexts&& earlier) {
        const uint64_t chars = earlier.m_chars.size(), longs = earlier.m_long.size();
        for (uint64_t e : m_entries)
            earlier.m_entries.push_back(e + ((e & kOwn) ? longs : chars));
        earlier.m_chars.insert(earlier.m_chars.end(), m_chars.begin(), m_chars.end());
        for (std::string& text : m_long)
            earlier.m_long.push_back(std::move(text));
        std::swap(m_entries, earlier.m_entries);
        std::swap(m_chars, earlier.m_chars);
        std::swap(m_long, earlier.m_long);
        earlier.clear();
    }
    bool operator==(const CodeTexts& other) const {
        if (size() != other.size())
            return false;
        for (size_t i = 0; i < size(); ++i)
            if ((*this)[i] != other[i])
                return false;
        return true;
    }

private:
    // An entry: where a short text starts in m_chars and its length above it, or (kOwn) its
    // index in m_long.
    static constexpr int kLengthShift = 47;
    static constexpr uint64_t kOwn = uint64_t(1) << 63;
    static constexpr uint64_t kAtMask = (uint64_t(1) << kLengthShift) - 1;
    static constexpr size_t kShortBelow = size_t(1) << 15;
    std::deque<uint64_t> m_entries;
    std::deque<char> m_chars;
    std::deque<std::string> m_long;
};

} // namespace cw_markdown
