// The application's own secret files (the key file, the secret and account stores) as the
// file tools must treat them: never read, by name or through any link. Any thread.
#pragma once

#include <cstdint>
#include <string>

// Whether the opened file (its device and inode) is one of the secret files.
bool IsProtectedSecretFile(uint64_t device, uint64_t inode);
// Whether path (links followed) names one of them.
bool IsProtectedSecretPath(const std::string& path);

// The refusal the file tools give for them.
std::string ProtectedSecretRefusal(const std::string& path);
