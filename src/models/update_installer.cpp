/*
 * Downloads an installer into a private folder, verifies it, and later starts or discards it.
 * DownloadInstaller checks digest and address first, follows redirects by hand so that each target
 * passes the allow-list, and streams the body to a ".part" file while hashing it. The file gets
 * its ".exe" name only after the received bytes and the bytes read back from disk both match the
 * expected digest. LaunchInstaller and DiscardInstaller take the resulting path and accept it only
 * if it names an installer directly inside the update folder.
 */
#include "models/update_installer.h"

#include "app/app_context.h"
#include "app/sha256.h"
#include "models/update_checker.h"
#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "transport/tls_setup.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <cerrno>
#include <istream>
#include <memory>
#include <vector>

namespace UpdateInstaller {

namespace {

constexpr const char* kUserAgent = "Coralwing-Updater";
constexpr int kTimeoutSeconds = 15;
constexpr int kMaxRedirects = 8;
// 4 GiB. Applied to the announced length and again to the bytes received, since the announced
// length may be absent or wrong.
constexpr uint64_t kMaxInstallerBytes = 4294967296ULL;
constexpr size_t kReceiveBuffer = 262144;
constexpr size_t kHashBuffer = 1048576;
// Twice kReceiveBuffer, so with full blocks progress is called after every second one.
constexpr uint64_t kProgressStep = 524288;
// The compare calls below use the literal 17, the length of this prefix; change both together.
constexpr const char* kInstallerPrefix = "Coralwing_Setup_v";

// Incremented once per download. Together with the process id it keeps the file names of
// simultaneous downloads apart.
std::atomic<uint64_t> g_sequence{0};

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Looks only at the last dot, so "a.exe.part" has the extension ".part" and not ".exe".
bool HasExtension(const std::string& name, const std::string& extension) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, extension) == 0;
}

// A plain decimal number; false for anything else (a header we cannot read counts as absent).
bool ParseUnsigned(const std::string& text, uint64_t& value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused,
    // leading zeros included.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Unsigned overflow wraps, and dividing back then no longer gives v. For
        // 18446744073709551616 the last step wraps to 0, and 0 / 10 differs from v.
        const uint64_t next = v * 10 + uint64_t(c - '0');
        if (next / 10 != v)
            return false;
        v = next;
    }
    value = v;
    return true;
}

unsigned short PortOf(const Poco::URI& uri) {
    return uri.getPort() == 0 ? 443 : uri.getPort();
}

// An HTTP request line needs a target, so an address without a path asks for "/".
std::string TargetOf(const Poco::URI& uri) {
    const std::string target = uri.getPathAndQuery();
    return target.empty() ? "/" : target;
}

// Hashes from the descriptor's current position to the end and leaves closing it to the caller. A
// read error returns an empty string, which can't be mistaken for a digest. bytesHashed is added
// to, not reset, so callers start it at 0.
std::string HashDescriptor(int fd, uint64_t& bytesHashed) {
    Sha256 hash;
    std::vector<char> buffer(kHashBuffer);
    while (true) {
        size_t got = 0;
        int error = 0;
        if (!cw_platform::ReadSome(fd, buffer.data(), buffer.size(), got, error))
            return {};
        if (got == 0)
            break;
        hash.Update(buffer.data(), got);
        bytesHashed += got;
    }
    return hash.FinishHex();
}

} // namespace

std::string ProductPageUrl() {
    const std::string host = UpdateChecker::UpdateHost();
    return host.empty() ? std::string() : "https://" + host;
}

// A malformed address makes the Poco::URI constructor throw, which counts as not allowed. Hosts
// are compared whole, so a subdomain of a configured host doesn't pass unless it is itself
// configured.
bool IsAllowedUpdateUrl(const std::string& url) {
    try {
        const Poco::URI uri(url);
        if (uri.getScheme() != "https")
            return false;
        const UpdateChecker::UpdateHosts hosts = UpdateChecker::ConfiguredUpdateHosts();
        const std::string& host = uri.getHost();
        // An unset name (none is built in) admits nothing.
        return hosts.Configured() && !host.empty() &&
               (host == hosts.webHost || host == hosts.wwwHost || host == hosts.downloadHost);
    } catch (...) {
        return false;
    }
}

std::string UpdateFolder() {
    return UpdateFolderPath();
}

// Dropping "/" keeps the result a single path component: "1.2/../3" becomes "1.2..3".
std::string SanitizeVersion(const std::string& version) {
    std::string out;
    for (char c : version)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.')
            out += c;
    return out.empty() ? "latest" : out;
}

bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string Sha256OfFile(const std::string& path, uint64_t& bytesHashed) {
    bytesHashed = 0;
    int error = 0;
    const int fd = cw_platform::OpenFileForReading(path, error);
    if (fd < 0)
        return {};
    std::string digest = HashDescriptor(fd, bytesHashed);
    cw_platform::CloseFile(fd, error);
    return digest;
}

// Blocks until the download is finished, failed or cancelled, and reports each of these outcomes
// in the result. The steps run from cheap to costly: argument checks, clearing of old files,
// redirects, streaming, two digest checks, rename. Failures before the part file exists return
// through fail, later ones through discard, which also deletes that file.
DownloadResult DownloadInstaller(const std::string& installerUrl, const std::string& sha256,
                                 const std::string& version,
                                 const std::function<void(uint64_t, uint64_t)>& progress,
                                 const std::atomic<bool>& cancel) {
    DownloadResult result;
    auto fail = [&](const std::string& text) {
        result.error = text;
        return result;
    };
    if (!IsSha256Hex(sha256))
        return fail("Update manifest has no valid SHA-256 for the installer.");
    // The computed digests are lower-case and compared as plain strings, so an upper-case digest
    // from the manifest has to be folded first.
    std::string expected = sha256;
    for (char& c : expected)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');

    Poco::URI uri;
    try {
        uri = Poco::URI(installerUrl);
    } catch (...) {
        return fail("Installer URL is not a valid https:// address.");
    }
    if (uri.getScheme() != "https" || uri.getHost().empty())
        return fail("Installer URL is not a valid https:// address.");
    if (!IsAllowedUpdateUrl(installerUrl))
        return fail("The installer address is not on the configured update hosts.");

    // A folder we cannot use is reported where the file would be created.
    cw_platform::PrivateFolder folder;
    int folderError = 0;
    // Removes what earlier downloads left behind, both partial files and installers. "install.log"
    // lacks the prefix and stays. A failure to open or list the folder doesn't stop here.
    if (folder.Open(UpdateFolder(), true, folderError)) {
        std::vector<std::string> names;
        if (folder.List(names))
            for (const std::string& name : names)
                if (name.compare(0, 17, kInstallerPrefix) == 0 &&
                    (HasExtension(name, ".part") || HasExtension(name, ".exe")) && !folder.IsFolder(name))
                    folder.RemoveFile(name);
    }
    const uint64_t sequence = ++g_sequence;
    const std::string base = std::string(kInstallerPrefix) + SanitizeVersion(version) + "." +
                             std::to_string(cw_platform::ProcessId()) + "." + std::to_string(sequence);
    const std::string partName = base + ".part";
    const std::string exeName = base + ".exe";

    // Declared outside the loop because body points at a stream the session owns; the session must
    // live until the last read.
    std::unique_ptr<Poco::Net::HTTPSClientSession> session;
    Poco::Net::HTTPResponse response;
    std::istream* body = nullptr;
    try {
        EnsureTlsInitialized();
    } catch (...) {
        return fail("Could not initialize networking.");
    }
    // Each hop opens a new session, since a redirect may lead to another host. Hop 0 is the
    // original address, so eight redirects are followed and a ninth ends the download.
    for (int hop = 0;; ++hop) {
        try {
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), PortOf(uri));
            session->setTimeout(Poco::Timespan(kTimeoutSeconds, 0));
        } catch (...) {
            return fail("Could not connect to the download server.");
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, TargetOf(uri),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("User-Agent", kUserAgent);
        request.setHost(uri.getHost(), PortOf(uri));
        try {
            session->sendRequest(request);
            response = Poco::Net::HTTPResponse();
            body = &session->receiveResponse(response);
        } catch (...) {
            return fail("Could not reach the download server (no connection?).");
        }
        const int status = int(response.getStatus());
        if (!IsRedirect(status)) {
            if (status != 200)
                return fail("Installer download returned HTTP " + std::to_string(status) + ".");
            break;
        }
        // Each hop must stay on https and on the update hosts, at most eight of them.
        if (hop >= kMaxRedirects)
            return fail("The installer download was redirected too many times.");
        std::string next;
        try {
            Poco::URI target(uri);
            target.resolve(response.get("Location", ""));
            next = target.toString();
            uri = target;
        } catch (...) {
            next.clear();
        }
        // An empty reference resolves to the current address, which would pass the allow-list, so
        // the header's presence is tested separately.
        if (next.empty() || !response.has("Location") || !IsAllowedUpdateUrl(next))
            return fail("The installer download was redirected to an address that is not allowed.");
    }

    // From here on 0 means the length is unknown; the completeness check is then skipped and
    // progress receives 0 as the total.
    uint64_t total = 0;
    if (!ParseUnsigned(response.get("Content-Length", ""), total))
        total = 0;
    if (total > kMaxInstallerBytes)
        return fail("Installer is unexpectedly large; download refused.");

    Sha256 hash;
    int error = 0;
    // A folder that failed to open above takes the same error path as a file that can't be
    // created. Mode 0600 keeps the file non-executable until LaunchInstaller.
    const int fd = folder.IsOpen() ? folder.CreateFile(partName, 0600, error) : -1;
    if (fd < 0)
        return fail("Could not write to the temp folder.");

    std::vector<char> buffer(kReceiveBuffer);
    uint64_t count = 0, reported = 0;
    bool atEnd = false;
    while (true) {
        // The flag is looked at between blocks, so a cancel takes effect only once the read in
        // progress returns.
        if (cancel.load()) {
            result.cancelled = true;
            break;
        }
        std::streamsize got = 0;
        try {
            // The last block is usually short: read then sets eofbit and failbit, but gcount still
            // holds valid bytes. That is why the test below is bad() and not fail(), and why the
            // end is recognized by a read that gives nothing.
            body->read(buffer.data(), std::streamsize(buffer.size()));
            got = body->gcount();
        } catch (...) {
            // Turns an exception into the stream state, so both kinds of read failure meet in the
            // one test below.
            body->setstate(std::ios::badbit);
        }
        if (body->bad()) {
            result.error = "Download interrupted.";
            break;
        }
        if (got <= 0) {
            atEnd = true;
            break;
        }
        if (!cw_platform::WriteAll(fd, buffer.data(), size_t(got), error)) {
            result.error = "Disk write failed (disk full?).";
            break;
        }
        // Hashed only after the write succeeded, so hash and count describe the bytes handed to
        // the file.
        hash.Update(buffer.data(), size_t(got));
        count += uint64_t(got);
        if (count > kMaxInstallerBytes) {
            result.error = "Installer is unexpectedly large; download stopped.";
            break;
        }
        if (progress && count - reported >= kProgressStep) {
            progress(count, total);
            reported = count;
        }
    }
    buffer.clear();
    buffer.shrink_to_fit();
    // Closing can reveal a write error that was held back. It is reported only when the whole body
    // arrived, so it doesn't replace the message of an earlier failure or turn a cancel into an
    // error.
    const bool closed = cw_platform::CloseFile(fd, error);
    if (atEnd && !closed)
        result.error = "Disk write failed while saving the installer (disk full?).";
    // Ends the connection before the slower disk check; body dangles from here on.
    session.reset();

    // Deletes the part file and returns the result. An empty text keeps the error already set, or
    // leaves it empty after a cancel.
    auto discard = [&](const std::string& text) {
        folder.RemoveFile(partName);
        if (!text.empty())
            result.error = text;
        return result;
    };
    if (result.cancelled || !result.error.empty())
        return discard("");
    // A dropped connection can look like a normal end of the body, so the count is held against
    // the announced length. This gives a clearer message than a digest mismatch.
    if (total != 0 && count != total)
        return discard("Download was incomplete.");
    // The last bytes may fall short of a full step, so the final count is reported once more.
    if (progress)
        progress(count, total);
    if (hash.FinishHex() != expected)
        return discard("Downloaded installer failed the SHA-256 check and was deleted.");

    // The first check covered the bytes in memory; this one reads the stored file back. A file
    // that can't be opened or read leaves storedDigest empty and is rejected too.
    uint64_t stored = 0;
    std::string storedDigest;
    const int check = folder.OpenForReading(partName, error);
    if (check >= 0) {
        storedDigest = HashDescriptor(check, stored);
        cw_platform::CloseFile(check, error);
    }
    if (storedDigest.empty() || stored != count || storedDigest != expected)
        return discard(
            "The saved installer didn't match what was downloaded (disk problem?) and was deleted.");
    // Last point at which a cancel counts: after the rename the result is a success even if the
    // flag is set.
    if (cancel.load()) {
        result.cancelled = true;
        return discard("");
    }
    // The ".exe" name appears only here, so an interrupted run leaves at most a ".part" file.
    if (!folder.Rename(partName, exeName, error))
        return discard("Could not finalize the downloaded installer.");
    result.ok = true;
    result.installerPath = folder.Path() + "/" + exeName;
    return result;
}

std::vector<std::string> InstallerArguments() {
    return {"/SILENT",
            "/SP-",
            "/SUPPRESSMSGBOXES",
            "/NORESTART",
            "/CLOSEAPPLICATIONS",
            "/CWUPDATE=1",
            "/LOG=" + UpdateFolder() + "/install.log"};
}

namespace {

// The file name of path when it names an installer directly inside the update folder.
bool InstallerNameOf(const std::string& path, const std::string& folder, std::string& name) {
    // The length test comes first because it makes path[folder.size()] a valid index and leaves at
    // least one character for the name. With the folder "/tmp/u", "/tmp/u2/x" fails at the
    // separator.
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    name = path.substr(folder.size() + 1);
    return name.find('/') == std::string::npos && name.compare(0, 17, kInstallerPrefix) == 0;
}

} // namespace

// The path is checked, the folder opened without being created, and the file made executable
// before the start. Each failing step ends the launch with its error code in the message.
bool LaunchInstaller(const std::string& installerPath, std::string& error) {
    error.clear();
    auto failed = [&](int code) {
        error = "Could not start the installer (error " + std::to_string(unsigned(code)) + ").";
        return false;
    };
    // Only a file of our own update folder is started, and only through that folder.
    const std::string folderPath = UpdateFolder();
    std::string name;
    if (!InstallerNameOf(installerPath, folderPath, name))
        return failed(EINVAL);
    cw_platform::PrivateFolder folder;
    int code = 0;
    if (!folder.Open(folderPath, false, code))
        return failed(code);
    if (!folder.ChangeMode(name, 0700, code))
        return failed(code);
    // The first entry is the program's own path, as argument vectors expect; the switches follow.
    std::vector<std::string> argv{installerPath};
    for (std::string& argument : InstallerArguments())
        argv.push_back(std::move(argument));
    code = cw_platform::SpawnDetached(std::move(argv));
    if (code != 0)
        return failed(code);
    return true;
}

// Does nothing for a path that InstallerNameOf rejects, so it can't delete other files, and
// reports no failure.
void DiscardInstaller(const std::string& installerPath) {
    const std::string folderPath = UpdateFolder();
    std::string name;
    cw_platform::PrivateFolder folder;
    int error = 0;
    if (InstallerNameOf(installerPath, folderPath, name) && folder.Open(folderPath, false, error))
        folder.RemoveFile(name);
}

// The leading "::" selects the global function; without it this function would call itself.
void CleanupUpdateFolder() {
    ::CleanupUpdateFolder();
}

} // namespace UpdateInstaller
