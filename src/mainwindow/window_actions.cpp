/*
 * Builds the notices shown for settings changes and for the benchmark command, and limits the
 * context length. Each function works from its arguments alone, so the caller has to pass the
 * values already in force, such as the stored font size.
 */
#include "mainwindow/window_actions.h"

#include "mainwindow/bench_controller.h"
#include "models/settings_result.h"

#include <algorithm>

// Values outside the range move to the nearest limit: 1000 becomes 4096.
int ClampSettingsContextLength(int tokens) {
    return std::clamp(tokens, 4096, 262144);
}

// The length is shown in units of 1024 with the rest cut off: 8192 reads "8k" and 10000 reads
// "9k".
std::string SettingsReloadMessage(int contextLength, bool kvCacheQ8, bool mtpEnabled) {
    return "Reloading with " + std::to_string(contextLength / 1024) + "k context" +
           (kvCacheQ8 ? ", q8 KV cache" : ", f16 KV cache") + (mtpEnabled ? ", MTP auto..." : ", MTP off...");
}

std::string SettingsLookMessage(const SettingsResult& result, int fontSize) {
    std::string text;
    // The combined case comes first; otherwise a change of both would report the theme alone.
    if (result.themeChanged && result.fontSizeChanged)
        text = "Theme and font size updated.";
    else if (result.themeChanged)
        text = "Theme changed to " + result.themeId + ".";
    else if (result.fontSizeChanged)
        text = "Font size set to " + std::to_string(fontSize) + "pt.";
    if (result.agentDefaultChanged) {
        if (!text.empty())
            text += "\n";
        text += result.agentDefaultOn ? "New chats will start with agent mode enabled."
                                      : "New chats will start with agent mode disabled.";
    }
    return text;
}

std::string BenchModelLabel(const std::string& pillText, const std::string& modelId) {
    if (!pillText.empty() && pillText != "loading...")
        return pillText;
    std::string name = modelId;
    const size_t slash = name.find_last_of("/\\");
    // The folder goes before the extension, so a dot in a folder name can't cut the name short.
    // "models/v1.5/foo.Q4.gguf" becomes "foo.Q4", losing just its last extension.
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot is not taken for an extension, which would leave an empty name.
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    return name;
}

std::string BenchStartMessage(const BenchOptions& options, bool local) {
    const char* mode = "remote (output length varies)";
    // The cold option changes the wording only for a local model.
    if (local)
        mode = options.cold ? "every run cold" : "run 1 cold";
    const int runs = options.runs;
    // The escapes are the UTF-8 bytes of the middle dot; the space after them ends the hex escape,
    // which would otherwise take in a following hex digit.
    return "Benchmark \xC2\xB7 " + options.modelName + " \xC2\xB7 " + std::to_string(runs) +
           (runs == 1 ? " run" : " runs") + " \xC2\xB7 " + (options.longPrompt ? "~4k" : "~540") +
           "-token prompt \xC2\xB7 " + std::to_string(options.maxTokens) + "-token generation \xC2\xB7 " +
           mode + ". Press Stop to cancel.";
}

std::string BenchUsageText() {
    return "Usage: /bench [runs] [cold] [long]   \xC2\xB7   /bench stop\n"
           "  runs  number of runs, 1-50 (default 5)\n"
           "  cold  disable the prompt cache on every run (local models)\n"
           "  long  ~4k-token prompt instead of ~512 (stresses prompt processing)\n"
           "Each run sends a fixed prompt and generates 128 tokens. Run 1 is always cold on local models. "
           "Results go to Shared/Benchmarks.";
}
