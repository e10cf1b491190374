// Texts and clamps of the window's actions (settings, update install, the benchmark command)
// that need no window.
#pragma once

#include <string>

struct BenchOptions;
struct SettingsResult;

// The context length a settings change stores: 4096..262144 tokens.
int ClampSettingsContextLength(int tokens);

// "Reloading with 8k context, q8 KV cache, MTP auto..."
std::string SettingsReloadMessage(int contextLength, bool kvCacheQ8, bool mtpEnabled);

// The closing notice of a settings change that kept the model: theme, font and agent default
// (each line only when it changed); empty when there is nothing to say. fontSize is the size
// now stored.
std::string SettingsLookMessage(const SettingsResult& result, int fontSize);

inline constexpr const char* kAnotherWindowGeneratingQuestion =
    "Another window is generating on the local model. Applying the model/server changes will interrupt it."
    "\n\nApply anyway?";
inline constexpr const char* kSettingsBusyText = "Cannot change settings while generating response";
inline constexpr const char* kUpdateBlockedByChat =
    "A chat is still running. Stop it or let it finish, then install the update.";
inline constexpr const char* kAppVersion = "0.1.29";

// The benchmark's name of the model: the pill's text, or the model file's name without
// folder and extension while the pill is empty or still says "loading...".
std::string BenchModelLabel(const std::string& pillText, const std::string& modelId);
// "Benchmark · <label> · 5 runs · ~540-token prompt · 128-token generation · run 1 cold.
// Press Stop to cancel."
// The label is the options' model name; local: the model runs on this machine.
std::string BenchStartMessage(const BenchOptions& options, bool local);
// The usage text of /bench (help, and after an argument error).
std::string BenchUsageText();
