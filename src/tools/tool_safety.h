// How a tool may affect the machine and how it is run. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

struct ToolSpec;

struct ToolSafety {
    // 2: the call waits for the user's approval card; 1: a controlled write that runs
    // without a card; 0: none. Readers test only for 2.
    int32_t approval = 0;
    bool readOnly = false;
    bool mutates = false;
    bool readsOutsideCwd = false;
    bool writeRootScoped = false;
    int32_t externalAccess = 0; // descriptive only
    int32_t destructive = 0;    // descriptive only
    bool async = false;         // the executor starts its own runner and answers Async
    bool genericWorker = false; // dispatch runs the executor on the generic tool worker
    bool policyEnforced = false; // a run-time policy decides what runs and what needs approval
    std::string note;            // descriptive only
};

ToolSafety MakeReadOnlySafety(std::string note, bool readsOutsideCwd, bool policyEnforced);
ToolSafety MakeReadOnlySafety(bool readsOutsideCwd, bool policyEnforced);
ToolSafety MakeMutatingSafety(std::string note = {});

// " Safety: " + the words of the set flags joined by "; " + ".", or "" when none is set.
std::string BuildSafetySentence(const ToolSafety& safety);
std::string BuildSafetySentence(const ToolSpec& spec);
