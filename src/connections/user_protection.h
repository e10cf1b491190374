// Where the connection stores keep their files, and the per-user protection of the
// secrets in them (the key file of platform/data_protection, kept in the data folder).
// Any thread.
#pragma once

#include <string>
#include <vector>

// The user's data folder, created (0700) when missing.
std::string ConnectionsDataDir();
// The key file that opens every protected blob of this user.
std::string ProtectionKeyFilePath();
// Every file that holds secrets or the key that opens them, and the connection store,
// which names them (and held them in the clear in older versions). The model's file tools
// must never read or list these.
std::vector<std::string> ProtectedSecretFilePaths();

// context tells blobs of one purpose from another (it is authenticated, not a key).
bool ProtectForUser(const std::string& plaintext, const std::string& context, std::string& blob);
// False for a missing or changed key file, a damaged blob or another context.
bool UnprotectForUser(const std::string& blob, const std::string& context, std::string& plaintext);
