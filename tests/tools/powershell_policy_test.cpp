/*
 * Feeds PowerShell command text to the functions that judge it and checks their answers.
 * ClassifyPowerShellCommand gets two tables, one of ordinary commands and one of deep nesting; its
 * decision is folded into one Outcome and checked with its reason. The other tests call the
 * scanner, the here-string matcher, the hint builder and the assignment search directly, so a
 * failure there points at one step. The tests share no state and can run in any order.
 */
#include "tools/powershell_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The decision carries two flags, autoRun and needsApproval, and these values name the
// combinations the tests accept. Blocked is the one with neither flag set.
enum class Outcome { AutoRun, Approval, Blocked };

struct PolicyCase {
    std::string command;
    Outcome outcome;
    std::string reason; // exact, or a prefix when it ends in "..."
};

const char* Name(Outcome o) {
    return o == Outcome::AutoRun ? "auto-run" : o == Outcome::Approval ? "approval" : "blocked";
}

const std::string kNonAscii =
    "non-ASCII characters require approval (PowerShell treats Unicode quotes, dashes and spaces as syntax)";

// Some rows hold two problems and so fix which reason wins. "Get-Date > x; Remove-Item y" must
// report the redirection, not the cmdlet in statement 2, and "cmdkey /list <# open" must report
// the credential reason, not the open comment. Reordering the checks in the classifier can change
// these texts even when the outcome stays the same.
TEST(ClassifyPowerShellCommand, Table) {
    // Statements and stages count from 1, and a trailing semicolon opens one more statement:
    // "Get-Date;" fails at statement 2, stage 1. The row with \xA0 splits its literal before the
    // b, because a hex escape in C++ takes in all hex digits that follow, and b is one.
    const PolicyCase cases[] = {
        {"Get-ChildItem -Recurse | Select-Object Name, Length | Sort-Object Length", Outcome::AutoRun, ""},
        {"get-date; whoami", Outcome::AutoRun, ""},
        {"Get-Date;", Outcome::Approval, "statement 2, stage 1: empty pipeline stage"},
        {"$n = 5; Get-Item $n", Outcome::AutoRun, ""},
        {"$p = 'C:\\x'; Get-ChildItem $p", Outcome::AutoRun, ""},
        {"$ok = $true", Outcome::AutoRun, ""},
        {"$ok = $trueish", Outcome::Approval,
         "statement 1, stage 1: command head '$ok' is outside the simple read-only cmdlet shape"},
        {"$n = 5 + 1", Outcome::Approval,
         "statement 1, stage 1: command head '$n' is outside the simple read-only cmdlet shape"},
        {"$n == 5", Outcome::Approval,
         "statement 1, stage 1: command head '$n' is outside the simple read-only cmdlet shape"},
        {"Remove-Item x.txt", Outcome::Approval,
         "statement 1, stage 1: command 'Remove-Item' is outside the automatic read-only allowlist"},
        {"./run.ps1", Outcome::Approval,
         "statement 1, stage 1: command head './run.ps1' is outside the simple read-only cmdlet shape"},
        {"Get-ChildItem | Where-Object { $_.Length -gt 10 }", Outcome::Approval,
         "script block '{' requires approval"},
        {"Get-ChildItem | Select-Object Name, @{N='KB'; E={[math]::Round($_.Length / 1KB, 1)}}",
         Outcome::AutoRun, ""},
        {"Get-ChildItem | Select-Object @{E={$_.Length * 2}; Label=\"Double\"}", Outcome::AutoRun, ""},
        {"Get-ChildItem | Select-Object @{N='a'; N='b'; E={1}}", Outcome::Approval,
         "PowerShell expression syntax '@{' requires approval"},
        {"Get-ChildItem | Select-Object @{N='a'; E={1};}", Outcome::Approval,
         "PowerShell expression syntax '@{' requires approval"},
        {"Get-ChildItem | Select-Object @{N='a'; E={Remove-Item x}}", Outcome::Approval,
         "PowerShell expression syntax '@{' requires approval"},
        {"Get-Content a.txt > b.txt", Outcome::Approval, "redirection '>' requires approval"},
        {"Get-Process & calc", Outcome::Approval, "call/background operator '&' requires approval"},
        {"Get-Item $(pwd)", Outcome::Approval, "PowerShell expression syntax '$(' requires approval"},
        {"Get-Item @(1)", Outcome::Approval, "PowerShell expression syntax '@(' requires approval"},
        {"echo \"$env:USERNAME\"", Outcome::Approval,
         "double-quoted variable/interpolation syntax requires approval"},
        {"echo 'a''b'", Outcome::AutoRun, ""},
        {"echo 'a;b|c'", Outcome::AutoRun, ""},
        {"Get-Date # note | x", Outcome::Approval, "comment containing command separators requires approval"},
        {"Get-Date # note", Outcome::AutoRun, ""},
        {"Get-Date#x", Outcome::Approval,
         "statement 1, stage 1: command head 'Get-Date#x' is outside the simple read-only cmdlet shape"},
        {"Get-Date <# c #>", Outcome::Approval, "block comment syntax requires approval"},
        {"Get-Date 'open", Outcome::Blocked, "unterminated single-quoted string"},
        {"Get-Date \"open", Outcome::Blocked, "unterminated double-quoted string"},
        {"Get-Date <# open", Outcome::Blocked, "unterminated block comment"},
        {"Get-Date <#>", Outcome::Blocked, "unterminated block comment"},
        {"Get-Date @'\nbody", Outcome::Blocked,
         "unterminated single-quoted here-string (closing '@ must start a line)"},
        {"Get-Date @\"\nbody", Outcome::Blocked,
         "unterminated double-quoted here-string (closing \"@ must start a line)"},
        {"Get-Date @'\nbody\n'@", Outcome::Approval, "here-string syntax requires approval"},
        {"Get-Date @\"\r\n\"@", Outcome::Approval,
         "double-quoted here-string (expandable) requires approval"},
        {"Get-Date\nRemove-Item x", Outcome::Approval, "multi-line PowerShell syntax requires approval"},
        {"Get-Date `; Remove-Item x", Outcome::Approval, "backtick escape syntax requires approval"},
        {"Get-Item \xE2\x80\x9Cx\xE2\x80\x9D", Outcome::Approval, kNonAscii},
        {"Get-Item 'a\xC2\xA0"
         "b'",
         Outcome::Approval, kNonAscii},
        {"Get-Date > x; Remove-Item y", Outcome::Approval, "redirection '>' requires approval"},
        {"cmdkey /list", Outcome::Blocked,
         "this command reads the Windows Credential Manager (`cmdkey`). Coralwing never lets tools read..."},
        {"cmdkey /list <# open", Outcome::Blocked, "this command reads the Windows Credential Manager..."},
        {"   ", Outcome::Blocked, "empty command"},
        // Native date and hostname: without arguments only.
        {"date", Outcome::AutoRun, ""},
        {"hostname | Out-String", Outcome::AutoRun, ""},
        {"date -s 2020-01-01", Outcome::Approval,
         "statement 1, stage 1: command 'date' is outside the automatic read-only allowlist"},
        {"hostname x", Outcome::Approval,
         "statement 1, stage 1: command 'hostname' is outside the automatic read-only allowlist"},
        {"Get-Date; HOSTNAME x", Outcome::Approval,
         "statement 2, stage 1: command 'HOSTNAME' is outside the automatic read-only allowlist"},
        {"Get-Date -Format o", Outcome::AutoRun, ""},
    };
    for (const PolicyCase& c : cases) {
        const PowerShellPolicyDecision d = ClassifyPowerShellCommand(c.command);
        // autoRun is tested first, so a decision with both flags set would pass for automatic
        // here; the next check catches that pair.
        const Outcome got = d.autoRun         ? Outcome::AutoRun
                            : d.needsApproval ? Outcome::Approval
                                              : Outcome::Blocked;
        EXPECT_FALSE(d.autoRun && d.needsApproval) << c.command;
        EXPECT_STREQ(Name(got), Name(c.outcome)) << c.command;
        // The length test comes first so that size() - 3 cannot wrap below zero for the empty
        // reasons. A reason ending in three dots loses them, and rfind with position 0 then finds
        // the rest only at the very start of the real reason, which makes it a prefix test.
        if (c.reason.size() > 3 && c.reason.compare(c.reason.size() - 3, 3, "...") == 0)
            EXPECT_EQ(d.reason.rfind(c.reason.substr(0, c.reason.size() - 3), 0), 0u) << d.reason;
        else
            EXPECT_EQ(d.reason, c.reason) << c.command;
    }
}

// A calculated property nests "(" and [math]:: calls only so deep; deeper text (the model's,
// up to sizes that once overflowed the stack) asks for approval like any other expression.
TEST(ClassifyPowerShellCommand, NestingDepthOfCalculatedProperties) {
    // Ends inside two open braces, the one of @{ and the one of E={, which is why a finished
    // command closes with "}}".
    const std::string head = "Get-ChildItem | Select-Object Name, @{N='KB'; E={";
    // Too deep and unfinished properties share this reason, so the rows with closed false must ask
    // for approval and not come back as blocked.
    const std::string approval = "PowerShell expression syntax '@{' requires approval";
    const struct {
        // Number of nested openers. 32 is the last depth that passes and 33 the first that does
        // not, for plain parentheses and math calls alike. The far larger depths would exhaust the
        // stack if each level cost a nested call without a limit.
        size_t depth;
        bool closed; // the parentheses closed and the property ended
        bool mathCalls;
        Outcome outcome;
    } cases[] = {
        {1, true, false, Outcome::AutoRun},       {32, true, false, Outcome::AutoRun},
        {33, true, false, Outcome::Approval},     {32, true, true, Outcome::AutoRun},
        {33, true, true, Outcome::Approval},      {30000, true, false, Outcome::Approval},
        {40000, false, false, Outcome::Approval}, {200000, false, false, Outcome::Approval},
        {100000, false, true, Outcome::Approval},
    };
    for (const auto& c : cases) {
        std::string open, close;
        for (size_t i = 0; i < c.depth; ++i) {
            open += c.mathCalls ? "[math]::Round(" : "(";
            close += ")";
        }
        const std::string command = head + open + "$_.Length" + (c.closed ? close + "}}" : "");
        const PowerShellPolicyDecision d = ClassifyPowerShellCommand(command);
        const Outcome got = d.autoRun         ? Outcome::AutoRun
                            : d.needsApproval ? Outcome::Approval
                                              : Outcome::Blocked;
        // Prints the depth instead of the command: 100000 math calls of 14 characters each make
        // 1.4 million characters.
        EXPECT_STREQ(Name(got), Name(c.outcome)) << c.depth << (c.mathCalls ? " math calls" : " parentheses");
        if (c.outcome == Outcome::Approval) {
            EXPECT_EQ(d.reason, approval) << c.depth;
        }
    }
}

// ok and message are separate answers: here the text splits without trouble, yet the message asks
// for approval, so ok by itself does not make a command automatic.
TEST(ScanPowerShellCommand, StagesAreRawSubstrings) {
    PowerShellScan scan = ScanPowerShellCommand("a | b # c;x");
    ASSERT_TRUE(scan.ok);
    EXPECT_EQ(scan.message, "comment containing command separators requires approval");
    ASSERT_EQ(scan.statements.size(), 1u) << "a semicolon inside a comment ends nothing";
    // Stages keep their blanks and the comment, so code that reads a stage has to deal with both.
    EXPECT_EQ(scan.statements[0], (std::vector<std::string>{"a ", " b # c;x"}));

    scan = ScanPowerShellCommand("");
    ASSERT_TRUE(scan.ok);
    // The outer list holds statements and the inner one stages. Empty text is one statement with
    // one empty stage, not an empty list.
    EXPECT_EQ(scan.statements, (std::vector<std::vector<std::string>>{{""}}));

    scan = ScanPowerShellCommand("x;y|z;");
    EXPECT_EQ(scan.statements, (std::vector<std::vector<std::string>>{{"x"}, {"y", "z"}, {""}}));
}

// The result is 0 for no here-string at this position, 1 for a complete one and 2 for one that
// opens but does not close. The variables carry the details back.
TEST(MatchHereStringStart, OpeningAndClosing) {
    size_t pos = 0;
    char quote = 0;
    size_t body = 0;
    size_t close = 0;
    // Blanks may stand between the opening quote and the line break. The body starts at 6 and
    // close is 8, the line break before the closing mark, which is therefore not part of the body.
    const std::string text = "@' \t\r\nhi\n'@ rest";
    EXPECT_EQ(MatchHereStringStart(text, pos, quote, body, close), 1);
    EXPECT_EQ(quote, '\'');
    EXPECT_EQ(text.substr(body, close - body), "hi");
    // pos is left on the last character of the closing mark, here the @ at 10, and not behind it;
    // a loop that steps on by one continues with the blank.
    EXPECT_EQ(pos, text.find("'@") + 1);

    // A match moves pos, so it goes back to 0 before each further call.
    pos = 0;
    EXPECT_EQ(MatchHereStringStart("@'x\n'@", pos, quote, body, close), 0) << "text after the opening";
    pos = 0;
    EXPECT_EQ(MatchHereStringStart("@\"\n\"x", pos, quote, body, close), 2);
    pos = 0;
    EXPECT_EQ(MatchHereStringStart("@{", pos, quote, body, close), 0);
}

TEST(BuildPowerShellSyntaxHints, UnderscoreVariablesAndEscapedQuotes) {
    std::vector<std::string> hints = BuildPowerShellSyntaxHints("Write-Output \"$file_name.txt\"");
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0],
              "\"$file_name\" inside a double-quoted string parses as ONE variable name (underscores "
              "are identifier characters), and no assignment to $file_name appears in this command. "
              "If a shorter variable plus literal text was intended, brace it: ${Var}_suffix.");
    // An assignment to the same name shows that the long name is meant, and the hint is dropped.
    // Braces, other letter case and a missing blank before the = make no difference, as the next
    // line shows.
    EXPECT_TRUE(BuildPowerShellSyntaxHints("$file_name = 'a'; Write-Output \"$file_name.txt\"").empty());
    EXPECT_TRUE(BuildPowerShellSyntaxHints("${File_Name}= 'a'; Write-Output \"$file_name.txt\"").empty());
    EXPECT_EQ(BuildPowerShellSyntaxHints("$file_name += 'a'; Write-Output \"$file_name.txt\"").size(), 1u)
        << "a compound assignment does not count";
    // $_ is PowerShell's own pipeline variable, so its underscore is no sign of a mistaken name.
    EXPECT_TRUE(BuildPowerShellSyntaxHints("Get-Item | % { \"$_\" }").empty());
    EXPECT_TRUE(BuildPowerShellSyntaxHints("echo '$file_name'").empty()) << "single quotes do not expand";
    EXPECT_EQ(BuildPowerShellSyntaxHints("echo \"$a_b $A_B\"").size(), 1u) << "names compare without case";
    EXPECT_EQ(BuildPowerShellSyntaxHints("echo @\"\n$out_dir\n\"@").size(), 1u) << "expandable here-string";

    hints = BuildPowerShellSyntaxHints("echo \"say `\"hi`\"\"");
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].rfind("backtick-escaped double quote (`\") present. Prefer single quotes", 0), 0u);
}

// The name is passed without dollar sign or braces. The search wants the whole name, optional
// blanks and a single =: "==" is a comparison, "$x_yz" is a longer name, and a text that ends
// after the name assigns nothing.
TEST(HasAssignmentTo, Forms) {
    EXPECT_TRUE(HasAssignmentTo("$x_y = 1", "x_y"));
    EXPECT_TRUE(HasAssignmentTo("$X_Y\t=1", "x_y"));
    EXPECT_FALSE(HasAssignmentTo("$x_y == 1", "x_y"));
    EXPECT_FALSE(HasAssignmentTo("$x_yz = 1", "x_y"));
    EXPECT_TRUE(HasAssignmentTo("${x_y} = 1", "x_y"));
    EXPECT_FALSE(HasAssignmentTo("$x_y", "x_y"));
}

} // namespace
