// What a tool card of the transcript shows (every character that draws nothing as a marker in
// its header, command line and error): the header line,
// the one-line command echo, the details text behind "[show details]", whether the card opens expanded, how
// its error text is coloured, and the approval buttons. Display-free and pure; any thread.
#pragma once

#include "conversation/tool_block.h"

#include <cstdint>
#include <string>
#include <vector>

// The answer of an approval card.
enum class ApprovalChoice : int32_t { AllowOnce = 0, AllowAlways = 1, Deny = 2 };

struct ApprovalButtonLabel {
    const char* label;
    ApprovalChoice choice;
};
// The buttons of an approval card in screen order: kind 1 is the folder grant.
std::vector<ApprovalButtonLabel> ApprovalButtonsFor(int32_t approvalKind);
// The blanks between two approval buttons.
inline constexpr const char* kApprovalButtonGap = "   ";

inline constexpr const char* kShowDetailsLabel = "[show details]";
inline constexpr const char* kHideDetailsLabel = "[hide details]";
inline constexpr const char* kCollapsedMarker = ">";
inline constexpr const char* kExpandedMarker = "\xE2\x96\xBE"; // "▾"

// The command echo on one line: CR, LF and tab become blanks, runs of blanks shrink to one;
// longer than 200 code points it is cut to 196 and "…" (cut is then true).
struct CommandEchoLine {
    std::string text;
    bool cut = false;
};
CommandEchoLine FlattenCommandEcho(const std::string& commandEcho);

// Whether a card's error text is a failure (red) rather than a note (muted): anything but a
// command that exited with 0 and shows no failure chip.
bool ErrorTextIsFailure(const std::vector<std::string>& chips);
// An error text, or a chip "blocked", "cancelled", "timed out", "error" or "exit N" (N not 0).
bool ToolBlockHasProblem(const ToolBlock& block);
// Trailing blanks, tabs and line ends of a details body or error text removed.
std::string TrimDetailsText(const std::string& text);

struct ToolCardPlan {
    std::string header;   // icon, title and chips; empty without icon and title
    CommandEchoLine echo; // empty text: no command line
    std::string details;  // the details body (the output, or the full command and the output)
    std::string error;    // the error text
    bool hasDetails = false;
    bool expanded = false;
    bool errorIsFailure = true;
};
ToolCardPlan PlanToolCard(const ToolBlock& block, bool startExpanded);
