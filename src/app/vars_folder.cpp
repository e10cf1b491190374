/*
 * Creates the Vars folder on demand and returns its absolute path, or an empty string on failure.
 */
#include "app/vars_folder.h"

#include "app/text_utils.h"

#include <filesystem>
#include <system_error>

std::string GetVarsFolder(const std::string& folder) {
    if (folder.empty())
        return {};
    const std::filesystem::path vars = std::filesystem::u8path(JoinPath(folder, "Vars"));
    std::error_code ec;
    // An existing folder is no error here, nor is a link to one, so success alone does not prove a
    // real directory.
    std::filesystem::create_directories(vars, ec);
    if (ec)
        return {};
    // A link planted in the working folder must not send variable files elsewhere.
    if (std::filesystem::symlink_status(vars, ec).type() != std::filesystem::file_type::directory || ec)
        return {};
    const std::filesystem::path absolute = std::filesystem::absolute(vars, ec);
    return ec ? std::string() : absolute.string();
}
