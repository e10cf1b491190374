/*
 * Names the key file and the store files in the data folder and hands protecting and unprotecting
 * to cw_platform. Both directions ask for the key file path anew, so a blob opens only while the
 * data folder still leads to the same key file.
 */
#include "connections/user_protection.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/data_protection.h"

#include <wx/log.h>

namespace {
const char kKeyFileName[] = "user_protection.key";
} // namespace

std::string ConnectionsDataDir() {
    // Runs on each call, so the path getters below also try to create the folder.
    const std::string dir = GetDataDir();
    CreateAppFolder(dir);
    return dir;
}

std::string ProtectionKeyFilePath() {
    const std::string dir = ConnectionsDataDir();
    // Without a data folder the path is empty, not a bare file name.
    return dir.empty() ? std::string() : JoinPath(dir, kKeyFileName);
}

std::vector<std::string> ProtectedSecretFilePaths() {
    const std::string dir = ConnectionsDataDir();
    return {JoinPath(dir, kKeyFileName), JoinPath(dir, "secrets.json"), JoinPath(dir, "chatgpt_accounts.json"),
            JoinPath(dir, "endpoints.json")};
}

bool ProtectForUser(const std::string& plaintext, const std::string& context, std::string& blob) {
    std::string error;
    if (cw_platform::ProtectForCurrentUser(ProtectionKeyFilePath(), plaintext, context, blob, error)) return true;
    wxLogDebug("Data protection failed: %s", wxString::FromUTF8(error));
    return false;
}

bool UnprotectForUser(const std::string& blob, const std::string& context, std::string& plaintext) {
    return cw_platform::UnprotectForCurrentUser(ProtectionKeyFilePath(), blob, context, plaintext);
}
