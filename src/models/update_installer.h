// The installing half of the self-update: the allow-list every update address must pass,
// the update folder "Coralwing_Update" in the temporary folder, the download of the
// installer with its SHA-256 checks, and the detached start of the verified installer.
//
// The temporary folder is shared with other users, so the download writes only into an
// update folder that is a real folder of ours closed to everyone else (created 0700), and
// only through that opened folder.
//
// Threads: DownloadInstaller blocks on the network and runs on a worker thread; it calls
// progress there and reads the cancel flag the GUI thread sets. The others run on any thread
// and keep no state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace UpdateInstaller {

struct DownloadResult {
    bool ok = false;        // downloaded, verified, stored under its final name
    bool cancelled = false; // stopped because the cancel flag was set
    std::string installerPath;
    std::string error; // one sentence for the user; empty on success and on a plain cancel
};

// "https://" + the product's web host: the fallback download page; "" when none is configured.
std::string ProductPageUrl();
// https, and the host exactly one of the product's web host, its "www." form and the
// installer download host.
bool IsAllowedUpdateUrl(const std::string& url);
// Path of the update folder (not created here).
std::string UpdateFolder();
// The file name part a version gives: ASCII letters, digits, "-" and "." kept, "latest"
// when nothing is left.
std::string SanitizeVersion(const std::string& version);
// 64 hexadecimal digits of either case.
bool IsSha256Hex(const std::string& text);
// SHA-256 of a file as 64 lower-case hex digits; empty on any failure. bytesHashed counts
// the bytes fed to the hash.
std::string Sha256OfFile(const std::string& path, uint64_t& bytesHashed);

DownloadResult DownloadInstaller(const std::string& installerUrl, const std::string& sha256,
                                 const std::string& version,
                                 const std::function<void(uint64_t received, uint64_t total)>& progress,
                                 const std::atomic<bool>& cancel);

// The switches after the program, one argument each (the log switch carries its path).
std::vector<std::string> InstallerArguments();
// Makes the verified installer executable by us only and starts it detached, with
// InstallerArguments, so it outlives the application. False with "Could not start the
// installer (error N)." (N the errno value).
bool LaunchInstaller(const std::string& installerPath, std::string& error);

// Deletes a downloaded installer of the update folder that will not be started.
void DiscardInstaller(const std::string& installerPath);

// Start-up: removes everything in the update folder but "install.log".
void CleanupUpdateFolder();

} // namespace UpdateInstaller
