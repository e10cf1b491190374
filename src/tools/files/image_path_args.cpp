/*
 * Both forms are reduced to one: semicolons become line breaks only if the text has no line break
 * yet, so in a multi-line call a semicolon stays part of its path.
 */
#include "tools/files/image_path_args.h"

#include "app/text_utils.h"
#include "tools/arg_lines.h"

#include <algorithm>

std::vector<std::string> SplitImagePathArgs(const std::string& args) {
    std::string text = args;
    if (text.find_first_of("\r\n") == std::string::npos)
        std::replace(text.begin(), text.end(), ';', '\n');
    std::vector<std::string> entries;
    for (const std::string& line : SplitNonBlankLines(text)) {
        std::string entry = TrimAndUnquote(line);
        if (!entry.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}
