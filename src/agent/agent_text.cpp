/*
 * Turns a tool call into the single command that a card echoes, and clips text to its first line.
 * ToolCallSlashForm picks a form by tool name; py and grep have their own helpers because their
 * arguments need rearranging, and other names go through the shared slash-command formatters.
 */
#include "agent/agent_text.h"

#include "app/text_utils.h"
#include "tools/files/copy_args.h"
#include "tools/process/python_args.h"
#include "tools/tool_dispatch.h"

#include <algorithm>

std::string FirstLineClipped(const std::string& text, size_t maxBytes) {
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() <= maxBytes)
        return line;
    // The line is longer than maxBytes here, so line[cut] is a valid index. With maxBytes 5,
    // "abcdé" (6 bytes) has the second byte of é at index 5, so cut steps back to 4 and the result
    // is "abcd...". The dots come on top of maxBytes.
    size_t cut = maxBytes;
    // A byte cut inside a multi-byte character would leave invalid UTF-8 in the transcript.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    return line.substr(0, cut) + "...";
}

std::string FirstLineTrimmedRight(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    return line;
}

namespace {

// PyCommandEcho gets the first line, plus a bare line feed when more code follows; that line feed
// is the only trace of the other lines.
std::string PySlashForm(const std::string& args) {
    const std::string code = TrimWhitespace(args);
    return PyCommandEcho(FirstLineTrimmedRight(code) + (code.find('\n') != std::string::npos ? "\n" : ""));
}

std::string GrepSlashForm(const std::string& args) {
    std::string s = args;
    static const std::string kContext = "@context=";
    if (s.compare(0, kContext.size(), kContext) == 0) {
        const size_t lineEnd = s.find('\n');
        const std::string value = s.substr(
            kContext.size(), lineEnd == std::string::npos ? std::string::npos : lineEnd - kContext.size());
        s = lineEnd == std::string::npos ? std::string() : s.substr(lineEnd + 1);
        // "@context=2\nmain src" becomes "/grep -C 2 main src"; a value of 0 or none drops the
        // option.
        if (!value.empty() && value != "0")
            s = "-C " + value + "\n" + s;
    }
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    s = TrimWhitespace(s);
    return s.empty() ? std::string("/grep") : "/grep " + s;
}

} // namespace

std::string ToolCallSlashForm(const ToolInvocation& call) {
    const std::string& name = call.name;
    if (name == "powershell")
        return call.args;
    if (name == "py")
        return PySlashForm(call.args);
    if (name == "python_health")
        return "python_health";
    if (name == "xlsx_create_workbook")
        return "/xlsx_create_workbook";
    // These arguments carry file bodies or scripts, so only their first line goes into the echo.
    if (name == "python_create_script" || name == "write" || name == "overwrite_file" ||
        name == "write_powershell_script" || name == "edit")
        return FormatSlashCommandFirstLine(name, call.args);
    if (name == "grep")
        return GrepSlashForm(call.args);
    if (name == "copy") {
        const CopyArgs copy = ParseCopyArgs(call.args);
        if (copy.error.empty())
            return "/copy " + copy.source + " -> " + copy.destination +
                   (copy.overwrite ? " (overwrite)" : "");
        // Arguments that do not parse as a copy are echoed as typed, first line only.
        return FormatSlashCommandFirstLine("copy", TrimWhitespace(call.args));
    }
    return FormatSlashCommand(name, TrimWhitespace(call.args));
}
