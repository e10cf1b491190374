// Handing web addresses, local files and folders to the desktop: the user's browser, the
// default application of a file, the file manager. Nothing runs through a shell; every
// program gets its argument as one argument vector entry. Any thread.
#pragma once

#include <string>

namespace cw_platform {

// Starts "xdg-open" with the address as its one argument (no shell), detached from us:
// its own session, standard streams on /dev/null, reaped in the background. Only http
// and https addresses are opened. False with error set when it could not be started.
bool OpenUrlInBrowser(const std::string& url, std::string& error);

// Opens an existing local file or folder with its default application: "xdg-open" with the
// absolute path as its one argument, started the same detached way. False with error set for
// a relative or missing path, or when xdg-open could not be started.
bool OpenPathWithDefaultApp(const std::string& path, std::string& error);

// Shows a file (or folder) selected in the file manager: org.freedesktop.FileManager1.ShowItems
// on the session bus with the file's URI, through "gdbus call"; when no file manager offers
// that (or gdbus is missing), the folder that holds it is opened with xdg-open instead. Returns
// at once, the call and its fallback run on a detached thread. False with error set only for
// a relative path or when neither program could be started.
bool ShowInFileManager(const std::string& path, std::string& error);

// "file://" and the absolute path with every byte but unreserved characters and "/"
// percent-encoded, so the URI holds no quote, blank or comma.
std::string FileUriFromPath(const std::string& absolutePath);

} // namespace cw_platform
