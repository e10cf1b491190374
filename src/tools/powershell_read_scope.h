// Where an auto-run PowerShell command may read without the user's approval. The text policy
// (powershell_policy.h) decides that every stage is a read-only cmdlet; this decides where such
// a command may look: its path arguments must stay in the working folder's tree (links followed
// to where they lead), away from the application's data and settings and from /proc, /sys and
// /dev, and must hold no wildcard, which could match names the text does not show. A variable
// counts only when the command itself assigned it a literal. Reads the file system (to follow
// links) and nothing else; any thread.
#pragma once

#include "tools/powershell_policy.h"

#include <string>
#include <vector>

struct PowerShellReadScope {
    std::string workingFolder;             // relative paths resolve here; reads stay in its tree
    std::string homeFolder;                // what a leading "~" stands for
    std::vector<std::string> privateAreas; // never read without approval, even inside the tree
};

// The scope of a call run in workingFolder: HOME, and as private areas the data folder, the
// settings file, the secret files, /proc, /sys and /dev.
PowerShellReadScope PowerShellReadScopeFor(const std::string& workingFolder);

// "" when every path argument of the command (the working folder itself for a stage that
// names none) stays in the scope; otherwise the reason, naming the statement, stage and
// argument. Meant for a command the text policy runs automatically.
std::string FindPathOutsideReadScope(const std::string& command, const PowerShellReadScope& scope);

// ClassifyPowerShellCommand for a call run in workingFolder: an auto-run command with a path
// argument outside PowerShellReadScopeFor(workingFolder) needs approval instead.
PowerShellPolicyDecision ClassifyPowerShellCommandIn(const std::string& command,
                                                     const std::string& workingFolder);
