/*
 * Hands addresses and paths to desktop programs as separate arguments, after checking that they
 * are of an expected kind. Web addresses and files go to xdg-open, started detached, so success
 * means that it started and not that something opened. ShowInFileManager prefers a D-Bus call
 * through gdbus, made on its own thread because the answer may take seconds, and falls back to
 * opening the containing folder.
 */
#include "platform/browser.h"

#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace cw_platform {

namespace {

// How long the file manager may take to answer ShowItems (it may be started for the call).
constexpr const char* kShowItemsTimeoutSeconds = "10";
// Longer than the 10 seconds given to gdbus, so gdbus normally times out by itself and the wait
// here is only a backstop.
constexpr int kShowItemsWaitMs = 15000;

// Program arguments end at the first NUL byte, so a path containing one would be cut short and
// name something else.
bool UsablePath(const std::string& path, std::string& error) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        error = "Only absolute paths can be opened.";
        return false;
    }
    return true;
}

// "/a/b.txt" gives "/a". For "/b.txt" the slash is at 0 and the substring would be empty, hence
// the "/" case.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

int OpenWithXdg(const std::string& path) {
    return SpawnDetached({"xdg-open", path});
}

// True when the session's file manager took the ShowItems call.
bool CallShowItems(const std::string& uri) {
    ChildSpec spec;
    // gdbus parses the last two entries as values: a list with one quoted string, then an empty
    // string. The URI must come from FileUriFromPath, which encodes quotes, or it could end the
    // string early.
    spec.argv = {"gdbus",
                 "call",
                 "--session",
                 "--dest",
                 "org.freedesktop.FileManager1",
                 "--object-path",
                 "/org/freedesktop/FileManager1",
                 "--method",
                 "org.freedesktop.FileManager1.ShowItems",
                 "--timeout",
                 kShowItemsTimeoutSeconds,
                 "['" + uri + "']",
                 "''"};
    std::string error;
    auto child = ChildProcess::Start(spec, error);
    if (!child)
        return false;
    ChildExit how;
    if (!child->WaitFor(kShowItemsWaitMs, how)) {
        child->Stop(500);
        return false;
    }
    // A gdbus that ran but got an error reply exits with a nonzero code, which leads the caller to
    // the fallback.
    return how.exited && how.signal == 0 && how.code == 0;
}

} // namespace

bool OpenUrlInBrowser(const std::string& url, std::string& error) {
    error.clear();
    const bool web =
        strncasecmp(url.c_str(), "https://", 8) == 0 || strncasecmp(url.c_str(), "http://", 7) == 0;
    if (!web || url.find('\0') != std::string::npos) {
        error = "Only web addresses can be opened in the browser.";
        return false;
    }
    if (const int rc = SpawnDetached({"xdg-open", url}); rc != 0) {
        error = std::string("The browser could not be opened (xdg-open: ") + std::strerror(rc) + ").";
        return false;
    }
    return true;
}

bool OpenPathWithDefaultApp(const std::string& path, std::string& error) {
    error.clear();
    if (!UsablePath(path, error))
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "The file does not exist: " + path;
        return false;
    }
    if (const int rc = OpenWithXdg(path); rc != 0) {
        error = std::string("xdg-open could not be started: ") + std::strerror(rc);
        return false;
    }
    return true;
}

bool ShowInFileManager(const std::string& path, std::string& error) {
    error.clear();
    if (!UsablePath(path, error))
        return false;
    // Without gdbus only xdg-open is left. It is started on the caller's thread, so a failure can
    // still be returned.
    if (FindProgramOnPath("gdbus").empty()) {
        if (const int rc = OpenWithXdg(FolderOf(path)); rc != 0) {
            error = std::string("xdg-open could not be started: ") + std::strerror(rc);
            return false;
        }
        return true;
    }
    // The path is captured by copy because the thread outlives this call. Failures in it reach
    // nobody, since true has already been returned.
    std::thread([path] {
        if (!CallShowItems(FileUriFromPath(path)))
            OpenWithXdg(FolderOf(path));
    }).detach();
    return true;
}

std::string FileUriFromPath(const std::string& absolutePath) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += char(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

} // namespace cw_platform
