// What the window does with a request the local server refused as longer than its context.
#include "mainwindow/context_fit.h"

#include <gtest/gtest.h>

namespace {

TEST(ContextFit, TheSmallestSettingHoldsThePromptAndRoomForTheReply) {
    struct Case {
        int prompt, training, setting;
    };
    const Case cases[] = {
        {3000, 0, 4096},       // 3000 + 1024 fits the smallest setting
        {3500, 0, 8192},       // 3500 + 1024 does not
        {18777, 0, 32768},     // the agent prompt of a real tokenizer: 18777 + 4694
        {18777, 32768, 32768}, // trained for exactly that
        {18777, 24000, 32768}, // the server caps 32k at 24000, which still holds it
        {18777, 8192, 0},      // a model trained for 8k: no setting helps
        {18777, 20000, 0},     // the prompt fits, its reply would not
        {230000, 0, 0},        // more than the largest setting
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmallestFittingContextSetting(c.prompt, c.training), c.setting)
            << c.prompt << " tokens, trained for " << c.training;
}

TEST(ContextFit, OneReloadPerTurnOnlyForTheLocalServerWhileNoOtherWindowUsesIt) {
    ContextFitSituation s;
    s.promptTokens = 18777;
    s.servedContext = 8192;
    s.trainingContext = 32768;
    s.local = true;
    s.agentRequest = true;

    ContextFitDecision d = DecideContextFit(s);
    EXPECT_EQ(d.reloadContext, 32768);
    EXPECT_EQ(d.notice, "This request needs about 19k tokens, more than the model's 8k context: reloading it "
                        "with 32k context (now the Context length setting)...");

    ContextFitSituation again = s;
    again.reloadUsed = true;
    d = DecideContextFit(again);
    EXPECT_EQ(d.reloadContext, 0);
    EXPECT_EQ(d.notice,
              "The reloaded model still has too little context for it: turn agent mode off for this "
              "chat, or set a larger context length in Settings.");

    ContextFitSituation busy = s;
    busy.otherWindowBusy = true;
    d = DecideContextFit(busy);
    EXPECT_EQ(d.reloadContext, 0);
    EXPECT_NE(d.notice.find("Another window is using the model"), std::string::npos) << d.notice;

    // A new chat sends the same agent prompt: only agent mode off or another model help.
    ContextFitSituation trainedShort = s;
    trainedShort.trainingContext = 8192;
    d = DecideContextFit(trainedShort);
    EXPECT_EQ(d.reloadContext, 0);
    EXPECT_EQ(d.notice, "This model was trained for 8k tokens of context, so no setting makes room for it: "
                        "turn agent mode off for this chat, or choose a model with a longer context.");
    trainedShort.agentRequest = false;
    d = DecideContextFit(trainedShort);
    EXPECT_EQ(d.notice, "This model was trained for 8k tokens of context, so no setting makes room for it: "
                        "start a new chat, attach less, or choose a model with a longer context.");

    ContextFitSituation remote = s;
    remote.local = false;
    d = DecideContextFit(remote);
    EXPECT_EQ(d.reloadContext, 0);
    EXPECT_EQ(d.notice, "To go on, turn agent mode off for this chat, or use a model with a longer context.");
}

} // namespace
