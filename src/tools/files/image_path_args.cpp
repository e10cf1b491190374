#include "tools/files/image_path_args.h"

#include "app/text_utils.h"

#include <algorithm>

std::vector<std::string> SplitImagePathArgs(const std::string& args) {
    std::string text = args;
    if (text.find_first_of("\r\n") == std::string::npos)
        std::replace(text.begin(), text.end(), ';', '\n');
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = TrimAndUnquote(text.substr(start, end - start));
        if (!entry.empty())
            entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}
