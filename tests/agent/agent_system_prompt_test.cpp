/*
 * Checks the wording, section order and ending of the system prompts built for the text protocol
 * and for the native protocol. The tests feed fixed inputs to the two builders and search the
 * returned strings for exact pieces, so rewording or rewrapping one of these prompt lines fails
 * here. Two counting helpers turn repeated parts, such as examples and indented passages, into
 * numbers. The last test also changes the PATH of the whole process for a moment and puts it back
 * for the tests after it.
 */
#include "agent/agent_system_prompt.h"

#include "tools/process/powershell_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Counts matches that do not overlap: the search resumes after the whole needle, so "aa" is found
// once in "aaa". The needle must not be empty, because the position would then never advance and
// the loop would not end.
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The bracketed markers are easy to recognise where the prompt inserts them. The safety summary
// brings its own newline, so the next prompt line can follow it directly.
SystemPromptInputs Inputs() {
    SystemPromptInputs in;
    in.isDefaultWorkspace = false;
    in.workingDirectory = "/work/dir";
    in.projectBlock = "[PROJECT]";
    in.skillDesignBlock = "[SKILL]";
    in.toolSafetySummary = "  - read: read-only\n";
    return in;
}

// The passages of one block: the lines after its heading up to the next empty line.
size_t PassagesOf(const std::string& prompt, const std::string& heading) {
    // The newlines around the heading demand a line of its own, so the same words inside a
    // sentence do not match. A heading that is missing, or is the very first line of the prompt,
    // gives 0.
    const size_t start = prompt.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return 0;
    // If no empty line follows, end is npos, and end - start is still more than the rest of the
    // prompt, so substr runs to its end.
    const size_t end = prompt.find("\n\n", start + 1);
    // A passage is recognised by a newline and two spaces, so a line indented deeper than that
    // counts as well.
    return Count(prompt.substr(start, end - start), "\n  ");
}

} // namespace

TEST(AgentSystemPrompt, TextAndNativeVariants) {
    const std::string text = BuildTextProtocolSystemPrompt(Inputs());
    const std::string native = BuildNativeProtocolSystemPrompt(Inputs());

    // rfind with position 0 can match only at index 0, which makes this a test of how the prompt
    // begins.
    EXPECT_EQ(
        text.rfind("You are an assistant with filesystem, PowerShell, Python, webpage-inspection, and in-app "
                   "reminder tool access. To use a tool, emit a tool call block",
                   0),
        0u);
    EXPECT_EQ(native.find("TOOL CALL FORMAT"), std::string::npos);
    EXPECT_EQ(native.find("<tool_call>\n"), std::string::npos);
    EXPECT_EQ(Count(text, "\nExample ("), 27u);
    EXPECT_NE(text.find("\nAvailable tool names: "), std::string::npos);
    EXPECT_NE(
        text.find(" XML args are JSON, e.g. {\"provider\":\"openrouter\"}. The turn ends after this dialog "
                  "closes.\n"),
        std::string::npos);
    EXPECT_NE(
        native.find("explicit save. Never request or echo keys in chat, and never edit connection or secrets "
                    "files using shell/file tools. The turn ends after this dialog closes.\n"),
        std::string::npos);

    // Section order of the text variant.
    const size_t env = text.find("\nENVIRONMENT\n"), fmt = text.find("\nTOOL CALL FORMAT\n"),
                 cap = text.find("\nCAPABILITY SUMMARY\n"), local = text.find("\nLOCAL FILE ACCESS\n"),
                 work = text.find("\n\n\nWORKING CONTEXT (this conversation)\n");
    // find gives npos, the largest size_t, for a missing section. Each comparison therefore fails
    // when its left side is missing, and only the last section needs a check of its own.
    EXPECT_LT(env, fmt);
    EXPECT_LT(fmt, cap);
    EXPECT_LT(cap, local);
    EXPECT_LT(local, work);
    EXPECT_NE(work, std::string::npos);

    EXPECT_EQ(PassagesOf(text, "FILE TOOLS"), 12u);
    EXPECT_EQ(PassagesOf(native, "FILE TOOLS"), 10u);
    EXPECT_NE(text.find("\n  py runs code in a PERSISTENT"), std::string::npos);
    EXPECT_EQ(native.find("\n  py runs code in a PERSISTENT"), std::string::npos);

    // The safety summary sits right under its heading.
    EXPECT_NE(text.find("LOCAL FILE ACCESS\n  - read: read-only\n  Read-only inspection"), std::string::npos);
    // The product's name in the process-lifetime, reminders and credentials lines.
    EXPECT_NE(text.find("Coralwing terminates descendants"), std::string::npos);
    EXPECT_NE(text.find("Reminders fire while Coralwing is running"), std::string::npos);
    EXPECT_NE(text.find("Coralwing blocks these calls."), std::string::npos);
}

TEST(AgentSystemPrompt, WorkingContextAndEnd) {
    SystemPromptInputs in = Inputs();
    const std::string text = BuildTextProtocolSystemPrompt(in);
    const std::string native = BuildNativeProtocolSystemPrompt(in);
    const std::string tail =
        "\nCurrent working directory: /work/dir\n"
        "PowerShell working directory: /work/dir (each call is a fresh PowerShell process; "
        "variables and PowerShell cd do NOT persist between calls. Use /cd to change the "
        "conversation tool working directory.)\n"
        "Python helper working directory: /work/dir\n[PROJECT][SKILL]";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The native variant goes straight from the current directory to the project block; it has no
    // PowerShell or Python directory lines.
    const std::string nativeTail =
        "WORKING CONTEXT (this conversation)\nCurrent working directory: /work/dir\n[PROJECT][SKILL]";
    EXPECT_EQ(native.substr(native.size() - nativeTail.size()), nativeTail);

    in.isDefaultWorkspace = true;
    EXPECT_NE(
        BuildNativeProtocolSystemPrompt(in).find(
            "Current working directory: /work/dir (this conversation's workspace -- default location for new "
            "files in this chat; the user can change it per-conversation with /cd)\n"),
        std::string::npos);
}

TEST(AgentSystemPrompt, HostLinesFollowThisMachine) {
    const std::string prompt = BuildNativeProtocolSystemPrompt(Inputs());
    EXPECT_NE(
        prompt.find("ENVIRONMENT\nHost OS is Linux; PowerShell 7 (pwsh) is the shell when it is installed; "
                    "paths use forward slashes (/);"),
        std::string::npos);
    // This is the call form of the Windows Python launcher, which has no place in a prompt for a
    // Linux host.
    EXPECT_EQ(prompt.find("py -3"), std::string::npos);

    // The line follows the PowerShell found once per process; PATH changing later does not
    // move it.
    const std::string line = PowerShellVersionLine(GetPowerShellExecutable().isPowerShell7);
    EXPECT_NE(prompt.find("\n" + line + "\n"), std::string::npos);
    const char* oldPath = std::getenv("PATH");
    // Copied before setenv runs, because changing the environment may invalidate the pointer from
    // getenv.
    const std::string saved = oldPath ? oldPath : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_NE(BuildTextProtocolSystemPrompt(Inputs()).find("\n" + line + "\n"), std::string::npos);
    // EXPECT_NE does not leave the test on failure, so PATH is put back either way.
    setenv("PATH", saved.c_str(), 1);

    // Both wordings are tested directly, since the prompt on one machine shows only one of them.
    EXPECT_EQ(PowerShellVersionLine(false).rfind("PowerShell 7 (pwsh) is not installed on this machine", 0), 0u);
    EXPECT_EQ(PowerShellVersionLine(true).rfind(
                  "The powershell tool runs PowerShell 7 (pwsh, modern .NET), not Windows PowerShell 5.1:", 0),
              0u);
}
