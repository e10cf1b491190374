/*
 * Turns files that a run announces or creates into cards on its CmdResult. Two passes feed the
 * same artifacts list: one compares a fresh workspace scan with an earlier snapshot, the other
 * resolves marker lines in stdout to existing files under permitted folders. Both ask
 * HasArtifactForPath before adding, so a file found both ways gets one card. Each pass counts its
 * own additions against kMaxArtifactCards, so cards already in the list do not use up its share.
 */
#include "tools/process/artifact_lines.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/helper_folders.h"
#include "tools/process/large_output.h"
#include "tools/process/workspace_paths.h"
#include "tools/tool_paths.h"

namespace {

// Strips blanks, quotes and backticks from both ends in any mix, so "`out/a.csv` " becomes
// out/a.csv; a value made only of these characters becomes empty.
std::string TrimMarkerValue(const std::string& value) {
    const char* const kTrim = " \t\r\n`\"'";
    const size_t first = value.find_first_not_of(kTrim);
    if (first == std::string::npos)
        return {};
    const size_t last = value.find_last_not_of(kTrim);
    return value.substr(first, last - first + 1);
}

PresentedFile CardFor(const std::string& path, uint64_t size) {
    PresentedFile card;
    card.name = PathLeafName(path);
    card.language = LanguageForFileName(path);
    card.path = path;
    card.sizeBytes = size;
    card.lineCount = 0;
    return card;
}

} // namespace

std::string ArtifactPathKey(const std::string& path) {
    return PathIdentityKey(path);
}

bool IsPathUnderFolder(const std::string& path, const std::string& folder) {
    return IsPathInsideRoot(path, folder);
}

std::string LanguageForFileName(const std::string& path) {
    const std::string name = ToLowerAscii(PathLeafName(path));
    // Only the last extension counts: "Report.v2.MD" is looked up as "md" and gives "markdown". A
    // name without a dot, or ending in one, gives "".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string ext = name.substr(dot + 1);
    static const struct {
        const char* ext;
        const char* language;
    } kTable[] = {{"ps1", "powershell"}, {"py", "python"}, {"c", "cpp"},       {"h", "cpp"},
                  {"cpp", "cpp"},        {"hpp", "cpp"},   {"md", "markdown"}, {"json", "json"},
                  {"csv", "csv"},        {"txt", "text"},  {"log", "text"},    {"html", "html"},
                  {"htm", "html"},       {"xml", "xml"}};
    for (const auto& row : kTable)
        if (ext == row.ext)
            return row.language;
    return {};
}

bool ResolveArtifactMarkerPath(const std::string& value, const std::string& workingDir,
                               const std::string& projectRoot, std::string& fullPathOut) {
    fullPathOut.clear();
    std::string path = TrimMarkerValue(value);
    if (path.empty())
        return false;
    // Separators are unified before the absolute test and the join, so "out\a.csv" is handled as
    // out/a.csv.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // A home path must not be joined to the base folder, so "~" and "~/x" count as absolute here;
    // "~x" is treated as relative.
    const bool absolute = path.front() == '/' || path == "~" || path.rfind("~/", 0) == 0;
    if (!absolute) {
        const std::string& base = projectRoot.empty() ? workingDir : projectRoot;
        if (base.empty())
            return false;
        path = JoinPath(base, path);
    }
    // Set before the remaining checks, so a false return can still leave a path here; callers must
    // go by the return value.
    fullPathOut = PathIdentityKey(path);
    if (!IsExistingFile(fullPathOut))
        return false;
    const std::string conversation = ConversationFolderFromWorkspace(workingDir);
    return IsPathUnderFolder(fullPathOut, workingDir) || IsPathUnderFolder(fullPathOut, conversation) ||
           IsPathUnderFolder(fullPathOut, projectRoot);
}

bool HasArtifactForPath(const CmdResult& result, const std::string& path) {
    const std::string key = ArtifactPathKey(path);
    for (const PresentedFile& card : result.artifacts)
        if (!card.path.empty() && ArtifactPathKey(card.path) == key)
            return true;
    return false;
}

void ExtractArtifactFileLines(CmdResult& result, const std::string& workingDir,
                              const std::string& projectRoot) {
    // After a failed, timed-out or cancelled run the marker lines stay in the text and make no
    // cards.
    if (result.exitCode != 0 || result.timedOut || result.cancelled || result.stdoutText.empty())
        return;
    static const std::string kMarker = "artifact_file:";
    std::string kept;
    bool first = true;
    int added = 0;
    for (const std::string& line : SplitTextLines(result.stdoutText)) {
        const size_t start = line.find_first_not_of(" \t");
        const std::string trimmed = start == std::string::npos ? line : line.substr(start);
        bool drop = false;
        // Once the cap is reached, later marker lines are kept as ordinary output, as are those
        // whose path does not resolve.
        if (added < kMaxArtifactCards && StartsWithAsciiNoCase(trimmed, kMarker)) {
            std::string full;
            if (ResolveArtifactMarkerPath(trimmed.substr(kMarker.size()), workingDir, projectRoot, full)) {
                // Set even when a card for the file exists: a repeated marker leaves the text but
                // adds no card and does not count towards the cap.
                drop = true;
                if (!HasArtifactForPath(result, full)) {
                    uint64_t size = 0;
                    result.artifacts.push_back(CardFor(full, cw_platform::FileSize(full, size) ? size : 0));
                    ++added;
                }
            }
        }
        if (drop)
            continue;
        // Tracks the first kept line, not the first line read, so "artifact_file: a.csv" followed
        // by "done" gives "done" with no leading line break.
        if (!first)
            kept += "\r\n";
        kept += line;
        first = false;
    }
    result.stdoutText = std::move(kept);
}

std::string BuildWorkspaceChangeSection(CmdResult& result, const WorkspaceSnapshot& before,
                                        const std::string& workingDir) {
    const WorkspaceSnapshot after = ScanWorkspace(workingDir);
    const WorkspaceDiff diff = DiffWorkspaceSnapshots(before, after);
    int added = 0;
    for (const std::string& path : diff.created) {
        if (added >= kMaxArtifactCards)
            break;
        const auto it = after.files.find(path);
        if (it == after.files.end())
            continue;
        const uint64_t size = it->second.size;
        // Empty and oversized files get no card, yet they remain in diff and so still reach the
        // report.
        if (size >= 1 && size <= kMaxCardedFileBytes && !HasArtifactForPath(result, path)) {
            result.artifacts.push_back(CardFor(path, size));
            ++added;
        }
    }
    return BuildWorkspaceChangeReport(diff, after, workingDir);
}
