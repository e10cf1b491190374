// How python_run_script finds the script it runs and what its card echoes. Any thread.
#pragma once

#include <string>
#include <vector>

// The script a reference names, looked up in the conversation's Scripts folder (a bare
// name or Scripts/<name>, ".py" added when there is no extension, or a path inside that
// folder). False with the reason in error.
bool ResolvePythonRunScript(const std::string& reference, const std::string& workingFolder,
                            const std::string& projectRoot, std::string& scriptPath, std::string& displayName,
                            std::string& error);
// "python_run_script <name>" and the shown tokens: line feeds as "⏎", each cut to 80
// bytes with "…", quoted when empty or holding a blank, a tab or a quote.
std::string BuildRunScriptEcho(const std::string& displayName, const std::vector<std::string>& tokens);
