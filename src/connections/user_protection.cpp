#include "connections/user_protection.h"

#include "app/text_utils.h"
#include "platform/data_protection.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace {
const char kKeyFileName[] = "user_protection.key";

void MakeFolders(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty()) ::mkdir(partial.c_str(), 0700);
    }
}
} // namespace

std::string ConnectionsDataDir() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = JoinPath(home, ".local/share");
    } else {
        base = "/tmp";
    }
    const std::string dir = JoinPath(base, "coralwing");
    MakeFolders(dir);
    return dir;
}

std::string ProtectionKeyFilePath() { return JoinPath(ConnectionsDataDir(), kKeyFileName); }

std::vector<std::string> ProtectedSecretFilePaths() {
    const std::string dir = ConnectionsDataDir();
    return {JoinPath(dir, kKeyFileName), JoinPath(dir, "secrets.json"), JoinPath(dir, "chatgpt_accounts.json")};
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
