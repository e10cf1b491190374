#include "tools/invocation_checks.h"

#include "app/text_utils.h"
#include "conversation/tool_call_elision.h"
#include "tools/tool_registry.h"

#include <cstring>

namespace {

const char kElidedPhrase[] = "of this old, already-executed tool call elided to fit context";
constexpr size_t kElidedPhraseLength = sizeof(kElidedPhrase) - 1; // 61

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

} // namespace

bool ValidateToolInvocation(const std::string& name, const std::string& args, std::string& error) {
    const ToolSpec* spec = GetToolRegistry().FindTool(name);
    if (!spec) {
        error = "unknown tool: " + QuotedInput(name);
        return false;
    }
    if (HasElidedToolCallMarker(args)) {
        error = BuildElisionRefusal(args, 0);
        return false;
    }
    if (!spec->validator) return true;
    return spec->validator(args, error);
}

std::string FindElisionMarker(const std::string& args) {
    if (args.size() < kElidedPhraseLength) return {};
    const size_t phrase = args.find(kElidedPhrase);
    if (phrase == std::string::npos) return {};
    static const char kFullText[] = "full text: ";
    const size_t label = args.find(kFullText, phrase);
    if (label == std::string::npos) return {};
    const size_t start = label + std::strlen(kFullText);
    if (start >= args.size()) return {};
    const size_t close = args.find(']', start);
    if (close == std::string::npos) return {};
    if (close - start > 260) return {};
    std::string path;
    path.reserve(close - start);
    for (size_t i = start; i < close; ++i) {
        path += args[i];
        if (args[i] == '\\' && i + 1 < close && args[i + 1] == '\\') ++i;
    }
    return path;
}

std::string BuildElisionRefusal(const std::string& args, int mode) {
    const std::string path = FindElisionMarker(args);
    if (!path.empty() && mode == 2) {
        return "No tool was executed. These arguments contain a \"[TRUNCATED: ... elided to fit context]\" "
               "marker, but Coralwing never shortened this call: there is no file at " +
               path +
               ". You wrote the marker yourself, imitating how older calls look in the shortened history. "
               "Write the complete text (the whole file body or the whole command) in a new call, with no "
               "marker and nothing left out.";
    }
    std::string text =
        "No tool was executed. These arguments contain text copied from an OLD tool call whose arguments "
        "were shortened in the conversation history (the marker \"... elided to fit context\"). That copy "
        "is truncated: running it would execute or write only part of the original. ";
    if (!path.empty()) {
        text += "The full original text is saved at " + path +
                ": read it, then reissue the call with the complete text (edited as needed). ";
    } else {
        text += "Rewrite the complete arguments instead of copying the shortened form. ";
    }
    text += "Never include the elision marker in a tool call.";
    return text;
}

std::string PreviewForDiagnostic(const std::string& text) {
    constexpr size_t kLimit = 1200;
    constexpr size_t kKeep = 600;
    if (text.size() <= kLimit) return text;
    size_t headEnd = kKeep;
    while (headEnd > 0 && IsContinuation(static_cast<unsigned char>(text[headEnd]))) --headEnd;
    size_t tailStart = text.size() - kKeep;
    while (tailStart < text.size() && IsContinuation(static_cast<unsigned char>(text[tailStart])))
        ++tailStart;
    return text.substr(0, headEnd) + "\n...[" + std::to_string(tailStart - headEnd) +
           " bytes omitted from this diagnostic preview]...\n" + text.substr(tailStart);
}
