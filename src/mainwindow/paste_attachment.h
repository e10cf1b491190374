// A large paste becomes a text attachment: the text is saved as "Pasted-text-<stamp>.txt"
// in the conversation's Workspace folder, never over an existing file, and the composer
// gets a chip instead of 12 KiB or more of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

inline constexpr size_t kPasteInlineLimit = 12288;   // up to this many bytes go in as text
inline constexpr uint64_t kPasteMaxBytes = 67108864; // 64 MiB

// Local time as "%Y%m%d-%H%M%S".
std::string PasteStamp(std::time_t when);
// "Pasted-text-" + stamp + ("-" + n when n > 0) + ".txt"
std::string PastedTextFileName(const std::string& stamp, int n);

// The failure line when a paste of that size cannot become an attachment with that many
// already pending; empty when it can.
std::string PasteTextRefusal(uint64_t bytes, size_t pendingAttachments);

// Creates folder with its parents when missing and writes text there under the first free
// name (no suffix, then -1 to -9999). False with the failure line; a half-written file is
// removed.
bool SavePastedText(const std::string& folder, const std::string& text, const std::string& stamp,
                    std::string& savedPath, std::string& failure);

// The message box text for a failure line.
std::string PasteFailureText(const std::string& failure);
