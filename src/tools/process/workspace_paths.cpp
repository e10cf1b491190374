#include "tools/process/workspace_paths.h"

#include "conversation/conversation_ids.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string DropTrailingSeparators(std::string path) {
    while (!path.empty() && IsSeparator(path.back())) path.pop_back();
    return path;
}

bool EqualsAsciiNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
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
    if (trimmed.empty() || !EqualsAsciiNoCase(LastPathComponent(trimmed), "workspace")) return {};
    const std::string parent = ParentFolderPath(trimmed);
    const std::string grandparent = ParentFolderPath(parent);
    if (parent.empty() || grandparent.empty()) return {};
    if (ConversationIdFromFolderName(LastPathComponent(parent)).empty()) return {};
    if (!IsChatsOrWorkflowsName(LastPathComponent(grandparent))) return {};
    return parent;
}
