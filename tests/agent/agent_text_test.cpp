/*
 * Tests the helpers that shorten tool text for display: taking the first line, clipped or trimmed
 * on the right, and the slash form of a tool call. The slash form is checked through a table of
 * names, args and expected texts. Limits count bytes, and a cut has to fall between UTF-8
 * characters.
 */
#include "agent/agent_text.h"

#include <gtest/gtest.h>

TEST(AgentText, FirstLineClipped) {
    EXPECT_EQ(FirstLineClipped("one\ntwo", 10), "one");
    const std::string line(500, 'x');
    const std::string clipped = FirstLineClipped(line, 300);
    // The limit covers only the kept text; the dots come on top, 300 + 3.
    EXPECT_EQ(clipped.size(), 303u);
    EXPECT_EQ(clipped.substr(300), "...");
    // Never leaves half a character: "é" is two bytes, the cut at 3 backs up to 2.
    EXPECT_EQ(FirstLineClipped("ab\xC3\xA9z", 3), "ab...");
}

TEST(AgentText, FirstLineTrimmedRight) {
    // The carriage return of a Windows line ending is trimmed too, while leading spaces stay.
    EXPECT_EQ(FirstLineTrimmedRight("  path.txt \t\r\nbody"), "  path.txt");
    EXPECT_EQ(FirstLineTrimmedRight("one line  "), "one line");
}

namespace {

ToolInvocation Slash(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    return call;
}

} // namespace

TEST(AgentText, ToolCallSlashForm) {
    const std::string longLine(300, 'x');
    // 119 ASCII bytes and a three-byte character across byte 120.
    std::string straddling(119, 'a');
    // The string reaches 122 bytes here, and a cut at 120 would keep one byte of the character, so
    // the expected form falls back to 119 and adds no dots.
    straddling += "\xE2\x82\xACtail";
    // The form depends on the tool: "powershell" shows its command unchanged and without a slash,
    // "grep" leaves out a context of 0 but turns 3 into "-C 3".
    const struct {
        const char* name;
        std::string args;
        std::string form;
    } cases[] = {
        {"powershell", "Get-ChildItem  C:\\\n", "Get-ChildItem  C:\\\n"},
        {"py", "print(1)\nprint(2)", "/py print(1) ..."},
        {"py", "  " + longLine + "  ", "/py " + longLine.substr(0, 120)},
        {"py", straddling, "/py " + std::string(119, 'a')},
        {"python_health", "anything", "python_health"},
        {"xlsx_create_workbook", "{\"sheets\":[]}", "/xlsx_create_workbook"},
        {"write", "notes/a.txt  \n" + longLine, "/write notes/a.txt"},
        {"edit", "a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\ny", "/edit a.txt"},
        {"python_create_script", "s.py\nprint(1)", "/python_create_script s.py"},
        {"grep", "@context=0\nfoo\nsrc", "/grep foo src"},
        {"grep", "@context=3\nfoo", "/grep -C 3 foo"},
        {"grep", "@context=2", "/grep -C 2"},
        {"grep", "", "/grep"},
        {"copy", "a.txt\nb.txt\noverwrite", "/copy a.txt -> b.txt (overwrite)"},
        {"copy", "a.txt\nb.txt", "/copy a.txt -> b.txt"},
        {"copy", " only-one.txt ", "/copy only-one.txt"},
        {"csv_report", "  data.csv \n", "/csv_report data.csv"},
        {"pwd", "", "/pwd"},
    };
    // The rows share one source line, so the name and args are printed to tell which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(ToolCallSlashForm(Slash(c.name, c.args)), c.form) << c.name << " " << c.args;
}
