/*
 * Converts raw response bytes to UTF-8 and, in a separate call, expands HTML character references
 * in text already decoded. DecodeBodyText drives the first half as a chain of attempts in which an
 * empty string means "try the next one", so a helper signals failure by returning nothing. The
 * charset finders return trimmed lower-case names, which is the form the lookup table is written
 * in. DecodeHtmlEntities works on the resulting text and does not call the decoding chain. No
 * state is kept between calls.
 */
#include "tools/web/web_text_decoding.h"

#include "app/ascii_text.h"
#include "app/text_utils.h"
#include "platform/code_pages.h"
#include "tools/files/read_tools.h"
#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_retrieval.h"

#include <climits>
#include <string_view>

namespace {

// Bounds the meta search, so a large page without a meta charset costs one scan of its first 8192
// bytes.
constexpr size_t kMetaScanBytes = 8192;
// Applies only to a meta tag with no ">" in the scanned part; its attributes are then read at most
// 512 bytes past "<meta".
constexpr size_t kMetaTagCap = 512;
// "&" + an 11-byte name + ";": a reference never spans more.
constexpr size_t kEntitySpan = 12;

bool IsSpace(char c) {
    // The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return. Bytes
    // from 0x80 up fail both tests whether char is signed or not.
    return c == ' ' || (c >= 9 && c <= 13);
}

size_t SkipSpaces(std::string_view text, size_t pos, size_t end) {
    while (pos < end && IsSpace(text[pos]))
        ++pos;
    return pos;
}

std::string NormalizedName(std::string_view name) {
    return ToLowerAscii(TrimAsciiSpace(name));
}

struct CharsetName {
    const char* name;
    uint32_t codePage;
};

// Keys must be lower-case, because lookups compare them with a normalized name. The UTF-16 names
// are absent since IsUtf16Charset handles them before this table is asked. The gbk and gb2312
// labels share the GB18030 page, a superset of both.
constexpr CharsetName kCharsets[] = {
    {"utf-8", 65001},          {"utf8", 65001},           {"us-ascii", 20127},       {"ascii", 20127},
    {"windows-1250", 1250},    {"cp1250", 1250},          {"windows-1251", 1251},    {"cp1251", 1251},
    {"windows-1252", 1252},    {"cp1252", 1252},          {"windows-1253", 1253},    {"cp1253", 1253},
    {"windows-1254", 1254},    {"cp1254", 1254},          {"windows-1255", 1255},    {"cp1255", 1255},
    {"windows-1256", 1256},    {"cp1256", 1256},          {"windows-1257", 1257},    {"cp1257", 1257},
    {"windows-1258", 1258},    {"cp1258", 1258},          {"iso-8859-1", 28591},     {"latin1", 28591},
    {"latin-1", 28591},        {"iso-8859-2", 28592},     {"latin2", 28592},         {"latin-2", 28592},
    {"iso-8859-3", 28593},     {"iso-8859-4", 28594},     {"iso-8859-5", 28595},     {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},     {"iso-8859-8", 28598},     {"iso-8859-9", 28599},     {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},    {"shift_jis", 932},        {"shift-jis", 932},        {"sjis", 932},
    {"windows-31j", 932},      {"cp932", 932},            {"euc-jp", 51932},         {"gbk", 54936},
    {"gb2312", 54936},         {"gb18030", 54936},        {"big5", 950},             {"big5-hkscs", 950},
    {"euc-kr", 949},           {"ks_c_5601-1987", 949},   {"ks_c_5601-1989", 949},   {"koi8-r", 20866},
    {"koi8-u", 21866},
};

// The number as strtol reads it (leading white space, a sign, for base 16 an optional "0x"),
// true only when the digits use up the whole text; clamped like strtol on overflow.
bool ParseWholeNumber(std::string_view text, int base, long long& value) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The prefix is skipped only when a hex digit follows. A bare "0x" is read as the digit 0 with
    // "x" left over, and so fails the whole-text test.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigitValue(text[i + 2]) >= 0)
        i += 2;
    const size_t digitsStart = i;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            break;
        // Further digits are consumed but no longer added once the magnitude reaches this bound,
        // so the multiplication cannot overflow for base 10 or 16. The value left is still far
        // above U+10FFFF.
        if (magnitude < LLONG_MAX / 32)
            magnitude = magnitude * base + digit;
    }
    // Empty text succeeds with value untouched. "&#x;" gets here, and the caller's initial 0 is
    // then turned down by its range check.
    if (i == digitsStart)
        return text.empty();
    value = negative ? -magnitude : magnitude;
    return i == text.size();
}

// Appends to out only when it returns true, which lets the caller write the reference back
// unchanged on false. Names match in any case, so "&AMP;" works too.
bool DecodeNamedOrNumeric(std::string_view name, std::string& out) {
    const std::string lower = ToLowerAscii(name);
    if (lower == "amp")
        out += '&';
    else if (lower == "lt")
        out += '<';
    else if (lower == "gt")
        out += '>';
    else if (lower == "quot")
        out += '"';
    else if (lower == "apos")
        out += '\'';
    else if (lower == "nbsp")
        out += ' ';
    else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        long long value = 0;
        if (!ParseWholeNumber(name.substr(hex ? 2 : 1), hex ? 16 : 10, value))
            return false;
        if (value < 1 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        // Tab and line feed are the only control characters below 32 let through; "&#13;" stays as
        // written.
        if (value < 32 && value != 9 && value != 10)
            return false;
        AppendUtf8CodePoint(out, static_cast<uint32_t>(value));
    } else {
        return false;
    }
    return true;
}

} // namespace

// Only the first "charset" in the value is looked at. For text/html; charset=UTF-8; x=1 the word
// is found at 11, "=" at 18, and the value runs from 19 up to the ";" at 24, giving "utf-8".
std::string ExtractCharsetParam(const std::string& contentType) {
    if (contentType.size() < 7)
        return {};
    const std::string lower = ToLowerAscii(contentType);
    const size_t at = lower.find("charset");
    if (at == std::string::npos)
        return {};
    const size_t n = contentType.size();
    size_t i = SkipSpaces(contentType, at + 7, n);
    if (i >= n || contentType[i] != '=')
        return {};
    i = SkipSpaces(contentType, i + 1, n);
    if (i >= n)
        return {};
    size_t start = i, end = n;
    if (contentType[i] == '"' || contentType[i] == '\'') {
        start = i + 1;
        const size_t close = contentType.find(contentType[i], start);
        // A quote that is never closed takes the rest of the value.
        end = close == std::string::npos ? n : close;
    } else {
        end = i;
        while (end < n && !IsSpace(contentType[end]) && contentType[end] != ';')
            ++end;
    }
    return NormalizedName(std::string_view(contentType).substr(start, end - start));
}

// Searches the lower-cased copy but cuts the value from head at the same offsets. In <meta
// charset="utf-8"> the tag ends at 22, "charset" is at 6, the quote at 14, and bytes 15 to 19 are
// the name. The first tag with "charset=" decides, even when its value is empty.
std::string FindMetaCharset(const std::string& body) {
    const std::string_view head = std::string_view(body).substr(0, kMetaScanBytes);
    const std::string lower = ToLowerAscii(head);
    size_t pos = 0;
    while (true) {
        const size_t meta = lower.find("<meta", pos);
        if (meta == std::string::npos)
            return {};
        const size_t close = lower.find('>', meta);
        const size_t tagEnd = close == std::string::npos ? std::min(lower.size(), meta + 5 + kMetaTagCap) : close + 1;
        size_t search = meta;
        while (true) {
            const size_t at = lower.find("charset", search);
            if (at == std::string::npos || at + 7 > tagEnd)
                break;
            const char before = at > 0 ? lower[at - 1] : ' ';
            // Skips "charset" as the tail of a longer word, such as accept-charset, and looks
            // further in the same tag.
            if (IsAsciiAlnum(before) || before == '-' || before == '_') {
                search = at + 1;
                continue;
            }
            size_t i = SkipSpaces(lower, at + 7, tagEnd);
            if (i >= tagEnd || lower[i] != '=')
                break; // this tag is given up
            i = SkipSpaces(lower, i + 1, tagEnd);
            size_t start = i, end = i;
            if (i < tagEnd && (head[i] == '"' || head[i] == '\'')) {
                start = i + 1;
                end = start;
                while (end < tagEnd && head[end] != head[i])
                    ++end;
            } else {
                // Stopping at a quote also serves the older form content="text/html;
                // charset=utf-8", where the closing quote belongs to the whole attribute.
                while (end < tagEnd && !IsSpace(head[end]) && head[end] != '"' && head[end] != '\'' &&
                       head[end] != '/' && head[end] != ';' && head[end] != '>')
                    ++end;
            }
            return NormalizedName(head.substr(start, end - start));
        }
        pos = meta + 5;
    }
}

uint32_t CodePageFromCharsetName(const std::string& name) {
    const std::string key = NormalizedName(name);
    if (key.empty())
        return 0;
    for (const CharsetName& entry : kCharsets) {
        if (key == entry.name)
            return entry.codePage;
    }
    return 0;
}

bool IsUtf16Charset(const std::string& name, bool& littleEndian) {
    const std::string key = NormalizedName(name);
    if (key == "utf-16" || key == "utf-16le") {
        littleEndian = true;
        return true;
    }
    if (key == "utf-16be") {
        littleEndian = false;
        return true;
    }
    return false;
}

std::string DecodeUtf16(const std::string& bytes, size_t start, bool littleEndian) {
    if (start >= bytes.size())
        return {};
    std::wstring units;
    units.reserve((bytes.size() - start) / 2);
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // other half of the unit. Big-endian 00 41 gives lo 0x41 and hi 0x00, so U+0041.
        const unsigned lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
        const unsigned hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
        units += static_cast<wchar_t>(lo | (hi << 8));
    }
    return WideToUtf8(units);
}

std::string DecodeWithCodePage(const std::string& bytes, uint32_t codePage) {
    if (bytes.empty())
        return {};
    if (codePage == 65001)
        return IsValidUtf8(bytes) ? bytes : SanitizeUtf8(bytes);
    std::string out;
    if (!cw_platform::CodePageToUtf8(codePage, bytes, out))
        return {};
    return out;
}

std::string DecodeBodyText(const std::string& body, const std::string& contentType) {
    if (body.empty())
        return {};
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(body[i]); };
    // A byte order mark outranks any declared charset. A body holding just the mark decodes to
    // nothing and goes on down the chain.
    if (body.size() >= 2) {
        std::string text;
        if (byteAt(0) == 0xFF && byteAt(1) == 0xFE)
            text = DecodeUtf16(body, 2, true);
        else if (byteAt(0) == 0xFE && byteAt(1) == 0xFF)
            text = DecodeUtf16(body, 2, false);
        if (!text.empty())
            return text;
    }
    std::string charset = ExtractCharsetParam(contentType);
    // The page is scanned only when the header names no charset. A header charset missing from the
    // table does not bring the meta tag in; it leads on to the UTF-8 check below.
    if (charset.empty())
        charset = FindMetaCharset(body);
    bool littleEndian = true;
    if (IsUtf16Charset(charset, littleEndian)) {
        std::string text = DecodeUtf16(body, 0, littleEndian);
        if (!text.empty())
            return text;
    }
    if (const uint32_t codePage = CodePageFromCharsetName(charset)) {
        std::string text = DecodeWithCodePage(body, codePage);
        if (!text.empty())
            return text;
    }
    // Comes before the ANSI page because text in a legacy code page with non-ASCII bytes rarely
    // forms valid UTF-8, while a single-byte page would accept UTF-8 and garble it.
    if (IsValidUtf8(body)) {
        std::string text = StripUtf8Bom(body);
        if (!text.empty())
            return text;
    }
    std::string text = DecodeWithCodePage(body, cw_platform::kAnsiCodePage);
    if (!text.empty())
        return text;
    // Last resort: plain ASCII survives and each other byte becomes "?", so a non-empty body still
    // gives non-empty, valid UTF-8.
    text = body;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    }
    return text;
}

// A single pass whose output is not read again: "&amp;lt;" becomes "&lt;" and not "<".
std::string DecodeHtmlEntities(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t amp = text.find('&', pos);
        if (amp == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, amp - pos);
        // Only a ";" within reach counts, so a page of bare "&" stays linear.
        const size_t reach = std::min(text.size(), amp + kEntitySpan + 1);
        size_t semi = amp + 1;
        while (semi < reach && text[semi] != ';')
            ++semi;
        if (semi >= reach) {
            // With no ";" in reach the "&" is plain text, and the scan resumes at the very next
            // byte.
            out += '&';
            pos = amp + 1;
            continue;
        }
        const std::string_view name = std::string_view(text).substr(amp + 1, semi - amp - 1);
        if (!DecodeNamedOrNumeric(name, out)) {
            out += '&';
            out.append(name);
            out += ';';
        }
        pos = semi + 1;
    }
    return out;
}
