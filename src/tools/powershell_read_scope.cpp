/*
 * Narrows the text policy's auto-run verdict by where a command would read, turning it into a
 * request for approval when an argument may leave the working folder. ClassifyPowerShellCommandIn
 * asks the text policy first, then builds a scope and passes it with the command to
 * FindPathOutsideReadScope. That function walks the scanned statements in order, remembers literal
 * assignments for later variables, splits the other stages into words and hands their values to
 * ScopeCheck. An empty string means in scope throughout; any other string is the reason shown for
 * approval. The word splitter relies on the scan having succeeded, so it must not be fed text that
 * was not scanned.
 */
#include "tools/powershell_read_scope.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "connections/user_protection.h"
#include "platform/folders.h"
#include "tools/tool_paths.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

// Stages of these only shape or print objects: their arguments are property names, patterns
// and texts, never paths they read.
const char* const kObjectCmdlets[] = {"Out-String",
                                      "Out-Default",
                                      "Out-Host",
                                      "Out-Null",
                                      "Format-Table",
                                      "Format-List",
                                      "Format-Wide",
                                      "Format-Custom",
                                      "date",
                                      "whoami",
                                      "hostname",
                                      "echo",
                                      "Select-Object",
                                      "Sort-Object",
                                      "Group-Object",
                                      "Measure-Object",
                                      "Where-Object",
                                      "Compare-Object",
                                      "ConvertTo-Json",
                                      "ConvertTo-Csv",
                                      "ConvertTo-Xml",
                                      "ConvertTo-Html",
                                      "ConvertFrom-Json",
                                      "ConvertFrom-Csv",
                                      "ConvertFrom-StringData"};

// Parameters whose value is no path (a count, a pattern, a format, an encoding).
const char* const kValueParameters[] = {"-Pattern", "-Encoding",   "-First",   "-Last",      "-Skip",
                                        "-Tail",    "-TotalCount", "-Head",    "-Depth",     "-Delimiter",
                                        "-Context", "-Format",     "-UFormat", "-Algorithm", "-ReadCount"};
// Parameters whose value filters names inside the folder being read.
const char* const kNameFilterParameters[] = {"-Include", "-Exclude", "-Filter"};

// PowerShell drives that hold this process's own state, not files.
const char* const kStateDrives[] = {"env", "variable", "function", "alias"};
// Other drives PowerShell knows, each a way out of the working folder.
const char* const kOtherDrives[] = {"temp", "cert", "hklm", "hkcu", "wsman"};

// The array length is deduced from the argument, so entries can be added to the lists above
// without touching a count or a terminator.
template <size_t N> bool IsOneOfNoCase(const std::string& text, const char* const (&names)[N]) {
    for (const char* name : names)
        if (EqualsIgnoreCaseAscii(text, name))
            return true;
    return false;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Argument {
    std::string text; // quotes removed
    bool quoted = false;
    bool variable = false; // holds an unquoted '$'
};

// The words of one pipeline stage: blanks and commas separate them, quotes are removed, a
// comment ends the stage, and an accepted calculated property is no word at all. The scan
// already refused everything else that could hide a path (sub-expressions, script blocks,
// interpolation, escapes, line breaks).
std::vector<Argument> SplitStageWords(const std::string& stage) {
    std::vector<Argument> words;
    Argument word;
    bool any = false;
    // Resetting the whole word also clears its quoted and variable flags, which would otherwise
    // carry over to the next word.
    auto flush = [&] {
        if (any)
            words.push_back(word);
        word = Argument();
        any = false;
    };
    const size_t n = stage.size();
    for (size_t i = 0; i < n;) {
        const char c = stage[i];
        if (IsBlank(c) || c == ',') {
            flush();
            ++i;
        } else if (c == '#' && !any) {
            // A '#' opens a comment only at the start of a word: "a#b" stays one word, while "a
            // #b" ends after "a".
            break;
        } else if (c == '\'' || c == '"') {
            // Setting any here makes an empty pair of quotes count as a word, so '' keeps its
            // place among the arguments instead of vanishing.
            any = word.quoted = true;
            for (++i; i < n; ++i) {
                if (stage[i] == c) {
                    // A doubled single quote inside single quotes stands for one quote: 'it''s'
                    // yields it's. Double-quoted text has no such case here.
                    if (c == '\'' && i + 1 < n && stage[i + 1] == '\'') {
                        word.text += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                word.text += stage[i];
            }
        } else if (c == '@' && i + 1 < n && stage[i + 1] == '{') {
            // The parser moves a copy of the position, so a rejected "@{" leaves i in place and
            // the '@' is taken as an ordinary character.
            size_t end = i;
            if (ParseCalculatedProperty(stage, end)) {
                flush();
                i = end;
            } else {
                any = true;
                word.text += c;
                ++i;
            }
        } else {
            any = true;
            // Only an unquoted '$' gets here, since the quote branch consumes its own text. '$x'
            // in single quotes therefore stays a literal name and is not looked up as a variable.
            if (c == '$')
                word.variable = true;
            word.text += c;
            ++i;
        }
    }
    flush();
    return words;
}

// "$name = value" of a statement IsSimpleAssignmentStatement accepted.
bool ReadAssignment(const std::string& statement, std::string& name, std::string& value) {
    const size_t dollar = statement.find('$');
    const size_t equals = statement.find('=');
    if (dollar == std::string::npos || equals == std::string::npos || equals < dollar)
        return false;
    // For "$dir = 'my src'" the name is the trimmed text between '$' and '=', here "dir", and the
    // value is the first word after '=' with its quotes removed, "my src".
    name = TrimWhitespace(statement.substr(dollar + 1, equals - dollar - 1));
    const std::vector<Argument> words = SplitStageWords(statement.substr(equals + 1));
    value = words.empty() ? std::string() : words.front().text;
    return !name.empty();
}

// A quoted '-x' is a plain value, and so are a lone "-" and a negative number such as -5; these go
// on to be checked as arguments.
bool IsParameterWord(const Argument& word) {
    return !word.quoted && word.text.size() > 1 && word.text[0] == '-' &&
           !(word.text[1] >= '0' && word.text[1] <= '9');
}

// Holds one scope and the working folder with its links resolved, so that the folder is resolved
// once per command and not once per argument. It keeps a reference to the scope, which must
// outlive it.
class ScopeCheck {
public:
    explicit ScopeCheck(const PowerShellReadScope& scope) : m_scope(scope) {
        std::error_code ec;
        if (!scope.workingFolder.empty())
            m_realFolder = std::filesystem::weakly_canonical(scope.workingFolder, ec).string();
        // An empty resolved folder marks failure. CheckPath then refuses whatever it would have to
        // place in the tree, so an error here leads to approval and not to a read.
        if (ec)
            m_realFolder.clear();
    }

    // "" when the path is in scope; else why not. A word that only may be a path (a pattern,
    // a format, a name filter) is held to the tree but may hold wildcards and colons.
    std::string CheckPath(const std::string& text, bool pathValue) const {
        if (pathValue && text.find_first_of("*?[") != std::string::npos)
            return "holds a wildcard, which can match files the command does not name";
        std::string path = text;
        // Backslashes become slashes before any test, so that "..\x" is judged as "../x" by the
        // checks below.
        for (char& c : path)
            if (c == '\\')
                c = '/';
        if (pathValue && path.find("::") != std::string::npos)
            return "names a provider path outside the working folder";
        const size_t colon = path.find(':');
        // A colon counts as a drive mark only before the first slash; with no slash, find gives
        // npos, which is larger than any index. So "env:PATH" has the drive "env", while the colon
        // in "a/b:c" is part of a file name.
        if (pathValue && colon != std::string::npos && path.find('/') > colon) {
            const std::string drive = ToLowerAscii(path.substr(0, colon));
            if (IsOneOfNoCase(drive, kStateDrives))
                return {};
            if (drive.size() == 1 || IsOneOfNoCase(drive, kOtherDrives))
                return "names a drive outside the working folder";
        }
        // This comes after the drive tests on purpose: a state drive such as "env:" needs no
        // folder and is accepted even when there is none.
        if (m_scope.workingFolder.empty() || m_realFolder.empty())
            return "cannot be placed: the command has no working folder";
        if (path == "~" || path.rfind("~/", 0) == 0) {
            if (m_scope.homeFolder.empty())
                return "starts at a home folder that is not set";
            // Only the "~" is replaced, so with the home folder /h the text "~/x" becomes "/h/x".
            // The result still has to pass the tree test below.
            path = m_scope.homeFolder + path.substr(1);
        } else if (path.empty() || path[0] != '/') {
            path = m_scope.workingFolder + "/" + path;
        }
        std::error_code ec;
        const std::string real = std::filesystem::weakly_canonical(path, ec).string();
        // The path as written is compared with the folder as written, and the resolved path with
        // the resolved folder. The second pair catches a link inside the tree that leads out, and
        // still works when the working folder is itself reached through a link.
        if (ec || !IsPathWithinRoot(path, m_scope.workingFolder) || !IsPathWithinRoot(real, m_realFolder))
            return "reaches outside the working folder";
        for (const std::string& area : m_scope.privateAreas) {
            for (const std::string& form : {path, real})
                if (IsPathWithinRoot(form, area) || IsPathWithinRoot(area, form))
                    return "reaches Coralwing's own data or settings, or /proc, /sys or /dev";
        }
        return {};
    }

    // A filter of names inside the folder read: no separators, no way up.
    static std::string CheckNameFilter(const std::string& text) {
        // Any ".." refuses the filter, even inside a longer name such as "a..b"; the price is an
        // extra approval.
        if (text.find_first_of("/\\") != std::string::npos || text.find("..") != std::string::npos)
            return "is a name filter that names a path";
        return {};
    }

private:
    const PowerShellReadScope& m_scope;
    std::string m_realFolder;
};

// The indexes count from zero, the text shown to the user from one.
std::string Where(size_t statement, size_t stage) {
    return "statement " + std::to_string(statement + 1) + ", stage " + std::to_string(stage + 1) + ": ";
}

} // namespace

PowerShellReadScope PowerShellReadScopeFor(const std::string& workingFolder) {
    PowerShellReadScope scope;
    scope.workingFolder = workingFolder;
    // An empty HOME is treated like an unset one and falls back to the account's home folder.
    if (const char* home = std::getenv("HOME"); home && *home)
        scope.homeFolder = home;
    else
        scope.homeFolder = cw_platform::AccountHomeFolder();
    // The loop variable is a copy, so moving it into the list is fine. Empty entries are dropped,
    // so an unset folder never becomes a private area.
    for (std::string area : {GetDataDir(), GetSettingsFilePath()})
        if (!area.empty())
            scope.privateAreas.push_back(std::move(area));
    for (std::string& file : ProtectedSecretFilePaths())
        scope.privateAreas.push_back(std::move(file));
    for (const char* system : {"/proc", "/sys", "/dev"})
        scope.privateAreas.emplace_back(system);
    return scope;
}

std::string FindPathOutsideReadScope(const std::string& command, const PowerShellReadScope& scope) {
    const PowerShellScan scan = ScanPowerShellCommand(TrimWhitespace(command));
    // A failed scan puts its error in message, which is returned as the reason; the statements are
    // not examined.
    if (!scan.ok)
        return scan.message;
    const ScopeCheck check(scope);
    // Filled while the statements are walked in order, so a variable used before its assignment is
    // unknown and refused, and a later assignment replaces an earlier one. In "$p = 'src';
    // Get-ChildItem $p" the second statement is checked as "src".
    std::map<std::string, std::string> assigned; // names compared as PowerShell does, ignoring case
    for (size_t s = 0; s < scan.statements.size(); ++s) {
        const std::vector<std::string>& stages = scan.statements[s];
        if (stages.size() == 1 && IsSimpleAssignmentStatement(TrimWhitespace(stages.front()))) {
            std::string name, value;
            if (ReadAssignment(stages.front(), name, value))
                assigned[ToLowerAscii(name)] = value;
            continue;
        }
        for (size_t k = 0; k < stages.size(); ++k) {
            const std::vector<Argument> words = SplitStageWords(stages[k]);
            // A stage without words, such as one holding only a comment, has nothing to check.
            // Skipping the object cmdlets also spares them the working folder check at the end of
            // the loop.
            if (words.empty() || IsOneOfNoCase(words.front().text, kObjectCmdlets))
                continue;
            const bool selectString = EqualsIgnoreCaseAscii(words.front().text, "Select-String");
            bool patternTaken = false; // Select-String's pattern is named or already seen
            for (const Argument& word : words)
                if (IsParameterWord(word) &&
                    EqualsIgnoreCaseAscii(word.text.substr(0, word.text.find(':')), "-Pattern"))
                    patternTaken = true;
            bool namedPath = false;
            auto refuse = [&](const std::string& shown, const std::string& why) {
                return Where(s, k) + "path argument '" + shown + "' " + why;
            };
            for (size_t w = 1; w < words.size(); ++w) {
                // source may move on to the following word below, so the text and the variable
                // flag tested later must both be read through it.
                const Argument* source = &words[w];
                std::string value = source->text;
                // A value that is no path is still held to the tree: a switch taken for a
                // parameter with a value must not let the word after it out unchecked.
                bool pathValue = true;
                bool nameFilter = false;
                if (IsParameterWord(*source)) {
                    const size_t colon = source->text.find(':');
                    const std::string parameter = source->text.substr(0, colon);
                    // Refused outright because only the paths named in the command are resolved
                    // here; links met while a folder is being walked are not.
                    if (EqualsIgnoreCaseAscii(parameter, "-FollowSymlink"))
                        return Where(s, k) + "-FollowSymlink follows links out of the working folder";
                    const bool valueParameter = IsOneOfNoCase(parameter, kValueParameters);
                    nameFilter = IsOneOfNoCase(parameter, kNameFilterParameters);
                    if (colon != std::string::npos) {
                        value = source->text.substr(colon + 1);
                    } else if (w + 1 < words.size() && (valueParameter || nameFilter)) {
                        // The value is consumed together with its parameter, so the loop does not
                        // see it again as a positional argument. In "-Filter *.txt" the wildcard
                        // is thus judged as a name filter, not as a path.
                        source = &words[++w];
                        value = source->text;
                    } else {
                        continue; // a switch, or a parameter whose value follows as the next word
                    }
                    pathValue = !valueParameter && !nameFilter;
                } else if (selectString && !patternTaken) {
                    patternTaken = true; // its first positional argument is the pattern
                    pathValue = false;
                }
                if (source->variable) {
                    // The constants $true, $false and $null name no path and need no assignment,
                    // as in "-Recurse:$true".
                    const std::string lower = ToLowerAscii(value);
                    if (lower == "$true" || lower == "$false" || lower == "$null")
                        continue;
                    const auto known =
                        value.empty() || value[0] != '$' ? assigned.end() : assigned.find(lower.substr(1));
                    // The lookup takes everything after a leading '$' as the name, so "$p/sub" is
                    // not found even when $p is known, and "x$p" is not looked up at all. Both
                    // need approval.
                    if (known == assigned.end())
                        return refuse(value, "is a variable that may name any path");
                    // From here on the assigned literal is checked, and a refusal shows that
                    // literal instead of the variable's name.
                    value = known->second;
                }
                if (nameFilter) {
                    const std::string why = ScopeCheck::CheckNameFilter(value);
                    if (!why.empty())
                        return refuse(value, why);
                }
                // Patterns, counts and filters do not count as a named path, so "Get-ChildItem
                // -Filter *.txt" still gets the working folder check below.
                namedPath = namedPath || pathValue;
                const std::string why = check.CheckPath(value, pathValue);
                if (!why.empty())
                    return refuse(value, why);
            }
            if (!namedPath) {
                // Without a path the stage is taken to read the working folder, so that folder is
                // tested like an argument. It is refused when it lies in a private area or
                // contains one.
                const std::string why = check.CheckPath(".", true);
                if (!why.empty())
                    return Where(s, k) + "the working folder it reads " + why;
            }
        }
    }
    return {};
}

PowerShellPolicyDecision ClassifyPowerShellCommandIn(const std::string& command,
                                                     const std::string& workingFolder) {
    PowerShellPolicyDecision decision = ClassifyPowerShellCommand(command);
    // A blocked command or one already waiting for approval keeps its verdict and reason. The
    // scope check can only tighten the result, never loosen it.
    if (!decision.autoRun)
        return decision;
    const std::string reason = FindPathOutsideReadScope(command, PowerShellReadScopeFor(workingFolder));
    if (!reason.empty()) {
        decision.autoRun = false;
        decision.needsApproval = true;
        decision.reason = reason;
    }
    return decision;
}
