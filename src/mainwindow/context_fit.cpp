/*
 * Chooses the answer to a request that was too long for the model: one reload with a larger
 * context, or advice in words. DecideContextFit takes the setting from
 * SmallestFittingContextSetting, which sizes it with ContextTokensNeeded, and a setting of 0 rules
 * the reload out.
 */
#include "mainwindow/context_fit.h"

#include "models/settings_texts.h"
#include "transport/transport_text.h"

#include <algorithm>

// The two reserves meet at 4096 tokens: a prompt of 2000 needs 3024, one of 8000 needs 10000.
int ContextTokensNeeded(int promptTokens) {
    return promptTokens + std::max(1024, promptTokens / 4);
}

int SmallestFittingContextSetting(int promptTokens, int trainingContext) {
    const int needed = ContextTokensNeeded(promptTokens);
    // A setting above the training context is capped to it by the server.
    if (trainingContext > 0 && needed > trainingContext)
        return 0;
    // The first match is the smallest setting only as long as the ticks ascend.
    for (int value : cw_settings::ContextLengthTicks().values) {
        if (value >= needed)
            return value;
    }
    return 0;
}

ContextFitDecision DecideContextFit(const ContextFitSituation& s) {
    ContextFitDecision d;
    const std::string needs = "about " + ShortTokenCount(s.promptTokens) + " tokens";
    const int setting = s.local ? SmallestFittingContextSetting(s.promptTokens, s.trainingContext) : 0;
    // The setting must exceed the served context, or a reload would gain nothing; reloadUsed keeps
    // one user turn from reloading again and again.
    if (setting > 0 && setting > s.servedContext && !s.reloadUsed && !s.otherWindowBusy) {
        d.reloadContext = setting;
        d.notice = "This request needs " + needs + ", more than the model's " + ShortTokenCount(s.servedContext) +
                   " context: reloading it with " + ShortTokenCount(setting) +
                   " context (now the Context length setting)...";
        return d;
    }
    // A new chat sends the same agent prompt, so only agent mode off shortens an agent request.
    const std::string shorter =
        s.agentRequest ? "turn agent mode off for this chat" : "start a new chat, attach less";
    if (s.local && setting > 0 && s.otherWindowBusy) {
        d.notice = "Another window is using the model, so it was not reloaded with a larger context. Try again "
                   "when that reply has finished, or " + shorter + ".";
    } else if (s.local && setting > 0) {
        d.notice = "The reloaded model still has too little context for it: " + shorter +
                   ", or set a larger context length in Settings.";
    } else if (s.local && s.trainingContext > 0) {
        d.notice = "This model was trained for " + ShortTokenCount(s.trainingContext) +
                   " tokens of context, so no setting makes room for it: " + shorter +
                   ", or choose a model with a longer context.";
    } else {
        // Reached by requests to other servers, and by local ones when no setting fits and the
        // training context is unknown.
        d.notice = "To go on, " + shorter + ", or use a model with a longer context.";
    }
    return d;
}
