/*
 * Creates a folder in three stages: the guard opens and holds the existing folders on the way, a
 * walk upwards collects the missing ones, and a loop makes them from the top down. Each new folder
 * is made relative to its parent's held descriptor and then held itself, because the next level
 * looks it up as its parent. A refusal part way leaves the folders already made in place.
 */
#include "tools/files/mkdir_tool.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/mutation_steps.h"
#include "tools/files/native_mutation_guard.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace {

ToolRunOutput Refuse(const char* word, std::string text, int64_t start) {
    return RefuseWith<ToolRunOutput>(word, std::move(text), start);
}

ToolRunOutput Exists(const std::string& target, int64_t start) {
    ToolRunOutput out;
    out.chips = {"exists", FormatElapsedSeconds(start)};
    out.output = "Directory already exists: " + target + "\n";
    return out;
}

} // namespace

ToolRunOutput RunMkdirTool(const std::string& args, const ToolContext& context) {
    const int64_t start = MutationNowNs();
    const std::string trimmed = TrimWhitespace(args);
    if (trimmed.empty())
        return Refuse("failed", "mkdir requires a directory path in <args>.", start);
    std::string resolved;
    const char* word = "";
    std::string text;
    if (!ResolveInsideWriteRoots(trimmed, context, "create", "create directories", resolved, word, text))
        return Refuse(word, std::move(text), start);

    // The anchors must be set before Prepare, whose walk starts at one of them. The guard's lock
    // also keeps other guarded changes out until this function returns.
    NativeMutationGuard guard;
    guard.SetAnchorFolders(WriteRootFolders(context));
    // Passing true lets the walk stop at the first missing folder instead of failing, since making
    // such folders is the task here.
    if (!guard.Prepare(resolved, true))
        return Refuse("blocked", guard.m_error, start);
    const std::string target = guard.TargetPath();

    if (guard.m_targetExists) {
        // The mask keeps the file type bits of the mode; the value compared with is the one for a
        // folder.
        if ((guard.CapturedTarget().mode & 0170000) == 0040000)
            return Exists(target, start);
        return Refuse("failed", "A file already exists at this path: " + target, start);
    }

    // Walk up to the deepest folder that exists.
    std::vector<std::string> toCreate;
    // For /w/a/b with only /w present, toCreate becomes /w/a/b, /w/a and is reversed below, so
    // parents come first.
    std::string current = target;
    for (;;) {
        if (DirectoryExists(current))
            break;
        if (cw_platform::PathExists(current))
            return Refuse("failed", "A file exists where a directory is needed: " + current, start);
        const std::string name = PathLeafName(current);
        // Names are checked during the walk, before anything is made, so a bad name at any level
        // leaves no half-built chain behind.
        std::string safe;
        if (!IsSafeLeafName(name, safe))
            return Refuse("blocked",
                          "Directory name '" + name +
                              "' has characters or a shape that aren't safe on Windows.",
                          start);
        toCreate.push_back(current);
        const std::string parent = ParentDirectory(current);
        // A parent equal to the path itself means the top was reached; without this test the loop
        // would not end.
        if (parent.empty() || parent == current)
            return Refuse("failed", "Could not find an existing parent while creating: " + target, start);
        current = parent;
    }
    std::reverse(toCreate.begin(), toCreate.end());

    int created = 0;
    for (const std::string& folder : toCreate) {
        // The target lies inside the roots, but when a write root itself is missing, the walk can
        // also have collected folders above it, which are not granted.
        if (!IsInsideContextWriteRoots(folder, context))
            return Refuse("blocked",
                          "A missing parent directory is outside the granted write roots: " + folder, start);
        // A missing write root itself (its parents are the user's) is made from its path.
        const std::vector<std::string> roots = WriteRootFolders(context);
        const bool isRoot = std::find(roots.begin(), roots.end(), folder) != roots.end();
        // Held by Prepare, or by HoldDirectory in an earlier round; -1 means neither.
        int parentFd = guard.HeldFolder(ParentDirectory(folder));
        const bool byPath = parentFd < 0 && isRoot;
        if (byPath)
            parentFd = AT_FDCWD;
        else if (parentFd < 0)
            return Refuse("blocked", "Cannot safely lock a parent directory" + ErrnoSuffix(EBADF) + ".",
                          start);
        int error = 0;
        // In the by-path case leaf is the whole absolute path, for which the system ignores the
        // AT_FDCWD passed as the parent.
        const std::string leaf = byPath ? folder : PathLeafName(folder);
        if (cw_platform::MakeFolderAt(parentFd, leaf, error)) {
            if (!guard.HoldDirectory(folder))
                return Refuse("blocked", guard.m_error, start);
            ++created;
            continue;
        }
        // Something else made the entry after the walk looked. A folder is as good as our own and
        // is held for the next level, but it is not counted as created.
        if (error == EEXIST) {
            cw_platform::FileStatus status;
            int statError = 0;
            if (cw_platform::StatAt(parentFd, leaf, status, statError) && status.isFolder) {
                if (!guard.HoldDirectory(folder))
                    return Refuse("blocked", guard.m_error, start);
                continue;
            }
            return Refuse("failed", "A file appeared where a directory is needed: " + folder, start);
        }
        return Refuse("failed", "CreateDirectory failed for " + folder + ErrnoSuffix(error) + ".", start);
    }
    // Other writers made every missing level first, so the result is the same as for a folder that
    // was there from the start.
    if (created == 0)
        return Exists(target, start);
    ToolRunOutput out;
    out.chips = {"created", FormatElapsedSeconds(start)};
    out.output = "Created directory " + target;
    // The target itself is not intermediate: created = 2 gives "1 intermediate directory", created
    // = 3 gives "2 intermediate directories".
    if (created > 1)
        out.output += " (including " + std::to_string(created - 1) + " intermediate director" +
                      (created == 2 ? "y" : "ies") + ")";
    out.output += "\n";
    return out;
}
