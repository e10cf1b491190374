/*
 * Removes one file or one empty folder through a single NativeMutationGuard, which carries the
 * target's path and identity from Prepare to RemoveTarget. RunDeleteTool resolves the path, works
 * through the refusals and then splits into a file branch and a folder branch. Both end with
 * VerifyTargetUnchanged, CloseTarget and RemoveTarget in that order, so that the identity check
 * stays close to the removal.
 */
#include "tools/files/delete_tool.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/file_extension_class.h"
#include "tools/files/mutation_steps.h"
#include "tools/files/native_mutation_guard.h"
#include "tools/files/write_roots.h"
#include "tools/tool_paths.h"

#include <cerrno>
#include <vector>

namespace {

// Bounds the listing of a folder: knowing that it is not empty is enough to refuse, so a huge
// folder need not be listed to its end.
constexpr size_t kEntryCap = 16;

ToolRunOutput Refuse(const char* word, std::string text, int64_t start) {
    return RefuseWith<ToolRunOutput>(word, std::move(text), start);
}

} // namespace

bool IsSamePath(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return false;
    // Both are absolute here; resolving against "/" only folds them.
    const std::string left = ResolveToolPath(a, "/");
    const std::string right = ResolveToolPath(b, "/");
    auto key = [](std::string path) {
        // The size test keeps "/" itself from shrinking to an empty string.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    // An empty left side means the path could not be resolved. Without this test two unresolvable
    // paths would compare as equal.
    return !left.empty() && key(left) == key(right);
}

ToolRunOutput RunDeleteTool(const std::string& args, const ToolContext& context) {
    const int64_t start = MutationNowNs();
    const std::string trimmed = TrimWhitespace(args);
    if (trimmed.empty())
        return Refuse("failed", "delete requires a path in <args>.", start);
    std::string resolvedRaw;
    const char* word = "";
    std::string text;
    if (!ResolveInsideWriteRoots(trimmed, context, "delete", "delete", resolvedRaw, word, text))
        return Refuse(word, std::move(text), start);
    NativeMutationGuard guard;
    guard.SetAnchorFolders(WriteRootFolders(context));
    if (!guard.Prepare(resolvedRaw, false)) {
        GuardRefusal(guard, trimmed, context, word, text);
        return Refuse(word, std::move(text), start);
    }
    // From here on the checks use the guard's path and the identity it captured, not the typed
    // text, so they judge the same target that is removed at the end.
    const std::string resolved = guard.TargetPath();
    const TargetIdentity found = guard.CapturedTarget();
    const bool exists = guard.m_targetExists;
    // The mask keeps the file type bits of the mode, and 0040000 marks a directory. A missing
    // target counts as no folder.
    const bool isFolder = exists && (found.mode & 0170000) == 0040000;

    if (IsSamePath(resolved, context.cwd))
        return Refuse("blocked", "Refuses to delete the working directory itself: " + resolved, start);
    if (!context.projectRoot.empty() && IsSamePath(resolved, context.projectRoot))
        return Refuse("blocked", "Refuses to delete the active project root itself: " + resolved, start);
    // Only the granted folder itself is refused; what lies below it may be deleted. Empty entries
    // are skipped.
    for (const std::string& granted : context.grantedFolders)
        if (!granted.empty() && isFolder && IsSamePath(resolved, granted))
            return Refuse("blocked", "Refuses to delete a chat-granted write root itself: " + resolved,
                          start);

    const std::string name = PathLeafName(resolved);
    std::string safe;
    if (!IsSafeLeafName(name, safe))
        return Refuse("blocked",
                      "Filename '" + name +
                          "' has characters or a shape that aren't safe on Windows; refuse to "
                          "operate on it.",
                      start);
    // Judges files alone, so a folder whose name ends like a script is not refused here. A missing
    // path with such an ending gets "not found" below.
    if (exists && !isFolder && ClassifyFileExtension(resolved) == FileExtensionClass::ExecutableOrScript)
        return Refuse(
            "blocked",
            "Refuses to delete files with executable or scriptable extensions. If the user wants this, "
            "they can delete the file manually.",
            start);
    if (!exists)
        return Refuse("not found", "Path does not exist: " + resolved, start);

    int error = 0;
    if (!isFolder) {
        // Taken from the captured identity, since the file can no longer be measured when the
        // message is built.
        const uint64_t size = found.size;
        if (!guard.VerifyTargetUnchanged(nullptr))
            return Refuse("conflict", guard.m_error, start);
        guard.CloseTarget();
        if (!guard.RemoveTarget(false, error))
            return Refuse("failed", "DeleteFile failed" + ErrnoSuffix(error) + ".", start);
        ToolRunOutput out;
        out.chips.push_back("deleted");
        if (size != 0)
            out.chips.push_back(FormatByteSize(size));
        out.chips.push_back(FormatElapsedSeconds(start));
        out.output = "Deleted " + (size != 0 ? FormatByteSize(size) + " file: " : std::string("file: ")) +
                     resolved + "\n";
        return out;
    }

    // Count the entries of the folder itself, opened below its held parent.
    size_t entries = 0;
    {
        const int parentFd = guard.TargetFolder();
        const int folderFd = parentFd >= 0 ? cw_platform::OpenFolderAt(parentFd, name, true, error) : -1;
        std::vector<std::string> names;
        // If the folder cannot be opened or listed, entries stays 0 and the code goes on. A folder
        // that does hold something is then turned away by the removal itself, through the
        // ENOTEMPTY branch below.
        if (folderFd >= 0 && cw_platform::ListFolderAt(folderFd, kEntryCap, names, error))
            entries = names.size();
        cw_platform::CloseDescriptor(folderFd);
    }
    if (entries > 0) {
        ToolRunOutput out;
        // The count stops at the cap, so 16 is shown as "16+ entries", 3 as "3 entries" and 1 as
        // "1 entry".
        out.chips = {"not empty",
                     std::to_string(entries) + (entries == kEntryCap ? "+" : "") +
                         (entries == 1 ? " entry" : " entries"),
                     FormatElapsedSeconds(start)};
        out.error = "Directory is not empty: " + resolved +
                    ".\nDelete its contents first (one ls + one delete per entry), then retry deleting the "
                    "directory.";
        return out;
    }
    if (!guard.VerifyTargetUnchanged(nullptr))
        return Refuse("conflict", guard.m_error, start);
    guard.CloseTarget();
    if (!guard.RemoveTarget(true, error)) {
        // An entry may appear between the count and the removal. POSIX allows either code for a
        // folder that is not empty, so both lead to the same answer.
        if (error == ENOTEMPTY || error == EEXIST)
            return Refuse("not empty", "Directory became non-empty during the operation: " + resolved, start);
        return Refuse("failed", "RemoveDirectory failed" + ErrnoSuffix(error) + ".", start);
    }
    ToolRunOutput out;
    out.chips = {"deleted", "directory", FormatElapsedSeconds(start)};
    out.output = "Deleted directory: " + resolved + "\n";
    return out;
}
