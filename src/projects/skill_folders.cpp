/*
 * Derives Skill folder names and paths from plain text and checks whether a text has the shape of
 * a contract. SkillFolderNameFromPath and SkillHelperScriptPath both rest on SplitContractPath, so
 * they agree on what counts as a named folder. MakeSkillSlug and UniqueChildName are meant to be
 * chained: the slug is the base that the second one numbers until nothing in the parent has that
 * name.
 */
#include "projects/skill_folders.h"

#include "app/text_utils.h"
#include "tools/project_files.h"

#include <filesystem>
#include <system_error>

// "My Skill!! v2" becomes "my-skill-v2": a hyphen is added only after a non-hyphen character, so
// runs collapse and no name starts with one.
std::string MakeSkillSlug(const std::string& name) {
    std::string slug;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += c;
        else if (c >= 'A' && c <= 'Z')
            slug += char(c - 'A' + 'a');
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    // The cut can land right after a hyphen, so trailing hyphens are stripped a second time.
    if (slug.size() > 64) {
        slug.resize(64);
        while (!slug.empty() && slug.back() == '-')
            slug.pop_back();
    }
    return slug.empty() ? "skill" : slug;
}

std::string UniqueChildName(const std::string& parent, const std::string& base, bool hyphenStyle) {
    auto numbered = [&](int n) {
        return hyphenStyle ? base + "-" + std::to_string(n) : base + " (" + std::to_string(n) + ")";
    };
    if (!cw_projects::PathTaken(JoinPath(parent, base)))
        return base;
    // Numbering starts at 2 because the bare base counts as the first. The result is a snapshot;
    // another process can take the name before it is used.
    for (int n = 2; n <= 9999; ++n) {
        const std::string candidate = numbered(n);
        if (!cw_projects::PathTaken(JoinPath(parent, candidate)))
            return candidate;
    }
    return numbered(10000);
}

bool SplitContractPath(const std::string& contractPath, std::string& folderPath, std::string& folderName,
                       char& separator) {
    folderPath.clear();
    folderName.clear();
    separator = '/';
    const size_t last = contractPath.rfind('/');
    if (last == std::string::npos || last == 0)
        return false;
    // Searching from last - 1 skips the slash before the file name: "a/b/SKILL.md" gives folder
    // "a/b" and name "b".
    const size_t before = contractPath.rfind('/', last - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string name = contractPath.substr(start, last - start);
    if (name.empty())
        return false;
    folderPath = contractPath.substr(0, last);
    folderName = name;
    return true;
}

std::string SkillFolderNameFromPath(const std::string& contractPath) {
    std::string folder, name;
    char separator = '/';
    return SplitContractPath(contractPath, folder, name, separator) ? name : std::string();
}

std::string SkillHelperScriptPath(const std::string& contractPath) {
    std::string folder, name;
    char separator = '/';
    if (!SplitContractPath(contractPath, folder, name, separator))
        return {};
    return folder + separator + "scripts" + separator + name + ".py";
}

bool LooksLikeSkillContract(const std::string& text) {
    const std::string lower = ToLowerAscii(text);
    for (const char* needle :
         {"# ", "## trigger phrases", "## inputs to ask for", "## steps", "## output expectations"})
        if (lower.find(needle) == std::string::npos)
            return false;
    return true;
}

// The result is that of the write alone.
bool WriteFileCreatingFolders(const std::string& path, const std::string& content) {
    if (path.empty())
        return false;
    std::error_code ec; // a folder that cannot be made shows up as a failed open
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    return cw_projects::WriteWholeFile(path, content);
}
