/*
 * Reads the end of a server log and sorts its text into known failures by plain substring search.
 * ServerFailureWithLog joins the parts: it reads the tail once, derives the hint from that tail
 * and appends both to the caller's message. The two startup tests work on whatever text they are
 * handed and read no file. Matching is done on a lower-case copy, so every search phrase has to be
 * written in lower case.
 */
#include "runtime/server_failure_diagnosis.h"

#include "app/text_utils.h"

#include <fstream>
#include <initializer_list>

namespace {

bool ContainsAny(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

} // namespace

std::string ReadServerLogTail(const std::string& logPath) {
    if (logPath.empty()) return {};
    try {
        std::ifstream in(logPath, std::ios::binary | std::ios::ate);
        if (!in.is_open()) return {};
        const std::streamoff size = in.tellg();
        if (size <= 0) return {};
        // For a log of 10000 bytes, take is 4096 and reading starts at byte 5904, most likely
        // inside a line; the erase below then drops everything up to the first line feed. A log of
        // 4096 bytes or less is returned whole.
        const std::streamoff take = size < 4096 ? size : 4096;
        in.seekg(size - take);
        std::string piece(size_t(take), '\0');
        in.read(piece.data(), take);
        // gcount can be less than take if the log shrank since its size was read; without the
        // resize the tail would end in null bytes.
        piece.resize(size_t(in.gcount()));
        if (size > 4096) {
            const size_t lf = piece.find('\n');
            if (lf != std::string::npos) piece.erase(0, lf + 1);
        }
        return piece;
    } catch (...) {
        return {};
    }
}

std::string DescribeServerFailure(const std::string& logText) {
    const std::string lower = ToLowerAscii(logText);
    static const std::string marker = "unknown model architecture: '";
    const size_t at = lower.find(marker);
    if (at != std::string::npos) {
        const size_t begin = at + marker.size();
        // The offset found in the lower-case copy is used on the original text, so the name keeps
        // its own case. This relies on ToLowerAscii keeping the length.
        const size_t end = logText.find('\'', begin);
        const std::string arch = end == std::string::npos ? std::string() : logText.substr(begin, end - begin);
        return "This model uses the '" + arch +
               "' architecture, which the llama.cpp engine bundled with Coralwing doesn't support yet. Models built "
               "on brand-new architectures need a newer llama.cpp release. The file itself is fine: keep it for a "
               "future Coralwing update, or choose another model for now.";
    }
    if (ContainsAny(lower, {"out of memory", "failed to allocate", "unable to allocate"})) {
        return "The model didn't fit in memory. Try a smaller download of the same model (a lower quant such as Q4 "
               "instead of Q8) or a shorter context length in Settings.";
    }
    if (ContainsAny(lower, {"invalid magic", "failed to read magic", "tensor data is not within the file bounds"})) {
        return "The model file looks damaged or incomplete. Delete it in Manage Models and download it again.";
    }
    return {};
}

bool IsMtpStartupError(const std::string& text) {
    const std::string t = ToLowerAscii(text);
    // These phrases name the failing part themselves, so they decide before the template words
    // below get a chance to veto.
    if (ContainsAny(t, {"failed to create mtp context", "failed to create draft context", "failed to initialize mtp",
                        "failed to initialize draft", "failed to load mtp", "failed to load draft model"})) {
        return true;
    }
    if (ContainsAny(t, {"--jinja", "jinja", "chat template", "chat_template", "chat-template", "template compile",
                        "template parsing"})) {
        return false;
    }
    // Weaker evidence needs two hits anywhere in the text: "draft-mtp" alone is no error, but
    // "draft-mtp" with "assert" is one, unless a template word already returned false above.
    return ContainsAny(t, {"draft-mtp", "mtp context", "mtp draft", "nextn_predict_layers",
                           "common_speculative_impl_draft_mtp", "creating speculative implementation"}) &&
           ContainsAny(t, {"failed", "failure", "fatal", "error", "assert", "abort", "exception", "out of memory",
                           "not enough memory", "cannot allocate", "could not allocate", "cuda error"});
}

// Not exclusive with IsMtpStartupError: a text with both "failed to load draft model" and "jinja"
// satisfies both, so the order in which a caller asks matters.
bool IsJinjaStartupError(const std::string& text) {
    const std::string t = ToLowerAscii(text);
    return ContainsAny(t, {"--jinja", "jinja", "chat template", "chat_template", "chat-template",
                           "failed to parse template", "failed to compile template", "template parsing",
                           "template compile", "template error", "unsupported chat template",
                           "invalid chat template"});
}

std::string ServerFailureWithLog(std::string text, const std::string& logPath, bool seeLogWhenNoTail) {
    const std::string tail = ReadServerLogTail(logPath);
    const std::string hint = DescribeServerFailure(tail);
    if (!hint.empty()) text += "\n\n" + hint;
    if (!tail.empty()) {
        text += "\n\nLast log output:\n" + tail;
    } else if (seeLogWhenNoTail && !logPath.empty()) {
        text += "\n\nSee log: " + logPath;
    }
    return text;
}
