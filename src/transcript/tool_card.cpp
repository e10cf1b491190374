/*
 * Works out what a tool card shows from its ToolBlock, without drawing anything. PlanToolCard
 * drives the rest: it builds the header, marks hidden characters, has FlattenCommandEcho make the
 * one-line command, and picks the details by whether that line was cut. The chip tests then settle
 * whether the card opens expanded and whether its error text counts as a failure. No state is kept
 * between calls.
 */
#include "transcript/tool_card.h"

#include "app/hidden_characters.h"
#include "app/text_utils.h"

#include <algorithm>

namespace {

bool IsFailureWord(const std::string& chip) {
    return chip == "blocked" || chip == "cancelled" || chip == "timed out" || chip == "error";
}

bool StartsWithExit(const std::string& chip) {
    return chip.rfind("exit ", 0) == 0;
}

constexpr size_t kEchoLimit = 200;
constexpr size_t kEchoKept = 196;

} // namespace

std::vector<ApprovalButtonLabel> ApprovalButtonsFor(int32_t approvalKind) {
    if (approvalKind == 1)
        return {{"[ Grant Folder for Chat ]", ApprovalChoice::AllowAlways},
                {"[ Cancel ]", ApprovalChoice::Deny}};
    return {{"[ Allow Once ]", ApprovalChoice::AllowOnce},
            {"[ Allow Always ]", ApprovalChoice::AllowAlways},
            {"[ Deny ]", ApprovalChoice::Deny}};
}

CommandEchoLine FlattenCommandEcho(const std::string& commandEcho) {
    std::wstring text = Utf8ToWide(commandEcho);
    // Must run before the erase below, which collapses only blanks: "a\r\n\tb" first gets three
    // blanks between its letters, then becomes "a b".
    std::replace_if(
        text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\t'; }, L' ');
    text.erase(
        std::unique(text.begin(), text.end(), [](wchar_t a, wchar_t b) { return a == L' ' && b == L' '; }),
        text.end());
    CommandEchoLine line;
    // A text of exactly 200 wide characters stays whole; one of 201 becomes 196 plus the ellipsis,
    // 197 in all.
    if (text.size() > kEchoLimit) {
        text.resize(kEchoKept);
        text += L'\u2026';
        line.cut = true;
    }
    line.text = WideToUtf8(text);
    return line;
}

bool ErrorTextIsFailure(const std::vector<std::string>& chips) {
    bool exitZero = false;
    for (const std::string& chip : chips) {
        if (IsFailureWord(chip))
            return true;
        // "exit 0" is six characters long, so a longer chip such as "exit 10" counts as a nonzero
        // code; at six the digit decides, and "exit 7" fails.
        if (StartsWithExit(chip) && (chip.size() > 6 || (chip.size() == 6 && chip[5] != '0')))
            return true;
        if (chip == "exit 0")
            exitZero = true;
    }
    // Without an "exit 0" chip the error text counts as a failure, even when there are no chips at
    // all.
    return !exitZero;
}

bool ToolBlockHasProblem(const ToolBlock& block) {
    if (!block.error.empty())
        return true;
    return std::any_of(block.chips.begin(), block.chips.end(), [](const std::string& chip) {
        return IsFailureWord(chip) || (StartsWithExit(chip) && chip != "exit 0");
    });
}

std::string TrimDetailsText(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

ToolCardPlan PlanToolCard(const ToolBlock& block, bool startExpanded) {
    ToolCardPlan plan;
    if (!block.icon.empty() || !block.title.empty()) {
        plan.header = block.icon.empty() ? block.title : block.icon + " " + block.title;
        for (const std::string& chip : block.chips)
            plan.header += "  \xC2\xB7  " + chip; // "  ·  "
    }
    // Every character that draws nothing shows as a marker in the header, the command line and
    // the error: a name with one reads as another name, a line separator would break the line
    // where nothing does. The output is the text a tool read or produced, shown as it is (its
    // producer marks it where it names what a call changed or ran).
    size_t hidden = 0;
    plan.header = RevealHiddenCharacters(plan.header, hidden);
    const std::string echo = RevealHiddenCharacters(block.commandEcho, hidden);
    const std::string& output = block.output;
    plan.echo = FlattenCommandEcho(echo);
    plan.details = output;
    plan.error = RevealHiddenCharacters(block.error, hidden);
    // The full command goes into the details only when the echo line lost part of it; a block that
    // requires approval keeps just its output there.
    if (plan.echo.cut && !block.requiresApproval) {
        plan.details = "Full command:\n" + echo;
        if (!output.empty())
            plan.details += "\n\nOutput:\n" + output;
    }
    plan.hasDetails = !plan.details.empty() || !plan.error.empty();
    // A problem opens the card only if there is something to expand: a "blocked" chip with no
    // output, error or cut command leaves it closed.
    plan.expanded = plan.hasDetails && (startExpanded || ToolBlockHasProblem(block));
    plan.errorIsFailure = ErrorTextIsFailure(block.chips);
    return plan;
}
