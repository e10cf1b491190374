/*
 * Helps the file-changing tools with their arguments: it tests whether a path lies inside an
 * allowed root, lists those roots as text, explains why a lane path does not work for a change,
 * and splits the raw text of a write call into path and content. The functions share no state and
 * can be called in any order.
 */
#include "tools/files/write_roots.h"

#include "app/text_utils.h"
#include "tools/tool_paths.h"

// One matching root is enough. Empty optional roots are skipped, so an unset one never reaches
// IsPathWithinRoot; cwd has no such test and must be set by the caller.
bool IsInsideWriteRoots(const std::string& path, const std::string& cwd, const std::string& projectRoot,
                        const std::string& skillsFolder, const std::vector<std::string>& grantedFolders) {
    if (IsPathWithinRoot(path, cwd))
        return true;
    if (!projectRoot.empty() && IsPathWithinRoot(path, projectRoot))
        return true;
    if (!skillsFolder.empty() && IsPathWithinRoot(path, skillsFolder))
        return true;
    for (const std::string& folder : grantedFolders)
        if (!folder.empty() && IsPathWithinRoot(path, folder))
            return true;
    return false;
}

std::string DescribeWriteRoots(const std::string& cwd, const std::string& projectRoot,
                               const std::string& skillsFolder,
                               const std::vector<std::string>& grantedFolders) {
    // Skips the same empty roots as IsInsideWriteRoots, so the text names the roots that were
    // consulted.
    std::string text = "\n  cwd:      " + cwd;
    if (!projectRoot.empty())
        text += "\n  project:  " + projectRoot;
    if (!skillsFolder.empty())
        text += "\n  skills:   " + skillsFolder;
    for (const std::string& folder : grantedFolders)
        if (!folder.empty())
            text += "\n  granted:  " + folder;
    return text;
}

std::string ExplainLaneItemForMutation(const std::string& rawPath, const std::string& cwd) {
    const std::string lanePath = ResolveChatFolderLane(rawPath, cwd);
    // The note appears only if the lane item exists; otherwise the result is empty and can be
    // appended to a message without effect.
    if (lanePath.empty() || (!FileExists(lanePath) && !DirectoryExists(lanePath)))
        return std::string();
    // Without a separator, substr takes the whole path. "Scripts/run.py" and "scripts\run.py" both
    // give "scripts", which selects the advice on scripts below.
    const size_t separator = rawPath.find_first_of("\\/");
    const std::string first = ToLowerAscii(rawPath.substr(0, separator));
    return "\n\nNote: \"" + rawPath + "\" exists as a chat-folder lane item (" + lanePath +
           "), but lane prefixes such as Scripts/, ToolOutputs/ and Extracted/ resolve only for read-only "
           "tools. write, overwrite_file, edit, copy and delete resolve relative paths inside Workspace" +
           (first == "scripts"
                ? ". To change a runnable script, create a corrected version with "
                  "python_create_script (python_run_script only runs Scripts-lane files)."
                : "; to work on this file, copy it into Workspace first (copy reads lane paths) "
                  "and change the copy.");
}

// The first line is the path, the rest the content: "a.txt \r\nhello" gives "a.txt" and "hello\n".
// Without a line feed everything is path. Empty content stays empty, so an empty file does not
// gain a line.
void SplitWriteArgs(const std::string& args, std::string& pathLine, std::string& content) {
    const size_t lineFeed = args.find('\n');
    pathLine = args.substr(0, lineFeed);
    content = lineFeed == std::string::npos ? std::string() : args.substr(lineFeed + 1);
    while (!pathLine.empty() && (pathLine.back() == ' ' || pathLine.back() == '\t' ||
                                 pathLine.back() == '\r' || pathLine.back() == '\n'))
        pathLine.pop_back();
    if (!content.empty() && content.back() != '\n')
        content += '\n';
}

bool IsPythonSourcePath(const std::string& path) {
    const std::string lower = ToLowerAscii(path);
    auto endsWith = [&lower](const char* suffix) {
        const std::string s(suffix);
        // The length is compared first, because the unsigned subtraction would wrap around for a
        // path shorter than the suffix.
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".py") || endsWith(".pyw");
}
