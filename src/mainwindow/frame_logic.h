// Display-free rules of the main window: the turn phase, settings clamps, thinking-level
// words, the send text and the composer's button margin. Pure functions.
#pragma once

#include <string>

// Where the window's turn stands.
enum class TurnPhase {
    Idle,             // Send may start a turn
    Generating,       // a request or its tools run
    AwaitingApproval, // a tool waits for the user's approval
};

// "SidebarWidth": 360 when missing (pass -1), clamped to 300..600.
int ClampSidebarWidth(int setting);
// "AgentMaxToolSteps" clamped to 4..60.
int ClampAgentToolSteps(int setting);
// "InputAreaHeight": values of 30 or less mean automatic (0).
int InputAreaHeightFromSetting(int setting);

// The word of a thinking level: 1 on, 2 off, 3 low, 4 medium, 5 high, else auto.
std::string ThinkingLevelWord(int level);
// The word with its first letter in upper case.
std::string ThinkingLevelTitle(int level);
// The header's thinking label: "· " + the title word.
std::string ThinkingLabelText(int level);

// What Send reads: leading spaces, tabs, CRs and LFs removed; trailing ones stay.
std::string StripLeadingSendWhitespace(const std::string& text);

// Margin under Send so its middle lines up with the Attach button's.
int SendButtonBottomPad(int attachHeight, int sendHeight);

// Where a window opened by a second launch goes: the top window's position plus (48, 48).
inline constexpr int kSecondWindowOffset = 48;
