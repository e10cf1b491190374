#include "tools/process/workspace_paths.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "conversation/conversation_ids.h"

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string DropTrailingSeparators(std::string path) {
    while (!path.empty() && IsSeparator(path.back()))
        path.pop_back();
    return path;
}

bool IsChatsOrWorkflowsName(const std::string& name) {
    return EqualsAsciiNoCase(name, "chats") || EqualsAsciiNoCase(name, "workflows");
}

} // namespace

std::string ParentFolderPath(const std::string& path) {
    const std::string trimmed = DropTrailingSeparators(path);
    const size_t pos = trimmed.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : trimmed.substr(0, pos);
}

std::string LastPathComponent(const std::string& path) {
    const std::string trimmed = DropTrailingSeparators(path);
    const size_t pos = trimmed.find_last_of("/\\");
    return pos == std::string::npos ? trimmed : trimmed.substr(pos + 1);
}

std::string ConversationFolderFromWorkspace(const std::string& path) {
    const std::string trimmed = DropTrailingSeparators(path);
    if (trimmed.empty() || !EqualsAsciiNoCase(LastPathComponent(trimmed), "workspace"))
        return {};
    const std::string parent = ParentFolderPath(trimmed);
    const std::string grandparent = ParentFolderPath(parent);
    if (parent.empty() || grandparent.empty())
        return {};
    if (ConversationIdFromFolderName(LastPathComponent(parent)).empty())
        return {};
    if (!IsChatsOrWorkflowsName(LastPathComponent(grandparent)))
        return {};
    return parent;
}

std::string SharedSubfolder(const std::string& workingFolder, const std::string& name) {
    std::string base = ConversationFolderFromWorkspace(workingFolder);
    if (base.empty()) {
        const std::string root = GetUserRoot();
        if (root.empty())
            return {};
        base = JoinPath(root, "Shared");
    }
    if (base.back() == '/' || base.back() == '\\')
        return base + name;
    return base + "/" + name;
}
