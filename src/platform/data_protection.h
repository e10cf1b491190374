// Protection of small secrets for the current user: AES-256-GCM under a random 32-byte
// key that lives in a file of its own (mode 0600) in the user's data folder. A blob is
// useless without that file; whoever can read the file (a copy of the folder included) can
// open the blobs. Any thread; the key is read from its file for every call and never kept,
// logged or returned.
#pragma once

#include <string>

namespace cw_platform {

// Encrypts plaintext into blob. context is authenticated with the blob (a blob made for
// one purpose does not open for another). Creates the key file when it does not exist;
// a key file that opens and is not ours (not a regular file of this user, or not a key)
// is moved aside to keyPath + ".bad" (".bad-2", ... when taken) first, never reused or
// deleted. Any other failure to read the key (no descriptor free, no access, an I/O
// error) leaves the key file alone and fails. False with error set when no key can be
// had or encryption fails.
bool ProtectForCurrentUser(const std::string& keyPath, const std::string& plaintext,
                           const std::string& context, std::string& blob, std::string& error);

// Decrypts a blob of ProtectForCurrentUser. Never creates a key: a missing or changed key
// file, a foreign or damaged blob or another context give false (plaintext empty).
bool UnprotectForCurrentUser(const std::string& keyPath, const std::string& blob,
                             const std::string& context, std::string& plaintext);

// Overwrites the bytes of a string that held a secret before it is freed.
void WipeString(std::string& text);

} // namespace cw_platform
