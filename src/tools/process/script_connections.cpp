/*
 * Matches the Connections an instruction file declares against a snapshot of stored keys and words
 * the result for the user. SelectScriptConnections does the central work: it finds the SKILL.md or
 * WORKFLOW.md above the script, parses its declarations, picks the matching variables and
 * fingerprints the outcome. PlanRunScriptConnections reaches it from the raw call arguments,
 * DescribeScriptConnections turns the plan into text, and ExplainMissingConnections compares the
 * snapshot with what was really passed and adds a note to the run's stderr. Names are compared in
 * the form NormalizeConnectionToken gives them, except for the start-up variable test and the
 * search in the script and its output. The plan carries everything between the steps; there is no
 * shared state.
 */
#include "tools/process/script_connections.h"

#include "app/sha256.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/process/helper_folders.h"
#include "tools/process/python_args.h"
#include "tools/process/python_run_result.h"
#include "tools/process/run_script.h"
#include "tools/project_paths.h"

#include <wx/log.h>

#include <algorithm>

#include <unistd.h>

namespace {

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// The instruction file counts up to 1 MiB, both for parsing and for the fingerprint, so text
// beyond that neither declares anything nor changes the fingerprint. The 2 MiB limit bounds the
// search for variable names after a run, the 16 MiB limit the script bytes read for the digest.
const uint64_t kInstructionBytes = 1048576;
const uint64_t kScriptBytes = 2097152;
const uint64_t kDigestBytes = uint64_t(16) << 20;

// The first bytes of a file, at most limit; empty when it cannot be read.
std::string ReadFilePrefix(const std::string& path, uint64_t limit) {
    uint64_t size = 0, device = 0, inode = 0;
    int error = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, error);
    if (fd < 0)
        return std::string();
    std::string out;
    // A read that fails midway gives nothing rather than a part, so a half-read instruction file
    // declares no Connections.
    if (!cw_platform::ReadUpTo(fd, limit, out, error))
        out.clear();
    ::close(fd);
    return out;
}

// Gives at least one line, even for empty text, and a last empty line after a final line feed. A
// carriage return at a line's end is dropped, so files with CRLF parse alike.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

bool StartsWithBlank(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The text of a "-", "*" or "+" item, or of a "1." or "1)" item; false for any other line.
bool ParseListItem(const std::string& raw, std::string& item) {
    // Trimming first makes indentation irrelevant here; callers that care test the raw line. The
    // marker needs a blank after it: "12) slack" gives "slack", while "1.5 x" and "-x" are no
    // items. On false, item is left as it was.
    const std::string line = TrimWhitespace(raw);
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') &&
        (line[1] == ' ' || line[1] == '\t')) {
        item = line.substr(2);
        return true;
    }
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') &&
        (line[i + 1] == ' ' || line[i + 1] == '\t')) {
        item = line.substr(i + 2);
        return true;
    }
    return false;
}

// Takes the name out of an item that may carry Markdown or quotes and a remark: "`github-api`
// (read only)" gives "github-api", and "**Slack**: posts" gives "Slack". The token ends at the
// first character outside IsTokenChar. The result may be empty, which AddDeclaredConnection
// ignores.
std::string CleanConnectionToken(const std::string& raw) {
    const std::string text = TrimWhitespace(raw);
    size_t i = 0;
    while (i < text.size() && std::string("`*_\"'").find(text[i]) != std::string::npos)
        ++i;
    size_t end = i;
    while (end < text.size() && IsTokenChar(text[end]))
        ++end;
    std::string token = text.substr(i, end - i);
    // The full stop of a sentence, a dash or closing underscores of emphasis are token characters
    // too, so they have to be taken off separately.
    while (!token.empty() && (token.back() == '.' || token.back() == '-' || token.back() == '_'))
        token.pop_back();
    return token;
}

void AddDeclaredConnection(std::vector<std::string>& declared, const std::string& token) {
    if (token.empty())
        return;
    // Normalising before the comparison makes "GitHub-API" and "github_api" one entry, kept at the
    // place of the first.
    const std::string normal = NormalizeConnectionToken(token);
    for (const std::string& known : declared)
        if (known == normal)
            return;
    declared.push_back(normal);
}

// The separator test keeps "/data/Skills2/a.py" out of "/data/Skills". Both arguments must be
// PathIdentityKey results, and rootKey must not end in a slash.
bool StrictlyInside(const std::string& pathKey, const std::string& rootKey) {
    return pathKey.size() > rootKey.size() + 1 && pathKey.compare(0, rootKey.size(), rootKey) == 0 &&
           pathKey[rootKey.size()] == '/';
}

// Walks up from the script's folder and takes the nearest instruction file. For
// Skills/pdf/tools/run.py it looks in tools, then in pdf, and stops before Skills itself; a script
// lying directly in the root therefore gets none. Within one folder SKILL.md wins over
// WORKFLOW.md.
std::string FindInstructionFile(const std::string& scriptPath, const std::string& projectRoot) {
    const std::string scriptKey = PathIdentityKey(scriptPath);
    std::vector<std::string> roots = {ProjectPaths::GetSkillsFolder()};
    if (!projectRoot.empty())
        roots.push_back(ProjectPaths::GetWorkflowsFolder(projectRoot));
    for (const std::string& root : roots) {
        const std::string rootKey = PathIdentityKey(root);
        // An empty root key would make every absolute path count as inside, hence the test before
        // StrictlyInside.
        if (rootKey.empty() || !StrictlyInside(scriptKey, rootKey))
            continue;
        // The first root that holds the script decides, found or not.
        for (std::string folder = ParentDirectory(scriptKey); PathIdentityKey(folder).size() > rootKey.size();
             folder = ParentDirectory(folder)) {
            for (const char* name : {"SKILL.md", "WORKFLOW.md"}) {
                const std::string candidate = JoinPath(folder, name);
                if (IsExistingFile(candidate))
                    return candidate;
            }
            // Ends the walk where a folder is its own parent, which would otherwise loop for good.
            if (ParentDirectory(folder) == folder)
                break;
        }
        return std::string();
    }
    return std::string();
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

} // namespace

std::string NormalizeConnectionToken(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else
            out += '_';
    }
    return out;
}

// Expects the name as stored: the comparison is case-sensitive, so a name normalised to lower case
// would never match.
bool IsStartupVariableName(const std::string& name) {
    return name.rfind("LD_", 0) == 0 || name.rfind("PYTHON", 0) == 0 || name == "PATH" || name == "HOME";
}

// Reads two forms and merges them: a "connections" key in the front matter, and list items under a
// "Connections" heading in the body. Tokens come back normalised and without duplicates, front
// matter first.
std::vector<std::string> ParseDeclaredConnections(const std::string& text) {
    std::vector<std::string> declared;
    std::vector<std::string> lines = SplitLines(text);
    // A byte order mark would keep the first line from matching "---" or a heading.
    if (!lines.empty() && lines[0].size() > 2 && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0)
        lines[0].erase(0, 3);
    size_t body = 0;
    if (!lines.empty() && TrimWhitespace(lines[0]) == "---") {
        size_t close = 1;
        while (close < lines.size() && TrimWhitespace(lines[close]) != "---")
            ++close;
        // Front matter counts only when a closing "---" exists. Otherwise body stays 0 and the
        // whole text is read as Markdown.
        if (close < lines.size()) {
            for (size_t i = 1; i < close; ++i) {
                const std::string& line = lines[i];
                const size_t colon = line.find(':');
                // An indented line belongs to some other key, so a nested "connections:" is not
                // taken for the top-level one.
                if (line.empty() || StartsWithBlank(line) || colon == std::string::npos)
                    continue;
                if (ToLowerAscii(TrimWhitespace(line.substr(0, colon))) != "connections")
                    continue;
                std::string value = TrimWhitespace(line.substr(colon + 1));
                if (!value.empty()) {
                    // Handles "[github, Slack]" as well as a bare "github" or "github, slack". The
                    // second emptiness test is needed because a value of just "[" is empty once
                    // the bracket is gone.
                    if (value.front() == '[')
                        value.erase(0, 1);
                    if (!value.empty() && value.back() == ']')
                        value.pop_back();
                    size_t start = 0;
                    while (true) {
                        const size_t comma = value.find(',', start);
                        AddDeclaredConnection(
                            declared,
                            CleanConnectionToken(value.substr(
                                start, comma == std::string::npos ? std::string::npos : comma - start)));
                        if (comma == std::string::npos)
                            break;
                        start = comma + 1;
                    }
                    continue;
                }
                std::string item;
                // Only indented items belong to the key; an empty line, a line at column 0 or a
                // line that is no item ends the list. Advancing i keeps the outer loop from
                // reading the items again, and the bound at close keeps the list inside the front
                // matter.
                while (i + 1 < close && !lines[i + 1].empty() && StartsWithBlank(lines[i + 1]) &&
                       ParseListItem(lines[i + 1], item)) {
                    AddDeclaredConnection(declared, CleanConnectionToken(item));
                    ++i;
                }
            }
            body = close + 1;
        }
    }
    bool fenced = false, inSection = false;
    for (size_t i = body; i < lines.size(); ++i) {
        const std::string trimmed = TrimWhitespace(lines[i]);
        // Headings and items inside a code block do not count, so an example shown there declares
        // nothing.
        if (trimmed.rfind("```", 0) == 0 || trimmed.rfind("~~~", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced)
            continue;
        if (!trimmed.empty() && trimmed[0] == '#') {
            // The heading's level is ignored, and every heading sets the flag anew: "### Notes"
            // below "## Connections" ends the section. A line of nothing but "#" has an empty
            // title and ends it too.
            inSection =
                ToLowerAscii(TrimWhitespace(trimmed.substr(trimmed.find_first_not_of('#') == std::string::npos
                                                               ? trimmed.size()
                                                               : trimmed.find_first_not_of('#')))) ==
                "connections";
            continue;
        }
        std::string item;
        if (inSection && ParseListItem(lines[i], item))
            AddDeclaredConnection(declared, CleanConnectionToken(item));
    }
    return declared;
}

// Each early return leaves the fields filled so far, and the other functions rely on that: an
// empty instructionFile means that no file governs the script, an empty declared list that the
// file names nothing or could not be read.
ScriptConnectionPlan SelectScriptConnections(const std::string& scriptPath, const std::string& projectRoot,
                                             const std::vector<SecretsStore::InjectedEnvVar>& snapshot,
                                             int scriptFd) {
    ScriptConnectionPlan plan;
    plan.instructionFile = FindInstructionFile(scriptPath, projectRoot);
    if (plan.instructionFile.empty())
        return plan;
    const std::string instruction = ReadFilePrefix(plan.instructionFile, kInstructionBytes);
    plan.declared = ParseDeclaredConnections(instruction);
    if (plan.declared.empty() || snapshot.empty())
        return plan;
    std::string identity;
    for (const SecretsStore::InjectedEnvVar& entry : snapshot) {
        const std::string connection = NormalizeConnectionToken(entry.provider);
        const std::string variable = NormalizeConnectionToken(entry.name);
        bool selected = false;
        // A token may name the Connection or one variable. "github" selects every variable of a
        // provider stored as "GitHub", while "github_token" selects a variable GITHUB_TOKEN alone,
        // unless a provider has that name as well.
        for (const std::string& token : plan.declared)
            selected = selected || token == connection || token == variable;
        if (!selected)
            continue;
        // Tested before anything is added, so a refused variable reaches neither variables nor the
        // fingerprint, even when it is declared by its exact name.
        if (IsStartupVariableName(entry.name)) {
            wxLogWarning(
                "python_run_script: the Connection variable %s is named like a loader or interpreter "
                "start-up variable and is never passed to a script.",
                wxString::FromUTF8(entry.name));
            plan.refusedVariables.push_back(entry.name);
            continue;
        }
        plan.variables.emplace_back(entry.name, entry.value);
        bool known = false;
        for (const std::string& name : plan.connectionNames)
            known = known || name == entry.provider;
        if (!known)
            plan.connectionNames.push_back(entry.provider);
        // The zero bytes keep "ab" with "c" apart from "a" with "bc". The value is left out, so
        // replacing a stored key keeps the fingerprint, whereas another set or order of variables
        // changes it.
        identity += '\0' + entry.provider + '\0' + entry.name;
    }
    if (plan.variables.empty())
        return plan;
    std::string script;
    // With a descriptor the digest covers the bytes of the file already open, even if another file
    // has since taken its path.
    const bool readScript = scriptFd >= 0 ? cw_platform::ReadWholeFileAt(scriptFd, kDigestBytes, script)
                                          : cw_platform::ReadRegularFile(scriptPath, kDigestBytes, script);
    // Paths go in beside the digests, so the same script at another path has another fingerprint.
    // "unreadable" cannot be mistaken for a digest, which is all hex digits, so the fingerprint
    // changes once the script can be read.
    plan.fingerprint = Sha256Hex(
        PathIdentityKey(scriptPath) + '\0' + (readScript ? Sha256Hex(script) : std::string("unreadable")) +
        '\0' + PathIdentityKey(plan.instructionFile) + '\0' + Sha256Hex(instruction) + identity);
    return plan;
}

ScriptConnectionPlan PlanRunScriptConnections(const std::string& args, const std::string& workingFolder,
                                              const std::string& projectRoot,
                                              const std::vector<SecretsStore::InjectedEnvVar>& snapshot) {
    std::string reference, scriptPath, displayName, error;
    std::vector<std::string> tokens;
    ParsePythonRunScriptArgs(args, reference, tokens);
    // The reason for a failed lookup is dropped here; the caller sees just an empty plan, for
    // which DescribeScriptConnections gives no text.
    if (!ResolvePythonRunScript(reference, workingFolder, projectRoot, scriptPath, displayName, error))
        return ScriptConnectionPlan();
    return SelectScriptConnections(scriptPath, projectRoot, snapshot);
}

std::string DescribeScriptConnections(const ScriptConnectionPlan& plan) {
    if (plan.declared.empty())
        return std::string();
    std::string text = "Connections declared in " + plan.instructionFile + ": " + Joined(plan.declared, ", ");
    if (plan.variables.empty()) {
        text += "\nNo stored Connection key matches them; the script receives none.";
    } else {
        std::vector<std::string> names;
        // Names only: this text is for display, and variable.second holds the key itself.
        for (const auto& variable : plan.variables)
            names.push_back(variable.first);
        // The promise to ask again rests on what the fingerprint covers, so the wording and the
        // fingerprint's inputs must change together.
        text += "\nApproving passes these stored keys to the script as environment variables: " +
                Joined(names, ", ") + " (Connections: " + Joined(plan.connectionNames, ", ") +
                "). You are asked again whenever the script, its instruction file or this set changes.";
    }
    if (!plan.refusedVariables.empty())
        text += "\nNever passed (named like a loader or interpreter start-up variable): " +
                Joined(plan.refusedVariables, ", ");
    return text;
}

// Does not look at the exit status, so the caller must decide when a note is wanted. It works from
// passed, what the run was really given, and takes just the instruction file's path from plan.
void ExplainMissingConnections(const std::string& scriptPath, const ScriptConnectionPlan& plan,
                               const std::vector<SecretsStore::InjectedEnvVar>& snapshot,
                               const std::vector<std::pair<std::string, std::string>>& passed,
                               PythonRunResult& result, int scriptFd) {
    if (snapshot.empty())
        return;
    std::string script;
    // Both branches search at most the first 2 MiB, so the result does not depend on how the
    // script was reached. If it cannot be read, the run's output is still searched.
    if (scriptFd < 0)
        script = ReadFilePrefix(scriptPath, kScriptBytes);
    else if (cw_platform::ReadWholeFileAt(scriptFd, kDigestBytes, script) && script.size() > kScriptBytes)
        script.resize(kScriptBytes);
    std::vector<std::string> names, connections;
    for (const SecretsStore::InjectedEnvVar& entry : snapshot) {
        bool wasPassed = false;
        for (const auto& variable : passed)
            wasPassed = wasPassed || variable.first == entry.name;
        if (wasPassed)
            continue;
        // The output counts as well, because a script may get the name from a module or build it
        // at run time, and then it shows up only in an error such as a KeyError.
        if (script.find(entry.name) == std::string::npos &&
            result.stdoutText.find(entry.name) == std::string::npos &&
            result.stderrText.find(entry.name) == std::string::npos)
            continue;
        if (std::find(names.begin(), names.end(), entry.name) == names.end())
            names.push_back(entry.name);
        if (std::find(connections.begin(), connections.end(), entry.provider) == connections.end())
            connections.push_back(entry.provider);
    }
    if (names.empty())
        return;
    std::string note = "[connections] This script uses " + Joined(names, ", ") +
                       ", but Coralwing did not pass " + (names.size() == 1 ? "it" : "them") + ". ";
    // With a governing file the note gives the lines to add to it. Without one there is no file to
    // name, so it says where a script has to lie instead.
    if (!plan.instructionFile.empty()) {
        note +=
            "A script receives only the Connections its instruction file declares. To allow this, the user "
            "can add to " +
            plan.instructionFile + ":\n## Connections\n";
        for (const std::string& connection : connections)
            note += "- " + connection + "\n";
    } else {
        note += "Only scripts inside a Skill folder (with SKILL.md) or a project workflow folder (with "
                "WORKFLOW.md) receive Connections, and only the ones that file declares. ";
    }
    note += "Ask the user before changing that file; never ask for the key itself in chat.";
    // Starts the note on its own line when the script's last line of stderr has no line feed.
    if (!result.stderrText.empty() && result.stderrText.back() != '\n')
        result.stderrText += "\n";
    result.stderrText += note;
}
