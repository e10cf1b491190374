#include "tools/process/powershell_hints.h"

#include "app/text_utils.h"

namespace {

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool MentionsGetChildItem(const std::string& lower) {
    return ContainsWord(lower, "get-childitem") || ContainsWord(lower, "gci");
}

// A value starting at pos: quoted up to the same quote, else up to one of stops.
std::string CutValue(const std::string& command, size_t pos, const char* stops) {
    if (pos >= command.size())
        return {};
    const char c = command[pos];
    if (c == '"' || c == '\'') {
        const size_t close = command.find(c, pos + 1);
        return command.substr(pos + 1, close == std::string::npos ? std::string::npos : close - pos - 1);
    }
    const size_t end = command.find_first_of(stops, pos);
    return command.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

} // namespace

bool ContainsWord(const std::string& text, const std::string& needle) {
    if (needle.empty())
        return false;
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        const bool before = pos > 0 && IsWordChar(text[pos - 1]);
        const size_t after = pos + needle.size();
        const bool following = after < text.size() && IsWordChar(text[after]);
        if (!before && !following)
            return true;
        pos += 1;
    }
    return false;
}

std::string ExtractPathParameter(const std::string& lowerCommand, const std::string& command) {
    size_t pos = lowerCommand.find("-path");
    if (pos == std::string::npos)
        return {};
    pos += 5;
    while (pos < command.size() && (command[pos] == ' ' || command[pos] == '\t' || command[pos] == ':'))
        ++pos;
    return CutValue(command, pos, " \t,|");
}

std::string ExtractFirstPositionalArgument(const std::string& lowerCommand, const std::string& command) {
    const size_t a = lowerCommand.find("get-childitem");
    const size_t b = lowerCommand.find("gci");
    size_t pos;
    if (a != std::string::npos && (b == std::string::npos || a <= b))
        pos = a + 13;
    else if (b != std::string::npos)
        pos = b + 3;
    else
        return {};
    while (pos < command.size() && (command[pos] == ' ' || command[pos] == '\t'))
        ++pos;
    if (pos >= command.size() || command[pos] == '-' || command[pos] == ';' || command[pos] == '|')
        return {};
    return CutValue(command, pos, " \t,;|");
}

std::string HintGetChildItemInclude(const std::string& command) {
    const std::string lower = ToLowerAscii(command);
    if (!MentionsGetChildItem(lower))
        return {};
    if (lower.find("-include") == std::string::npos || lower.find("-recurse") != std::string::npos)
        return {};
    const std::string path = ExtractPathParameter(lower, command);
    if (path.find_first_of("*?") != std::string::npos)
        return {};
    return "[hint] Get-ChildItem -Include matches NOTHING unless -Recurse is used or the -Path value ends "
           "with \\*. "
           "This command most likely selected zero files, so anything piped from it (e.g. Compress-Archive, "
           "Copy-Item) did nothing. Rewrite as -Path \"<dir>\\*\" -Include *.h,*.cpp (top level only), or "
           "-Path "
           "\"<dir>\" -Recurse -Include *.h,*.cpp (subfolders too; no trailing \\* when recursing), or use "
           "-Filter "
           "for one pattern.";
}

std::string HintRecurseFileWildcard(const std::string& command) {
    const std::string lower = ToLowerAscii(command);
    if (!MentionsGetChildItem(lower))
        return {};
    if (!ContainsWord(lower, "-recurse") || !ContainsWord(lower, "-file"))
        return {};
    if (lower.find("-literalpath") != std::string::npos)
        return {};
    std::string path = ExtractPathParameter(lower, command);
    if (path.empty())
        path = ExtractFirstPositionalArgument(lower, command);
    if (path.find_first_of("*?") == std::string::npos)
        return {};
    std::string folder = path;
    while (!folder.empty() && (folder.back() == '*' || folder.back() == '?'))
        folder.pop_back();
    if (folder.empty())
        folder = "<folder>";
    return "[hint] -Path '" + path +
           "' combined with -Recurse -File can silently return NOTHING in Windows PowerShell 5.1 (measured: "
           "0 of "
           "62,392 files on a drive, exit 0, no error), so an empty or short result here does NOT mean no "
           "files "
           "match. Re-run with a plain folder path and no wildcard: -Path '" +
           folder + "' -Recurse -File (keep -Filter / -Include as needed).";
}
