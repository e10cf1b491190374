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

// Opens a regular file that is not a secret for reading, never blocking on a FIFO or a
// device. -1 with error set: "Not a regular file (FIFOs, devices and sockets are not
// <notVerb>): <path>", the secret refusal, or openFailure.
int OpenNonSecretRegularFile(const std::string& path, const char* notVerb, const std::string& openFailure,
                             uint64_t& size, std::string& error);
