/*
 * Turns a path, a pasted listing line or a loose name into one real item, then launches it, reads
 * it as text or refuses it. Resolution tries the direct path, then similar names in the parent
 * folder, then the latest listings, and finally follows links so that later checks see the real
 * file. RunOpenTool then judges by folder, read rules, file kind, leading bytes and extension, in
 * that order. OpenToolTarget and OpensInWebBrowser answer parts of the same question without
 * launching, through the same helpers, so a changed rule must hold for them too.
 */
#include "tools/files/open_tool.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "platform/browser.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tools/files/file_extension_class.h"
#include "tools/files/secret_files.h"
#include "tools/tool_lanes.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <unordered_set>

namespace {

// The steady clock keeps elapsed times right when the system time is changed during a call.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Words that say what to do rather than what to open. They are compared with normalized words, so
// each entry must be lower-case ASCII letters or digits; the set is built once, on first use.
const std::unordered_set<std::string>& OpenStopWords() {
    static const std::unordered_set<std::string> set = {
        "a",     "an",    "and",    "app",  "application", "audio",   "by",   "default",    "directory", "file",
        "folder", "for",  "from",   "in",   "into",        "launch",  "local", "me",        "media",     "mp3s",
        "music", "my",    "of",     "on",   "open",        "play",    "playing", "please",  "powershell", "pull",
        "run",   "shell", "show",   "song", "songs",       "start",   "the",  "this",       "to",        "track",
        "tracks", "up",   "use",    "using", "view",       "with"};
    return set;
}

// Entries are lower case without the dot, the form LowerExtension's result is compared in. The
// html and htm names are missing here because LaunchedByName tests them separately.
const std::unordered_set<std::string>& LaunchableExtensions() {
    static const std::unordered_set<std::string> set = {
        "png", "jpg", "jpeg", "gif", "bmp", "webp", "tif",  "tiff", "ico",  "heic", "heif", "avif", "mp3", "wav",
        "flac", "m4a", "aac", "ogg", "oga", "opus", "wma",  "mid",  "midi", "mp4",  "m4v",  "mkv",  "mov", "avi",
        "webm", "wmv", "mpg", "mpeg", "3gp", "pdf", "docx", "xlsx", "pptx", "odt",  "ods",  "odp",  "epub", "zip",
        "7z"};
    return set;
}

std::string TrimEnds(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A path made of separators alone becomes empty, so "/" has neither a parent part nor a leaf for
// the helpers that build on this.
std::string StripTrailingSeparators(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return text;
}

bool EndsWithSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// Avoids a doubled separator: "/" and "a" give "/a", while "/srv" and "a" give "/srv/a".
std::string JoinName(const std::string& folder, const std::string& name) {
    return EndsWithSeparator(folder) ? folder + name : folder + "/" + name;
}

bool Exists(const std::string& path) { return !path.empty() && (FileExists(path) || DirectoryExists(path)); }

// Holds the result under construction and the start time, so that each way out ends with the
// elapsed time chip.
struct Outcome {
    ToolRunOutput out;
    int64_t start;
    // Hands out the member itself as an rvalue, so the caller must move it into a value while this
    // object lives. After that, out is spent and should not be read again.
    ToolRunOutput&& Finish(std::vector<std::string> chips) {
        out.chips = std::move(chips);
        out.chips.push_back(FormatElapsedSeconds(start));
        return std::move(out);
    }
    ToolRunOutput Error(const char* chip, std::string error) {
        out.error = std::move(error);
        return Finish({chip});
    }
};

std::string AmbiguousText(const std::string& args, const std::vector<std::pair<std::string, std::string>>& hits) {
    std::string text = "Multiple files match \"" + QuotedInput(args) + "\":\n\n";
    for (const auto& [folder, name] : hits)
        text += "  " + JoinName(folder, name) + "\n";
    text += "\nAsk the user which one to open, or call /open with a more specific name.";
    return text;
}

// A pasted Get-ChildItem line: an optional folder prefix ending in a separator, then the
// columns Mode (optional; on Linux UnixMode, User and Group), LastWriteTime, Length and Name.
// What the ECMAScript patterns
//   ^\s*((?:[A-Za-z]:[\\/]|/).*?[\\/])\s*COLUMNS   and   ^\s*COLUMNS, where COLUMNS is
//   (?:[A-Za-z\-]{5,}\s+(?:[^\s/]+\s+[^\s/]+\s+)?)?\d{1,2}/\d{1,2}/\d{2,4}\s+\d{1,2}:\d{2}(?::\d{2})?
//   \s*(?:AM|PM|am|pm)?\s+\d+\s+(.+?)\s*$
// match, with the same groups, written out by hand: the line is the model's text, and
// std::regex recurses once per character (a long argument overflowed the stack). Every
// field is a maximal run, so no attempt backtracks far and a line of any length costs
// linear time.
class ListingLineMatcher {
public:
    // Keeps a reference, so the string must outlive the matcher. For "a b" followed by two spaces
    // the size is 5 and m_nameEnd is 3. Text of white space alone has no name, so the break
    // position is reset to npos.
    explicit ListingLineMatcher(const std::string& s) : m_s(s) {
        m_nameEnd = s.size();
        while (m_nameEnd > 0 && IsSpace(s[m_nameEnd - 1]))
            --m_nameEnd;
        m_lastBreak = s.find_last_of("\r\n", m_nameEnd == 0 ? 0 : m_nameEnd - 1);
        if (m_nameEnd == 0)
            m_lastBreak = std::string::npos;
    }

    // For "/srv/music/ 3/14/2024 9:05 AM 120 a.mp3" the separator at index 4 fails, because
    // "music/" does not start any columns. The one at index 10 fits, giving the folder
    // "/srv/music/" and the name "a.mp3". The opening "/" or drive prefix does not count as the
    // folder's closing separator.
    bool MatchWithFolder(std::string& folder, std::string& name) const {
        size_t p = SkipSpaces(0);
        size_t after;
        if (p + 2 < m_s.size() && IsLetter(m_s[p]) && m_s[p + 1] == ':' && IsSeparator(m_s[p + 2]))
            after = p + 3;
        else if (p < m_s.size() && m_s[p] == '/')
            after = p + 1;
        else
            return false;
        // The shortest folder (".*?" stops at a line break) after which the columns match.
        for (size_t k = after; k < m_s.size() && !IsBreak(m_s[k]); ++k) {
            if (IsSeparator(m_s[k]) && MatchColumns(k + 1, name)) {
                folder = m_s.substr(p, k + 1 - p);
                return true;
            }
        }
        return false;
    }

    // The columns from pos to the end of the line (leading white space skipped).
    bool MatchColumns(size_t pos, std::string& name) const {
        const size_t p = SkipSpaces(pos);
        // A mode needs at least five letters or dashes, such as "-a----", and white space after
        // it. The reading with user and group is tried first, then the one where the date follows
        // the mode directly.
        const size_t modeEnd = Run(p, IsModeChar);
        if (modeEnd - p >= 5) {
            const size_t afterMode = SkipSpaces(modeEnd);
            if (afterMode > modeEnd) {
                const size_t userEnd = Run(afterMode, IsOwnerChar);
                const size_t groupStart = SkipSpaces(userEnd);
                const size_t groupEnd = Run(groupStart, IsOwnerChar);
                const size_t dateStart = SkipSpaces(groupEnd);
                if (userEnd > afterMode && groupStart > userEnd && groupEnd > groupStart &&
                    dateStart > groupEnd && MatchFromDate(dateStart, name))
                    return true;
                if (MatchFromDate(afterMode, name))
                    return true;
            }
        }
        // No mode column was accepted, so the date must start right here. Text that begins with a
        // letter or dash fails at its first digit test.
        return MatchFromDate(p, name);
    }

private:
    static bool IsSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    static bool IsBreak(char c) { return c == '\n' || c == '\r'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool IsSeparator(char c) { return c == '/' || c == '\\'; }
    static bool IsModeChar(char c) { return IsLetter(c) || c == '-'; }
    // Leaving out "/" keeps a date such as 3/14/2024 from being taken for a user or group name.
    static bool IsOwnerChar(char c) { return !IsSpace(c) && c != '/'; }

    // Returns p itself when nothing matches, so callers detect an empty run by comparing
    // positions.
    template <typename Pred> size_t Run(size_t p, Pred pred) const {
        while (p < m_s.size() && pred(m_s[p]))
            ++p;
        return p;
    }
    size_t SkipSpaces(size_t p) const { return Run(p, IsSpace); }
    // A run of least to most digits at p, followed by what the caller checks next.
    bool Digits(size_t& p, size_t least, size_t most) const {
        // The whole run is measured, so "123" fails a limit of two digits instead of being split
        // after "12". p moves only on success.
        const size_t end = Run(p, IsDigit);
        if (end - p < least || end - p > most)
            return false;
        p = end;
        return true;
    }
    bool Char(size_t& p, char c) const {
        if (p >= m_s.size() || m_s[p] != c)
            return false;
        ++p;
        return true;
    }
    // Both letters must share a case: "AM" and "am" count, "Am" does not. The length test keeps p
    // within range for substr.
    bool Meridiem(size_t p) const {
        if (p + 2 > m_s.size())
            return false;
        const std::string two = m_s.substr(p, 2);
        return two == "AM" || two == "PM" || two == "am" || two == "pm";
    }

    // LastWriteTime, Length and Name from p.
    bool MatchFromDate(size_t p, std::string& name) const {
        // Each helper advances p past what it matched, so the order of these calls is the grammar
        // itself: month or day, slash, month or day, slash, then a year of two to four digits.
        if (!Digits(p, 1, 2) || !Char(p, '/') || !Digits(p, 1, 2) || !Char(p, '/') || !Digits(p, 2, 4))
            return false;
        size_t q = SkipSpaces(p);
        if (q == p)
            return false;
        p = q;
        if (!Digits(p, 1, 2) || !Char(p, ':') || !Digits(p, 2, 2))
            return false;
        // Seconds are optional, but once a second colon is there two digits must follow: "9:05"
        // and "9:05:07" pass, "9:05:7" fails.
        if (p < m_s.size() && m_s[p] == ':' && (++p, !Digits(p, 2, 2)))
            return false;
        q = SkipSpaces(p);
        // AM or PM may touch the time, as in "9:05AM", but white space must come before the
        // length. After a match p moves behind the two letters, so the test below demands that gap
        // anew.
        if (Meridiem(q)) {
            p = q + 2;
            q = SkipSpaces(p);
        }
        if (q == p)
            return false;
        p = q;
        // npos as the upper limit lets the length have any number of digits; it is never converted
        // to a number, so it cannot overflow.
        if (!Digits(p, 1, std::string::npos))
            return false;
        const size_t lengthEnd = p;
        p = SkipSpaces(p);
        if (p == lengthEnd)
            return false;
        if (p < m_s.size()) {
            // The name runs to the trailing white space and holds no line break.
            if (m_lastBreak != std::string::npos && m_lastBreak >= p)
                return false;
            // p stands on a character that is not white space, so m_nameEnd lies beyond it and the
            // name is never empty. Blanks inside the name stay: "my song.mp3" is kept whole.
            name = m_s.substr(p, m_nameEnd - p);
            return true;
        }
        // Only white space after the length: the name is its last character that is no
        // line break, with at least one white space character before it.
        for (size_t j = m_s.size() - 1; j > lengthEnd; --j) {
            // The loop stops above lengthEnd, which leaves the character there as the white space
            // required between length and name.
            if (!IsBreak(m_s[j])) {
                name = m_s.substr(j, 1);
                return true;
            }
        }
        return false;
    }

    const std::string& m_s;
    size_t m_nameEnd = 0;   // the end of the line without its trailing white space
    size_t m_lastBreak = 0; // the last CR or LF before m_nameEnd; npos when none
};

// What a file's first bytes say it is, where that is a kind that runs code or a page: the
// desktop (and the launcher's content sniffing) go by content as well as by name, so a name
// alone says nothing. Unknown content is None.
enum class ActiveContent { None, DesktopEntry, Script, Program, Page };

// Both RunOpenTool and OpensInWebBrowser read this many bytes, so they judge a file by the same
// stretch of content.
constexpr size_t kSniffBytes = 4096;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (ToLowerAscii(text[i]) != ToLowerAscii(prefix[i]))
            return false;
    return true;
}

// The blanks the desktop's key-file reader skips at a line's start (ASCII white space, the
// vertical tab included).
bool IsSniffSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The leading tags by which a browser takes unknown content for a page (and XML, which
// holds SVG and XHTML), each ended by a blank or ">".
bool LooksLikePage(std::string_view text) {
    static const char* const kTags[] = {
        "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
        "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--", "<svg",  "<?xml"};
    // The check after the tag stops short entries from matching longer words: "<bogus>" starts
    // with "<b", but the next character is "o". Text that ends right after a tag also counts.
    for (const char* tag : kTags) {
        const std::string_view t(tag);
        if (StartsWithNoCase(text, t) &&
            (text.size() == t.size() || IsSniffSpace(text[t.size()]) || text[t.size()] == '>'))
            return true;
    }
    return false;
}

ActiveContent SniffActiveContent(std::string_view head) {
    // The byte order mark is removed first so that every test below sees the real start. substr
    // from 0 is valid for a head of any length, even an empty one.
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    // This must come before the comment skipping below, which would pass over a "#!" line like any
    // other line starting with "#".
    if (head.substr(0, 2) == "#!")
        return ActiveContent::Script;
    // ELF, PE (for Wine), Mach-O and fat binaries or Java classes.
    static const std::string_view kPrograms[] = {"\177ELF",          "MZ",
                                                 "\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF",
                                                 "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE",
                                                 "\xCA\xFE\xBA\xBE"};
    // Each view is built from a plain literal and would end at the first NUL byte. A new magic
    // containing one would need its length given explicitly.
    for (std::string_view magic : kPrograms)
        if (head.substr(0, magic.size()) == magic)
            return ActiveContent::Program;
    // A desktop entry may open with blank and comment lines before its group.
    std::string_view rest = head;
    // Each round drops blanks and then one comment line, so "# a", an empty line and "[Desktop
    // Entry]" ends at the group header. A last comment without a line feed leaves rest empty,
    // which ends the loop.
    for (;;) {
        while (!rest.empty() && IsSniffSpace(rest.front()))
            rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '#')
            break;
        const size_t feed = rest.find('\n');
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    }
    // The third prefix has no closing bracket because the action's name follows it within the
    // brackets.
    if (StartsWithNoCase(rest, "[Desktop Entry]") || StartsWithNoCase(rest, "[KDE Desktop Entry]") ||
        StartsWithNoCase(rest, "[Desktop Action"))
        return ActiveContent::DesktopEntry;
    // Starts again from head rather than rest: lines with "#" are not comments in a page, so "# x"
    // followed by "<html>" is no page here.
    std::string_view page = head;
    while (!page.empty() && IsSniffSpace(page.front()))
        page.remove_prefix(1);
    return LooksLikePage(page) ? ActiveContent::Page : ActiveContent::None;
}

// Whether open launches a regular file of this name (rather than reading or refusing it).
bool LaunchedByName(const std::string& path) {
    // RunOpenTool sniffs content for exactly the names accepted here. A launchable extension
    // counts only while its class is Other, so a change to the classifier can move a name out of
    // this group.
    const std::string ext = LowerExtension(path);
    return ext == "html" || ext == "htm" ||
           (ClassifyFileExtension(path) == FileExtensionClass::Other && LaunchableExtensions().count(ext));
}

} // namespace

// Each run of other characters becomes one space, with none at the ends: "Don't_Stop (Live).MP3"
// becomes "don t stop live mp3". Bytes outside ASCII count as separators too, so a name without
// ASCII letters or digits yields an empty string.
std::string NormalizeForFuzzyMatch(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else if (c >= 'A' && c <= 'Z') {
            out += char(c - 'A' + 'a');
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// "play the aurora mix" gives "aurora" and "mix". If stop words are all there is, as in "open
// file", they are kept so that the query can still match. The result is empty only when the text
// has no ASCII letter or digit.
std::vector<std::string> SignificantQueryTokens(const std::string& text) {
    std::vector<std::string> words;
    const std::string normal = NormalizeForFuzzyMatch(text);
    size_t from = 0;
    while (from < normal.size()) {
        size_t space = normal.find(' ', from);
        if (space == std::string::npos)
            space = normal.size();
        if (space > from)
            words.push_back(normal.substr(from, space - from));
        from = space + 1;
    }
    std::vector<std::string> significant;
    for (const std::string& w : words)
        if (!OpenStopWords().count(w))
            significant.push_back(w);
    return significant.empty() ? words : significant;
}

// Empty means the text names no folder, which sends ResolveOpenName on to the listings. "/srv/a/"
// gives "/srv", because trailing separators go first.
std::string ParentPathPart(const std::string& text) {
    const std::string s = StripTrailingSeparators(TrimAndUnquotePath(text));
    const size_t sep = s.find_last_of("/\\");
    if (sep == std::string::npos)
        return {};
    if (sep == 0)
        return s.substr(0, 1); // "/song" lies in the root folder
    // The separator after a drive letter belongs to the root, so "C:\song" gives "C:\" and not
    // "C:", while "C:\a\b" gives "C:\a" through the line below.
    if (sep == 2 && s.size() > 1 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        return s.substr(0, 3);
    return s.substr(0, sep);
}

std::string LeafPathPart(const std::string& text) {
    const std::string s = StripTrailingSeparators(TrimAndUnquotePath(text));
    const size_t sep = s.find_last_of("/\\");
    return sep == std::string::npos ? s : s.substr(sep + 1);
}

bool IsDriveRootPath(const std::string& text) {
    // Just "/" qualifies; a drive such as "C:\" does not. ResolveOpenName uses this to limit its
    // recursive search to the root folder.
    return TrimEnds(TrimAndUnquotePath(text)) == "/";
}

// "play aurora mix" gives "*aurora*mix*". The words must occur in that order, unlike in
// RankFuzzyMatches. With no usable word the result is "*", which the caller treats as nothing to
// search for.
std::string BuildNameWildcard(const std::string& text) {
    std::string pattern = "*";
    for (const std::string& word : SignificantQueryTokens(text))
        pattern += word + "*";
    return pattern;
}

// The form with a folder prefix is tried first so that the folder is not lost. Text that is no
// listing line comes back trimmed and unquoted, which lets plain paths and names pass through.
std::string ExtractListingLineName(const std::string& text) {
    const std::string s = TrimEnds(TrimAndUnquotePath(text));
    if (s.empty())
        return s;
    const ListingLineMatcher line(s);
    std::string folder, name;
    if (line.MatchWithFolder(folder, name))
        return TrimEnds(folder + name);
    if (line.MatchColumns(0, name))
        return TrimEnds(name);
    return s;
}

// Returns positions in candidates, not names. Each query word must occur somewhere in the
// normalized leaf, in any order and also inside a longer word. For "aurora", the names "aurora
// mix.mp3" and "aurora.mp3" have keys of 14 and 10 characters, so the result is 1, 0.
std::vector<size_t> RankFuzzyMatches(const std::string& query, const std::vector<std::string>& candidates) {
    if (query.empty() || candidates.empty())
        return {};
    const std::vector<std::string> words = SignificantQueryTokens(query);
    if (words.empty())
        return {};
    std::vector<std::pair<size_t, size_t>> hits; // (key length, position)
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& name = candidates[i];
        const size_t sep = name.find_last_of("/\\");
        const std::string key = NormalizeForFuzzyMatch(sep == std::string::npos ? name : name.substr(sep + 1));
        bool all = true;
        for (const std::string& w : words)
            if (key.find(w) == std::string::npos) {
                all = false;
                break;
            }
        if (all)
            hits.emplace_back(key.size(), i);
    }
    // Pairs sort by key length and then by position, so ties keep the order of the candidates. The
    // limit applies after sorting and keeps the shortest keys.
    std::stable_sort(hits.begin(), hits.end());
    std::vector<size_t> result;
    for (size_t i = 0; i < hits.size() && i < kFuzzyMatchLimit; ++i)
        result.push_back(hits[i].second);
    return result;
}

// An empty result means success. That is why a failure without its own text gets "Launch failed.":
// returning the empty string would read as a launch that worked.
std::string LaunchWithShell(const std::string& path) {
    if (cw_platform::FindProgramOnPath("xdg-open").empty())
        return "No default application launcher (xdg-open) is installed.";
    std::string error;
    if (!cw_platform::OpenPathWithDefaultApp(path, error))
        return error.empty() ? std::string("Launch failed.") : error;
    return {};
}

namespace {

// The item the text names, or "" with the outcome that says why not in failure.
std::string ResolveOpenName(const std::string& args, const ToolContext& context,
                            const std::vector<ListingSnapshot>& listings, Outcome& o,
                            ToolRunOutput& failure) {
    // name is what gets resolved; args stays untouched for the messages, so the user sees the text
    // as given.
    const std::string name = ExtractListingLineName(args);
    std::string direct = ResolveReadablePath(name, context.cwd, context.projectRoot, nullptr);

    // Stores the outcome and returns the empty string, so "return fail(...)" both reports and ends
    // the resolution. It moves the result out of o, so o must not be finished again afterwards.
    const auto fail = [&](const char* chip, std::string error) {
        failure = o.Error(chip, std::move(error));
        return std::string();
    };
    // Judged as spelled, before a name there is looked at or matched.
    const auto kernel = [&](const std::string& path) {
        std::string refusal = path.empty() ? std::string() : KernelPathRefusal(path);
        if (refusal.empty())
            return false;
        fail("blocked", std::move(refusal));
        return true;
    };
    if (kernel(direct))
        return {};
    // From here on, an empty direct means "not resolved yet" and lets the next stage run.
    if (!Exists(direct))
        direct.clear();
    const auto gone = [&](const std::string& candidate) {
        return fail("failed",
                    "Resolved \"" + QuotedInput(args) + "\" to \"" + candidate + "\" but the item is no longer there.");
    };

    if (direct.empty()) {
        const std::string parent = ParentPathPart(name);
        const std::string leaf = LeafPathPart(name);
        // A bare name has no parent part and goes straight to the listings. With a folder given,
        // the folder may be right and just the leaf inexact, so the leaf is matched against that
        // folder's entries.
        if (!parent.empty() && !leaf.empty()) {
            const std::string folder = ResolveReadablePath(parent, context.cwd, context.projectRoot, nullptr);
            if (kernel(folder))
                return {};
            std::vector<std::string> names;
            if (!folder.empty() && DirectoryExists(folder) && EnumerateDirectoryEntryNames(folder, names)) {
                std::vector<size_t> matches = RankFuzzyMatches(leaf, names);
                // The recursive search runs only for the root folder and only when its direct
                // entries gave no match. names and matches are replaced together, since matches
                // holds positions in names.
                if (matches.empty() && IsDriveRootPath(folder)) {
                    const std::string pattern = BuildNameWildcard(leaf);
                    std::vector<std::string> found;
                    if (pattern != "*" &&
                        EnumerateDirectoryEntryNamesRecursiveFiltered(folder, pattern, found) &&
                        !found.empty()) {
                        names = std::move(found);
                        matches = RankFuzzyMatches(leaf, names);
                    }
                }
                // One match is taken, several are reported as ambiguous, and none leaves direct
                // empty so that the listings get their turn.
                if (matches.size() == 1) {
                    const std::string candidate = JoinName(folder, names[matches[0]]);
                    direct = ResolveToolPath(candidate, context.cwd);
                    if (!Exists(direct))
                        return gone(candidate);
                } else if (matches.size() > 1) {
                    std::vector<std::pair<std::string, std::string>> hits;
                    for (size_t i : matches)
                        hits.emplace_back(folder, names[i]);
                    return fail("ambiguous", AmbiguousText(args, hits));
                }
            }
        }
    }

    if (direct.empty()) {
        if (listings.empty())
            return fail("not found",
                        "Could not resolve \"" + QuotedInput(args) +
                            "\". It is not a direct path, and no recent file listing is available "
                            "to fuzzy-match against. List the folder first, then open a more "
                            "specific name.");
        // The two vectors grow in step, so one index gives both the name and its listing. The
        // pointers stay valid because listings is not changed here. The same name in two listings
        // counts as two matches.
        std::vector<std::string> candidates;
        std::vector<const ListingSnapshot*> owners;
        for (const ListingSnapshot& listing : listings)
            for (const std::string& n : listing.names) {
                candidates.push_back(n);
                owners.push_back(&listing);
            }
        const std::vector<size_t> matches = RankFuzzyMatches(ExtractListingLineName(name), candidates);
        if (matches.empty())
            return fail("not found",
                        "Could not resolve \"" + QuotedInput(args) +
                            "\".\nDirect path resolution failed and no fuzzy match was found in the "
                            "most recent file listing.\nList the folder first, then open a more "
                            "specific name.");
        if (matches.size() > 1) {
            std::vector<std::pair<std::string, std::string>> hits;
            for (size_t i : matches)
                hits.emplace_back(owners[i]->folder, candidates[i]);
            return fail("ambiguous", AmbiguousText(args, hits));
        }
        const std::string candidate = JoinName(owners[matches[0]]->folder, candidates[matches[0]]);
        direct = ResolveToolPath(candidate, context.cwd);
        // This path comes from listing text rather than from the direct attempt above, so it gets
        // its own check before Exists touches it.
        if (kernel(direct))
            return {};
        if (!Exists(direct))
            return gone(candidate);
    }
    return direct;
}

// The item open acts on: what the name resolves to with every link followed, so that the
// card, the refusals and the launcher all judge the file that would be opened (a link named
// like a picture to a program is that program). "" with the outcome in failure.
std::string ResolveOpenTarget(const std::string& args, const ToolContext& context,
                              const std::vector<ListingSnapshot>& listings, Outcome& o,
                              ToolRunOutput& failure) {
    const std::string named = ResolveOpenName(args, context, listings, o, failure);
    if (named.empty())
        return named;
    std::error_code ec;
    // The overload with an error code does not throw. It fails when the item has vanished since it
    // was resolved or when a link leads nowhere.
    const std::string real = std::filesystem::canonical(named, ec).string();
    if (ec || real.empty()) {
        failure = o.Error("failed",
                          "Resolved \"" + args + "\" to \"" + named + "\" but the item is no longer there.");
        return {};
    }
    return real;
}

} // namespace

std::vector<ListingSnapshot> OpenToolListings(const ToolContext& context) {
    // Without a history the list is empty, and a name that resolves neither directly nor through
    // its folder ends as "not found".
    if (!context.history)
        return {};
    return CollectLatestListingEntries(context.history->m_messages, context.cwd);
}

std::string OpenToolTarget(const std::string& args, const ToolContext& context) {
    if (TrimEnds(args).empty())
        return {};
    // The outcome and failure exist here just to satisfy the resolver. Callers get an empty string
    // for any failure, without the reason.
    Outcome o{ToolRunOutput(), NowNs()};
    ToolRunOutput failure;
    return ResolveOpenTarget(ResolveLanePath(args, context), context, OpenToolListings(context), o, failure);
}

bool OpensInWebBrowser(const std::string& path) {
    // Expects the resolved path, since the name decides first. Folders go to the default
    // application and are no pages.
    if (DirectoryExists(path) || !LaunchedByName(path))
        return false;
    const std::string ext = LowerExtension(path);
    if (ext == "html" || ext == "htm")
        return true;
    std::string head;
    // A name like "photo.png" whose content starts with "<html>" counts as a page as well. A head
    // that cannot be read gives false.
    return cw_platform::ReadRegularFileHead(path, kSniffBytes, head) &&
           SniffActiveContent(head) == ActiveContent::Page;
}

ToolRunOutput RunOpenTool(const std::string& args, const ToolContext& context,
                          const std::vector<ListingSnapshot>& listings) {
    Outcome o{ToolRunOutput(), NowNs()};
    if (TrimEnds(args).empty())
        return o.Error("failed", "Usage: /open <path or fuzzy name>");
    ToolRunOutput failure;
    const std::string direct = ResolveOpenTarget(args, context, listings, o, failure);
    if (direct.empty())
        return failure;

    // Every launch goes through here, so a failed start is reported as an error and "launched"
    // appears only after LaunchWithShell returned no error.
    const auto launch = [&](const char* sentence) {
        const std::string failure = LaunchWithShell(direct);
        if (!failure.empty())
            return o.Error("failed", "Could not launch \"" + direct + "\": " + failure);
        o.out.output = "Opened " + direct + sentence;
        return o.Finish({"launched"});
    };
    // Folders must be handled first, since the regular file test below would refuse them.
    if (DirectoryExists(direct))
        return launch(" in the default application.\n");
    // The rules that stop a file from being read also stop it from being launched.
    if (std::string refusal = ReadRefusalForPath(direct); !refusal.empty())
        return o.Error("blocked", refusal);
    // The launcher would block on a FIFO or read a device for ever, as any reader would.
    if (!cw_platform::IsRegularFileNoFollow(direct))
        return o.Error("blocked",
                       "Not a regular file (FIFOs, devices and sockets are not opened): " + direct);
    const FileExtensionClass c = ClassifyFileExtension(direct);
    const std::string ext = LowerExtension(direct);
    ActiveContent content = ActiveContent::None;
    // Other names are not sniffed, because they are either refused by class or handed to the read
    // tool. A launchable file whose head cannot be read is refused rather than judged by name
    // alone.
    if (LaunchedByName(direct)) {
        std::string head;
        if (!cw_platform::ReadRegularFileHead(direct, kSniffBytes, head))
            return o.Error("failed", "Could not read \"" + direct + "\" to check what it holds.");
        content = SniffActiveContent(head);
    }
    // Content is judged before the extension, so a "song.mp3" that starts with "#!" is refused
    // here although its name is launchable.
    if (content == ActiveContent::DesktopEntry || content == ActiveContent::Script ||
        content == ActiveContent::Program) {
        const char* what = content == ActiveContent::DesktopEntry
                               ? "a desktop entry (a launcher that starts a program)"
                           : content == ActiveContent::Script ? "a script (it starts with \"#!\")"
                                                              : "a program";
        return o.Error("blocked",
                       "Refused to open \"" + direct + "\".\nThis file can execute code: it holds " + what +
                           " whatever its name says (extension: ." + ext +
                           "). Tools cannot launch executable or scriptable files for safety reasons.\n"
                           "Ask the user to open it manually from their file manager if they want to "
                           "run it.");
    }
    if (content == ActiveContent::Page)
        return launch(
            " in the default web browser. Its source was not read into this chat; use read to see it.\n");
    if (c == FileExtensionClass::ExecutableOrScript)
        return o.Error("blocked", "Refused to open \"" + direct + "\".\nThis file type can execute code (extension: ." +
                                      ext +
                                      "). Tools cannot launch executable or scriptable files for safety reasons.\n"
                                      "Ask the user to open it manually from their file manager if they want to "
                                      "run it.");
    // An html or htm name without a known leading tag, for example one that opens with plain text,
    // goes to the browser here, provided the class test above let it pass.
    if (OpensInWebBrowser(direct))
        return launch(" in the default web browser. Its source was not read into this chat; use read to see it.\n");
    // For class Other the launchable list decides between launch and refusal. Files of the
    // remaining classes fall through to the read tool.
    if (c == FileExtensionClass::Other) {
        if (LaunchableExtensions().count(ext))
            return launch(" in the default application.\n");
        return o.Error("blocked", "Refused to open \"" + direct +
                                      "\".\nTools only launch images, audio, video, PDFs, macro-free Office "
                                      "documents and archives" +
                                      (ext.empty() ? std::string(" (this file has no extension).")
                                                   : " (extension: ." + ext + ").") +
                                      "\nAsk the user to open it manually from their file manager if they want to.");
    }
    ToolRunOutput read = RunReadTool(direct, context);
    // The read's last chip is dropped because Finish appends the elapsed time of the whole call,
    // including name resolution; keeping both would show two times.
    if (!read.chips.empty())
        read.chips.pop_back();
    o.out.output = std::move(read.output);
    o.out.error = std::move(read.error);
    o.out.outputLanguage = std::move(read.outputLanguage);
    return o.Finish(std::move(read.chips));
}
