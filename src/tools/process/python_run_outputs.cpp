/*
 * Turns what a finished Python job printed or left on disk into file cards on its PythonRunResult.
 * Marker lines and the JSON answer of a helper are read from standard output, while the workspace
 * report compares the folders with a set of paths collected before the run. Marker and workspace
 * cards pass through AddPresentedFileForPath, which refuses a second card for the same place;
 * helper cards are appended directly. Standard output is both input and output here, so marker
 * lines and JSON have to be read before a large stream gives way to its preview.
 */
#include "tools/process/python_run_outputs.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/process/artifact_lines.h"
#include "tools/process/helper_folders.h"
#include "tools/process/large_output.h"
#include "tools/process/workspace_paths.h"
#include "tools/process/workspace_scan.h"
#include "tools/tool_paths.h"


namespace {

// Lower case, matched at the start of a line with ASCII case ignored. Each ends in its only colon,
// which lets CollectMarkedArtifacts take the value from behind the first colon of the line; a
// marker with an inner colon would break that.
const char* const kMarkers[] = {
    "artifact:", "artifact_file:", "artifact path:", "output artifact:", "user-facing markdown transcript:"};

// Expects text already in lower case. Digits and dots are refused, so "plot (1)" keeps its ending
// as part of the name.
bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || c == ' ' || c == '-' || c == '_';
}

// The path must not be empty, since path[0] is read unchecked. A drive letter counts only with a
// slash behind its colon: "C:/a" is absolute, "C:a" is relative.
bool IsAbsoluteMarkedPath(const std::string& path) {
    if (path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
        path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return true;
    return path[0] == '/' || path.rfind("\\\\", 0) == 0;
}

void LineBreakOn(std::string& text) {
    if (!text.empty() && text.back() != '\n')
        text += "\r\n";
}

} // namespace

// The leaf is taken first so that a dot in a folder name, as in "v1.2/notes", is not read as an
// extension. Only the part from the last dot on is compared, and it must match a row in full.
std::string ScriptOutputLanguage(const std::string& path) {
    const std::string leaf = ToLowerAscii(PathLeafName(path));
    const size_t dot = leaf.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string ext = leaf.substr(dot);
    static const struct {
        const char* ext;
        const char* language;
    } kTable[] = {{".py", "python"}, {".md", "markdown"}, {".markdown", "markdown"},
                  {".txt", "text"},  {".log", "text"},    {".csv", "csv"},
                  {".tsv", "tsv"},   {".json", "json"},   {".html", "html"},
                  {".htm", "html"},  {".css", "css"},     {".cpp", "cpp"},
                  {".cc", "cpp"},    {".cxx", "cpp"},     {".h", "cpp"},
                  {".hpp", "cpp"}};
    for (const auto& row : kTable)
        if (ext == row.ext)
            return row.language;
    return {};
}

// An empty file and an unreadable one both give 0, so a caller that asks for at least one byte
// turns both away with one test.
uint64_t FileSizeBytes(const std::string& path) {
    uint64_t size = 0;
    return cw_platform::FileSize(path, size) ? size : 0;
}

// "a\nb" holds one line feed and ends in another byte, giving 2; "a\nb\n" holds two and also gives
// 2. A read error ends the loop like the end of the file, and the count so far is returned.
int CountFileLines(const std::string& path) {
    // The path is one a script printed: a regular file only, never waited on.
    uint64_t size = 0, device = 0, inode = 0;
    int error = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, error);
    if (fd < 0)
        return 0;
    long long lines = 0;
    char last = '\n';
    bool any = false;
    char buffer[65536];
    size_t got = 0;
    while (cw_platform::ReadSome(fd, buffer, sizeof buffer, got, error) && got > 0) {
        for (size_t i = 0; i < got; ++i)
            if (buffer[i] == '\n')
                ++lines;
        last = buffer[got - 1];
        any = true;
    }
    cw_platform::CloseDescriptor(fd);
    if (!any)
        return 0;
    return static_cast<int>(last == '\n' ? lines : lines + 1);
}

// Places are compared by identity key, not by spelling, and the card already there stays as it is.
// Existence is not tested here: an unreadable path would get a card with size 0 and no lines.
void AddPresentedFileForPath(PythonRunResult& result, const std::string& path) {
    if (path.empty())
        return;
    const std::string key = PathIdentityKey(path);
    for (const PresentedFile& card : result.artifacts)
        if (!card.path.empty() && PathIdentityKey(card.path) == key)
            return;
    PresentedFile card;
    card.name = PathLeafName(path);
    card.language = ScriptOutputLanguage(path);
    card.path = path;
    card.sizeBytes = FileSizeBytes(path);
    card.lineCount = CountFileLines(path);
    result.artifacts.push_back(std::move(card));
}

std::string CleanMarkedPath(const std::string& text) {
    const char* const kTrim = " \t\r\n`\"'";
    const size_t first = text.find_first_not_of(kTrim);
    if (first == std::string::npos)
        return {};
    std::string path = text.substr(first, text.find_last_not_of(kTrim) - first + 1);
    // "out/a.md (markdown)" becomes "out/a.md". The blank before the bracket is required, so
    // "a(final)" stays whole, and so does a name whose bracket is empty, longer than 32 bytes or
    // holds other characters.
    if (path.back() == ')') {
        const size_t open = path.rfind('(');
        if (open != std::string::npos && open > 0 && path[open - 1] == ' ') {
            const std::string label = ToLowerAscii(path.substr(open + 1, path.size() - open - 2));
            bool ok = !label.empty() && label.size() <= 32;
            for (char c : label)
                ok = ok && IsLabelChar(c);
            if (ok) {
                path.resize(open - 1);
                while (!path.empty() && (path.back() == ' ' || path.back() == '\t'))
                    path.pop_back();
            }
        }
    }
    return path;
}

std::string ResolveMarkedPath(const std::string& text, const std::string& workingFolder,
                              const std::string& projectRoot) {
    std::string path = CleanMarkedPath(text);
    if (path.empty())
        return {};
    for (char& c : path)
        if (c == '\\')
            c = '/'; // scripts written for Windows name their files with backslashes
    // An absolute path stands or falls by itself and is never joined to a base folder.
    if (IsAbsoluteMarkedPath(path))
        return IsExistingFile(path) ? path : std::string();
    const std::string conversation = ConversationFolderFromWorkspace(workingFolder);
    // The first base that has the file wins, so a file in the project root hides one of the same
    // relative name in the working folder. Shared is tried only when the working folder yields no
    // conversation folder.
    for (const std::string& base :
         {projectRoot, workingFolder, conversation.empty() ? GetSharedFolder() : conversation}) {
        if (base.empty())
            continue;
        const std::string candidate = JoinPath(base, path);
        if (IsExistingFile(candidate))
            return candidate;
    }
    return {};
}

bool CollectMarkedArtifacts(PythonRunResult& result, const std::string& workingFolder,
                            const std::string& projectRoot) {
    if (result.exitCode != 0 || result.stdoutText.empty())
        return false;
    const std::vector<std::string> roots = BuildArtifactRoots(workingFolder, projectRoot);
    bool accepted = false;
    for (const std::string& line : SplitTextLines(result.stdoutText)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        bool marked = false;
        for (const char* marker : kMarkers)
            marked = marked || StartsWithAsciiNoCase(line, marker);
        if (!marked)
            continue;
        // Only the marker's own colon is cut off: "Artifact: C:\out\a.csv" leaves " C:\out\a.csv"
        // with its drive colon.
        const std::string path = ResolveMarkedPath(line.substr(colon + 1), workingFolder, projectRoot);
        if (path.empty() || !IsExistingFile(path))
            continue;
        // A printed path alone earns no card: the file must lie inside one of the artifact roots
        // and have between 1 and kMaxCardedFileBytes bytes.
        bool inside = false;
        for (const std::string& root : roots)
            inside = inside || IsPathInsideRoot(path, root);
        const uint64_t size = FileSizeBytes(path);
        if (!inside || size < 1 || size > kMaxCardedFileBytes)
            continue;
        AddPresentedFileForPath(result, path);
        // Also set when the file already had a card, so true means a marker was accepted, not that
        // a card was added.
        accepted = true;
    }
    return accepted;
}

bool ExtractJsonStringField(const std::string& text, const std::string& key, std::string& value) {
    const size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos)
        return false;
    // Starts behind the key and its two quotes, so a colon within the key itself is not taken for
    // the separator.
    const size_t colon = text.find(':', at + key.size() + 2);
    if (colon == std::string::npos)
        return false;
    const size_t quote = text.find('"', colon + 1);
    if (quote == std::string::npos)
        return false;
    std::string out;
    for (size_t i = quote + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Written only once the closing quote is found; on every false return value keeps what
            // it held.
            value = out;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        // Covers the escaped quote, backslash and slash, which stand for themselves: "C:\\out" in
        // the JSON text is read as C:\out.
        default:
            out += text[i];
            break;
        }
    }
    return false;
}

void AddHelperOutputFile(PythonRunResult& result, const std::string& defaultName, const std::string& language,
                         bool countLines) {
    if (result.exitCode != 0 || result.stdoutText.empty())
        return;
    std::string path, name;
    if (!ExtractJsonStringField(result.stdoutText, "output_path", path) || path.empty())
        return;
    // The name comes from output_filename, else from the leaf of the path; defaultName serves only
    // when that is empty too.
    if (!ExtractJsonStringField(result.stdoutText, "output_filename", name) || name.empty())
        name = PathLeafName(path);
    const uint64_t size = FileSizeBytes(path);
    if (size == 0)
        return;
    PresentedFile card;
    card.name = name.empty() ? defaultName : name;
    card.language = language;
    card.path = path;
    card.sizeBytes = size;
    card.lineCount = countLines ? CountFileLines(path) : 0;
    result.artifacts.push_back(std::move(card));
}

void CapturePythonRunOutputs(PythonRunResult& result, const std::string& workingFolder) {
    if (!IsLargeOutput(result.stdoutText) && !IsLargeOutput(result.stderrText))
        return;
    const std::string stem = MakeOutputFileStem(result.command.empty() ? "python_run_output" : result.command,
                                                "python_run_output");
    // Both streams share one stem and are told apart by the stream name. outputTruncated is a
    // single flag for the two, so it is passed with each even if only one was cut.
    CaptureLargeStreamOutput(result.artifacts, result.stdoutText, workingFolder, stem, "stdout",
                             result.outputTruncated);
    CaptureLargeStreamOutput(result.artifacts, result.stderrText, workingFolder, stem, "stderr",
                             result.outputTruncated);
}

// before must come from the same two folders, collected ahead of the launch. Paths alone are
// compared, so a file that was already there is not listed when the script rewrites it. The report
// is added whatever the exit code.
void AppendPythonWorkspaceReport(PythonRunResult& result, const std::set<std::string>& before,
                                 const std::string& workingFolder, const std::string& projectRoot) {
    const std::set<std::string> after = CollectWorkspaceFileSet(workingFolder, projectRoot);
    std::vector<std::string> created;
    int offered = 0;
    int uncarded = 0;
    std::string lines;
    for (const std::string& path : after) {
        if (before.count(path))
            continue;
        created.push_back(path);
        // Every new path is kept for the count but only 12 are spelled out: 15 new files give 12
        // lines and "...and 3 more".
        if (created.size() <= 12)
            lines += "created: " + path + "\r\n";
        const uint64_t size = FileSizeBytes(path);
        if (size >= 1 && size <= kMaxCardedFileBytes) {
            // Counts the files offered in this pass, including those that already had a card, in
            // the sorted order of the set. Empty and oversized files are listed above but enter
            // neither counter.
            if (offered < kMaxArtifactCards) {
                AddPresentedFileForPath(result, path);
                ++offered;
            } else {
                ++uncarded;
            }
        }
    }
    std::string& out = result.stdoutText;
    if (uncarded > 0) {
        LineBreakOn(out);
        out += "[Coralwing: " + std::to_string(uncarded) + " more created file(s) exist but only the first " +
               std::to_string(kMaxArtifactCards) + " got artifact cards.]\r\n";
    }
    // Output "done" becomes "done", a blank line and then the heading; with empty output the
    // heading comes first, without a blank line.
    LineBreakOn(out);
    if (!out.empty())
        out += "\r\n";
    out += "[workspace changes]\r\n";
    if (!created.empty()) {
        out += lines;
        if (created.size() > 12)
            out += "...and " + std::to_string(created.size() - 12) + " more created file(s)\r\n";
    } else {
        out += "no new files were detected in the conversation workspace after this run. If this script was "
               "supposed to create a file in the workspace, it did not. Files written to directories outside "
               "the "
               "workspace are not tracked by this manifest; if the script's own output above names a "
               "destination "
               "path it wrote to, trust that printed path instead of spending another tool call re-checking "
               "it.\r\n";
    }
}
