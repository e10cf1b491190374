/*
 * Joins conversation paths into drag bytes, splits such bytes again and filters the result.
 * Splitting accepts whatever lies between line feeds, so its pieces still need
 * DroppableConversationPaths before use.
 */
#include "sidebar/chat_drag_payload.h"

#include "platform/fs.h"

std::string BuildChatPathsPayload(const std::vector<std::string>& paths) {
    std::string payload;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            payload += '\n';
        payload += paths[i];
    }
    return payload;
}

std::vector<std::string> ParseChatPathsPayload(const char* data, size_t size) {
    std::vector<std::string> paths;
    if (!data || size == 0)
        return paths;
    size_t start = 0;
    // Runs one past the last byte so that a final piece without a line feed is kept: "a\n\nb"
    // gives "a" and "b".
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            if (i > start)
                paths.emplace_back(data + start, i - start);
            start = i + 1;
        }
    }
    return paths;
}

std::vector<std::string> DroppableConversationPaths(const std::vector<std::string>& paths,
                                                    const std::string& folder) {
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::vector<std::string> kept;
    if (base.empty())
        return kept;
    for (const std::string& path : paths) {
        // Requiring the slash keeps sibling folders out: for base "/c/chats", "/c/chats2/x.json"
        // shares the prefix but has '2' where '/' must stand.
        if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
            path[base.size()] != '/')
            continue;
        const std::string name = path.substr(base.size() + 1);
        // More than five bytes, so a bare ".json" does not count.
        const bool json = name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
        if (!json || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
            name[0] == '.')
            continue;
        if (cw_platform::IsRegularFileNoFollow(path))
            kept.push_back(path);
    }
    return kept;
}
