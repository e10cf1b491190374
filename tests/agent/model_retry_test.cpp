/*
 * Checks which failed model requests are tried again, how long the wait is and how a turn ends
 * when no retry is left. The plain functions decide from the error text, to which NextModelRetry
 * adds the number of retries already used. The loop tests go through ShouldRetryModelError, which
 * also needs a turn in progress with no command running and no card waiting, and keeps the count,
 * the pending flag and the serial between calls. FailTurnOnModelError then closes the turn, with
 * or without a status card. Delays are checked as returned numbers and are not waited out.
 */
#include "agent/loop_fixture.h"
#include "agent/model_retry.h"

namespace {

using namespace cw_agent_test;

// The wording decides, not just a number: a bare "HTTP 503" is refused, while the same with
// "service unavailable" is retried. A permanent cause outweighs a passing one, so "timeout" does
// not help a message that also says the model was not found. An empty or unknown message is not
// retried.
TEST(ModelRetry, TransientFailuresAreToldFromTheRest) {
    const struct {
        const char* message;
        bool transient;
    } cases[] = {
        {"API error (429): rate limited", true},
        {"API Error (502): Bad Gateway - ", true},
        {"Request failed (HTTP 504)", true},
        {"API error (400): bad request", false},
        {"API error (503): context length exceeded", false}, // the exclusions come first
        {"API error (418): teapot, try again", false},       // another code is not retried
        {"HTTP 503", false},
        {"HTTP 503 service unavailable", true},
        {"timeout while loading: model not found", false},
        {"Network error: Connection refused", true},
        {"The stream ended unexpectedly", true},
        {"Invalid API key", false},
        {"", false},
        {"something odd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTransientChatError(c.message), c.transient) << c.message;
}

TEST_F(LoopTest, TwoRetriesThenTheStatusCard) {
    // Starting at -1 shows that a refusal writes 0 to both outputs instead of leaving them alone.
    int attempt = -1;
    int delayMs = -1;
    EXPECT_FALSE(loop.ShouldRetryModelError("API error (503): busy", attempt, delayMs)) << "no turn";
    EXPECT_EQ(attempt, 0);
    EXPECT_EQ(delayMs, 0);

    loop.BeginTurn();
    // Each of the two granted retries raises the serial by one, so it stands at serial + 2 when
    // the turn fails, and the check after that asks for more.
    const int serial = loop.RetrySerial();
    ASSERT_TRUE(loop.ShouldRetryModelError("API error (503): busy", attempt, delayMs));
    EXPECT_EQ(attempt, 1);
    EXPECT_EQ(delayMs, 3000);
    EXPECT_TRUE(loop.IsRetryPending());
    EXPECT_EQ(loop.RetrySerial(), serial + 1);
    // Clears the pending flag but not the count: the next failure is attempt 2 with the longer
    // delay, and the one after it is refused.
    loop.ClearRetryPending();
    ASSERT_TRUE(loop.ShouldRetryModelError("API error (503): busy", attempt, delayMs));
    EXPECT_EQ(attempt, 2);
    EXPECT_EQ(delayMs, 10000);
    EXPECT_FALSE(loop.ShouldRetryModelError("API error (503): busy", attempt, delayMs));
    EXPECT_EQ(attempt, 0);

    // The dots and blanks at the end are trimmed before the card adds its own full stop, so the
    // text reads "busy." and not "busy....".
    loop.FailTurnOnModelError("API error (503): busy...  ");
    EXPECT_FALSE(loop.IsTurnInProgress());
    EXPECT_FALSE(loop.IsRetryPending());
    EXPECT_GT(loop.RetrySerial(), serial + 2) << "the end bumps the serial";
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::StreamError);
    const auto cards = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].block.title, "Agent Status");
    EXPECT_EQ(cards[0].block.chips, (std::vector<std::string>{"stopped", "model request failed"}));
    EXPECT_EQ(cards[0].block.error,
              "The model request failed: API error (503): busy. Automatic retries used: 2. No tool from the "
              "failed reply ran. Send `continue` to resume from the last completed step.");

    // A long first line is clipped, and its trailing dots go before the final one.
    sink.events.clear();
    loop.BeginTurn();
    // 400 characters are cut to 300 and the second line is dropped. The sentence about retries
    // used is missing because the new turn has used none.
    loop.FailTurnOnModelError(std::string(400, 'x') + "\nmore");
    const auto clipped = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped[0].block.error, "The model request failed: " + std::string(300, 'x') +
                                          ". No tool from the failed reply ran. Send `continue` to resume "
                                          "from the last completed step.");
}

TEST_F(LoopTest, NoRetryWhileSomethingElseHoldsTheTurn) {
    int attempt = 0;
    int delayMs = 0;
    loop.BeginTurn();
    // This command needs no approval, so it goes straight to the background and holds the turn
    // there.
    ASSERT_TRUE(loop.DispatchToolCall(Reply({{"powershell", "Get-Date"}})[0]));
    ASSERT_TRUE(loop.IsBackgroundRunning());
    EXPECT_FALSE(loop.ShouldRetryModelError("API error (502): x", attempt, delayMs)) << "a command runs";

    loop.BeginTurn();
    ASSERT_TRUE(loop.DispatchToolCall(Reply({{"delete", "a.txt"}})[0]));
    ASSERT_TRUE(loop.IsApprovalPending());
    EXPECT_FALSE(loop.ShouldRetryModelError("API error (502): x", attempt, delayMs)) << "a card waits";

    // Failures the window already told end the turn without a card.
    for (const char* told : {"repetition loop", "Failed to start chat request"}) {
        // Cleared in each round, so the empty list speaks for this message alone.
        sink.events.clear();
        loop.BeginTurn();
        loop.FailTurnOnModelError(told);
        EXPECT_FALSE(loop.IsTurnInProgress());
        EXPECT_TRUE(sink.OfKind(AgentEventKind::AgentStatus).empty()) << told;
    }
}

// The delay is the longer of the loop's own and the server's. A wish for 4 s beats the first delay
// of 3 s, giving 4000, but not the second of 10 s, giving 10000. A wish for 30 s is honoured,
// whereas 61 s is refused outright rather than shortened. A third retry is refused whatever the
// server asks.
TEST(ModelRetry, TheServersWaitIsTheLeastARetryWaits) {
    const std::string asked = "API Error (429): Too Many Requests - The server asked to wait 4 s before the next request. x";
    const struct {
        std::string message;
        int retriesSoFar;
        bool due;
        int attempt, delayMs;
    } cases[] = {
        {asked, 0, true, 1, 4000},
        {asked, 1, true, 2, 10000},
        {asked, 2, false, 0, 0},
        {"API Error (429): Too Many Requests - The server asked to wait 30 s before the next request.", 1, true, 2, 30000},
        {"API Error (429): Too Many Requests - The server asked to wait 61 s before the next request.", 0, false, 0, 0},
        {"API Error (502): Bad Gateway - x", 0, true, 1, 3000},
    };
    for (const auto& c : cases) {
        int attempt = -1, delayMs = -1;
        EXPECT_EQ(NextModelRetry(c.message, c.retriesSoFar, attempt, delayMs), c.due) << c.message;
        EXPECT_EQ(attempt, c.attempt) << c.message;
        EXPECT_EQ(delayMs, c.delayMs) << c.message;
    }
    // The code alone does not settle it: a 429 about a used-up quota is not retryable. A 503 is no
    // rate limit, so it gives false here although the loop does retry it.
    EXPECT_TRUE(IsRateLimitRetryable(asked));
    EXPECT_FALSE(IsRateLimitRetryable("API Error (429): Too Many Requests - You exceeded your current quota"));
    EXPECT_FALSE(IsRateLimitRetryable("API Error (503): Service Unavailable - busy"));
}

} // namespace
