/*
 * Checks the text rules behind a tool card on plain values: how a command becomes one echo line,
 * which chips count as a failure or a problem, and how both feed the plan of header, details and
 * expansion. The plan depends on the two rules, since a cut echo moves the command into the
 * details and a problem opens the card. The header test changes one ToolBlock step by step, so
 * each expectation rests on the assignments before it.
 */
#include "transcript/tool_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(ToolCardEcho, FlattensAndCutsAtTwoHundredCodePoints) {
    EXPECT_EQ(FlattenCommandEcho("a\r\n\tb").text, "a b");
    // A run of blanks becomes one blank, and the ends are not trimmed.
    EXPECT_EQ(FlattenCommandEcho("  x  ").text, " x ");
    EXPECT_EQ(FlattenCommandEcho("a \n \n  b\vc").text, "a b\vc"); // only CR, LF and tab turn into blanks

    const std::string exact(200, 'e');
    EXPECT_EQ(FlattenCommandEcho(exact).text, exact);
    EXPECT_FALSE(FlattenCommandEcho(exact).cut);

    // The limit decides whether to cut, not how much stays: 201 letters keep 196 plus the
    // ellipsis, 197 code points in all.
    const CommandEchoLine cut = FlattenCommandEcho(std::string(201, 'e'));
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text, std::string(196, 'e') + kEllipsis);

    // Counted in code points: 200 two-byte letters stay whole, 201 are cut.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";
    EXPECT_FALSE(FlattenCommandEcho(wide).cut);
    EXPECT_TRUE(FlattenCommandEcho(wide + "\xC3\xA9").cut);
    // Invalid UTF-8 shows as a replacement character rather than emptying the line.
    EXPECT_EQ(FlattenCommandEcho("a\xFF"
                                 "b")
                  .text,
              "a\xEF\xBF\xBD"
              "b");
}

// The two rules differ on missing evidence. Error text counts as a failure unless a clean exit is
// shown, so no chips gives true; a problem needs a chip that says so, so no chips gives false.
TEST(ToolCardRules, FailureColourAndProblem) {
    const struct {
        std::vector<std::string> chips;
        bool failure;
        bool problem;
    } cases[] = {
        {{}, true, false},
        {{"exit 0"}, false, false},
        {{"exit 0", "truncated"}, false, false},
        {{"exit 1"}, true, true},
        {{"exit 10"}, true, true},
        {{"exit -1"}, true, true},
        {{"exit 0", "timed out"}, true, true},
        {{"blocked"}, true, true},
        {{"cancelled"}, true, true},
        {{"error"}, true, true},
        {{"Error"}, true, false}, // exact words only
        {{"exit "}, true, true},  // not a clean exit, though not a code either
        {{"running"}, true, false},
    };
    for (const auto& c : cases) {
        ToolBlock block;
        block.chips = c.chips;
        EXPECT_EQ(ErrorTextIsFailure(c.chips), c.failure) << ::testing::PrintToString(c.chips);
        EXPECT_EQ(ToolBlockHasProblem(block), c.problem) << ::testing::PrintToString(c.chips);
    }
    ToolBlock withError;
    withError.chips = {"exit 0"};
    withError.error = "warning: x";
    EXPECT_TRUE(ToolBlockHasProblem(withError));
    EXPECT_FALSE(ErrorTextIsFailure(withError.chips)); // muted, yet the card opens
}

TEST(ToolCardPlan, HeaderDetailsAndExpansion) {
    ToolBlock block;
    block.title = "Read";
    block.chips = {"ok"};
    block.output = "hello";
    ToolCardPlan plan = PlanToolCard(block, false);
    EXPECT_EQ(plan.header, "Read  \xC2\xB7  ok"); // no leading blank without an icon
    EXPECT_TRUE(plan.echo.text.empty());
    EXPECT_TRUE(plan.hasDetails);
    EXPECT_FALSE(plan.expanded);
    EXPECT_EQ(plan.details, "hello");

    block.icon = "\xF0\x9F\x93\x84";
    // The second argument stays false, so the expansion comes from the exit code alone.
    block.chips = {"exit 1"};
    plan = PlanToolCard(block, false);
    EXPECT_EQ(plan.header, "\xF0\x9F\x93\x84 Read  \xC2\xB7  exit 1");
    EXPECT_TRUE(plan.expanded);

    // A cut echo puts the whole command in the details, except on an approval card.
    const std::string command = "echo " + std::string(196, 'x') + "\nsecond";
    // Flattened, the command has 5 + 196 + 1 + 6 = 208 characters, so the echo is cut; the details
    // keep its line break.
    block.commandEcho = command;
    block.chips = {"exit 0"};
    plan = PlanToolCard(block, false);
    EXPECT_TRUE(plan.echo.cut);
    EXPECT_EQ(plan.details, "Full command:\n" + command + "\n\nOutput:\nhello");
    block.output.clear();
    EXPECT_EQ(PlanToolCard(block, false).details, "Full command:\n" + command);
    block.requiresApproval = true;
    plan = PlanToolCard(block, false);
    EXPECT_EQ(plan.details, "");
    EXPECT_FALSE(plan.hasDetails);

    // Asking for expansion has no effect on a block without details.
    ToolBlock empty;
    plan = PlanToolCard(empty, true);
    EXPECT_TRUE(plan.header.empty());
    EXPECT_FALSE(plan.hasDetails);
    EXPECT_FALSE(plan.expanded); // nothing to open
}

TEST(ToolCardPlan, ApprovalButtonsAndTrim) {
    const auto normal = ApprovalButtonsFor(0);
    ASSERT_EQ(normal.size(), 3u);
    EXPECT_STREQ(normal[0].label, "[ Allow Once ]");
    EXPECT_EQ(normal[2].choice, ApprovalChoice::Deny);
    // The folder grant reuses the ordinary choices: its button answers AllowAlways and Cancel
    // answers Deny.
    const auto grant = ApprovalButtonsFor(1);
    ASSERT_EQ(grant.size(), 2u);
    EXPECT_STREQ(grant[0].label, "[ Grant Folder for Chat ]");
    EXPECT_EQ(grant[0].choice, ApprovalChoice::AllowAlways);
    EXPECT_STREQ(grant[1].label, "[ Cancel ]");
    EXPECT_EQ(grant[1].choice, ApprovalChoice::Deny);
    // Only the end is trimmed, since leading blanks may be indentation.
    EXPECT_EQ(TrimDetailsText("  out \t\r\n\f\v"), "  out");
    EXPECT_EQ(TrimDetailsText(" \n"), "");
}

} // namespace
