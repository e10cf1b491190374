/*
 * Drives a whole-file write from raw arguments to a renamed file or a refusal. RunWriteTool splits
 * the arguments and fixes the options, then ApplyNativeWrite checks size, path, name and type,
 * stages the content, checks Python source, verifies the target and commits. One guard carries the
 * lock, the held folder and the captured target identity through those steps; it is swapped for a
 * fresh one when a missing parent folder has to be made. Refusals before staging leave no temp
 * file, while a conflict or a failed rename leaves the staged file in place and names it in the
 * error.
 */
#include "tools/files/native_write.h"

#include "app/logging.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/file_extension_class.h"
#include "tools/files/mkdir_tool.h"
#include "tools/files/mutation_steps.h"
#include "tools/files/native_mutation_guard.h"
#include "tools/files/python_source_coding.h"
#include "tools/files/python_source_reading.h"
#include "tools/files/python_syntax_check.h"
#include "tools/files/read_tools.h"
#include "tools/files/write_roots.h"
#include "tools/process/large_output.h"
#include "tools/tool_paths.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <memory>

// A const array at namespace scope is local to its file by default; the extern declaration in the
// header is what lets other files link to this one.
const char kWriteExistsHint[] =
    "Use overwrite_file to replace the whole file, or edit for a small unique text replacement.";

namespace {

FileChangeOutput Refuse(const char* word, std::string text, int64_t start) {
    return RefuseWith<FileChangeOutput>(word, std::move(text), start);
}

// Prepares a guard on path; on failure answers the refusal word for it ("failed" for a
// missing folder, else "blocked").
std::unique_ptr<NativeMutationGuard> PrepareGuard(const std::string& path, const ToolContext& context) {
    // The anchors must be set before Prepare, which starts its walk from them. Its result is
    // dropped: callers test m_error, which is empty on success, and m_missingFolder, so the guard
    // comes back even after a refusal.
    auto guard = std::make_unique<NativeMutationGuard>();
    guard->SetAnchorFolders(WriteRootFolders(context));
    guard->Prepare(path, false);
    return guard;
}

} // namespace

bool StageNewContent(NativeMutationGuard& guard, const std::string& target, const std::string& content,
                     bool keepFromExisting, StagedFile& staged, std::string& error, bool& keptStaged) {
    keptStaged = false;
    const std::string parent = ParentDirectory(target);
    // Process id and clock keep names from different processes and moments apart, and the attempt
    // number settles what still collides. Process 812 at 5000 ms tries ".coralwing-812-5000-0.tmp"
    // first, then the same name with 1.
    const std::string prefix = ".coralwing-" + std::to_string(cw_platform::ProcessId()) + "-" +
                               std::to_string(cw_platform::MonotonicMillis()) + "-";
    int fd = -1;
    int code = 0;
    // Another name helps only when the name is taken, so EEXIST alone retries, up to 64 names. Any
    // other error ends the loop at once with its errno in code.
    for (int attempt = 0; attempt < 64; ++attempt) {
        staged.leaf = prefix + std::to_string(attempt) + ".tmp";
        fd = guard.CreateStagedFile(staged.leaf, code);
        if (fd >= 0 || code != EEXIST)
            break;
    }
    // The root already ends in a slash, so it is replaced by an empty string; otherwise a target
    // in "/" would get a staged path starting with "//".
    staged.path = (parent == "/" ? std::string() : parent) + "/" + staged.leaf;
    if (fd < 0) {
        error = "Could not create unique temp file near '" + target + "' for writing" + ErrnoSuffix(code) +
                ".\nLast attempted temp path: " + staged.path;
        return false;
    }
    // Shared exit for failures while fd is still open. It reads code by reference, so the text
    // shows the errno of the step that failed, and the removal writes its own errno to ignored to
    // keep that one intact.
    auto discard = [&](const char* what) {
        cw_platform::CloseDescriptor(fd);
        int ignored = 0;
        guard.RemoveStagedFile(staged.leaf, ignored);
        error = std::string(what) + ErrnoSuffix(code) + ".";
        return false;
    };
    // Empty content skips the write; the new file already has length zero.
    if (!content.empty() && !cw_platform::WriteAll(fd, content.data(), content.size(), code))
        return discard("WriteFile failed");
    // A replaced file keeps its permission bits (and, for a superuser, its owner and group);
    // a new one gets what any new file of the user gets, not the staging's private mode.
    const TargetIdentity& found = guard.CapturedTarget();
    // The owner is set before the mode because changing the owner can clear the set-user-ID and
    // set-group-ID bits, which the mode call then puts back.
    if (keepFromExisting && cw_platform::RunsAsSuperuser() &&
        !cw_platform::SetFileOwner(fd, found.owner, found.group, code))
        return discard("Could not keep the file's owner");
    // The mask keeps the permission and special bits and drops the file type: a captured mode of
    // 0100644 becomes 0644.
    if (!cw_platform::SetFileMode(fd, keepFromExisting ? (found.mode & 07777) : cw_platform::NewFileMode(),
                                  code))
        return discard("Could not set the file's mode");
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file whose content was never stored.
    if (!cw_platform::SyncFile(fd, code))
        return discard("FlushFileBuffers on tmp failed");
    // discard is not used here because it would close fd a second time. The file stays on disk,
    // and keptStaged tells the caller so.
    if (!cw_platform::CloseFile(fd, code)) {
        keptStaged = true;
        error = "CloseHandle on tmp failed" + ErrnoSuffix(code) + "; tmp file preserved at: " + staged.path;
        return false;
    }
    return true;
}

bool CommitStagedFile(NativeMutationGuard& guard, const StagedFile& staged, const std::string& target,
                      bool replace, int& error) {
    // The guard owns this descriptor, so it is borrowed here and must not be closed. The guard has
    // to stay alive until the folder sync below is done.
    const int folderFd = guard.TargetFolder();
    guard.CloseTarget();
    if (!RenameByHandle(folderFd, staged.path, target, replace, error))
        return false;
    int syncError = 0;
    if (!cw_platform::SyncFile(folderFd, syncError))
        LogWarning(&Poco::Logger::get("Coralwing"),
                   "Could not sync the folder of " + target + ErrnoSuffix(syncError));
    return true;
}

// The two tool names differ in replaceExisting alone; kind selects the extension rule and whether
// missing parent folders may be made.
FileChangeOutput RunWriteTool(const std::string& args, const ToolContext& context, bool replaceExisting,
                              NativeWriteKind kind) {
    const int64_t start = MutationNowNs();
    std::string path;
    std::string content;
    SplitWriteArgs(args, path, content);
    if (path.empty())
        return Refuse("failed",
                      replaceExisting ? "overwrite_file requires a path on the first line of <args>."
                                      : "write requires a path on the first line of <args>.",
                      start);
    NativeWriteOptions options;
    options.replaceExisting = replaceExisting;
    options.kind = kind;
    options.checkPythonSyntax = true;
    // 1024 * 1024 bytes. The test is "greater than", so content of exactly 1048576 bytes passes
    // and 1048577 is refused.
    options.maxBytes = 1048576;
    options.createMissingParents = kind == NativeWriteKind::PlainFile;
    options.existsHint = kWriteExistsHint;
    return ApplyNativeWrite(path, content, context, options, start);
}

FileChangeOutput ApplyNativeWrite(const std::string& rawPath, const std::string& content,
                                  const ToolContext& context, const NativeWriteOptions& options,
                                  int64_t start) {
    const bool replace = options.replaceExisting;
    if (content.size() > options.maxBytes)
        return Refuse("too large",
                      "Content exceeds write cap: " + FormatByteSize(content.size()) + " (max " +
                          FormatByteSize(options.maxBytes) + ").",
                      start);
    std::string path;
    const char* word = "";
    std::string text;
    if (!ResolveInsideWriteRoots(rawPath, context, "write", "write", path, word, text))
        return Refuse(word, std::move(text), start);

    std::unique_ptr<NativeMutationGuard> guard = PrepareGuard(path, context);
    bool createParent = false;
    // A missing folder is the one guard refusal that can be recovered from, and only when the
    // options allow it. The folder is not made yet: the name and type rules run first, so a
    // refused name leaves no new folder behind.
    if (!guard->m_error.empty()) {
        if (options.createMissingParents && guard->m_missingFolder) {
            createParent = true;
        } else {
            GuardRefusal(*guard, rawPath, context, word, text);
            return Refuse(word, std::move(text), start);
        }
    }
    // The guard folded separators and trailing slashes: its path is the one written.
    const std::string target = guard->TargetPath().empty() ? path : guard->TargetPath();

    const std::string name = PathLeafName(target);
    std::string safe;
    if (!IsSafeLeafName(name, safe))
        return Refuse("blocked",
                      "Filename '" + name + "' has characters or a shape that aren't safe on Windows. Try '" +
                          (safe.empty() ? std::string("another name") : safe) + "'.",
                      start);

    // The script kind accepts .ps1 in any letter case and skips the class test below. The plain
    // kind refuses the whole executable class.
    if (options.kind == NativeWriteKind::PowerShellScript) {
        if (!ToLowerAscii(target).ends_with(".ps1"))
            return Refuse("blocked", "write_powershell_script only creates or replaces .ps1 files.", start);
    } else if (ClassifyFileExtension(target) == FileExtensionClass::ExecutableOrScript) {
        return Refuse("blocked",
                      replace
                          ? "Refuses to overwrite files with executable or scriptable extensions. For .ps1 "
                            "scripts use edit for targeted changes or write_powershell_script for a full "
                            "replacement (both need approval); otherwise edit the file manually."
                          : "Refuses to create files with executable or scriptable extensions. Use "
                            "write_powershell_script for approved .ps1 project scripts, or drop the file in "
                            "manually.",
                      start);
    }

    const std::string parent = ParentDirectory(target);
    std::string createdFolder;
    if (createParent) {
        guard.reset(); // the folder chain takes the lock itself
        const ToolRunOutput made = RunMkdirTool(parent, context);
        if (!made.error.empty())
            return Refuse("failed", "Could not create the missing folder " + parent + ": " + made.error,
                          start);
        createdFolder = parent;
        // The first guard stopped at the missing folder, so it holds neither the target's folder
        // nor a usable identity. The lock was free during the folder creation, and this second
        // walk captures the state that the later checks compare against.
        guard = PrepareGuard(target, context);
        if (!guard->m_error.empty())
            return Refuse(guard->m_missingFolder ? "failed" : "blocked", guard->m_error, start);
    }

    if (parent.empty() || !DirectoryExists(parent))
        return Refuse("failed",
                      "Parent directory does not exist: " + parent + ".\nUse mkdir to create it first." +
                          ExplainLaneItemForMutation(rawPath, context.cwd),
                      start);

    const bool exists = guard->m_targetExists;
    const TargetIdentity found = guard->CapturedTarget();
    // 0170000 selects the file type bits and 0040000 means a folder: 0040755 gives 0040000, while
    // a plain file's 0100644 gives 0100000.
    const bool isFolder = exists && (found.mode & 0170000) == 0040000;
    if (replace) {
        if (isFolder)
            return Refuse("blocked", "Refuses to overwrite a directory: " + target, start);
        // Empty content is refused only where it would wipe existing bytes. A new file or one that
        // is already empty may be written empty.
        if (exists && content.empty() && found.size > 0)
            return Refuse(
                "blocked",
                "overwrite_file received EMPTY content for an existing non-empty file, so nothing was "
                "changed: " +
                    target +
                    "\nSend the full new file contents (native calls: the \"content\" string "
                    "parameter; text calls: content on the lines after the path). To make the file "
                    "empty on purpose, delete it and write it again.",
                start);
    } else if (exists) {
        return Refuse("exists",
                      "File or directory already exists: " + target + ".\n" + std::string(options.existsHint),
                      start);
    }

    // This check needs the content alone, so it runs before staging and its refusal has no temp
    // file to clean up. An empty refusal string means the source passed.
    if ((options.checkPythonSyntax || options.checkPythonCoding) && IsPythonSourcePath(target)) {
        const char* chip = nullptr;
        if (std::string refusal = PythonShownSourceRefusal(content, chip); !refusal.empty())
            return RefuseCodingWith<FileChangeOutput>(replace ? "overwritten" : "created", refusal, start,
                                                      chip);
    }

    StagedFile stagedFile;
    std::string stageError;
    bool keptStaged = false;
    if (!StageNewContent(*guard, target, content, exists && !isFolder, stagedFile, stageError, keptStaged))
        return Refuse("failed", std::move(stageError), start);
    const std::string& staged = stagedFile.path;
    const std::string& stagedLeaf = stagedFile.leaf;

    if (options.checkPythonSyntax && IsPythonSourcePath(target)) {
        // The checker is given the staged path, so its message may name the temp file; the text
        // below swaps in the target path the user knows.
        const PythonSyntaxCheckResult check = RunPythonSyntaxCheck(content, staged);
        if (!check.passed) {
            int ignored = 0;
            guard->RemoveStagedFile(stagedLeaf, ignored);
            FileChangeOutput out;
            out.chips = {"failed", "syntax error", FormatElapsedSeconds(start)};
            out.error = std::string("Python syntax check failed; the file was not ") +
                        (replace ? "overwritten" : "created") + ".\n\n" +
                        ReplaceAllText(check.message, staged, target);
            return out;
        }
    }

    // Null means no bytes to compare, since this write never read the old content. On a conflict
    // the staged file is kept so that the proposed text is not lost.
    if (!guard->VerifyTargetUnchanged(nullptr)) {
        FileChangeOutput out;
        out.chips = {"conflict", FormatElapsedSeconds(start)};
        out.error = guard->m_error + "\nThe proposed file is preserved at: " + staged;
        return out;
    }
    int error = 0;
    // Replacement is allowed only if a target was there at inspection. An overwrite of a path that
    // was vacant then commits without it, so a file that appears meanwhile yields EEXIST instead
    // of being lost.
    if (!CommitStagedFile(*guard, stagedFile, target, replace && exists, error)) {
        if (error == EEXIST) {
            FileChangeOutput out;
            out.chips = {"exists", FormatElapsedSeconds(start)};
            out.error = "File appeared at the target path during write: " + target +
                        ".\nThe staged content is preserved at: " + staged;
            return out;
        }
        return Refuse(
            "failed",
            "Rename failed" + ErrnoSuffix(error) + ".\nThe staged content is preserved at: " + staged, start);
    }

    FileChangeOutput out;
    out.changedPath = target;
    out.displayName = PathLeafName(target);
    out.bytes = content.size();
    out.lines = int32_t(CountTextLines(content));
    out.chips.push_back(replace ? "overwritten" : "created");
    // For an empty file one chip stands in for both size and line count. The elapsed time goes in
    // after either branch because it has to be the last chip.
    if (content.empty()) {
        out.chips.push_back("empty");
    } else {
        out.chips.push_back(FormatByteSize(out.bytes));
        out.chips.push_back(std::to_string(out.lines) + " lines");
    }
    out.chips.push_back(FormatElapsedSeconds(start));
    if (!createdFolder.empty())
        out.output = "Created folder " + createdFolder + "\n";
    out.output += std::string(replace ? "Overwrote " : "Wrote ") +
                  (content.empty() ? std::string("empty file") : FormatByteSize(out.bytes)) + " to " +
                  target + "\n";
    return out;
}
