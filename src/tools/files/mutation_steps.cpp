/*
 * Holds the checks that come before a file change and the building of its refusals.
 * ResolveInsideWriteRoots runs the checks in order and reports through word and text, the two
 * values RefuseWith turns into a result; GuardRefusal fills the same pair from a guard that
 * failed. The list of roots, the inside test and the description all draw on the same four context
 * members, so a new kind of root has to be added to each of them.
 */
#include "tools/files/mutation_steps.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/native_mutation_guard.h"
#include "tools/files/native_write.h"
#include "tools/files/python_syntax_check.h"
#include "tools/files/read_tools.h"
#include "tools/files/write_roots.h"
#include "tools/tool_paths.h"

#include <algorithm>
#include <chrono>

// Steady time, fit only for differences such as the elapsed time in the chips.
int64_t MutationNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The project is tried first, so a relative path that both folders could resolve lands in the
// project.
std::string ResolveMutationPath(const std::string& rawPath, const ToolContext& context) {
    if (!context.projectRoot.empty() && IsSafeProjectRelativePath(rawPath)) {
        const std::string inProject = ResolveToolPath(rawPath, context.projectRoot);
        if (!inProject.empty())
            return inProject;
    }
    return ResolveToolPath(rawPath, context.cwd);
}

// Duplicates and nested roots are left in: the guard picks the deepest one that matches, whatever
// their order.
std::vector<std::string> WriteRootFolders(const ToolContext& context) {
    std::vector<std::string> roots;
    for (const std::string* root : {&context.cwd, &context.projectRoot, &context.skillsFolder})
        if (!root->empty())
            roots.push_back(*root);
    for (const std::string& granted : context.grantedFolders)
        if (!granted.empty())
            roots.push_back(granted);
    return roots;
}

bool IsInsideContextWriteRoots(const std::string& path, const ToolContext& context) {
    return IsInsideWriteRoots(path, context.cwd, context.projectRoot, context.skillsFolder,
                              context.grantedFolders);
}

std::string DescribeContextWriteRoots(const ToolContext& context) {
    return DescribeWriteRoots(context.cwd, context.projectRoot, context.skillsFolder, context.grantedFolders);
}

// Without a working folder even an absolute path is refused. The root test runs on the resolved
// path, the one the caller goes on to use, and resolved stays filled when that test refuses. word
// points to a string literal, so it outlives the call; on success word and text are left
// untouched.
bool ResolveInsideWriteRoots(const std::string& rawPath, const ToolContext& context, const char* verb,
                             const char* what, std::string& resolved, const char*& word, std::string& text) {
    if (context.cwd.empty()) {
        word = "blocked";
        text = std::string("No working directory set; refuse to ") + verb + ".";
        return false;
    }
    resolved = ResolveMutationPath(rawPath, context);
    if (resolved.empty()) {
        word = "failed";
        text = "Could not resolve path: " + rawPath;
        return false;
    }
    if (!IsInsideContextWriteRoots(resolved, context)) {
        word = "blocked";
        text = std::string("Refuses to ") + what +
               " outside the allowed write roots.\n  resolved: " + resolved +
               DescribeContextWriteRoots(context);
        return false;
    }
    return true;
}

// A missing folder is the one guard failure reported as "failed", and the lane explanation is
// added only then.
void GuardRefusal(const NativeMutationGuard& guard, const std::string& rawPath, const ToolContext& context,
                  const char*& word, std::string& text) {
    word = guard.m_missingFolder ? "failed" : "blocked";
    text = guard.m_error;
    if (guard.m_missingFolder)
        text += ExplainLaneItemForMutation(rawPath, context.cwd);
}

std::string ErrnoSuffix(int code) {
    return " (errno " + std::to_string(code) + ": " + cw_platform::ErrorText(code) + ")";
}

// Any change MakeSafeFileName makes counts as unsafe. safe is filled on a false result too, so a
// caller can offer it.
bool IsSafeLeafName(const std::string& name, std::string& safe) {
    safe = MakeSafeFileName(name, "");
    return !safe.empty() && safe == name;
}

// The body is visible only in this source file, so callers elsewhere link against the explicit
// instantiations below. A further Output type needs its own line there, or linking fails.
template <class Output> Output RefuseWith(const char* word, std::string text, int64_t startNs) {
    Output out;
    out.chips = {word, FormatElapsedSeconds(startNs)};
    out.error = std::move(text);
    return out;
}

template ToolRunOutput RefuseWith<ToolRunOutput>(const char*, std::string, int64_t);
template FileChangeOutput RefuseWith<FileChangeOutput>(const char*, std::string, int64_t);

// done completes the sentence: "created" with the default chip gives "... the file was not
// created.", then a blank line and the refusal.
template <class Output>
Output RefuseCodingWith(const char* done, const std::string& refusal, int64_t startNs, const char* chip) {
    Output out;
    // Compared as text, since equal literals in different places need not share an address.
    const bool coding = std::string(chip) == kCodingDeclarationChip;
    out.chips = {"blocked", chip, FormatElapsedSeconds(startNs)};
    out.error =
        std::string(coding ? "The file's coding declaration was refused; the file was not "
                           : "The file was refused as Python would read it otherwise than shown; it was "
                             "not ") +
        done + ".\n\n" + refusal;
    return out;
}

template ToolRunOutput RefuseCodingWith<ToolRunOutput>(const char*, const std::string&, int64_t, const char*);
template FileChangeOutput RefuseCodingWith<FileChangeOutput>(const char*, const std::string&, int64_t,
                                                             const char*);
