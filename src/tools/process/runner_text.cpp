/*
 * Brings bytes to UTF-8 and cuts text without splitting a character. DecodeProcessOutput goes down
 * a ladder from the surest reading to the crudest: the bytes as they stand, the bytes without a
 * cut-off tail, damaged UTF-8, Windows-1252, and last plain ASCII with question marks.
 * CountValidUtf8Sequences decides between the two middle readings, and an empty conversion result
 * counts as failure and leads one step further down. The functions share no state.
 */
#include "tools/process/runner_text.h"

#include "app/text_utils.h"

#include <cerrno>

#include <iconv.h>

namespace {

bool IsWellFormedUtf8(const std::string& bytes) {
    size_t pos = 0, skip = 0;
    while (pos < bytes.size()) {
        const size_t n = Utf8SequenceLength(bytes, pos, skip);
        if (n == 0)
            return false;
        pos += n;
    }
    return true;
}

// The length a lead byte promises; 0 for ASCII, for continuation bytes and for bytes that start no
// well-formed sequence (C0, C1, F5 and up).
size_t LeadLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Writes at most three bytes, so cp must not exceed U+FFFF. U+FFFD comes out as EF BF BD.
void AppendCodePoint(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 through iconv; a byte iconv refuses (the five unassigned ones) becomes
// U+FFFD, as the Windows conversion without flags does for bytes it cannot map.
std::string Windows1252ToUtf8(const std::string& bytes) {
    iconv_t cd = ::iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out;
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t r = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, sizeof buffer - dstLeft);
        // E2BIG only means that the buffer is full: iconv has advanced in and inLeft, and the next
        // round goes on from there. After any other error the byte at in is replaced and stepped
        // over, without which the loop would not end.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            if (inLeft == 0)
                break;
            AppendCodePoint(out, 0xFFFD);
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(cd);
    return out;
}

} // namespace

std::string TruncateUtf8(const std::string& text, size_t maxBytes) {
    return text.substr(0, Utf8CutPoint(text, maxBytes));
}

size_t CountValidUtf8Sequences(const std::string& bytes) {
    size_t count = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
        const size_t need = LeadLength(lead);
        if (need == 0) {
            ++pos;
            continue;
        }
        if (pos + need > bytes.size())
            break;
        size_t skip = 0;
        if (Utf8SequenceLength(bytes, pos, skip) == need) {
            ++count;
            pos += need;
        } else {
            ++pos;
        }
    }
    return count;
}

std::string ConvertCodePageToUtf8(unsigned codePage, const std::string& bytes) {
    if (bytes.empty())
        return {};
    if (codePage == kCodePageUtf8)
        return SanitizeUtf8(bytes);
    return Windows1252ToUtf8(bytes);
}

std::string DecodeProcessOutput(const std::string& bytes) {
    if (bytes.empty() || IsWellFormedUtf8(bytes))
        return bytes;

    // Steps back to the last byte that is no continuation. For "a" E2 82, i is 1, three bytes are
    // promised and two are there, so "a" is returned.
    size_t i = bytes.size() - 1;
    while (i > 0 && IsContinuation(static_cast<unsigned char>(bytes[i])))
        --i;
    const size_t need = LeadLength(static_cast<unsigned char>(bytes[i]));
    if (need != 0 && bytes.size() - i < need) {
        const std::string rest = bytes.substr(0, i);
        if (rest.empty() || IsWellFormedUtf8(rest))
            return rest;
    }

    // One valid multi-byte sequence is enough to call the bytes UTF-8: C3 A9 FF keeps its C3 A9,
    // while E9 74 E9 20 holds none and is read as Windows-1252.
    if (CountValidUtf8Sequences(bytes) != 0)
        return ConvertCodePageToUtf8(kCodePageUtf8, bytes);
    std::string text = ConvertCodePageToUtf8(kCodePageAnsi, bytes);
    if (!text.empty())
        return text;
    text = ConvertCodePageToUtf8(kCodePageUtf8, bytes);
    if (!text.empty())
        return text;
    text = bytes;
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return text;
}
