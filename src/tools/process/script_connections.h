// Which stored Connection keys a python_run_script script receives as environment
// variables: only a script inside a Skill folder (with SKILL.md) or a project workflow folder
// (with WORKFLOW.md) gets any, only the ones that instruction file declares, and only once the
// user confirmed exactly this plan (the script, its instruction file and the variables) on the
// run's approval card. A variable named like what the loader or the interpreter reads at
// start-up is never passed. Pure apart from reading the two files; any thread.
#pragma once

#include "connections/secrets_store.h"

#include <string>
#include <utility>
#include <vector>

struct PythonRunResult;

struct ScriptConnectionPlan {
    std::string instructionFile;       // the SKILL.md or WORKFLOW.md that governs the script
    std::vector<std::string> declared; // normalised tokens, each once, in the order met
    std::vector<std::pair<std::string, std::string>> variables; // name and value, snapshot order
    std::vector<std::string> connectionNames;                   // of the variables, each once
    std::vector<std::string> refusedVariables;                  // declared but named like a start-up variable
    // Stands for the script's bytes, the instruction file's bytes and the variable names (not
    // their values); empty when nothing would be passed.
    std::string fingerprint;
};

// The plan for a resolved script. The instruction file is looked for below the Skills folder,
// else below the project's Workflows folder; the root folder itself is never searched.
// scriptFd: the script as the run will read it (its bytes are what the fingerprint stands
// for); -1 reads scriptPath.
ScriptConnectionPlan SelectScriptConnections(const std::string& scriptPath, const std::string& projectRoot,
                                             const std::vector<SecretsStore::InjectedEnvVar>& snapshot,
                                             int scriptFd = -1);
// The plan of a python_run_script call as written (its first line names the script); an
// empty plan when the script does not resolve.
ScriptConnectionPlan PlanRunScriptConnections(const std::string& args, const std::string& workingFolder,
                                              const std::string& projectRoot,
                                              const std::vector<SecretsStore::InjectedEnvVar>& snapshot);
// After a failed run: names the stored variables that the script or its output mentions but
// that it did not receive, and how the user can allow them. Never a value.
// scriptFd: the script as it ran (-1 reads scriptPath).
void ExplainMissingConnections(const std::string& scriptPath, const ScriptConnectionPlan& plan,
                               const std::vector<SecretsStore::InjectedEnvVar>& snapshot,
                               const std::vector<std::pair<std::string, std::string>>& passed,
                               PythonRunResult& result, int scriptFd = -1);
// The lines the approval card shows for the plan; empty when the file declares nothing.
std::string DescribeScriptConnections(const ScriptConnectionPlan& plan);

std::vector<std::string> ParseDeclaredConnections(const std::string& text);
// "A"-"Z" lower-cased, letters and digits kept, every other byte "_".
std::string NormalizeConnectionToken(const std::string& text);
// LD_*, PYTHON*, PATH and HOME: what the loader or the interpreter reads before the script runs.
bool IsStartupVariableName(const std::string& name);
