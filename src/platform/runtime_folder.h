// The per-user private folder for the application's runtime files (the new-window socket,
// the Python session folders): $XDG_RUNTIME_DIR when it is a folder only we can enter,
// else a 0700 folder of ours in the system temporary folder, checked before every use.
// Nothing here throws.
#pragma once

#include <string>

namespace cw_platform {

// A real folder (not a link), owned by our effective user, without group or other access.
bool IsPrivateFolder(const std::string& path);

// The folder described above; empty when none can be had.
std::string PrivateRuntimeFolder();

// Creates a new folder with a unique name (mkdtemp: "<parent>/<prefix>XXXXXX", mode 0700)
// inside parent, which must be a private folder. The path, or empty with error set.
std::string CreateUniquePrivateFolder(const std::string& parent, const std::string& prefix,
                                      std::string& error);

// Makes (0700, each missing level) and checks a private folder below the runtime folder,
// such as "Coralwing/PySessions"; empty with error set when it cannot be had.
std::string PrivateRuntimeSubfolder(const std::string& relative, std::string& error);

} // namespace cw_platform
