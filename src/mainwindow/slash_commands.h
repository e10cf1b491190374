// What the window does with a text that is a command rather than a message: which command
// it is and its argument, the replies of "/agent_steps" and "/think", the outcome of "/cd",
// the card of a typed tool command that would need approval, the late-result notice, and
// when "approve for this chat" may trust the chat. Pure functions; any thread.
#pragma once

#include "tools/tool_result.h"

#include <functional>
#include <string>

enum class SlashCommandKind {
    None,       // not a command: the text goes to the model
    Yay,        // "/yay" or "/yay!", exactly
    Cd,         // "/cd" [argument]
    AgentSteps, // "/agent_steps" [argument]
    Think,      // "/think" [argument]
    Bench,      // "/bench" [argument, untrimmed]
    Reminder,   // "/reminder_create", "/reminder_list", "/reminder_cancel" [argument, trimmed]
};

struct SlashCommand {
    SlashCommandKind kind = SlashCommandKind::None;
    std::string argument; // the rest after the separator; empty when none
    std::string toolName; // Reminder: the tool's name, without the slash
};

// text: the composer text with leading blanks removed. Commands count only at the very start
// of a message without attachments; a command word ends at the text's end or at one space,
// tab, LF or CR.
SlashCommand ParseSlashCommand(const std::string& text, bool hasAttachments);

struct ReminderSlashCommand {
    bool matched = false;
    std::string toolName;
    std::string argument;
};
// "/reminder_create", "/reminder_list" or "/reminder_cancel" at the start of the text,
// ending there or at a separator; the argument is the rest, trimmed.
ReminderSlashCommand ParseReminderSlashCommand(const std::string& text);

// Spaces, tabs, CRs and LFs removed at both ends.
std::string TrimAsciiWhitespaceOwned(const std::string& text);

struct AgentStepsReply {
    std::string message;
    bool setCap = false;         // a valid cap was given: the loop's cap becomes cap
    int cap = 0;                 // 4..60
    bool settingChanged = false; // the setting becomes cap (save and log)
};
// "/agent_steps" with its argument and the AgentMaxToolSteps setting.
AgentStepsReply AgentStepsCommand(const std::string& argument, int currentSetting);

struct ThinkReply {
    std::string message; // shown when level < 0
    int level = -1;      // >= 0: the window sets this ThinkLevel
};
// "/think" with its argument and the conversation's ThinkLevel.
ThinkReply ThinkCommand(const std::string& argument, int currentLevel);

struct WorkingDirectoryOutcome {
    std::string message;
    bool change = false;  // the conversation's tool folder becomes folder
    bool success = false; // the folder exists (save when the conversation holds messages)
    std::string folder;
};
// "/cd": resolve(argument, cwd) gives the absolute path ("" when it cannot be resolved);
// isDirectory tells whether a path names an existing directory.
WorkingDirectoryOutcome
DecideWorkingDirectory(const std::string& argument, const std::string& toolCwd,
                       const std::string& conversationToolCwd,
                       const std::function<std::string(const std::string&, const std::string&)>& resolve,
                       const std::function<bool(const std::string&)>& isDirectory);

extern const char kTypedCommandNeedsApproval[];
// The "blocked" card of a typed tool call that would need the user's approval.
ToolResult TypedCommandBlockedResult(const std::string& toolName, const std::string& args,
                                     const std::string& registeredTitle, const std::string& registeredIcon);

// label + " finished after its agent turn ended; the result was not added to the chat.",
// where label is the registered title, else the tool name, else "A tool".
std::string LateResultNotice(const std::string& toolName, const std::string& registeredTitle);

// "Approve for this chat" trusts the whole chat only while a call (not a folder grant) waits
// for approval, so a stale answer never trusts later calls.
struct ApprovalAnswer {
    bool approve = false;
    bool always = false; // "for this chat"
};
bool ApprovalTrustsChat(const ApprovalAnswer& answer, bool approvalPending,
                        const std::string& pendingGrantFolder);
extern const char kNoApprovalPending[];
