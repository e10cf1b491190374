/*
 * Decides whether a PowerShell command runs at once, waits for the user or is refused.
 * ClassifyPowerShellCommand drives it: a credential check comes first, then ScanPowerShellCommand
 * walks the text once and splits it into statements and pipeline stages, and then the first word
 * of each stage is compared with the lists here. The small parsers recognise a few harmless
 * expression shapes and never evaluate them; whatever they do not recognise leads to an approval
 * request. HasAssignmentTo and BuildPowerShellSyntaxHints are separate and only produce advice
 * about how a command is written. No state is kept between calls.
 */
#include "tools/powershell_policy.h"

#include "app/text_utils.h"
#include "tools/credential_guard.h"

#include <array>

namespace {

// These character tests cover ASCII alone and do not depend on the locale. Bytes from 0x80 up are
// neither blank, letter nor digit here.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsIdentStart(char c) {
    return IsAsciiLetter(c) || c == '_';
}
bool IsIdentChar(char c) {
    return IsIdentStart(c) || IsDigit(c);
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void SkipBlanks(const std::string& text, size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
}

// Returns an empty string and leaves pos where it was when no identifier starts there, so callers
// test for empty to detect failure. Digits are allowed after the first character only.
std::string ReadIdentifier(const std::string& text, size_t& pos) {
    if (pos >= text.size() || !IsIdentStart(text[pos]))
        return std::string();
    const size_t start = pos;
    while (pos < text.size() && IsIdentChar(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    return true;
}

template <size_t N> bool IsOneOf(const std::string& word, const std::array<const char*, N>& names) {
    for (const char* name : names)
        if (EqualsIgnoreCaseAscii(word, name))
            return true;
    return false;
}

// Compared as whole words without regard to case, unlike the prefixes below. An entry added here
// runs without asking the user, with whatever arguments pass the scan.
const std::array<const char*, 13> kAutoRunCmdlets = {
    "Out-String",    "Out-Default", "Out-Host", "Out-Null", "Format-Table", "Format-List", "Format-Wide",
    "Format-Custom", "Format-Hex",  "date",     "whoami",   "hostname",     "echo"};
// The hyphen is part of each prefix, so "get-childitem" matches while "Getter" does not. Every
// command that starts with one of these verbs passes, whatever noun follows.
const std::array<const char*, 12> kReadOnlyVerbPrefixes = {
    "Get-",   "Test-",    "Measure-",   "Select-",      "Where-", "Sort-",
    "Group-", "Compare-", "ConvertTo-", "ConvertFrom-", "Find-",  "Resolve-"};
// Native programs under pwsh here, where arguments can set the clock or rename the host.
const std::array<const char*, 2> kNativeWithoutArguments = {"date", "hostname"};

// Null means the character needs no approval by itself. '|' and ';' are absent because the scan
// uses them to split the command, and each piece is then judged by its first word.
const char* DescribeApprovalCharacter(char c) {
    switch (c) {
    case '&':
        return "call/background operator '&'";
    case '>':
        return "redirection '>'";
    case '<':
        return "redirection '<'";
    case '{':
        return "script block '{'";
    case '}':
        return "script block '}'";
    case '(':
        return "grouping expression '('";
    case ')':
        return "grouping expression ')'";
    default:
        return nullptr;
    }
}

// Deepest nesting of "(" and [math]:: calls a calculated property may hold: the parser
// recurses once per level, and the command is the model's text. A deeper one is not
// recognised, so it asks for approval like any other expression.
constexpr int kMaxExpressionDepth = 32;

// Declared ahead because the parsers call each other: an expression holds primaries, and a primary
// may hold a parenthesised expression or a [math] call.
bool ParseArithmeticExpression(const std::string& text, size_t& pos, int depth);

// Like the parsers below, this moves pos only on success, to just past the closing quote, so a
// caller can try it and fall back. A '$' in double quotes is refused because PowerShell would
// expand it.
bool ParseQuotedLiteral(const std::string& text, size_t& pos) {
    if (pos >= text.size())
        return false;
    const char quote = text[pos];
    if (quote != '\'' && quote != '"')
        return false;
    for (size_t p = pos + 1; p < text.size(); ++p) {
        if (quote == '"' && text[p] == '$')
            return false;
        if (text[p] != quote)
            continue;
        // In single quotes a doubled quote stands for one quote character, so 'it''s' is one
        // literal and the scan goes on after the pair.
        if (quote == '\'' && p + 1 < text.size() && text[p + 1] == '\'') {
            ++p;
            continue;
        }
        pos = p + 1;
        return true;
    }
    return false;
}

bool ParseSizeNumber(const std::string& text, size_t& pos) {
    size_t p = pos;
    const size_t n = text.size();
    const size_t start = p;
    while (p < n && IsDigit(text[p]))
        ++p;
    // The dot counts only when a digit follows. "1.5" is read whole, ".5" is accepted, and "5."
    // stops before the dot.
    if (p < n && text[p] == '.' && p + 1 < n && IsDigit(text[p + 1])) {
        p += 1;
        while (p < n && IsDigit(text[p]))
            ++p;
    }
    if (p == start)
        return false;
    static const std::array<const char*, 5> kSuffixes = {"KB", "MB", "GB", "TB", "PB"};
    if (p + 2 <= n) {
        const std::string suffix = text.substr(p, 2);
        // The suffix must end the word. In "10MBx" it is not taken, so pos stops after 10 and the
        // caller then fails on the letters.
        if (IsOneOf(suffix, kSuffixes) && (p + 2 == n || !IsIdentChar(text[p + 2])))
            p += 2;
    }
    pos = p;
    return true;
}

// Accepts "$_" and property chains such as "$_.Length". It stops before a "(", which no caller
// accepts at that place, so a method call like "$_.Delete()" is not recognised.
bool ParsePipelineObjectMember(const std::string& text, size_t& pos) {
    if (text.compare(pos, 2, "$_") != 0)
        return false;
    size_t p = pos + 2;
    while (p < text.size() && text[p] == '.') {
        ++p;
        if (ReadIdentifier(text, p).empty())
            return false;
    }
    pos = p;
    return true;
}

// Reads a call such as [math]::Round($_.Length/1MB, 2). Only the four member names listed are
// accepted, in any letter case, and an empty argument list passes as well.
bool ParseMathCall(const std::string& text, size_t& pos, int depth) {
    size_t p = pos;
    if (p >= text.size() || text[p] != '[')
        return false;
    ++p;
    if (!EqualsIgnoreCaseAscii(text.substr(p, 4), "math"))
        return false;
    p += 4;
    if (text.compare(p, 3, "]::") != 0)
        return false;
    p += 3;
    static const std::array<const char*, 4> kMembers = {"Round", "Floor", "Ceiling", "Truncate"};
    if (!IsOneOf(ReadIdentifier(text, p), kMembers))
        return false;
    SkipBlanks(text, p);
    if (p >= text.size() || text[p] != '(')
        return false;
    ++p;
    SkipBlanks(text, p);
    if (p < text.size() && text[p] == ')') {
        pos = p + 1;
        return true;
    }
    for (;;) {
        // The depth goes up by one for each argument list, as it does for parentheses, so both
        // kinds of nesting count against the same limit. After a comma an expression is required,
        // which refuses "(1,)".
        if (!ParseArithmeticExpression(text, p, depth + 1))
            return false;
        SkipBlanks(text, p);
        if (p >= text.size())
            return false;
        if (text[p] == ')') {
            pos = p + 1;
            return true;
        }
        if (text[p] != ',')
            return false;
        ++p;
        SkipBlanks(text, p);
    }
}

bool ParsePrimaryExpression(const std::string& text, size_t& pos, int depth) {
    size_t p = pos;
    SkipBlanks(text, p);
    if (p >= text.size())
        return false;
    if (text[p] == '(') {
        ++p;
        if (!ParseArithmeticExpression(text, p, depth + 1))
            return false;
        SkipBlanks(text, p);
        if (p >= text.size() || text[p] != ')')
            return false;
        pos = p + 1;
        return true;
    }
    if (text[p] == '[') {
        if (!ParseMathCall(text, p, depth))
            return false;
    } else if (text[p] == '$') {
        // The last alternative is a plain number, so a leading sign is not recognised: "-1" fails
        // here although "2-1" is a valid expression.
        if (!ParsePipelineObjectMember(text, p))
            return false;
    } else if (!ParseSizeNumber(text, p)) {
        return false;
    }
    pos = p;
    return true;
}

// Operators are read from left to right with no precedence, because only the shape matters and
// nothing is computed. A long chain like 1+2+3 runs in the loop and uses no extra recursion. Calls
// start at depth 0, so level 32 is still accepted and level 33 is not.
bool ParseArithmeticExpression(const std::string& text, size_t& pos, int depth) {
    if (depth > kMaxExpressionDepth)
        return false;
    size_t p = pos;
    if (!ParsePrimaryExpression(text, p, depth))
        return false;
    for (;;) {
        // q looks ahead past blanks. If no operator follows, p keeps the end of the last operand
        // and the blanks stay for the caller; once an operator is seen, a missing operand fails
        // the whole expression.
        size_t q = p;
        SkipBlanks(text, q);
        if (q >= text.size())
            break;
        const char op = text[q];
        if (op != '+' && op != '-' && op != '*' && op != '/' && op != '%')
            break;
        ++q;
        if (!ParsePrimaryExpression(text, q, depth))
            return false;
        p = q;
    }
    pos = p;
    return true;
}

} // namespace

// Lower changes only A to Z, so bytes of non-ASCII characters must be identical to match.
bool EqualsIgnoreCaseAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Empty for a stage that is empty or blank, which IsReadOnlyCmdletHead reports as an empty
// pipeline stage.
std::string FirstCommandWord(const std::string& stage) {
    const std::string trimmed = TrimWhitespace(stage);
    size_t end = 0;
    while (end < trimmed.size() && !IsBlank(trimmed[end]))
        ++end;
    return trimmed.substr(0, end);
}

// reason is written only when the result is false.
bool IsReadOnlyCmdletHead(const std::string& head, std::string& reason) {
    if (head.empty()) {
        reason = "empty pipeline stage";
        return false;
    }
    for (char c : head) {
        // This test runs before the prefix test, because a head such as "Get-x/../y" begins with
        // an accepted verb but is a path. A dot, slash, '$' or quote in the head sends the command
        // to approval.
        if (!IsAsciiLetter(c) && !IsDigit(c) && c != '-' && c != '_') {
            reason = "command head '" + head + "' is outside the simple read-only cmdlet shape";
            return false;
        }
    }
    if (IsOneOf(head, kAutoRunCmdlets))
        return true;
    for (const char* prefix : kReadOnlyVerbPrefixes)
        if (StartsWithIgnoreCase(head, prefix))
            return true;
    reason = "command '" + head + "' is outside the automatic read-only allowlist";
    return false;
}

// True for a variable set to one constant and nothing else, for example "$n = 5" or "$s = 'a'".
// "$n = 5 + 1" fails at the end test and "$env:X = 1" fails because ':' follows the name. The
// constants $true and $false are matched in lower case only.
bool IsSimpleAssignmentStatement(const std::string& statement) {
    const std::string& s = statement;
    size_t p = 0;
    SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '$')
        return false;
    ++p;
    if (ReadIdentifier(s, p).empty())
        return false;
    SkipBlanks(s, p);
    // A second '=' is excluded so that "$a == 1" is not read as an assignment.
    if (p >= s.size() || s[p] != '=' || (p + 1 < s.size() && s[p + 1] == '='))
        return false;
    ++p;
    SkipBlanks(s, p);
    if (p >= s.size())
        return false;
    if (s.compare(p, 5, "$true") == 0)
        p += 5;
    else if (s.compare(p, 6, "$false") == 0)
        p += 6;
    else if (s[p] == '\'' || s[p] == '"') {
        if (!ParseQuotedLiteral(s, p))
            return false;
    } else if (IsDigit(s[p])) {
        while (p < s.size() && IsDigit(s[p]))
            ++p;
    } else {
        return false;
    }
    SkipBlanks(s, p);
    // Anything left after the constant would be an expression or another command, so the value
    // must reach the end of the statement.
    return p == s.size();
}

// Accepts a hash literal as used by Select-Object, for example @{N='MB';E={$_.Length/1MB}}.
// Exactly one label and one expression are needed, in either order, and any other key fails. On
// success pos is just past the closing brace; on failure it is unchanged and the scan treats the
// text as ordinary characters.
bool ParseCalculatedProperty(const std::string& text, size_t& pos) {
    if (text.compare(pos, 2, "@{") != 0)
        return false;
    size_t p = pos + 2;
    bool label = false;
    bool expression = false;
    for (;;) {
        SkipBlanks(text, p);
        const std::string key = ReadIdentifier(text, p);
        if (key.empty())
            return false;
        SkipBlanks(text, p);
        if (p >= text.size() || text[p] != '=')
            return false;
        ++p;
        SkipBlanks(text, p);
        static const std::array<const char*, 4> kLabelKeys = {"N", "Name", "L", "Label"};
        static const std::array<const char*, 2> kExpressionKeys = {"E", "Expression"};
        if (IsOneOf(key, kLabelKeys)) {
            if (label || !ParseQuotedLiteral(text, p))
                return false;
            label = true;
        } else if (IsOneOf(key, kExpressionKeys)) {
            if (expression || p >= text.size() || text[p] != '{')
                return false;
            ++p;
            if (!ParseArithmeticExpression(text, p, 0))
                return false;
            SkipBlanks(text, p);
            if (p >= text.size() || text[p] != '}')
                return false;
            ++p;
            expression = true;
        } else {
            return false;
        }
        SkipBlanks(text, p);
        // A ';' promises another key, so a trailing one before the closing brace makes the next
        // read fail.
        if (p < text.size() && text[p] == ';') {
            ++p;
            continue;
        }
        break;
    }
    SkipBlanks(text, p);
    if (p >= text.size() || text[p] != '}' || !label || !expression)
        return false;
    pos = p + 1;
    return true;
}

// Returns 0 when no here-string starts at pos, 1 when a complete one does, and 2 when the closing
// mark is missing. The output parameters are written only for 1; pos is then the index of the
// closing '@', not the character after it, which suits callers whose loop adds one.
int MatchHereStringStart(const std::string& text, size_t& pos, char& quote, size_t& bodyStart,
                         size_t& closePos) {
    const size_t n = text.size();
    if (pos + 1 >= n || text[pos] != '@' || (text[pos + 1] != '\'' && text[pos + 1] != '"'))
        return 0;
    const char q = text[pos + 1];
    size_t p = pos + 2;
    while (p < n && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    // Only spaces and tabs may stand between the opening mark and the line break. Otherwise this
    // is no here-string and the caller handles '@' in another way.
    if (p >= n || (text[p] != '\n' && text[p] != '\r'))
        return 0;
    const size_t lineBreak = p;
    const size_t body = (text[p] == '\r' && p + 1 < n && text[p + 1] == '\n') ? p + 2 : p + 1;
    const std::string closing = std::string("\n") + q + "@";
    // The search starts at the opening line break, not at the body, so an empty here-string is
    // found too: there the same break comes before the closing mark. bodyStart is then greater
    // than closePos, and a loop over the body runs zero times.
    const size_t found = text.find(closing, lineBreak);
    if (found == std::string::npos)
        return 2;
    quote = q;
    bodyStart = body;
    closePos = found;
    pos = found + 2;
    return 1;
}

// Walks the text once, tracking quotes, and collects statements made of pipeline stages. Syntax
// that needs approval does not stop the walk, because a string left open further on turns the
// result into a failure. A caller must therefore test ok before needsApproval, and use the
// statements only when ok is true.
PowerShellScan ScanPowerShellCommand(const std::string& command) {
    PowerShellScan scan;
    const std::string& text = command;
    const size_t n = text.size();
    // Keeps the first reason only, so the message names the earliest construct that asked for
    // approval.
    auto need = [&scan](const std::string& reason) {
        if (!scan.needsApproval) {
            scan.needsApproval = true;
            scan.message = reason;
        }
    };
    // Overwrites a message already set by need: a malformed command is reported as such even if it
    // would also have needed approval.
    auto fail = [&scan](const std::string& error) {
        scan.ok = false;
        scan.message = error;
        return scan;
    };
    bool inSingle = false;
    bool inDouble = false;
    size_t stageStart = 0;
    std::vector<std::string> stages;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            need("non-ASCII characters require approval (PowerShell treats Unicode quotes, dashes and spaces "
                 "as syntax)");
        if (c == '`') {
            need("backtick escape syntax requires approval");
            // Outside single quotes the backtick escapes the next character, so that is skipped;
            // otherwise an escaped quote would open or close a string here. Inside single quotes
            // the backtick is literal and the next character must still be looked at.
            if (!inSingle)
                ++i;
            continue;
        }
        if (inSingle) {
            if (c == '\'') {
                if (i + 1 < n && text[i + 1] == '\'')
                    ++i;
                else
                    inSingle = false;
            }
            continue;
        }
        if (inDouble) {
            // A doubled quote needs no special case: the first closes the string and the second
            // opens it again at once, so "a""b" still ends in the right place.
            if (c == '"')
                inDouble = false;
            else if (c == '$')
                need("double-quoted variable/interpolation syntax requires approval");
            continue;
        }
        if (c == '\n' || c == '\r') {
            need("multi-line PowerShell syntax requires approval");
            continue;
        }
        if (c == '"') {
            inDouble = true;
            continue;
        }
        if (c == '\'') {
            inSingle = true;
            continue;
        }
        // '#' starts a comment at the beginning of the text or after a space or tab. In "a#b" it
        // is an ordinary character.
        if (c == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
            size_t end = i;
            while (end < n && text[end] != '\n' && text[end] != '\r')
                ++end;
            bool separators = false;
            bool nonAscii = false;
            for (size_t k = i; k < end; ++k) {
                const char b = text[k];
                separators = separators || b == ';' || b == '|' || b == '&' || b == '`';
                nonAscii = nonAscii || static_cast<unsigned char>(b) >= 0x80;
            }
            if (separators)
                need("comment containing command separators requires approval");
            if (nonAscii)
                need("non-ASCII characters require approval (PowerShell treats Unicode quotes, dashes and "
                     "spaces as syntax)");
            i = end - 1; // the line break (if any) is looked at next
            continue;
        }
        if (c == '<' && i + 1 < n && text[i + 1] == '#') {
            // Starting two characters on keeps the '#' of the opening mark from being taken as
            // part of the closing one.
            const size_t close = text.find("#>", i + 2);
            if (close == std::string::npos)
                return fail("unterminated block comment");
            need("block comment syntax requires approval");
            i = close + 1;
            continue;
        }
        if (c == '@') {
            size_t pos = i;
            char quote = 0;
            size_t bodyStart = 0;
            size_t closePos = 0;
            const int here = MatchHereStringStart(text, pos, quote, bodyStart, closePos);
            if (here == 1) {
                need(quote == '"' ? "double-quoted here-string (expandable) requires approval"
                                  : "here-string syntax requires approval");
                // pos is the closing '@', and the loop then steps past it, so quotes and
                // separators in the body are never read as syntax.
                i = pos;
                continue;
            }
            if (here == 2) {
                if (text[i + 1] == '\'')
                    return fail("unterminated single-quoted here-string (closing '@ must start a line)");
                return fail("unterminated double-quoted here-string (closing \"@ must start a line)");
            }
            // A recognised calculated property is skipped whole. Otherwise its braces would ask
            // for approval and its ';' would split the statement. property is one past the closing
            // brace, hence the minus one before the loop adds one again.
            size_t property = i;
            if (i + 1 < n && text[i + 1] == '{' && ParseCalculatedProperty(text, property)) {
                i = property - 1;
                continue;
            }
        }
        // An ordinary character.
        for (const char* sequence : {"$(", "@(", "@{"}) {
            // The pairs are tested before the single characters so that the message names "$(" or
            // "@{" and not just the bracket, since need keeps the first reason.
            if (text.compare(i, 2, sequence) == 0) {
                need(std::string("PowerShell expression syntax '") + sequence + "' requires approval");
                break;
            }
        }
        if (const char* description = DescribeApprovalCharacter(c))
            need(std::string(description) + " requires approval");
        if (c == '|' || c == ';') {
            // "Get-Process | Sort-Object CPU; Get-Date" gives two statements, the first with two
            // stages and the second with one. Stages keep their surrounding blanks; the classifier
            // trims them.
            stages.push_back(text.substr(stageStart, i - stageStart));
            stageStart = i + 1;
            if (c == ';') {
                scan.statements.push_back(std::move(stages));
                stages.clear();
            }
        }
    }
    if (inSingle)
        return fail("unterminated single-quoted string");
    if (inDouble)
        return fail("unterminated double-quoted string");
    // The last piece is stored even when it is empty. "Get-Date;" thus has a second statement with
    // one empty stage, which the classifier sends to approval.
    stages.push_back(stageStart < n ? text.substr(stageStart) : std::string());
    scan.statements.push_back(std::move(stages));
    scan.ok = true;
    return scan;
}

// A refusal is returned with neither autoRun nor needsApproval set and the reason filled in. The
// checks run from the strictest to the mildest, and the first that applies decides.
PowerShellPolicyDecision ClassifyPowerShellCommand(const std::string& command) {
    PowerShellPolicyDecision decision;
    const std::string trimmed = TrimWhitespace(command);
    if (trimmed.empty()) {
        decision.reason = "empty command";
        return decision;
    }
    // Done before the scan so that a command that reads credentials is refused outright and never
    // reaches the point where approval could be offered.
    const std::string credential = FindCredentialAccess(trimmed);
    if (!credential.empty()) {
        decision.reason =
            "this command " + credential + ". " +
            "Coralwing never lets tools read stored credentials, tokens or passwords, and approving tools "
            "for this chat does not change that. Do not try another way to get the secret. If a task needs "
            "authentication, use a tool that keeps its own login (for example `git push`, or `gh` after the "
            "user has run `gh auth login`), or ask the user to do that step themselves.";
        return decision;
    }
    const PowerShellScan scan = ScanPowerShellCommand(trimmed);
    if (!scan.ok) {
        decision.reason = scan.message;
        return decision;
    }
    if (scan.needsApproval) {
        decision.needsApproval = true;
        decision.reason = scan.message;
        return decision;
    }
    for (size_t s = 0; s < scan.statements.size(); ++s) {
        const std::vector<std::string>& stages = scan.statements[s];
        // An assignment is accepted only as a whole statement. Followed by a pipe it is judged
        // stage by stage, and a head like "$x" fails the character test.
        if (stages.size() == 1 && IsSimpleAssignmentStatement(TrimWhitespace(stages.front())))
            continue;
        for (size_t k = 0; k < stages.size(); ++k) {
            const std::string head = FirstCommandWord(stages[k]);
            std::string reason;
            bool passes = IsReadOnlyCmdletHead(head, reason);
            // The head is the first word of the trimmed stage, so the two differ exactly when
            // something follows it. "hostname" runs at once, while "hostname box" asks for
            // approval.
            if (passes && IsOneOf(head, kNativeWithoutArguments) && TrimWhitespace(stages[k]) != head) {
                passes = false;
                reason = "command '" + head + "' is outside the automatic read-only allowlist";
            }
            if (!passes) {
                decision.needsApproval = true;
                // Both numbers start at 1 for the reader: "Get-Date; hostname box" is reported as
                // statement 2, stage 1. Later stages are not examined once one has failed.
                decision.reason =
                    "statement " + std::to_string(s + 1) + ", stage " + std::to_string(k + 1) + ": " + reason;
                return decision;
            }
        }
    }
    decision.autoRun = true;
    return decision;
}

// A plain text search, without regard to case, for "$name" or "${name}" followed by '='. It does
// not track quotes, so a match inside a string counts too.
bool HasAssignmentTo(const std::string& command, const std::string& name) {
    if (name.empty())
        return false;
    const std::string text = [&command] {
        std::string lowered = command;
        for (char& c : lowered)
            c = Lower(c);
        return lowered;
    }();
    std::string key = name;
    for (char& c : key)
        c = Lower(c);
    auto assignedAt = [&text](size_t p) {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        // '==' does not count as an assignment, and neither does '+=', since '+' stands where '='
        // is expected.
        return p < text.size() && text[p] == '=' && (p + 1 >= text.size() || text[p + 1] != '=');
    };
    for (const std::string& form : {"$" + key, "${" + key + "}"}) {
        const bool braced = form[1] == '{';
        for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
            const size_t after = at + form.size();
            // Skips longer names: looking for out_dir must not match "$out_dir2 = 1". The braced
            // form ends in '}' and needs no such test.
            if (!braced && after < text.size() && IsIdentChar(text[after]))
                continue;
            if (assignedAt(after))
                return true;
        }
    }
    return false;
}

// Returns advice only and does not influence the classification. The backtick hint comes first,
// followed by one hint for each suspicious variable name in order of first appearance.
std::vector<std::string> BuildPowerShellSyntaxHints(const std::string& command) {
    std::vector<std::string> hints;
    const std::string& text = command;
    const size_t n = text.size();
    if (n > 1 && text.find("`\"") != std::string::npos)
        hints.push_back(
            "backtick-escaped double quote (`\") present. Prefer single quotes inside a double-quoted "
            "string when interpolation is needed, or the -f format operator when it is not; escaped "
            "double quotes are the construct most often corrupted when code is regenerated or "
            "relayed.");
    std::vector<std::string> names;
    auto remember = [&](size_t dollar) {
        size_t p = dollar + 1;
        const std::string name = ReadIdentifier(text, p);
        // Only names with an underscore can be a variable with text stuck to it, as in
        // "$Date_backup". The length test leaves out "$_" itself. "${Date}_backup" yields no name,
        // because '{' cannot start an identifier.
        if (name.size() <= 1 || name.find('_') == std::string::npos)
            return;
        for (const std::string& known : names)
            if (EqualsIgnoreCaseAscii(known, name))
                return;
        // The whole command is searched, so an assignment that comes after the use also prevents
        // the hint.
        if (!HasAssignmentTo(command, name))
            names.push_back(name);
    };
    bool inSingle = false;
    bool inDouble = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        // Tested before the backtick because the backtick is literal in single quotes, where
        // variables are not expanded either.
        if (inSingle) {
            if (c == '\'') {
                if (i + 1 < n && text[i + 1] == '\'')
                    ++i;
                else
                    inSingle = false;
            }
            continue;
        }
        // Skipping the escaped character keeps `$ from being read as a variable and `" from ending
        // the string.
        if (c == '`') {
            ++i;
            continue;
        }
        if (inDouble) {
            if (c == '"') {
                if (i + 1 < n && text[i + 1] == '"')
                    ++i;
                else
                    inDouble = false;
            } else if (c == '$') {
                remember(i);
            }
            continue;
        }
        if (c == '\'') {
            inSingle = true;
        } else if (c == '"') {
            inDouble = true;
        } else if (c == '@') {
            size_t pos = i;
            char quote = 0;
            size_t bodyStart = 0;
            size_t closePos = 0;
            // A result of 2 is not treated as a here-string: the walk goes on with the quote as an
            // ordinary one.
            if (MatchHereStringStart(text, pos, quote, bodyStart, closePos) == 1) {
                // Only the double-quoted kind expands variables, so the single-quoted body is
                // skipped unread. The inner loop honours backtick escapes in the same way as the
                // outer one.
                if (quote == '"') {
                    for (size_t k = bodyStart; k < closePos; ++k) {
                        if (text[k] == '`')
                            ++k;
                        else if (text[k] == '$')
                            remember(k);
                    }
                }
                i = pos;
            }
        }
    }
    for (const std::string& name : names)
        hints.push_back(std::string("\"$") + name +
                        "\" inside a double-quoted string parses as ONE variable name (underscores are "
                        "identifier characters), and no assignment to $" +
                        name +
                        " appears in this command. If a shorter variable plus literal text was intended, "
                        "brace it: ${Var}_suffix.");
    return hints;
}
