// The consent step: folder-grant and approval cards, the user's answers, the chat's trust,
// typed replies, and the roads around a card that must not run a call unasked.
#include "agent/approval_replies.h"
#include "agent/approvals.h"
#include "agent/loop_fixture.h"

#include "support/file_text.h"
#include "tools/tool_registry.h"

#include <filesystem>

namespace {

using namespace cw_agent_test;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The working folder is ws under the test home, the same cwd the fixture's buildToolContext hands
// the loop, so a relative path means the same place in the tests that build a card directly and in
// those that go through the loop. No folder is granted here; a test adds grants itself.
ToolContext Context() {
    ToolContext context;
    context.cwd = cw_test::CurrentHome() + "/ws";
    return context;
}

// Judges the loop by the events it raised. Events pile up over a whole test and no test here
// clears them, so the counts are running totals: the second delete that runs makes Runs give 2,
// not 1.
class ApprovalTest : public LoopTest {
protected:
    // How often the executor of a tool ran: its ToolCall events.
    size_t Runs(const std::string& tool) const {
        size_t runs = 0;
        // The event's name is compared as written and then in normalized form, so a call the model
        // spelled differently still counts for the tool it reaches.
        for (const AgentEvent& e : sink.OfKind(AgentEventKind::ToolCall))
            if (e.tool == tool || NormalizeToolName(e.tool) == tool)
                ++runs;
        return runs;
    }
    size_t Cards() const { return sink.OfKind(AgentEventKind::ApprovalRequired).size(); }
    // Needs at least one recorded card, because back() on an empty vector is undefined. The block
    // is returned by value since OfKind builds a temporary list.
    ToolBlock LastCard() const { return sink.OfKind(AgentEventKind::ApprovalRequired).back().block; }
    // Opens a turn and stores an empty assistant message for the results to follow. Tests that go
    // on to call Reply store a second one, which carries the tool_calls.
    void Start() {
        loop.BeginTurn();
        history.AddAssistantMessage("", "test-model");
    }
};

// The folder offered is normally the one that holds the target: a write to outside/a.txt offers
// outside. A target inside the Notes folder offers Notes as a whole, so Notes/sub/x.md does not
// offer Notes/sub. Where the parent is the root of the file system, the new folder itself is
// offered instead.
TEST(FolderGrantCard, WhatIsGranted) {
    const std::string home = cw_test::CurrentHome();
    std::filesystem::create_directories(home + "/outside");
    ToolContext context = Context();
    context.notesFolder = home + "/Notes";
    context.grantedFolders = {home + "/granted"};
    // The folder is empty where no card is expected, and it is compared in those cases too, so a
    // refusal must leave grantFolder empty.
    struct Case {
        const char* tool;
        std::string args;
        bool card;
        std::string folder;
    };
    // The path is the first line of the arguments for write and edit, but copy is judged by its
    // second line, the destination. The read outside the working folder gets no card, as the grant
    // is for a write root.
    const Case cases[] = {
        {"mkdir", "/NewDir", true, "/NewDir"}, // never the whole file system
        {"mkdir", "/", false, ""},
        {"write", home + "/outside/a.txt\nbody", true, home + "/outside"},
        {"write", home + "/Notes/sub/x.md\nbody", true, home + "/Notes"},
        {"delete", "inside.txt", false, ""},
        {"delete", home + "/granted/x.txt", false, ""},
        {"copy", "a.txt\n" + home + "/outside/b.txt", true, home + "/outside"},
        {"edit", home + "/outside/e.txt\n<<<OLD>>>\na\n<<<NEW>>>\nb", true, home + "/outside"},
        {"read", home + "/outside/a.txt", false, ""},
    };
    for (const Case& c : cases) {
        ApprovalCard card;
        EXPECT_EQ(BuildFolderGrantCard(Call(c.tool, c.args), context, card), c.card)
            << c.tool << " " << c.args;
        EXPECT_EQ(card.grantFolder, c.folder) << c.args;
        if (!c.card)
            continue;
        EXPECT_EQ(card.card.title, "Folder Access Required");
        EXPECT_EQ(card.card.approvalKind, 1);
        EXPECT_EQ(card.card.chips, (std::vector<std::string>{"pending", "write root"}));
        // The line breaks on both sides make this a whole-line match: a card that offered a folder
        // below the expected one would fail.
        EXPECT_TRUE(Contains(card.card.output, "\nFolder to grant: " + c.folder + "\n\n"))
            << card.card.output;
        // Comparing two truth values checks both directions: the reason names the Notes folder
        // when that is what is offered, and does not name it otherwise.
        EXPECT_EQ(Contains(card.reason, "Notes folder"), c.folder == home + "/Notes") << c.args;
    }
    ApprovalCard card;
    // The path lies outside the working folder, yet no card is built for a call already marked
    // invalid, nor below for a context without a working folder.
    ToolInvocation invalid = Call("delete", "/x/y");
    invalid.valid = false;
    EXPECT_FALSE(BuildFolderGrantCard(invalid, context, card));
    EXPECT_FALSE(BuildFolderGrantCard(Call("delete", "/x/y"), ToolContext(), card)) << "no working folder";
}

// A false result has two meanings, shown by the PowerShell cases: the command may run unasked, or
// the guard blocks it. A caller therefore cannot take a missing card alone as leave to run.
TEST(ApprovalCard, WhichCallsAskAndWhatTheyShow) {
    const ToolContext context = Context();
    ApprovalCard card;
    EXPECT_TRUE(BuildApprovalCard(Call("delete", "old.txt"), context, card));
    EXPECT_EQ(card.target, context.cwd + "/old.txt");
    EXPECT_EQ(card.card.title, "Approval Required");
    // rfind with position 0 tests a prefix: it gives 0 when the text starts with the expected
    // words and npos otherwise, without searching further on.
    EXPECT_EQ(card.card.output.rfind("Approval required: Delete " + context.cwd +
                                         "/old.txt\n\nReason: This tool can "
                                         "permanently remove a file or empty directory.",
                                     0),
              0u)
        << card.card.output;
    EXPECT_TRUE(Contains(card.card.output, "\n\nApprove options:\n  approve       Trust tools"));

    EXPECT_FALSE(BuildApprovalCard(Call("powershell", "Get-ChildItem"), context, card)) << "auto-run";
    EXPECT_FALSE(BuildApprovalCard(Call("powershell", "Get-Date 'open"), context, card)) << "blocked";
    EXPECT_TRUE(BuildApprovalCard(Call("powershell", "Remove-Item x"), context, card));
    // The note counts statements and pipeline stages from 1, so a lone command is statement 1,
    // stage 1.
    EXPECT_TRUE(Contains(card.reason,
                         " Policy note: statement 1, stage 1: command 'Remove-Item' is outside the "
                         "automatic read-only allowlist."))
        << card.reason;
    EXPECT_EQ(card.target, "PowerShell");
    EXPECT_FALSE(BuildApprovalCard(Call("powershell", "cmdkey /list"), context, card))
        << "the guard blocks it";

    // The path line ends in a stray quote and has its extension in capitals, and must still be
    // seen as a script. The same edit on notes.txt, inside the working folder, asks nothing.
    EXPECT_TRUE(BuildApprovalCard(Call("edit", "run.PS1\"\n<<<OLD>>>\na\n<<<NEW>>>\nb"), context, card));
    EXPECT_TRUE(Contains(card.reason, "Edits a PowerShell .ps1 script in place."));
    EXPECT_FALSE(BuildApprovalCard(Call("edit", "notes.txt\n<<<OLD>>>\na\n<<<NEW>>>\nb"), context, card));

    // 800 characters are 100 over what the preview keeps of the old text, so the card shows 700
    // and the truncation mark.
    const std::string longOld(800, 'o');
    ASSERT_TRUE(
        BuildApprovalCard(Call("edit", "a.ps1\n<<<OLD>>>\n" + longOld + "\n<<<NEW>>>\nb"), context, card));
    EXPECT_TRUE(
        Contains(card.preview, "--- OLD ---\n" + std::string(700, 'o') + "\n... [preview truncated]\n\n"));

    EXPECT_TRUE(BuildApprovalCard(Call("python_install_package", "requests"), context, card));
    EXPECT_TRUE(Contains(card.preview,
                         "Command: python3 -m pip install --user --disable-pip-version-check requests"));
}

// The limit counts bytes. The accented letter takes two, so in the four-byte text a limit of 2
// falls in its middle and the cut moves back to after the "a", while 3 falls just behind it. Text
// exactly as long as the limit gets no mark.
TEST(ClipPreview, CutsOnACharacterBoundary) {
    const std::string e = "\xC3\xA9"; // é
    EXPECT_EQ(ClipPreview("abc", 3), "abc");
    EXPECT_EQ(ClipPreview("a" + e + "b", 2), "a\n... [preview truncated]");
    EXPECT_EQ(ClipPreview("a" + e + "b", 3), "a" + e + "\n... [preview truncated]");
}

// The codes are 1 for allow once, 2 for the lasting approval, 3 for deny and 0 for text that is no
// answer. Letter case, outer blanks and runs of blanks do not matter, but the whole text must
// match: "No" denies, while "no." is 0. Plain "yes" and "ok" are 0 as well, so a casual reply does
// not approve a call, and a bare "approve" is the wide answer, not the single one.
TEST(ClassifyApprovalReply, Table) {
    const std::pair<const char*, int> cases[] = {
        {"  Approve   Once ", 1},
        {"APPROVE", 2},
        {"No", 3},
        {"no.", 0},
        {"approve once please", 0},
        {"Go   ahead", 2},
        {"/approve all", 2},
        {"allow\tonce", 1},
        {"yes", 0},
        {"ok", 0},
        {"", 0},
        {"/deny", 3},
        {"cancel\n", 3},
    };
    for (const auto& [text, reply] : cases)
        EXPECT_EQ(ClassifyApprovalReply(text), reply) << text;
}

TEST_F(ApprovalTest, AllowOnceAllowAlwaysAndTheInstallCard) {
    Start();
    // A true result does not mean that the tool ran: here the call is parked behind its card and
    // the executor count is still 0.
    ASSERT_TRUE(loop.DispatchToolCall(Call("delete", "a.txt", "c1")));
    ASSERT_TRUE(loop.IsApprovalPending());
    EXPECT_EQ(Runs("delete"), 0u);
    EXPECT_TRUE(loop.ApprovePending(false));
    EXPECT_EQ(Runs("delete"), 1u);
    EXPECT_FALSE(history.IsToolTrustedForChat("delete"));

    ASSERT_TRUE(loop.DispatchToolCall(Call("delete", "b.txt", "c2")));
    ASSERT_TRUE(loop.IsApprovalPending()) << "allow once covers one call";
    // Passing true runs the waiting call and also records the trust in the chat history, which is
    // where the next dispatch finds it.
    EXPECT_TRUE(loop.ApprovePending(true));
    EXPECT_EQ(Runs("delete"), 2u);
    EXPECT_TRUE(history.IsToolTrustedForChat("delete"));

    // Taken before the third delete, so the equal count below shows that no card was raised at
    // all, not merely that none is waiting.
    const size_t cards = Cards();
    ASSERT_TRUE(loop.DispatchToolCall(Call("delete", "c.txt", "c3")));
    EXPECT_FALSE(loop.IsApprovalPending()) << "a trusted chat";
    EXPECT_EQ(Runs("delete"), 3u);
    EXPECT_EQ(Cards(), cards);
    ASSERT_TRUE(loop.DispatchToolCall(Call("python_install_package", "requests", "c4")));
    EXPECT_TRUE(loop.IsApprovalPending()) << "every install shows its card";
    EXPECT_EQ(Runs("python_install_package"), 0u);
}

// A delete outside the working folder needs two answers, first for the folder and then for the
// delete itself. Denying the second must still leave a result for both calls of the batch.
TEST_F(ApprovalTest, GrantThenApprovalThenDeny) {
    const std::string outside = cw_test::CurrentHome() + "/outside";
    std::filesystem::create_directories(outside);
    history.m_trustAllTools = true; // a grant is asked whatever the trust
    Start();
    const auto calls = Reply({{"delete", outside + "/x.txt"}, {"probe", "after"}});
    ASSERT_TRUE(RunBatch(calls));
    ASSERT_TRUE(loop.IsApprovalPending());
    EXPECT_EQ(loop.PendingGrantFolder(), outside);
    EXPECT_EQ(LastCard().title, "Folder Access Required");

    // Trust is switched off before the answer because a trusted chat would get no approval card
    // for the delete, and the second step could not be seen.
    history.m_trustAllTools = false;
    ASSERT_TRUE(loop.ApprovePending(false));
    // Even the answer with false stores the folder in the history. The fixture's buildToolContext
    // reads it from there, so the same call no longer asks for the folder when it is looked at
    // again.
    EXPECT_EQ(history.m_grantedFolders, std::vector<std::string>{outside});
    ASSERT_TRUE(loop.IsApprovalPending()) << "the delete's own card follows the grant";
    EXPECT_TRUE(loop.PendingGrantFolder().empty());
    EXPECT_EQ(LastCard().title, "Approval Required");

    // Taken before the denial, so the check for one more body shows that the results went to the
    // model in a single request.
    const size_t requests = bodies.size();
    ASSERT_TRUE(loop.DenyPending());
    EXPECT_EQ(Runs("delete"), 0u);
    EXPECT_EQ(Runs("probe"), 0u) << "the rest of the batch is answered, not run";
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(Contains(results[0].content, "Denied by user. Tool was not executed.")) << results[0].content;
    EXPECT_FALSE(Contains(results[0].content, "[agent tool step ")) << "a denied call uses no step";
    EXPECT_TRUE(Contains(results[1].content, "an earlier tool call in this batch was denied by the user."));
    EXPECT_TRUE(loop.IsTurnInProgress()) << "the model hears the denial";
    EXPECT_EQ(bodies.size(), requests + 1);

    // Cancel on a grant card answers the call and the turn goes on.
    ASSERT_TRUE(
        loop.DispatchToolCall(Call("write", cw_test::CurrentHome() + "/elsewhere/y.txt\nbody", "c9")));
    // Makes sure the folder card is the one waiting; otherwise the denial below would repeat the
    // approval case above.
    ASSERT_FALSE(loop.PendingGrantFolder().empty());
    ASSERT_TRUE(loop.DenyPending());
    EXPECT_EQ(Runs("write"), 0u);
    EXPECT_TRUE(loop.IsTurnInProgress());
}

// Unlike a denial, a stop ends the turn with Cancelled. Both calls, the waiting one and the queued
// one, still get a result, so the stored tool_calls are not left unanswered.
TEST_F(ApprovalTest, StopWhileACardWaits) {
    Start();
    const auto calls = Reply({{"delete", "a.txt"}, {"probe", "b"}});
    ASSERT_TRUE(RunBatch(calls));
    ASSERT_TRUE(loop.CancelPendingApproval());
    EXPECT_EQ(Runs("delete"), 0u);
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped by user.");
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(Contains(results[0].content, "Cancelled by user before approval. Tool was not executed."));
    EXPECT_FALSE(loop.ApprovePending(false)) << "nothing is pending any more";
}

TEST_F(ApprovalTest, NoRoadAroundACard) {
    // Tool names as a model may write them, through both protocols' records.
    const std::pair<const char*, const char*> names[] = {
        {"PowerShell", "Remove-Item x"}, {"DELETE", "a.txt"}, {" py", "print(1)"}, {"Delete ", "b.txt"}};
    int ranUnasked = 0;
    for (const auto& [name, args] : names) {
        // Each spelling gets its own turn, and EndTurn below drops the card that waits, so a card
        // left by one name cannot pass for the card of the next.
        Start();
        ToolInvocation call = Call(name, args);
        loop.DispatchToolCall(call);
        if (!loop.IsApprovalPending())
            ++ranUnasked;
        loop.EndTurn(AgentEndReason::Normal, "");
    }
    EXPECT_EQ(ranUnasked, 0);

    // An answer after the turn ended runs nothing.
    Start();
    ASSERT_TRUE(loop.DispatchToolCall(Call("delete", "late.txt")));
    loop.EndTurn(AgentEndReason::Cancelled, "");
    // True would both run the call and trust the tool if a card still waited. After EndTurn it
    // must do neither, which the run count and the trust check below confirm.
    EXPECT_FALSE(loop.ApprovePending(true));
    EXPECT_FALSE(loop.DenyPending());
    EXPECT_EQ(Runs("delete"), 0u);
    EXPECT_FALSE(history.IsToolTrustedForChat("delete"));

    // A card replaced by the next one: the answer is for the call that waits now.
    const std::string outside = cw_test::CurrentHome() + "/outside2";
    std::filesystem::create_directories(outside);
    Start();
    ASSERT_TRUE(loop.DispatchToolCall(Call("delete", outside + "/z.txt")));
    ASSERT_TRUE(loop.ApprovePending(true)) << "the grant; trust is ignored for grants";
    EXPECT_FALSE(history.IsToolTrustedForChat("delete"));
    // The events of the whole test are still in the sink, so this 0 also covers the differently
    // spelled deletes at the top.
    EXPECT_EQ(Runs("delete"), 0u);
    ASSERT_TRUE(loop.IsApprovalPending());
}

} // namespace
