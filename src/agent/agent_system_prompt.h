// The agent system prompt: one builder per tool-call protocol (text tags or native calls).
// Rebuilt for every request; keeps no state. GUI thread (reads PATH for pwsh).
#pragma once

#include <string>

struct SystemPromptInputs {
    bool isDefaultWorkspace = true; // no working folder of its own: the Workspace folder is used
    std::string workingDirectory;
    std::string projectBlock;
    std::string skillDesignBlock;
    std::string toolSafetySummary; // lines end with line feeds
};

std::string BuildTextProtocolSystemPrompt(const SystemPromptInputs& inputs);
std::string BuildNativeProtocolSystemPrompt(const SystemPromptInputs& inputs);

// Section writers, each appending to out.
void AppendEnvironmentSection(std::string& out);
void AppendCapabilitySummarySection(std::string& out);
void AppendToolCallFormatSection(std::string& out);
void AppendWorkingContextSection(std::string& out, const SystemPromptInputs& inputs, bool showRunnerFolders);

// The prompt's sentence on the PowerShell version; the prompt passes whether PowerShell 7
// was found (GetPowerShellExecutable, looked up once per process).
std::string PowerShellVersionLine(bool isPowerShell7);
