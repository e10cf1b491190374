#include "tools/tool_paths.h"

#include "app/text_utils.h"
#include "conversation/conversation_ids.h"
#include "tools/process/workspace_paths.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}
bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsNameStart(char c) {
    return IsAsciiLetter(c) || c == '_';
}
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// "C:", "C:x", "C:\x": a drive form, which names nothing here.
bool StartsWithDrive(const std::string& p) {
    return p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':';
}

std::string EnvValue(const std::string& name, bool& found) {
    found = false;
    if (name.empty() || name.find('=') != std::string::npos)
        return {};
    if (const char* v = std::getenv(name.c_str())) {
        found = true;
        return v;
    }
    if (ToLowerAscii(name) == "userprofile") {
        if (const char* home = std::getenv("HOME"); home && *home) {
            found = true;
            return home;
        }
    }
    return {};
}

// "~" at the start, then $VAR, ${VAR} and %VAR% in one pass: an expanded value is not
// scanned again, and an undefined reference is copied as written.
std::string ExpandReferences(const std::string& p) {
    std::string out;
    out.reserve(p.size());
    size_t i = 0;
    if (!p.empty() && p[0] == '~' && (p.size() == 1 || IsSeparator(p[1]))) {
        const char* home = std::getenv("HOME");
        if (home && *home) {
            out = home;
            i = 1;
        }
    }
    while (i < p.size()) {
        const char c = p[i];
        if (c == '$' && i + 1 < p.size() && p[i + 1] == '{') {
            const size_t close = p.find('}', i + 2);
            if (close != std::string::npos) {
                const std::string name = p.substr(i + 2, close - i - 2);
                bool ok = !name.empty() && IsNameStart(name[0]);
                for (char n : name)
                    ok = ok && IsNameChar(n);
                bool found = false;
                const std::string value = ok ? EnvValue(name, found) : std::string();
                if (found) {
                    out += value;
                    i = close + 1;
                    continue;
                }
            }
        } else if (c == '$' && i + 1 < p.size() && IsNameStart(p[i + 1])) {
            size_t end = i + 1;
            while (end < p.size() && IsNameChar(p[end]))
                ++end;
            bool found = false;
            const std::string value = EnvValue(p.substr(i + 1, end - i - 1), found);
            out += found ? value : p.substr(i, end - i);
            i = end;
            continue;
        } else if (c == '%') {
            const size_t close = p.find('%', i + 1);
            if (close != std::string::npos && close > i + 1) {
                const std::string name = p.substr(i + 1, close - i - 1);
                bool found = false;
                const std::string value =
                    name.find_first_of("/\\") == std::string::npos ? EnvValue(name, found) : std::string();
                out += found ? value : p.substr(i, close - i + 1);
                i = close + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// The segments of an absolute text with "." and ".." folded; ".." never climbs above the
// root. Repeated separators count as one.
std::vector<std::string> FoldSegments(const std::string& p) {
    std::vector<std::string> segments;
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && IsSeparator(p[i]))
            ++i;
        size_t end = i;
        while (end < p.size() && !IsSeparator(p[end]))
            ++end;
        if (end > i) {
            const std::string seg = p.substr(i, end - i);
            if (seg == "..") {
                if (!segments.empty())
                    segments.pop_back();
            } else if (seg != ".") {
                segments.push_back(seg);
            }
        }
        i = end;
    }
    return segments;
}

std::string JoinSegments(const std::vector<std::string>& segments) {
    if (segments.empty())
        return "/";
    std::string out;
    for (const std::string& s : segments) {
        out += '/';
        out += s;
    }
    return out;
}

// Trailing separators removed while more than the root is left.
std::string DropTrailingSeparators(std::string p) {
    while (p.size() > 1 && IsSeparator(p.back()))
        p.pop_back();
    return p;
}

// Leading "./" and ".\" pairs removed, repeatedly.
std::string DropLeadingDotSlash(std::string p) {
    while (p.size() >= 2 && p[0] == '.' && IsSeparator(p[1]))
        p.erase(0, 2);
    return p;
}

bool HasDotDotSegment(const std::string& p) {
    size_t i = 0;
    while (i <= p.size()) {
        size_t end = i;
        while (end < p.size() && !IsSeparator(p[end]))
            ++end;
        if (end - i == 2 && p[i] == '.' && p[i + 1] == '.')
            return true;
        i = end + 1;
    }
    return false;
}

struct LaneFolder {
    const char* key;
    const char* folder;
};

constexpr LaneFolder kLanes[] = {
    {"extracted", "Extracted"}, {"scripts", "Scripts"},
    {"documents", "Documents"}, {"spreadsheets", "Spreadsheets"},
    {"pdfs", "PDFs"},           {"filled forms", "Filled Forms"},
    {"word", "Word"},           {"tooloutputs", "ToolOutputs"},
    {"web pages", "Web Pages"},
};

// The folder the lanes of a Workspace sit in: the conversation folder, or Shared for the
// shared Workspace under the user root; "" for any other folder.
std::string LaneBase(const std::string& workingFolder) {
    std::string folder = workingFolder;
    while (!folder.empty() && IsSeparator(folder.back()))
        folder.pop_back();
    if (ToLowerAscii(LastPathComponent(folder)) != "workspace")
        return {};
    const std::string parent = ParentFolderPath(folder);
    if (parent.empty())
        return {};
    const std::string conversation = ConversationFolderFromWorkspace(folder);
    if (!conversation.empty())
        return conversation;
    const std::string parentName = ToLowerAscii(LastPathComponent(parent));
    if (parentName == "shared" && ToLowerAscii(LastPathComponent(ParentFolderPath(parent))) == "coralwing")
        return parent;
    if (parentName == "coralwing")
        return parent;
    return {};
}

bool StatPath(const std::string& path, struct stat& st) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    return ::stat(path.c_str(), &st) == 0;
}

bool Exists(const std::string& path) {
    return FileExists(path) || DirectoryExists(path);
}

} // namespace

std::string TrimAndUnquotePath(const std::string& text) {
    std::string s = TrimWhitespace(text);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

std::string ResolveToolPath(const std::string& path, const std::string& workingFolder) {
    const std::string trimmed = TrimAndUnquotePath(path);
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos)
        return {};
    std::string p = ExpandReferences(trimmed);
    if (p.empty() || p.find('\0') != std::string::npos || StartsWithDrive(p))
        return {};
    if (!IsSeparator(p[0])) {
        std::string base = workingFolder;
        if (base.empty()) {
            std::error_code ec;
            base = std::filesystem::current_path(ec).string();
            if (ec)
                return {};
        }
        if (base.find('\0') != std::string::npos || StartsWithDrive(base))
            return {};
        p = (IsSeparator(base.back()) ? base : base + "/") + p;
        if (!IsSeparator(p[0])) {
            std::error_code ec;
            const std::string cwd = std::filesystem::current_path(ec).string();
            if (ec || cwd.empty())
                return {};
            p = cwd + "/" + p;
        }
    }
    std::string resolved = JoinSegments(FoldSegments(p));
    if (IsSeparator(p.back()) && resolved.size() > 1)
        resolved += '/';
    return resolved;
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool IsPathWithinRoot(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty())
        return false;
    if (path.find('\0') != std::string::npos || root.find('\0') != std::string::npos)
        return false;
    const std::string pathKey = PathCompareKey(path);
    const std::string rootKey = PathCompareKey(root);
    if (pathKey[0] != '/' || rootKey[0] != '/')
        return false;
    const std::string p = JoinSegments(FoldSegments(pathKey));
    const std::string r = DropTrailingSeparators(JoinSegments(FoldSegments(rootKey)));
    if (p.size() < r.size() || p.compare(0, r.size(), r) != 0)
        return false;
    return p.size() == r.size() || r.back() == '/' || p[r.size()] == '/';
}

bool IsSafeProjectRelativePath(const std::string& path) {
    std::string p = TrimAndUnquote(path);
    if (p.empty() || HasDotDotSegment(p))
        return false;
    if (p.size() >= 3 && IsAsciiLetter(p[0]) && p[1] == ':' && IsSeparator(p[2]))
        return false;
    if (IsSeparator(p[0]) || p.rfind("..", 0) == 0)
        return false;
    p = DropLeadingDotSlash(p);
    if (p.empty() || p.rfind("..", 0) == 0)
        return false;
    p = ToLowerAscii(p);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (p.rfind("project/", 0) == 0)
        p.erase(0, 8);
    if (p == "project.md" || p == "project.json" || p == "requirements.txt")
        return true;
    for (const char* name : {"inputs", "outputs", "workflows", "notes", "sources", "templates"}) {
        const std::string n = name;
        if (p == n || p.rfind(n + "/", 0) == 0)
            return true;
    }
    return false;
}

std::string ResolveChatFolderLane(const std::string& path, const std::string& workingFolder) {
    const std::string p = DropLeadingDotSlash(TrimAndUnquote(path));
    if (p.empty() || IsSeparator(p[0]))
        return {};
    if (p.size() >= 3 && IsAsciiLetter(p[0]) && p[1] == ':' && IsSeparator(p[2]))
        return {};
    if (HasDotDotSegment(p))
        return {};
    const size_t sep = p.find_first_of("/\\");
    const std::string key = ToLowerAscii(p.substr(0, sep));
    const char* folderName = nullptr;
    for (const LaneFolder& lane : kLanes) {
        if (key == lane.key) {
            folderName = lane.folder;
            break;
        }
    }
    if (!folderName)
        return {};
    const std::string base = LaneBase(workingFolder);
    if (base.empty())
        return {};
    const std::string laneFolder = ResolveToolPath(folderName, base);
    if (laneFolder.empty())
        return {};
    std::string target = laneFolder;
    if (sep != std::string::npos && sep + 1 < p.size())
        target = ResolveToolPath(p.substr(sep + 1), laneFolder);
    if (target.empty() || !IsPathWithinRoot(target, laneFolder))
        return {};
    return target;
}

std::string ResolveReadablePath(const std::string& path, const std::string& workingFolder,
                                const std::string& projectRoot, bool* viaLane) {
    if (viaLane)
        *viaLane = false;
    std::string candidate;
    if (!projectRoot.empty() && IsSafeProjectRelativePath(path)) {
        candidate = ResolveToolPath(path, projectRoot);
        if (candidate.empty())
            candidate = ResolveToolPath(path, workingFolder);
    } else {
        candidate = ResolveToolPath(path, workingFolder);
    }
    if (!candidate.empty() && Exists(candidate))
        return candidate;
    const std::string lane = ResolveChatFolderLane(path, workingFolder);
    if (!lane.empty() && Exists(lane)) {
        if (viaLane)
            *viaLane = true;
        return lane;
    }
    return candidate;
}

std::string PathLeafName(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string FormatByteSize(uint64_t bytes) {
    char buf[64];
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%.1f KB", double(bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f MB", double(bytes) / 1048576.0);
    return buf;
}

std::string FormatElapsedSeconds(int64_t startNs) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return FormatSecondsChip(now > startNs ? double(now - startNs) / 1e9 : 0.0);
}

std::string FormatSecondsChip(double seconds) {
    if (!(seconds > 0)) // negative and NaN read as no time
        seconds = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, seconds < 10.0 ? "%.2fs" : "%.1fs", seconds);
    return buf;
}
