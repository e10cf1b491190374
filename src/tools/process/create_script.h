// python_create_script: a model-written Python script saved as a reviewable .py file in the
// conversation's Scripts folder (or, in a project chat, the project's Workflows folder), under
// a name that is still free. The code is compiled once without running; an existing file is
// never replaced. Runs on the generic tool worker and blocks it for the syntax check.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <cstdint>
#include <string>
#include <vector>

struct CreatedScriptOutput {
    std::vector<std::string> chips; // the last is the elapsed time
    std::string output;
    std::string error; // non-empty exactly when the call failed
    std::string scriptPath;
    std::string fileName;
    uint64_t bytes = 0;
    int32_t lines = 0;
};

constexpr size_t kMaxScriptBytes = 524288;

CreatedScriptOutput CreatePythonScript(const std::string& args, const std::string& cwd,
                                       const std::string& projectRoot);
// nameLine: the first line, trimmed; body: the rest, given a final LF when it has none.
void SplitScriptNameAndBody(const std::string& args, std::string& nameLine, std::string& body);
bool ValidatePythonScriptName(const std::string& nameLine, std::string& fileName, std::string& error);
// <stem>.coralwing_tmp_<pid>_<ms since boot>_<attempt><ext> in folder; keeps ".py" so the
// syntax check compiles it as Python.
std::string MakeTempScriptPath(const std::string& folder, const std::string& fileName, int attempt);
// Creates path (never opening an existing file, never through a link) as the leaf of path in
// the folder held as folderFd, holding content, synced; no file on failure.
bool WriteNewScriptFile(int folderFd, const std::string& path, const std::string& content,
                        std::string& error);

DispatchOutcome ExecutePythonCreateScriptTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps& deps);
