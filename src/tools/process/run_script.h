// How python_run_script finds the script it runs and what its card echoes. Any thread.
#pragma once

#include <string>
#include <vector>

// The script a reference names: Workflows\<name> (the active project's Workflows folder),
// Skills\[<skill>\]<name> (the Skills folder), Scripts\<name> (the conversation's Scripts
// folder), a path inside one of those three, or a bare name looked up in them in that order.
// Either separator is read. Files elsewhere in the workspace are refused with advice. False
// with the reason in error.
bool ResolvePythonRunScript(const std::string& reference, const std::string& workingFolder,
                            const std::string& projectRoot, std::string& scriptPath, std::string& displayName,
                            std::string& error);
// The refusal when the script a reference names is a file no tool reads (a link to one of
// the program's secret files or to a kernel file); "" otherwise, also when none is found.
std::string RunScriptReadRefusal(const std::string& reference, const std::string& workingFolder,
                                 const std::string& projectRoot);
// "python_run_script <name>" and the shown tokens: line feeds as "⏎", each cut to 80
// bytes with "…", quoted when empty or holding a blank, a tab or a quote.
// After a failed run: the hint for the first token that is a flag with its value in it.
void AppendRunScriptArgumentHint(const std::vector<std::string>& tokens, std::string& stderrText);
std::string BuildRunScriptEcho(const std::string& displayName, const std::vector<std::string>& tokens);
