/*
 * Creates the Vars directory under a folder when needed and returns its absolute path; a file
 * system error gives an empty string instead of an exception.
 */
#include "conversation/transport_seam.h"

#include "app/text_utils.h"

#include <filesystem>
#include <system_error>

namespace cw_convo_seam {

std::string GetVarsFolder(const std::string& folder) {
    if (folder.empty()) return std::string();
    const std::string vars = JoinPath(folder, "Vars");
    std::error_code ec;
    std::filesystem::create_directories(vars, ec);
    if (ec || !std::filesystem::is_directory(vars, ec)) return std::string();
    return std::filesystem::absolute(vars, ec).string();
}

} // namespace cw_convo_seam
