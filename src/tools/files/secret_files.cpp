#include "tools/files/secret_files.h"

#include "connections/user_protection.h"
#include "platform/fs.h"

#include <cerrno>

bool IsProtectedSecretFile(uint64_t device, uint64_t inode) {
    // By identity, not by name: a link (symbolic or hard) to a secret file is that file.
    for (const std::string& secret : ProtectedSecretFilePaths()) {
        uint64_t d = 0;
        uint64_t i = 0;
        if (cw_platform::FileIdentity(secret, d, i) && d == device && i == inode)
            return true;
    }
    return false;
}

bool IsProtectedSecretPath(const std::string& path) {
    uint64_t device = 0;
    uint64_t inode = 0;
    return cw_platform::FileIdentity(path, device, inode) && IsProtectedSecretFile(device, inode);
}

std::string ProtectedSecretRefusal(const std::string& path) {
    return "Refused: " + path +
           " is one of Coralwing's own secret files (stored keys or the key that protects them); no tool "
           "reads "
           "it.";
}

int OpenNonSecretRegularFile(const std::string& path, const char* notVerb, const std::string& openFailure,
                             uint64_t& size, std::string& error) {
    uint64_t device = 0;
    uint64_t inode = 0;
    int code = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, code);
    if (fd < 0) {
        error = code == ENODEV ? "Not a regular file (FIFOs, devices and sockets are not " + std::string(notVerb) +
                                     "): " + path
                               : openFailure;
        return -1;
    }
    if (IsProtectedSecretFile(device, inode)) {
        cw_platform::CloseDescriptor(fd);
        error = ProtectedSecretRefusal(path);
        return -1;
    }
    return fd;
}
