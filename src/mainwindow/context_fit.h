// What the window does when the local server refuses a request as longer than its context:
// reload the model once with the smallest context setting that holds the prompt and room
// for the reply (the server caps any setting at the model's training context), or say in
// plain words what the user can do. Pure functions; any thread.
#pragma once

#include <string>

struct ContextFitSituation {
    int promptTokens = 0;    // the refused prompt, as the server counted them
    int servedContext = 0;   // the context the server has (0 unknown)
    int trainingContext = 0; // the model's training context, as the server reports it (0 unknown)
    bool local = false;      // the request went to our own llama-server
    bool reloadUsed = false; // this user turn already reloaded the model once
    bool otherWindowBusy = false; // another window generates on the local server
    bool agentRequest = false;
};

struct ContextFitDecision {
    int reloadContext = 0; // the context setting to reload with; 0: no reload
    std::string notice;    // with a reload: the one line that says so; else what to do
};

// The tokens a prompt needs: itself and a quarter more (at least 1024) for the reply.
int ContextTokensNeeded(int promptTokens);
// The smallest context setting (of the Settings slider) that gives the prompt what it needs,
// within the training context when that is known; 0 when none does.
int SmallestFittingContextSetting(int promptTokens, int trainingContext);
ContextFitDecision DecideContextFit(const ContextFitSituation& situation);
