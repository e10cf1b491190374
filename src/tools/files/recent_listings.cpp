#include "tools/files/recent_listings.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool IsFenceLine(const std::string& line) {
    return line.size() >= 3 && line.find_first_not_of('`') == std::string::npos;
}

// The lines of content after offset, each without its line feed and one trailing CR.
std::vector<std::string> SplitLines(const std::string& content, size_t from) {
    std::vector<std::string> lines;
    while (from < content.size()) {
        size_t lf = content.find('\n', from);
        if (lf == std::string::npos)
            lf = content.size();
        std::string line = content.substr(from, lf - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        from = lf + 1;
    }
    return lines;
}

const std::unordered_set<std::string>& ChildItemValueParameters() {
    static const std::unordered_set<std::string> set = {
        "-path", "-literalpath", "-filter", "-include", "-exclude", "-erroraction",
        "-ea",   "-warningaction", "-wa",   "-informationaction", "-ia", "-depth"};
    return set;
}

// Walks text outside quotes: a single quote toggles only outside double quotes and the
// other way round. visit(index, inQuotes, isQuoteToggle) returns false to stop.
template <typename Visit>
void WalkQuoted(const std::string& text, Visit visit) {
    bool single = false;
    bool dbl = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        bool toggle = false;
        if (c == '\'' && !dbl) {
            single = !single;
            toggle = true;
        } else if (c == '"' && !single) {
            dbl = !dbl;
            toggle = true;
        }
        if (!visit(i, single || dbl || toggle, toggle))
            return;
    }
}

std::string FirstPipelineSegment(const std::string& command) {
    size_t cut = std::string::npos;
    WalkQuoted(command, [&](size_t i, bool quoted, bool) {
        if (!quoted && command[i] == '|') {
            cut = i;
            return false;
        }
        return true;
    });
    return TrimWhitespace(cut == std::string::npos ? command : command.substr(0, cut));
}

std::vector<std::string> SplitShellWords(const std::string& segment) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    WalkQuoted(segment, [&](size_t i, bool quoted, bool toggle) {
        const char c = segment[i];
        if (toggle) {
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord && !word.empty())
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
        return true;
    });
    if (!word.empty())
        words.push_back(word);
    return words;
}

bool StartsWithLower(const std::string& lowerWord, const char* prefix, std::string& rest) {
    const std::string p = prefix;
    if (lowerWord.compare(0, p.size(), p) != 0)
        return false;
    rest = lowerWord.substr(p.size());
    return true;
}

bool IsSkippedSystemFolder(const std::string& path) {
    return path == "/proc" || path == "/sys" || path == "/dev";
}

std::string JoinChild(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

struct RecursiveSearch {
    std::string filter;
    std::vector<std::string>& out;
    size_t visits = 0;

    void Visit(const std::string& folder, const std::string& prefix, int depth) {
        if (visits >= kRecursiveSearchVisitCap)
            return;
        ++visits;
        if (out.size() >= kRecursiveSearchNameCap || depth > kRecursiveSearchDepthCap)
            return;
        if (IsSkippedSystemFolder(folder))
            return;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        std::vector<std::string> subfolders;
        const int fd = ::dirfd(dir);
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name.empty() || name == "." || name == "..")
                continue;
            if (out.size() < kRecursiveSearchNameCap && WildcardMatchesName(filter, name))
                out.push_back(prefix + name);
            // The entry's own type, as lstat gives it: a link (to a folder or anywhere) is never
            // entered. Most file systems report it in the listing, which spares a stat per name
            // on a drive-wide search; the others get the stat.
            bool isFolder = d->d_type == DT_DIR;
            if (d->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (isFolder)
                subfolders.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : subfolders) {
            if (out.size() >= kRecursiveSearchNameCap || visits >= kRecursiveSearchVisitCap)
                return;
            Visit(JoinChild(folder, name), prefix + name + "/", depth + 1);
        }
    }
};

} // namespace

bool ParseLsListingBlock(const std::string& content, std::string& path, std::vector<std::string>& names) {
    path.clear();
    names.clear();
    if (content.rfind("[tool: ", 0) != 0)
        return false;
    const size_t firstLf = content.find('\n');
    if (firstLf == std::string::npos)
        return false;
    std::string first = content.substr(0, firstLf);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    if (first != "[tool: ls]")
        return false;
    const size_t secondLf = content.find('\n', firstLf + 1);
    if (secondLf == std::string::npos)
        return false;
    std::string echo = content.substr(firstLf + 1, secondLf - firstLf - 1);
    if (echo.rfind("> ", 0) != 0)
        return false;
    const std::string command = echo.substr(2);
    if (command.rfind("/ls", 0) != 0)
        return false;
    if (command.size() > 3) {
        if (command[3] != ' ' && command[3] != '\t')
            return false;
        const size_t begin = command.find_first_not_of(" \t", 3);
        std::string rest = begin == std::string::npos ? std::string() : command.substr(begin);
        const size_t end = rest.find_last_not_of(" \t\r");
        path = end == std::string::npos ? std::string() : rest.substr(0, end + 1);
    }
    const std::vector<std::string> lines = SplitLines(content, secondLf + 1);
    size_t i = 0;
    while (i < lines.size() && !IsFenceLine(lines[i]))
        ++i;
    if (i == lines.size())
        return false;
    const size_t fence = lines[i].size();
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (IsFenceLine(line) && line.size() == fence)
            break;
        if (line.empty() || line.rfind("[...", 0) == 0 || line == "(empty directory)")
            continue;
        std::string name = line.substr(0, line.find("  "));
        const size_t end = name.find_last_not_of(" \t");
        name = end == std::string::npos ? std::string() : name.substr(0, end + 1);
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return true;
}

bool ParseChildItemCommand(const std::string& command, ChildItemCommand& out) {
    out = ChildItemCommand();
    const std::vector<std::string> words = SplitShellWords(FirstPipelineSegment(command));
    if (words.empty())
        return false;
    const std::string head = ToLowerAscii(words[0]);
    if (head != "get-childitem" && head != "gci" && head != "dir")
        return false;
    bool pathSet = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string lower = ToLowerAscii(words[i]);
        std::string rest;
        if ((lower == "-path" || lower == "-literalpath") && i + 1 < words.size()) {
            out.path = words[++i];
            pathSet = true;
        } else if (lower == "-filter" && i + 1 < words.size()) {
            out.filter = words[++i];
        } else if (lower == "-recurse") {
            out.recurse = true;
        } else if (StartsWithLower(lower, "-path:", rest)) {
            out.path = words[i].substr(6);
            pathSet = true;
        } else if (StartsWithLower(lower, "-literalpath:", rest)) {
            out.path = words[i].substr(13);
            pathSet = true;
        } else if (StartsWithLower(lower, "-filter:", rest)) {
            out.filter = words[i].substr(8);
        } else if (!lower.empty() && lower[0] == '-') {
            if (ChildItemValueParameters().count(lower) && i + 1 < words.size())
                ++i;
        } else if (!pathSet) {
            out.path = words[i];
            pathSet = true;
        }
    }
    return true;
}

bool ParsePowerShellListingBlock(const std::string& content, ChildItemCommand& command) {
    static const std::string kHeader = "[tool: powershell]\n";
    if (content.rfind(kHeader, 0) != 0)
        return false;
    const size_t lf = content.find('\n', kHeader.size());
    if (lf == std::string::npos)
        return false;
    const std::string echo = content.substr(kHeader.size(), lf - kHeader.size());
    if (echo.rfind("> ", 0) != 0)
        return false;
    return ParseChildItemCommand(TrimWhitespace(echo.substr(2)), command);
}

std::vector<std::string> BuildFilterVariants(const std::string& filter) {
    const std::string f = TrimWhitespace(TrimAndUnquotePath(filter));
    std::vector<std::string> variants;
    if (f.empty())
        return variants;
    const auto add = [&](const std::string& v) {
        if (std::find(variants.begin(), variants.end(), v) == variants.end())
            variants.push_back(v);
    };
    add(f);
    if (f[0] != '*')
        add("*" + f);
    if (f.find_first_of("*?") == std::string::npos)
        add("*" + f + "*");
    return variants;
}

namespace {

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The pattern element at p against c: "?", a "[...]" set (a leading "!" or "^" negates; a
// "]" first in it is literal; ranges; "\\" escapes), "\\x", or a literal byte. next is
// the position after it. A "[" that is never closed is a literal.
bool ElementMatches(const std::string& pattern, size_t p, char c, size_t& next) {
    const char pc = pattern[p];
    if (pc == '?') {
        next = p + 1;
        return true;
    }
    if (pc == '\\' && p + 1 < pattern.size()) {
        next = p + 2;
        return FoldAscii(pattern[p + 1]) == FoldAscii(c);
    }
    if (pc == '[') {
        size_t q = p + 1;
        const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
        if (negate)
            ++q;
        bool matched = false;
        bool first = true;
        while (q < pattern.size() && (pattern[q] != ']' || first)) {
            first = false;
            char low = pattern[q];
            if (low == '\\' && q + 1 < pattern.size())
                low = pattern[++q];
            char high = low;
            if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
                q += 2;
                high = pattern[q];
                if (high == '\\' && q + 1 < pattern.size())
                    high = pattern[++q];
            }
            const unsigned char a = static_cast<unsigned char>(FoldAscii(low)),
                                b = static_cast<unsigned char>(FoldAscii(high)),
                                x = static_cast<unsigned char>(FoldAscii(c));
            matched = matched || (a <= x && x <= b) ||
                      (static_cast<unsigned char>(low) <= static_cast<unsigned char>(c) &&
                       static_cast<unsigned char>(c) <= static_cast<unsigned char>(high));
            ++q;
        }
        if (q < pattern.size()) {
            next = q + 1;
            return matched != negate;
        }
    }
    next = p + 1;
    return FoldAscii(pc) == FoldAscii(c);
}

} // namespace

bool WildcardMatchesName(const std::string& pattern, const std::string& name) {
    // Greedy, with one way back: the last "*" seen takes one more byte of the name. Each
    // name byte is tried against at most the whole pattern, never recursively.
    size_t p = 0, n = 0;
    size_t star = std::string::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            starName = n;
            continue;
        }
        size_t next = 0;
        if (p < pattern.size() && ElementMatches(pattern, p, name[n], next)) {
            p = next;
            ++n;
            continue;
        }
        if (star == std::string::npos)
            return false;
        p = star;
        n = ++starName;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool EnumerateDirectoryEntryNames(const std::string& folder, std::vector<std::string>& out) {
    if (folder.empty() || !DirectoryExists(folder) || cw_platform::IsKernelFilePath(folder))
        return false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (!name.empty() && name != "." && name != "..")
            out.push_back(name);
    }
    ::closedir(dir);
    return true;
}

bool EnumerateDirectoryEntryNamesRecursiveFiltered(const std::string& dir, const std::string& filter,
                                                   std::vector<std::string>& out) {
    out.clear();
    if (dir.empty() || !DirectoryExists(dir) || cw_platform::IsKernelFilePath(dir))
        return false;
    const std::string f = TrimWhitespace(TrimAndUnquotePath(filter));
    if (f.empty() || f.find_first_of("/\\") != std::string::npos)
        return false;
    RecursiveSearch search{f, out};
    search.Visit(dir, "", 0);
    return true;
}

std::vector<ListingSnapshot> CollectLatestListingEntries(const std::vector<ChatMessage>& messages,
                                                         const std::string& workingFolder) {
    std::vector<ListingSnapshot> snapshots;
    for (auto it = messages.rbegin(); it != messages.rend() && snapshots.size() < kRecentListingCount; ++it) {
        const ChatMessage& message = *it;
        if (message.isNull() || cw_json::MemberText(message, "role") != "user")
            continue;
        const std::string content = cw_json::MemberText(message, "content");
        if (content.empty())
            continue;
        std::string pathText;
        std::vector<std::string> names;
        ChildItemCommand command;
        bool isLs = false;
        if (content.rfind("[tool: ls]\n", 0) == 0) {
            if (!ParseLsListingBlock(content, pathText, names))
                continue;
            isLs = true;
        } else if (content.rfind("[tool: powershell]\n", 0) == 0) {
            if (!ParsePowerShellListingBlock(content, command))
                continue;
            pathText = command.path;
        } else {
            continue;
        }
        const std::string folder = pathText.empty() ? workingFolder : ResolveToolPath(pathText, workingFolder);
        if (folder.empty() || !DirectoryExists(folder))
            continue;
        if (!(isLs && !names.empty())) {
            names.clear();
            if (!isLs && command.recurse && !command.filter.empty()) {
                for (const std::string& variant : BuildFilterVariants(command.filter)) {
                    std::vector<std::string> found;
                    if (EnumerateDirectoryEntryNamesRecursiveFiltered(folder, variant, found))
                        names.insert(names.end(), found.begin(), found.end());
                }
                if (names.empty())
                    continue;
                std::set<std::string> seen;
                std::vector<std::string> unique;
                for (std::string& name : names)
                    if (seen.insert(ToLowerAscii(name)).second)
                        unique.push_back(std::move(name));
                names = std::move(unique);
            } else if (!EnumerateDirectoryEntryNames(folder, names)) {
                continue;
            }
        }
        snapshots.push_back({folder, std::move(names)});
    }
    return snapshots;
}
