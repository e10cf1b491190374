/*
 * Lists one folder in a single pass: the path is resolved and checked, the entries are read into
 * separate vectors for folders and files, both are sorted, and lines are added until the byte
 * budget is reached. Sorting comes after reading, so under the entry cap the names kept are the
 * first that readdir returns, not the first by name. A failure fills error and leaves output
 * empty, a success does the reverse, and both end their chips with the elapsed time.
 */
#include "tools/files/ls_tool.h"

#include "app/text_utils.h"
#include "tools/files/secret_files.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <iomanip>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// Bounds the memory and the fstatat calls spent on a huge folder. Entries beyond it are still
// counted, so the reported total stays exact.
constexpr size_t kMaxEntries = 500;
constexpr size_t kMinNameWidth = 20;
constexpr const char* kNoTime = "\xE2\x80\x94"; // U+2014

// Goes out in front of the "(empty directory: ...)" line, which is the path "below" that the text
// speaks of.
const char kEmptyHint[] =
    "HINT: this directory is empty.  If the user is asking about source code, project files, or named saved "
    "locations they likely have a saved path for, check the User notes index and read the matching notes "
    "file "
    "(usually paths.md) FIRST -- before climbing to a parent directory or guessing sibling paths.  The cwd "
    "path "
    "below is the conversation workspace, not a clue to where the user's files actually live.\n";

// One row before layout. size stays 0 for a folder and for an entry that could not be examined,
// and modified is already the text to print.
struct LsEntry {
    std::string name;
    bool isDirectory = false;
    uint64_t size = 0;
    std::string modified;
};

// A steady clock, so setting the system time during a call cannot distort the elapsed time. The
// value means something only as a difference.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Zero counts as an unknown time, so a file stamped exactly at the epoch shows the dash too.
// localtime_r fills the caller's struct, which keeps concurrent workers from sharing the static
// buffer of localtime.
std::string LocalTime(time_t seconds) {
    if (seconds == 0)
        return kNoTime;
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return kNoTime;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// Takes the chips gathered so far, so a lane chip stays in front of "failed" and the elapsed time.
ToolRunOutput Failure(std::vector<std::string> chips, std::string error, int64_t start) {
    ToolRunOutput out;
    out.chips = std::move(chips);
    out.chips.push_back("failed");
    out.chips.push_back(FormatElapsedSeconds(start));
    out.error = std::move(error);
    return out;
}

// Widths are counted in bytes. With width 20, "src/" gets 16 spaces, then come two spaces, the
// ten-wide size column, two more spaces and the time.
std::string Line(const LsEntry& e, size_t width) {
    std::string name = e.name + (e.isDirectory ? "/" : "");
    if (name.size() < width)
        name.append(width - name.size(), ' ');
    // A folder has no size, but its column is filled with blanks so the time starts at the same
    // offset in every line.
    std::string size = e.isDirectory ? std::string(10, ' ') : FormatListingSize(e.size);
    if (size.size() < 10)
        size.insert(0, 10 - size.size(), ' ');
    return name + "  " + size + "  " + e.modified + "\n";
}

} // namespace

// The unit is chosen before rounding: 1536 gives 1536 / 1024 = "1.5 KB", while 1048575 is still
// below the MB limit and prints as "1024.0 KB".
std::string FormatListingSize(uint64_t bytes) {
    std::ostringstream out;
    out << std::fixed;
    if (bytes < 1024)
        out << bytes << " B";
    else if (bytes < 1048576)
        out << std::setprecision(1) << double(bytes) / 1024.0 << " KB";
    else if (bytes < 1073741824)
        out << std::setprecision(2) << double(bytes) / 1048576.0 << " MB";
    else
        out << std::setprecision(2) << double(bytes) / 1073741824.0 << " GB";
    return out.str();
}

// Bytes are compared as unsigned, so UTF-8 names sort after ASCII ones even where char is signed.
// Names that differ only in ASCII case compare as equal, which leaves their relative order to
// std::sort.
bool ListingNameLess(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(ToLowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(ToLowerAscii(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Empty args list the working folder. No return lies between the successful opendir and closedir;
// one added there would have to close dir itself.
ToolRunOutput RunLsTool(const std::string& args, const ToolContext& context) {
    const int64_t start = NowNs();
    const std::string pathText = args.empty() ? context.cwd : args;
    bool viaLane = false;
    const std::string folder = ResolveReadablePath(pathText, context.cwd, context.projectRoot, &viaLane);
    if (folder.empty())
        return Failure({}, "Could not resolve path: " + QuotedInput(pathText), start);
    std::vector<std::string> chips;
    if (viaLane)
        chips.push_back("conversation lane");
    // The names there are live state too: descriptors, mappings, devices.
    if (std::string refusal = KernelPathRefusal(folder); !refusal.empty()) {
        // Built here rather than by Failure, which would label the refusal "failed" instead of
        // "blocked".
        ToolRunOutput out;
        out.chips = std::move(chips);
        out.chips.push_back("blocked");
        out.chips.push_back(FormatElapsedSeconds(start));
        out.error = std::move(refusal);
        return out;
    }
    // Asked before opendir so the message can tell a file from a missing path. opendir can still
    // fail afterwards, for instance on permissions.
    if (!DirectoryExists(folder))
        return Failure(chips,
                       FileExists(folder) ? "Not a directory (is a file): " + QuotedInput(folder)
                                          : "Directory not found: " + QuotedInput(folder),
                       start);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return Failure(chips,
                       "Could not read directory: " + QuotedInput(folder) + (errno == EACCES ? " (access denied)" : ""),
                       start);
    std::vector<LsEntry> folders;
    std::vector<LsEntry> files;
    uint64_t total = 0;
    bool capped = false;
    // Belongs to dir and is closed with it by closedir, so it must not be closed separately.
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ++total;
        if (folders.size() + files.size() >= kMaxEntries) {
            capped = true; // only counted from here on
            continue;
        }
        LsEntry e;
        e.name = name;
        // The first fstatat follows a link, giving the size and time of its destination. The
        // second describes the link itself when that destination is missing. If both fail, as when
        // the entry vanished after readdir, the row shows size 0 and the dash.
        struct stat st {};
        // A link to a folder counts as a folder; nothing is descended into.
        const bool known = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 ||
                           ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        e.isDirectory = known && S_ISDIR(st.st_mode);
        e.size = known && !e.isDirectory ? uint64_t(st.st_size) : 0;
        e.modified = known ? LocalTime(st.st_mtime) : std::string(kNoTime);
        (e.isDirectory ? folders : files).push_back(std::move(e));
    }
    ::closedir(dir);
    const auto byName = [](const LsEntry& a, const LsEntry& b) { return ListingNameLess(a.name, b.name); };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // The column fits the longest name of both lists; folders count one byte more for the slash
    // that Line appends.
    size_t width = kMinNameWidth;
    for (const LsEntry& e : folders)
        width = std::max(width, e.name.size() + 1);
    for (const LsEntry& e : files)
        width = std::max(width, e.name.size());
    const uint64_t budget = ContextByteBudget(context.contextTokens);
    ToolRunOutput out;
    uint64_t shown = 0;
    bool budgetTruncated = false;
    // Folders go first, so a tight budget drops files before folders. A line is added whole or not
    // at all, and the inner break leaves just one list, hence the second test after it.
    for (const std::vector<LsEntry>* list : {&folders, &files}) {
        for (const LsEntry& e : *list) {
            const std::string line = Line(e, width);
            if (out.output.size() + line.size() > budget) {
                budgetTruncated = true;
                break;
            }
            out.output += line;
            ++shown;
        }
        if (budgetTruncated)
            break;
    }
    // shown is also 0 when the very first line exceeds the budget, and such a folder must not be
    // reported as empty.
    if (shown == 0 && !capped && !budgetTruncated) {
        out.output.append(kEmptyHint);
        out.output.append("(empty directory: ").append(folder).append(")\n");
    }
    // With 620 entries that all fit the budget once capped, the note reads "showing 500 of 620
    // entries"; the context size is named only when the budget did the cutting.
    if (capped || budgetTruncated) {
        out.output += "\n[... truncated: showing " + std::to_string(shown) + " of " + std::to_string(total) +
                      " entries";
        if (budgetTruncated)
            out.output += " to fit model context (ctx=" + std::to_string(context.contextTokens) + " tokens)";
        out.output += " ...]\n";
    }
    out.chips = std::move(chips);
    out.chips.push_back(std::to_string(total) + (total == 1 ? " entry" : " entries"));
    if (capped || budgetTruncated)
        out.chips.push_back("truncated");
    out.chips.push_back(FormatElapsedSeconds(start));
    return out;
}
