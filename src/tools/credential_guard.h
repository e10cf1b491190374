// Refuses code and commands that read stored credentials: the Secret Service keyring, the
// Windows Credential Manager and Vault, DPAPI-protected data, Git and GitHub CLI tokens,
// Python keyring, browsers' saved passwords and Coralwing's own key stores. A pure text
// test with no switch; approving tools for a chat does not change it. Any thread.
#pragma once

#include <string>

// A short reason ("reads the Windows Credential Manager (`cmdkey`)"), or "" when the text
// touches no credential store.
std::string FindCredentialAccess(const std::string& text);
// True for the five tools whose arguments carry code or commands.
bool IsCredentialGuardedTool(const std::string& toolName);
