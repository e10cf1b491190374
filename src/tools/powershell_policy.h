// The fixed text policy that decides whether a command of the model's runs in PowerShell at
// once, waits for the user's approval, or never runs. A self-contained scanner: it runs
// nothing, resolves no alias and looks at no argument beyond its syntax rules. Also the
// advisory hints about constructs a model often corrupts. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Both flags false means blocked; at most one is true.
struct PowerShellPolicyDecision {
    bool autoRun = false;
    bool needsApproval = false;
    std::string reason; // why it is blocked or needs approval; empty for auto-run
};

struct PowerShellScan {
    bool ok = false;            // no unterminated construct
    bool needsApproval = false; // a construct that needs approval was seen
    std::string message;        // the first approval reason, or the failed scan's error
    // Statements (split at ';'), each split into pipeline stages (at '|'); raw substrings.
    std::vector<std::vector<std::string>> statements;
};

PowerShellPolicyDecision ClassifyPowerShellCommand(const std::string& command);
PowerShellScan ScanPowerShellCommand(const std::string& command);

// True when the stage head is a read-only cmdlet of the allowlist; else reason says why.
bool IsReadOnlyCmdletHead(const std::string& head, std::string& reason);
// The stage trimmed of blanks, cut before its first blank.
std::string FirstCommandWord(const std::string& stage);
// "$name = <literal>" with nothing after the literal.
bool IsSimpleAssignmentStatement(const std::string& statement);
// The one calculated-property hashtable "@{N='..'; E={arithmetic}}" starting at pos; on
// success pos moves past its closing brace.
bool ParseCalculatedProperty(const std::string& text, size_t& pos);

// 0: no here-string starts at pos; 1: one does (quote, first body byte, the LF that starts
// the closing line, pos moved to the closing '@'); 2: an opening that is never closed.
int MatchHereStringStart(const std::string& text, size_t& pos, char& quote, size_t& bodyStart,
                         size_t& closePos);

std::vector<std::string> BuildPowerShellSyntaxHints(const std::string& command);
// "$name =" or "${name} =" (not "==", not a compound assignment) anywhere in the command.
bool HasAssignmentTo(const std::string& command, const std::string& name);
bool EqualsIgnoreCaseAscii(const std::string& a, const std::string& b);
