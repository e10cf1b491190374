#include "tools/process/run_script.h"

#include "app/text_utils.h"
#include "tools/process/helper_folders.h"
#include "tools/process/runner_text.h"
#include "tools/process/workspace_paths.h"
#include "tools/tool_paths.h"

namespace {

const char kLaneMessage[] = "python_run_script only runs .py files from the conversation Scripts folder, the "
                            "active project Workflows folder, or the Coralwing Skills folder.";

bool HasPyExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && ToLowerAscii(name.substr(dot)) == ".py";
}

} // namespace

bool ResolvePythonRunScript(const std::string& reference, const std::string& workingFolder,
                            const std::string& /*projectRoot*/, std::string& scriptPath,
                            std::string& displayName, std::string& error) {
    std::string ref = TrimWhitespace(reference);
    if (ref.empty()) {
        error = "python_run_script requires a script filename or script path.";
        return false;
    }
    for (char& c : ref)
        if (c == '\\')
            c = '/';
    const std::string lanes = SharedSubfolder(workingFolder, "Scripts");
    if (StartsWithAsciiNoCase(ref, "scripts/"))
        ref = TrimWhitespace(ref.substr(8));
    if (ref.find('/') != std::string::npos || ref.find(':') != std::string::npos) {
        if (!HasPyExtension(ref)) {
            error = "python_run_script path arguments must point to a .py file.";
            return false;
        }
        const std::string path = PathIdentityKey(ref.front() == '/' ? ref : JoinPath(workingFolder, ref));
        if (!lanes.empty() && IsPathInsideRoot(path, lanes)) {
            if (IsExistingFile(path)) {
                scriptPath = path;
                displayName = PathLeafName(path);
                return true;
            }
            error = "Python script not found at: " + path;
            return false;
        }
        error = kLaneMessage;
        return false;
    }
    if (ref.find('.') == std::string::npos)
        ref += ".py";
    if (!HasPyExtension(ref)) {
        error = kLaneMessage;
        return false;
    }
    if (MakeSafeFileName(ref, "") != ref) {
        error = "Unsafe Python script filename: " + ref;
        return false;
    }
    if (lanes.empty()) {
        error = "Conversation Scripts folder could not be resolved.";
        return false;
    }
    const std::string path = JoinPath(lanes, ref);
    if (!IsExistingFile(path)) {
        error = "Python script not found in the conversation Scripts folder: " + ref;
        return false;
    }
    scriptPath = path;
    displayName = ref;
    return true;
}

std::string BuildRunScriptEcho(const std::string& displayName, const std::vector<std::string>& tokens) {
    std::string echo = displayName.empty() ? "python_run_script" : "python_run_script " + displayName;
    if (tokens.empty())
        return echo;
    std::string joined;
    for (const std::string& token : tokens) {
        std::string shown;
        for (char c : token) {
            if (c == '\r')
                continue;
            if (c == '\n')
                shown += "\xE2\x8F\x8E"; // ⏎
            else
                shown += c;
        }
        if (shown.size() > 80)
            shown = TruncateUtf8(shown, 80) + "\xE2\x80\xA6"; // …
        if (shown.empty() || shown.find_first_of(" \t\"") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : shown)
                quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
            shown = quoted + "\"";
        }
        joined += (joined.empty() ? "" : " ") + shown;
    }
    if (joined.size() > 240)
        joined = TruncateUtf8(joined, 240) + "\xE2\x80\xA6";
    return echo + " " + joined;
}
