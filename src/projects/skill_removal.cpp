/*
 * Turns the path of a listed contract into the folder that may be deleted, or into a refusal text.
 * The path must first end in SKILL.md and name a regular file; then root and parent folder are
 * made canonical and compared. The folder output stays empty on every refusal.
 */
#include "projects/skill_removal.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool ResolveSkillFolderForDelete(const std::string& contractPath, const std::string& skillsRoot,
                                 std::string& folder, std::string& error) {
    folder.clear();
    error.clear();
    std::string parent = contractPath;
    const size_t slash = parent.find_last_of('/');
    const std::string name = slash == std::string::npos ? parent : parent.substr(slash + 1);
    parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
    while (!parent.empty() && parent.back() == '/')
        parent.pop_back();
    if (name != "SKILL.md" || parent.empty()) {
        error = "This Skill has an unexpected path and was not deleted.";
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(contractPath, ec)) {
        error = "Could not find the selected Skill contract on disk.";
        return false;
    }
    const fs::path root = fs::canonical(skillsRoot, ec);
    if (ec) {
        error = "Could not verify the Coralwing Skills folder.";
        return false;
    }
    const fs::path canonical = fs::canonical(parent, ec);
    if (ec) {
        error = "Could not verify the selected Skill folder.";
        return false;
    }
    const fs::path relative = canonical.lexically_relative(root);
    // Under root /a/skills, /a/skills/x gives "x" and passes, the root itself gives ".", and
    // /a/other gives "../other". Whole components are compared, so a folder named "..x" is still
    // accepted.
    bool inside = !relative.empty() && relative != "." && !relative.has_root_path();
    for (const fs::path& part : relative)
        if (part == "..")
            inside = false;
    if (!inside) {
        error = "Refusing to delete a path outside the Coralwing Skills folder.";
        return false;
    }
    folder = canonical.string();
    return true;
}
