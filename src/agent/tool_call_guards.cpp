/*
 * Turns tool calls and their results into comparable keys, filled-in result cards and yes/no
 * rulings. Long or noisy text is reduced to a normalised form or a hash, so a repeat shows up by
 * comparing strings or numbers. Results for calls that did not run start from one shared frame
 * that names the call, then gain chips and an output or error text. Icons and titles come from the
 * tool registry, with fallbacks for unknown tools. Nothing is remembered here between calls: the
 * caller owns the list of write keys and passes it in again for the next write.
 */
#include "agent/tool_call_guards.h"

#include "agent/agent_text.h"
#include "app/sha256.h"
#include "app/stable_hash.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/process/workspace_paths.h"
#include "tools/tool_registry.h"
#include "tools/web/web_fetch_result.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace {

// Compared with the size after line ends and outer blanks are normalised; a text of exactly 4096
// bytes still goes into the signature whole.
constexpr size_t kSignatureArgsLimit = 4096;
constexpr size_t kSignatureHeadBytes = 256;
constexpr uint64_t kSmallTextFileLimit = 32768;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool HasChip(const ToolResult& result, const char* chip) {
    return std::find(result.chips.begin(), result.chips.end(), chip) != result.chips.end();
}

} // namespace

std::string NormalizeArgsForSignature(const std::string& args) {
    std::string text;
    text.reserve(args.size());
    // CRLF and a lone CR both become one LF: "a\r\nb\rc" gives "a\nb\nc". The extra step inside
    // the loop skips the LF of a pair, which would otherwise be added a second time.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == '\r') {
            text += '\n';
            if (i + 1 < args.size() && args[i + 1] == '\n')
                ++i;
        } else {
            text += args[i];
        }
    }
    // No CR is left after the loop, so blank, tab and LF are enough for trimming. Text made of
    // blanks alone yields an empty string.
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return {};
    text = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
    if (text.size() <= kSignatureArgsLimit)
        return text;
    char digest[32];
    // The digest covers the whole trimmed text, so two 5000-byte scripts that share their first
    // 256 bytes but differ later still get different signatures, barring a hash collision. Sixteen
    // hex digits and the terminator fit in the buffer.
    std::snprintf(digest, sizeof digest, "%016" PRIx64, StableHash64(text));
    return text.substr(0, kSignatureHeadBytes) + "\n...[signature: bytes=" + std::to_string(text.size()) +
           " fnv1a64=" + digest + "]";
}

std::string BuildToolCallSignature(const ToolInvocation& call) {
    std::string signature = ToLowerAscii(call.name) + "|" + NormalizeArgsForSignature(call.args);
    // The time-out is part of the identity: the same command retried with another limit gives a
    // new signature, while 0 adds nothing.
    if (call.timeoutMs != 0)
        signature += "|timeout_ms=" + std::to_string(call.timeoutMs);
    return signature;
}

uint64_t ToolOutputHash(const std::string& output) {
    // The same FNV-1a as StableHash64, over the text with whitespace runs made one space.
    uint64_t hash = StableHash64({});
    bool pendingSpace = false;
    bool started = false;
    for (const char c : output) {
        if (IsBlank(c)) {
            // A blank only marks a space as owed, and only once some text has been hashed; the
            // next non-blank character pays it. Leading and trailing runs therefore leave no
            // trace: "  a \n b " hashes like "a b".
            pendingSpace = started;
            continue;
        }
        if (pendingSpace) {
            hash ^= static_cast<unsigned char>(' ');
            hash *= 1099511628211ull;
            pendingSpace = false;
        }
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
        started = true;
    }
    return hash;
}

std::string ScriptNameKey(const std::string& args) {
    // Only the first line counts, so the script body below it cannot change the key:
    // "Report\r\nprint(1)" gives "report.py", and "Plot.R" gives "plot.r".
    const std::string name = TrimWhitespace(args.substr(0, args.find_first_of("\r\n")));
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos)
        return {};
    return ToLowerAscii(name.find('.') == std::string::npos ? name + ".py" : name);
}

bool IsSharedScriptFile(const ToolContext& context, const std::string& name) {
    if (context.projectRoot.empty() || name.empty())
        return false;
    const std::string folder = SharedSubfolder(context.cwd, "Scripts");
    if (folder.empty())
        return false;
    std::error_code ec;
    // The error_code overload reports a file-system failure without throwing; a missing file, a
    // folder and a failed query all answer false. Symbolic links are followed, so a link to a file
    // counts as a file.
    const auto status = std::filesystem::status(std::filesystem::u8path(JoinPath(folder, name)), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool IsPlainFileWriteResult(const ToolInvocation& call, const ToolResult& result,
                            const ToolContext& context) {
    if (call.name != "write" && call.name != "overwrite_file")
        return false;
    // Refusing an empty presentedFiles here is what lets IsRepeatedFileWrite take front() without
    // a test of its own.
    if (!context.projectRoot.empty() || !result.error.empty() || result.presentedFiles.empty())
        return false;
    return HasChip(result, "created") || HasChip(result, "overwritten");
}

bool IsRepeatedFileWrite(const ToolInvocation& call, const ToolResult& result, const ToolContext& context,
                         std::vector<std::string>& keys) {
    if (!IsPlainFileWriteResult(call, result, context))
        return false;
    const PresentedFile& file = result.presentedFiles.front();
    // File names are case-sensitive here: the path stays as it is.
    const size_t lineEnd = call.args.find('\n');
    // Everything after the first line feed is the content; arguments without one count as a write
    // of empty content.
    const std::string content = lineEnd == std::string::npos ? std::string() : call.args.substr(lineEnd + 1);
    const std::string key = (file.path.empty() ? file.name : file.path) + "|" + Sha256Hex(content);
    // A known key alone is not enough: the "created" chip says the write made the file anew, so
    // that write is not reported as a repeat. The key is already listed and is not added twice.
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return !HasChip(result, "created");
    keys.push_back(key);
    return false;
}

std::string FileWriteCompletionText(const ToolInvocation& call, const ToolResult& result) {
    std::string name = result.presentedFiles.empty() ? std::string() : result.presentedFiles.front().name;
    if (name.empty())
        name = "the file";
    return (call.name == "overwrite_file" ? "I have updated " : "I have created ") + name + ".";
}

std::string ToolIconFor(const std::string& toolName) {
    const ToolSpec* spec = GetToolRegistry().FindTool(toolName);
    // An unregistered name and a registered tool without an icon both end at the warning sign.
    return spec && !spec->icon.empty() ? spec->icon : std::string("\xE2\x9A\xA0"); // U+26A0
}

std::string ToolTitleFor(const std::string& toolName) {
    const ToolSpec* spec = GetToolRegistry().FindTool(toolName);
    if (spec && !spec->title.empty())
        return spec->title;
    return toolName.empty() ? std::string("Tool") : toolName;
}

ToolResult CallResultFrame(const ToolInvocation& call) {
    ToolResult result;
    // The substitute name fills only toolName; the icon and title lookups still receive the empty
    // name and apply their own fallbacks.
    result.toolName = call.name.empty() ? std::string("tool") : call.name;
    result.rawCall = call.raw;
    result.icon = ToolIconFor(call.name);
    result.title = ToolTitleFor(call.name);
    result.commandEcho = ToolCallSlashForm(call);
    return result;
}

ToolResult MakeLaunchFailureResult(const ToolInvocation& call, const std::string& error) {
    ToolResult result = CallResultFrame(call);
    result.chips = {"error", "launch failed"};
    // The text goes into error here, whereas BuildNotExecutedResult puts its message into output
    // and sets no error, so a refusal does not look like a failure.
    result.error = error.empty() ? std::string("Tool failed to start before producing a result.") : error;
    return result;
}

ToolResult BuildNotExecutedResult(const ToolInvocation& call, const std::string& message) {
    ToolResult result = CallResultFrame(call);
    result.chips = {"denied"};
    result.output = message.empty() ? std::string("Denied by user. Tool was not executed.") : message;
    return result;
}

bool ReadSmallTextFile(const std::string& path, std::string& text, uint64_t& size) {
    text.clear();
    size = 0;
    // The path comes from a helper's report on its output: a regular file only, never waited on.
    uint64_t device = 0, inode = 0;
    int error = 0;
    const int fd = cw_platform::OpenRegularFileForReading(path, size, device, inode, error);
    if (fd < 0)
        return false;
    // The size test comes first, so a file over the limit is not read at all, yet size still tells
    // the caller how big it is. The descriptor is closed before ok is acted on, so success and
    // failure both release it.
    const bool ok = size <= kSmallTextFileLimit && cw_platform::ReadUpTo(fd, kSmallTextFileLimit, text, error);
    cw_platform::CloseDescriptor(fd);
    if (!ok)
        text.clear();
    return ok;
}

bool UsesPythonRunner(const std::string& toolName) {
    // These names are ruled out before the registry is asked, whatever their async flag says.
    if (toolName == "grep" || toolName == "powershell" || toolName == "web_fetch_url" || toolName == "py")
        return false;
    const ToolSpec* spec = GetToolRegistry().FindTool(toolName);
    return spec && spec->safety.async;
}

ToolResult BuildWebFetchToolResult(const ToolInvocation& call, const WebFetchResult& fetch) {
    ToolResult result;
    result.toolName = "web_fetch_url";
    result.rawCall = call.raw;
    result.icon = ToolIconFor("web_fetch_url");
    const ToolSpec* spec = GetToolRegistry().FindTool("web_fetch_url");
    // Unlike ToolTitleFor, a missing title falls back to "Tool" and not to the tool's name.
    result.title = spec && !spec->title.empty() ? spec->title : std::string("Tool");
    result.commandEcho = !fetch.commandEcho.empty() ? fetch.commandEcho : "/web_fetch_url " + call.args;
    result.chips = fetch.chips;
    result.output = fetch.output;
    result.error = fetch.error;
    result.outputLanguage = fetch.outputLanguage;
    // The page text is added before the raw page, so it is the front entry when both were saved.
    // An empty path means there is no file to present.
    if (!fetch.textArtifactPath.empty()) {
        PresentedFile text;
        text.name = fetch.textArtifactName.empty() ? std::string("webpage_text.md") : fetch.textArtifactName;
        text.language = "markdown";
        text.path = fetch.textArtifactPath;
        text.sizeBytes = fetch.textArtifactSize;
        text.lineCount = fetch.textArtifactLines;
        result.presentedFiles.push_back(std::move(text));
    }
    if (!fetch.rawArtifactPath.empty()) {
        PresentedFile raw;
        raw.name = fetch.rawArtifactName.empty() ? std::string("webpage_raw.html") : fetch.rawArtifactName;
        raw.language = "html";
        raw.path = fetch.rawArtifactPath;
        raw.sizeBytes = fetch.rawArtifactSize;
        result.presentedFiles.push_back(std::move(raw));
    }
    return result;
}

bool IsIndependentWriteBatch(const std::vector<ToolInvocation>& calls) {
    if (calls.size() < 2)
        return false;
    std::set<std::string> seen;
    for (const ToolInvocation& call : calls) {
        if (call.name != "write" && call.name != "mkdir")
            return false;
        std::string path = call.args.substr(0, call.args.find('\n'));
        const size_t first = path.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            return false;
        path = path.substr(first, path.find_last_not_of(" \t\r") - first + 1);
        // With one separator style, "a/b" and "a\b" count as the same path, and the tests below
        // need to look for the backslash only.
        std::replace(path.begin(), path.end(), '/', '\\');
        // Absolute, home- or variable-based paths may name one place in two spellings.
        if ((path.size() > 1 && path[1] == ':') || path[0] == '\\' || path[0] == '%' || path[0] == '~' ||
            path[0] == '$')
            return false;
        size_t start = 0;
        // Refuses a piece that is exactly "..": "a\..\b" fails, "a\..b" passes. After a trailing
        // separator start equals path.size(); the compare then sees an empty piece and the next
        // step ends the loop.
        while (start <= path.size()) {
            size_t end = path.find('\\', start);
            if (end == std::string::npos)
                end = path.size();
            if (path.compare(start, end - start, "..") == 0)
                return false;
            start = end + 1;
        }
        // "docs/" and "docs" must give one key, or a mkdir and a write on the same name would pass
        // as distinct.
        while (!path.empty() && path.back() == '\\')
            path.pop_back();
        // Names are case-sensitive here, so the key is the path as written.
        if (!seen.insert(path).second)
            return false;
    }
    return true;
}
