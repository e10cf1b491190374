/*
 * Converts text between UTF-8 and wide characters, repairs and shortens it, and derives path keys
 * and file names from it. Utf8SequenceLength is the one judge of valid UTF-8: Utf8ToWide,
 * IsWellFormedUtf8 and the sanitizing functions all rest on it, so they agree on what is broken.
 * Path comparison goes through NormalizePathKey, which works on the text but also reads HOME and
 * the current directory. MakeSafeFileName chains the smaller file-name helpers, and their order
 * matters.
 */
#include "app/text_utils.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kMaxFileNameBytes = 200;
// Must stay below kMaxFileNameBytes, since LimitFileNameLength subtracts the extension's size from
// that limit.
constexpr size_t kMaxKeptExtensionBytes = 16;

void AppendWide(std::wstring& out, char32_t cp) {
    // Where wchar_t has 16 bits, a code point above U+FFFF needs a surrogate pair: U+1F600 less
    // 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}


// Cuts text to at most maxBytes without splitting a UTF-8 character.
std::string CutAtCharBoundary(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut] is the first byte left out; if it is a continuation byte, the cut would split a
    // character.
    size_t cut = maxBytes;
    // Back off over at most three continuation bytes; longer runs are not UTF-8 anyway.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
    // Still inside a run of continuation bytes after three steps: the text is not UTF-8, so the
    // full limit is used.
    if (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = maxBytes;
    return text.substr(0, cut);
}

void TrimTrailingDotsAndSpaces(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Expects the part before the first dot. Case is folded first because Windows treats "con" and
// "CON" alike.
bool IsReservedDeviceStem(const std::string& stem) {
    std::string up;
    for (char c : stem) up.push_back(AsciiUpper(c));
    if (up.size() == 3) return up == "CON" || up == "PRN" || up == "AUX" || up == "NUL";
    if (up.size() == 4) {
        const std::string head = up.substr(0, 3);
        return (head == "COM" || head == "LPT") && up[3] >= '1' && up[3] <= '9';
    }
    return false;
}

} // namespace

// Picks the shortest form by range and does not check cp, so callers must pass a valid code point.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    size_t skip = 1;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text, i, skip);
        if (length == 0) {
            // One replacement per broken sequence; the byte that broke it is read anew.
            AppendWide(out, kReplacement);
            // skip is at least 1, so the loop advances on broken input too.
            i += skip;
            continue;
        }
        // Strips the length marker from the lead byte, leaving 5, 4 or 3 payload bits; each
        // continuation byte then adds 6.
        char32_t cp = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        AppendWide(out, cp);
        i += length;
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The unsigned step keeps a 16-bit signed wchar_t from being sign-extended into a huge
        // value.
        char32_t cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Reverses the split in AppendWide: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
                // 0x200, which is U+1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Runs after pairs are combined, so a surrogate found here has no partner.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
        AppendUtf8(out, cp);
    }
    return out;
}

std::string WxStringToUtf8(const wxString& text) {
    const wxScopedCharBuffer buf = text.utf8_str();
    if (!buf.data()) return {};
    return std::string(buf.data());
}

// The lead byte fixes the length and the range of the second byte; later bytes may be 80 to BF. On
// failure skip covers the bytes that were still acceptable: for E2 82 41 it is 2, and the 41 is
// read again as "A".
size_t Utf8SequenceLength(std::string_view text, size_t pos, size_t& skip) {
    skip = 1;
    const size_t size = text.size();
    if (pos >= size) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return 1;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead == 0xE0) {
        need = 3;
        // A lower second byte would spell a code point below U+0800 in three bytes, an overlong
        // form. The 0x90 after F0 does the same for values below U+10000.
        lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 3;
    } else if (lead == 0xED) {
        need = 3;
        hi = 0x9F; // no surrogates
    } else if (lead == 0xF0) {
        need = 4;
        lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 4;
    } else if (lead == 0xF4) {
        need = 4;
        // F4 8F BF BF is U+10FFFF, the last code point; a higher second byte would pass it.
        hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence; skip stays 1.
        return 0;
    }
    for (size_t i = 1; i < need; ++i) {
        // The text ends inside a sequence: the bytes present count as one broken part.
        if (pos + i >= size) {
            skip = i;
            return 0;
        }
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            skip = i;
            return 0;
        }
    }
    return need;
}

namespace {

// The length of the well-formed start of text.
size_t WellFormedUtf8Prefix(std::string_view text) {
    const size_t size = text.size();
    size_t pos = 0;
    size_t skip = 1;
    while (pos < size) {
        // Shortcut for ASCII, which needs no sequence check.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const size_t len = Utf8SequenceLength(text, pos, skip);
        if (len == 0) break;
        pos += len;
    }
    return pos;
}

} // namespace

bool IsWellFormedUtf8(std::string_view text) {
    return WellFormedUtf8Prefix(text) >= text.size();
}

std::string SanitizeUtf8(const std::string& text) {
    const size_t size = text.size();
    // The scan's result is reused: the valid start is copied in one piece and the repair begins at
    // the first broken byte.
    size_t pos = WellFormedUtf8Prefix(text);
    size_t skip = 1;
    if (pos >= size) return text;

    std::string out;
    out.reserve(size + 16);
    out.append(text, 0, pos);
    while (pos < size) {
        const size_t len = Utf8SequenceLength(text, pos, skip);
        if (len > 0) {
            out.append(text, pos, len);
            pos += len;
        } else {
            // These three bytes are U+FFFD in UTF-8. They can replace a single byte, so the result
            // may be longer than the input.
            out.append("\xEF\xBF\xBD");
            pos += skip;
        }
    }
    return out;
}

void SanitizeUtf8InPlace(std::string& text) {
    if (WellFormedUtf8Prefix(text) < text.size()) text = SanitizeUtf8(text);
}

// For the bytes 61 C3 A9 and a limit of 2, text[2] is a continuation byte, so the cut moves back
// to 1. Text made only of continuation bytes goes back to 0.
size_t Utf8CutPoint(std::string_view text, size_t maxBytes) {
    if (maxBytes >= text.size()) return text.size();
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::string QuotedInput(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Three quarters of the budget go to the start and one quarter to the end: with 300, a
    // 1,000-byte ASCII text keeps 225 and 75 bytes and reports 700 left out. The head can only
    // shrink and the tail only start later, so the limit holds and tail - head cannot go below
    // zero.
    const size_t head = Utf8CutPoint(text, maxBytes - maxBytes / 4);
    size_t tail = text.size() - maxBytes / 4;
    while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
    std::string count = std::to_string(tail - head);
    // Commas go in from the right, so the positions still to come do not move: 1234567 becomes
    // 1234,567 and then 1,234,567.
    for (size_t digits = count.size(); digits > 3; digits -= 3) count.insert(digits - 3, ",");
    return text.substr(0, head) + " [... " + count + " bytes left out ...] " + text.substr(tail);
}

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    return true;
}

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

// The size test comes first because the subtraction would wrap for a suffix longer than the text.
// An empty suffix matches.
bool EndsWithAsciiNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsAsciiNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string JoinPath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

// Works on the text alone and does not follow symbolic links. "/a/./b//../c/" collects a and b,
// drops b at "..", adds c and gives "/a/c".
std::string NormalizePathKey(const std::string& path) {
    if (path.empty()) return {};
    std::string full = path;
    // Only "~" alone or before "/" is expanded; "~name" is an ordinary relative name, and so is
    // "~" when HOME is unset or empty.
    if (full == "~" || full.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home) full = std::string(home) + full.substr(1);
    }
    if (full.front() != '/') {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return path; // cannot make it absolute: keep the text as it was
        full = JoinPath(cwd.string(), full);
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    // The last part sets pos to size + 1, which ends the loop; pos equal to size, after a final
    // "/", yields one empty part that is ignored.
    while (pos <= full.size()) {
        size_t next = full.find('/', pos);
        if (next == std::string::npos) next = full.size();
        const std::string part = full.substr(pos, next - pos);
        if (part == "..") {
            // ".." at the root has nothing to remove and stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string key;
    for (const auto& part : parts) key += "/" + part;
    return key.empty() ? "/" : key;
}

bool PathsEqual(const std::string& a, const std::string& b) {
    const std::string ka = NormalizePathKey(a);
    // Without the empty test, two missing paths would count as the same file.
    return !ka.empty() && ka == NormalizePathKey(b);
}

void RememberPathKey(std::map<wxWindow*, std::string>& keys, wxWindow* window, const std::string& path) {
    if (!window) return;
    // Overwrites the window's earlier key. An empty path stores an empty key instead of removing
    // the entry.
    keys[window] = NormalizePathKey(path);
}

std::string ReplaceInvalidFileNameChars(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) {
            c = '_';
            continue;
        }
        switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    return out;
}

std::pair<std::string, std::string> SplitFileExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" is all stem, while
    // "a.tar.gz" splits into "a.tar" and ".gz".
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string LimitFileNameLength(const std::string& name) {
    if (name.size() <= kMaxFileNameBytes) return name;
    const auto [stem, ext] = SplitFileExtension(name);
    // An overlong extension is cut as ordinary text. Otherwise the stem gives way: with ".txt" it
    // keeps at most 196 bytes.
    if (ext.size() > kMaxKeptExtensionBytes) return CutAtCharBoundary(name, kMaxFileNameBytes);
    return CutAtCharBoundary(stem, kMaxFileNameBytes - ext.size()) + ext;
}

// Characters are replaced first, then dots, ends, device names and length are handled. fallback is
// returned unchecked, so the caller must pass a usable name.
std::string MakeSafeFileName(const std::string& name, const std::string& fallback) {
    if (name.empty()) return fallback;
    std::string s = ReplaceInvalidFileNameChars(name);

    // Runs of dots would read as parent references on some systems.
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '.') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && s[j] == '.') ++j;
        // A single dot stays, for extensions: "a..b" becomes "a__b" but "a.b" is kept.
        if (j - i >= 2)
            for (size_t k = i; k < j; ++k) s[k] = '_';
        i = j;
    }

    TrimTrailingDotsAndSpaces(s);
    if (s.empty()) return fallback;

    // The stem ends at the first dot, not the last, as Windows reserves "con.tar.gz" too; it
    // becomes "_con.tar.gz". Starting at 1 passes over a leading dot.
    const size_t dot = s.find('.', 1);
    const std::string stem = dot == std::string::npos ? s : s.substr(0, dot);
    if (IsReservedDeviceStem(stem)) s = "_" + s;

    // Comes after the "_" prefix so that it counts towards the limit. The cut can leave a new dot
    // or space at the end, hence the second trim.
    s = LimitFileNameLength(s);
    TrimTrailingDotsAndSpaces(s);
    return s.empty() ? fallback : s;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Makes one pass, so decoded text is not decoded again: "%2541" gives "%41". The result can hold
// any byte and need not be valid UTF-8.
std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist; a cut-off "%4" or a "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A trailing "/" counts as the last one, so "/a/b/" gives "/a/b".
std::string ParentDirectory(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void TrimInPlace(std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsTrimmed(s[b])) ++b;
    while (e > b && IsTrimmed(s[e - 1])) --e;
    // For text of white space only, b and e meet and the result is empty.
    s = s.substr(b, e - b);
}
} // namespace

std::string TrimWhitespace(const std::string& text) {
    std::string s = text;
    TrimInPlace(s);
    return s;
}

std::vector<std::string> SplitLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Added before the end test, so the text after the last LF is kept even when empty:
        // "a\r\nb\n" gives "a", "b" and "".
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string TrimAndUnquote(std::string text) {
    TrimInPlace(text);
    // The size test keeps a lone quote character from serving as both ends of a pair.
    if (text.size() > 1 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    TrimInPlace(text);
    return text;
}

std::string ReplaceAllText(std::string text, const std::string& from, const std::string& to) {
    // An empty search text matches at every position, so the loop below would not end.
    if (from.empty())
        return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
