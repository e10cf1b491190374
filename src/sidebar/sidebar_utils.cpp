/*
 * Turns the text of stored conversations into list text and times, and derives the sidebar's
 * colours from the theme. The text helpers compare single bytes with ASCII values, so multi-byte
 * UTF-8 characters pass through whole. DecodeJsonEscapes makes an escaped line break a space and
 * NormalizeListText folds runs of spaces, so text that needs both has to be decoded first. The
 * theme colour functions all end in MixColours, which makes their results opaque.
 */
#include "sidebar/sidebar_utils.h"

#include "app/fonts.h"
#include "app/themes.h"
#include "app/text_utils.h"
#include "transcript/text_direction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>

std::string DecodeJsonEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash that is the last byte has nothing after it to decode and is kept, so text
        // cut off in the middle of an escape never reads past its end.
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            out.push_back(' ');
            break;
        default:
            out.push_back(next); // \" \/ \\ and any other escape keep the second byte
            break;
        }
    }
    return out;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Wants exactly count digits and checks the end of the text itself, so callers may pass a position
// past it. On false, value may hold the digits read so far. "07" gives 7.
bool ReadNumber(const std::string& text, size_t pos, size_t count, int& value) {
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (i >= text.size() || !IsDigit(text[i]))
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Unlike isspace, this does not depend on the locale and is defined for the negative values that
// UTF-8 bytes have where char is signed.
bool IsListSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool ParseIsoTimestamp(const std::string& text, wxDateTime& out) {
    // 19 is the length of YYYY-MM-DDTHH:MM:SS; the fixed indexes below rely on this check.
    if (text.size() < 19)
        return false;
    if (text[4] != '-' || text[7] != '-')
        return false;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return false;
    if (text[13] != ':' || text[16] != ':')
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadNumber(text, 0, 4, year) || !ReadNumber(text, 5, 2, month) || !ReadNumber(text, 8, 2, day) ||
        !ReadNumber(text, 11, 2, hour) || !ReadNumber(text, 14, 2, minute) ||
        !ReadNumber(text, 17, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    // A leap second is folded into the one before it, because 60 in tm_sec would roll over into
    // the next minute.
    if (second == 60)
        second = 59;

    int millis = 0;
    size_t pos = 19;
    if (text.size() > 19 && text[19] == '.') {
        pos = 20;
        int digits = 0;
        // Only the first three digits count, but the rest are still consumed so that pos ends on
        // the zone. ".123456" gives 123; ".5" gives 5, which the padding below makes 500.
        while (pos < text.size() && IsDigit(text[pos])) {
            if (digits < 3) {
                millis = millis * 10 + (text[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        for (; digits < 3; ++digits)
            millis *= 10;
    }

    bool hasZone = false;
    long offsetSeconds = 0;
    if (pos < text.size()) {
        char z = text[pos];
        if (z == 'Z' || z == 'z') {
            hasZone = true;
        } else if (z == '+' || z == '-') {
            int zh = 0, zm = 0;
            size_t p = pos + 1;
            if (!ReadNumber(text, p, 2, zh))
                return false;
            p += 2;
            if (p < text.size() && text[p] == ':')
                ++p;
            if (!ReadNumber(text, p, 2, zm))
                return false;
            if (zh > 23 || zm > 59)
                return false;
            // The offset is how far local time is ahead of UTC, so it is subtracted later:
            // 12:00+02:00 gives 7200 seconds and becomes 10:00 UTC.
            offsetSeconds = (zh * 60L + zm) * 60L * (z == '+' ? 1 : -1);
            hasZone = true;
        }
    }

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::time_t seconds;
    if (hasZone) {
        seconds = timegm(&tm);
        // timegm returns -1 both for an error and for the last second of 1969, so the date decides
        // which of the two it was.
        if (seconds == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31))
            return false;
        seconds -= offsetSeconds;
    } else {
        // -1 lets mktime find out whether daylight saving applies at that time; the 0 from the
        // initialiser would claim standard time.
        tm.tm_isdst = -1;
        seconds = std::mktime(&tm);
        if (seconds == static_cast<std::time_t>(-1))
            return false;
    }
    out = wxDateTime(wxLongLong(static_cast<long long>(seconds) * 1000 + millis));
    return out.IsValid();
}

std::string NormalizeListText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (IsListSpace(c)) {
            // A space is only noted here and written before the next visible byte, so trailing
            // white space is never written; the empty check drops leading white space. " a \n b "
            // becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace)
            out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

std::string Utf8FromWxString(const wxString& text) {
    std::string utf8 = WxStringToUtf8(text);
    size_t nul = utf8.find('\0');
    if (nul != std::string::npos)
        utf8.resize(nul);
    return utf8;
}

bool TitleRunsRightToLeft(const std::string& utf8) {
    const std::wstring wide = wxString::FromUTF8(utf8).ToStdWstring();
    return cw_text::FirstStrong(wide.data(), wide.size()) == cw_text::Strong::RightToLeft;
}

int SidebarTitleLeft(int left, int right, int width, bool rightToLeft) {
    // For a right-to-left title 150 wide in a box from 10 to 110, the result is 110 - 150 = -40:
    // the start lies outside the box and the right edges meet. An empty box gives left.
    if (!rightToLeft || width <= right - left || right <= left)
        return left;
    return right - width;
}

namespace sidebar {

namespace {

int Luma(const wxColour& c) {
    // The weights add up to 1000, so the result stays within 0..255.
    return (c.Red() * 299 + c.Green() * 587 + c.Blue() * 114) / 1000;
}

const std::array<wxColour, 8>& TagPalette() {
    static const std::array<wxColour, 8> palette = {
        wxColour(78, 144, 242), wxColour(45, 184, 166),  wxColour(91, 173, 92),  wxColour(153, 110, 230),
        wxColour(221, 151, 55), wxColour(218, 100, 132), wxColour(73, 166, 201), wxColour(202, 115, 69)};
    return palette;
}

} // namespace

wxColour MixColours(const wxColour& a, const wxColour& b, int percent) {
    int p = std::clamp(percent, 0, 100);
    // Adding 50 rounds to the nearest value: 0 mixed with 255 at 9 percent is 2345 / 100 = 23,
    // where plain division would give 22.
    auto mix = [p](int x, int y) { return (x * (100 - p) + y * p + 50) / 100; };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()), 255);
}

wxColour HoverTint(const ThemeData& theme, const wxColour& c) {
    return MixColours(c, theme.text, 9);
}

wxColour AccentButtonColour(const ThemeData& theme) {
    // A bright accent takes more of the fixed blue than a dark one: white has luma 255 and gets 48
    // percent.
    int p = Luma(theme.accent) <= 160 ? 18 : 48;
    return MixColours(theme.accent, wxColour(43, 105, 210), p);
}

wxColour SearchFieldColour(const ThemeData& theme) {
    return MixColours(theme.input_bg, theme.surface, 24);
}

wxColour RowBaseColour(const ThemeData& theme) {
    return MixColours(theme.sidebar_bg, theme.surface, 72);
}

wxColour ProjectTagColour(const ThemeData& theme, const std::string& projectId) {
    if (projectId.empty())
        return MixColours(theme.surface, theme.text_muted, 72);
    // This is 32-bit FNV-1a. It depends only on the bytes of the id, so a project keeps its
    // palette entry across runs, which std::hash does not promise. The unsigned byte matters: a
    // negative char would also flip the upper bits.
    uint32_t hash = 2166136261u;
    for (unsigned char byte : projectId) {
        hash ^= byte;
        hash *= 16777619u;
    }
    // The mask gives 0..7 and so fits only a palette of eight; reordering the palette would change
    // the colours of existing projects.
    return MixColours(TagPalette()[hash & 7u], theme.accent, 10);
}

} // namespace sidebar

wxFont MonospaceFont(int pointSize, int weight) {
    return wxFont(wxFontInfo(pointSize)
                      .Family(wxFONTFAMILY_TELETYPE)
                      .FaceName(wxString::FromUTF8(CwFontFaceName("Cascadia Mono")))
                      .Weight(weight));
}
