/*
 * Recognizes typed slash commands and works out their answers without carrying them out.
 * ParseSlashCommand turns the composer text into a kind and an argument; the argument then goes to
 * the function for that command, which returns a message and the values to apply. Changing the
 * setting, level or folder is left to the caller. The remaining functions word the results for
 * blocked or late tools and judge an approval answer. Nothing is remembered between calls, so
 * current settings are passed in each time.
 */
#include "mainwindow/slash_commands.h"

#include "app/text_utils.h"
#include "mainwindow/frame_logic.h"

#include <algorithm>
#include <array>

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// text begins with word and ends there or continues with a separator; rest: after it.
bool MatchCommandWord(const std::string& text, const char* word, std::string& rest) {
    const std::string w(word);
    // A text shorter than the word fails here too, which makes the index at w.size() below valid.
    // On a mismatch rest is left untouched, so a caller can reuse one string over several tries.
    if (text.compare(0, w.size(), w) != 0)
        return false;
    if (text.size() == w.size()) {
        rest.clear();
        return true;
    }
    // Requires a real word end: "/cd src" matches "/cd", but "/cdrom" does not.
    if (!IsSeparator(text[w.size()]))
        return false;
    // Drops just one separator; further blanks stay in rest until someone trims them.
    rest = text.substr(w.size() + 1);
    return true;
}

} // namespace

const char kTypedCommandNeedsApproval[] =
    "This tool can't be run as a typed command. Ask the model to run it instead.";
const char kNoApprovalPending[] = "No approval is pending.";

std::string TrimAsciiWhitespaceOwned(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    // Blank-only text has to leave here, because the length computed below needs a first and a
    // last character.
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

ReminderSlashCommand ParseReminderSlashCommand(const std::string& text) {
    ReminderSlashCommand out;
    if (text.empty() || text[0] != '/')
        return out;
    static const std::array<const char*, 3> kNames = {"/reminder_create", "/reminder_list",
                                                      "/reminder_cancel"};
    for (const char* name : kNames) {
        std::string rest;
        if (MatchCommandWord(text, name, rest)) {
            out.matched = true;
            // Skips the slash, so "/reminder_list" yields the tool name "reminder_list".
            out.toolName = name + 1;
            out.argument = TrimAsciiWhitespaceOwned(rest);
            return out;
        }
    }
    return out;
}

SlashCommand ParseSlashCommand(const std::string& text, bool hasAttachments) {
    SlashCommand out;
    // The slash must be the very first character, and a message with attachments is never taken as
    // a command, whatever its text says.
    if (hasAttachments || text.empty() || text[0] != '/')
        return out;
    // Compared whole, unlike the words below: "/yay now" is not this command.
    if (text == "/yay!" || text == "/yay") {
        out.kind = SlashCommandKind::Yay;
        return out;
    }
    static const std::array<std::pair<const char*, SlashCommandKind>, 4> kWords = {{
        {"/cd", SlashCommandKind::Cd},
        {"/agent_steps", SlashCommandKind::AgentSteps},
        {"/think", SlashCommandKind::Think},
        {"/bench", SlashCommandKind::Bench},
    }};
    for (const auto& [word, kind] : kWords) {
        // The argument is handed on untrimmed here, whereas reminder arguments arrive trimmed.
        // AgentStepsCommand, ThinkCommand and DecideWorkingDirectory each trim their own.
        if (MatchCommandWord(text, word, out.argument)) {
            out.kind = kind;
            return out;
        }
    }
    const ReminderSlashCommand reminder = ParseReminderSlashCommand(text);
    if (reminder.matched) {
        out.kind = SlashCommandKind::Reminder;
        out.toolName = reminder.toolName;
        out.argument = reminder.argument;
    }
    return out;
}

AgentStepsReply AgentStepsCommand(const std::string& argument, int currentSetting) {
    AgentStepsReply reply;
    const std::string arg = TrimAsciiWhitespaceOwned(argument);
    const std::string current = std::to_string(currentSetting);
    if (arg.empty()) {
        reply.message =
            "Agent tool-step cap: " + current + " steps per turn. Use /agent_steps <n> (4-60) to change it.";
        return reply;
    }
    // A sign or a decimal point is not a digit, so "-5" and "4.5" get the usage text instead of
    // being clamped.
    const bool digits = std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
    long long value = 0;
    if (digits) {
        for (char c : arg) {
            value = value * 10 + (c - '0');
            // Stops at a ceiling far above the range, so a long run of digits can't overflow. The
            // reply then names 100000 as the requested number.
            if (value > 100000) {
                value = 100000;
                break;
            }
        }
    }
    if (!digits || value == 0) {
        reply.message = "Usage: /agent_steps <n> where n is 4-60. Current: " + current + ".";
        return reply;
    }
    // "250" becomes 60 and "2" becomes 4, both with the clamp remark added below. "007" is simply
    // 7 and gets no remark.
    const int n = static_cast<int>(std::clamp<long long>(value, 4, 60));
    reply.setCap = true;
    reply.cap = n;
    // setCap is true for every accepted number, while this flag tells whether it differs from the
    // current setting.
    reply.settingChanged = n != currentSetting;
    reply.message = "Agent tool-step cap set to " + std::to_string(n) + " steps per turn.";
    if (value != n)
        reply.message +=
            " (Requested " + std::to_string(value) + " was clamped to the supported 4-60 range.)";
    return reply;
}

ThinkReply ThinkCommand(const std::string& argument, int currentLevel) {
    ThinkReply reply;
    // Lower-casing makes "HIGH" and "high" the same level.
    const std::string arg = ToLowerAscii(TrimAsciiWhitespaceOwned(argument));
    const std::string word = ThinkingLevelWord(currentLevel);
    if (arg.empty()) {
        reply.message =
            "Thinking mode: " + word +
            ". Use /think on | off | auto, or an effort level: /think low | medium | high. auto = "
            "backend default (nothing added to the request); off requests no reasoning; "
            "on/low/medium/high request thinking. Support depends on the model and provider. "
            "Local models treat any level as on.";
        return reply;
    }
    static const std::array<std::pair<const char*, int>, 6> kLevels = {
        {{"auto", 0}, {"on", 1}, {"off", 2}, {"low", 3}, {"medium", 4}, {"high", 5}}};
    for (const auto& [name, level] : kLevels) {
        if (arg == name) {
            // A recognized level is returned without a message; the empty and unknown cases do the
            // reverse and set only the message.
            reply.level = level;
            return reply;
        }
    }
    reply.message = "Usage: /think on | off | auto | low | medium | high. Current: " + word + ".";
    return reply;
}

// The path lookup and the folder test come in as functions, so the decision itself never touches
// the disk. A relative argument is resolved against toolCwd, the folder shown to the user.
WorkingDirectoryOutcome
DecideWorkingDirectory(const std::string& argument, const std::string& toolCwd,
                       const std::string& conversationToolCwd,
                       const std::function<std::string(const std::string&, const std::string&)>& resolve,
                       const std::function<bool(const std::string&)>& isDirectory) {
    WorkingDirectoryOutcome out;
    const std::string arg = TrimAsciiWhitespaceOwned(argument);
    if (arg.empty()) {
        out.message = "Working directory: " + toolCwd + "\nUsage: /cd <path>";
        return out;
    }
    const std::string resolved = resolve(arg, toolCwd);
    if (resolved.empty()) {
        out.message = "Could not resolve path: " + arg;
        return out;
    }
    // Asked only after resolve gave a non-empty path, so isDirectory never sees an empty string.
    if (!isDirectory(resolved)) {
        out.message = "Not a directory: " + resolved;
        return out;
    }
    out.success = true;
    out.folder = resolved;
    // Compared with the conversation's own folder, not with toolCwd. Naming the folder the
    // conversation already has is still a success, with change left false.
    out.change = resolved != conversationToolCwd;
    out.message = "Working directory: " + resolved;
    return out;
}

ToolResult TypedCommandBlockedResult(const std::string& toolName, const std::string& args,
                                     const std::string& registeredTitle, const std::string& registeredIcon) {
    ToolResult result;
    result.icon = registeredIcon.empty() ? std::string("\xE2\x9A\xA0") : registeredIcon; // U+26A0
    // Falls back from the registered title to the tool name and then to a fixed word, so the title
    // is never empty. The echo likewise shows the tool name when no arguments were typed.
    result.title = !registeredTitle.empty() ? registeredTitle : !toolName.empty() ? toolName : "Tool";
    result.commandEcho = args.empty() ? toolName : args;
    result.chips = {"blocked"};
    result.error = kTypedCommandNeedsApproval;
    result.toolName = toolName;
    return result;
}

std::string LateResultNotice(const std::string& toolName, const std::string& registeredTitle) {
    const std::string label = !registeredTitle.empty() ? registeredTitle
                              : !toolName.empty()      ? toolName
                                                       : "A tool";
    return label + " finished after its agent turn ended; the result was not added to the chat.";
}

bool ApprovalTrustsChat(const ApprovalAnswer& answer, bool approvalPending,
                        const std::string& pendingGrantFolder) {
    // Approving once is not enough: the answer must also say always, and the approval must still
    // be pending. A non-empty pendingGrantFolder rules out trust for the whole chat even then.
    return answer.approve && answer.always && approvalPending && pendingGrantFolder.empty();
}
