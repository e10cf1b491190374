// Which PowerShell runs the powershell tool's commands, the script text it receives for one
// command, and how that text travels on its command line. Any thread.
#pragma once

#include <string>
#include <vector>

// PowerShell 7 is pwsh found on PATH; without it there is no PowerShell here at all
// (path empty), and the runner says so instead of starting anything.
struct PowerShellExecutable {
    std::string path; // the program to start; empty when there is none
    bool isPowerShell7 = false;
};

// Filled once per process on first use (thread-safe), never changed afterwards.
const PowerShellExecutable& GetPowerShellExecutable();
// The search itself, on PATH as it is now.
PowerShellExecutable LocatePowerShellExecutable();

// What the tool answers when there is no PowerShell to run a command.
extern const char kPowerShellMissingMessage[];

// The statements every command runs after (one line, ending in "\r\n").
std::string PowerShellPreamble();
// The preamble, the lint lines of the command (each a Write-Output statement printing
// "lint: " and the sentence), then the command unchanged.
std::wstring WrapPowerShellCommand(const std::string& command);
// The same with the lint sentences given.
std::wstring WrapPowerShellScript(const std::string& command, const std::vector<std::string>& lintHints);
// The -EncodedCommand value: Base64 of the script's UTF-16LE bytes, on one line.
std::string EncodePowerShellCommand(const std::wstring& script);
// The folder a command runs in when the tool has none: HOME; empty when unset.
std::string ReadUserProfileFolder();
