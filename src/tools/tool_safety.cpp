/*
 * Fills in ToolSafety values for the two common kinds of tool and turns the flags into a sentence.
 * The makers set only what differs from the struct's defaults, so a new flag stays off until a
 * maker sets it.
 */
#include "tools/tool_safety.h"

#include "tools/tool_registry.h"

#include <utility>
#include <vector>

ToolSafety MakeReadOnlySafety(std::string note, bool readsOutsideCwd, bool policyEnforced) {
    ToolSafety safety;
    safety.readOnly = true;
    safety.readsOutsideCwd = readsOutsideCwd;
    safety.policyEnforced = policyEnforced;
    safety.note = std::move(note);
    return safety;
}

ToolSafety MakeReadOnlySafety(bool readsOutsideCwd, bool policyEnforced) {
    return MakeReadOnlySafety(std::string(), readsOutsideCwd, policyEnforced);
}

// Approval 1 means no card; a tool that needs one must raise it to 2 afterwards.
ToolSafety MakeMutatingSafety(std::string note) {
    ToolSafety safety;
    safety.approval = 1;
    safety.mutates = true;
    safety.writeRootScoped = true;
    safety.genericWorker = true;
    safety.note = std::move(note);
    return safety;
}

// Approval 1 adds no words: an unchanged MakeMutatingSafety value gives " Safety: mutates
// files/folders; trusted-write-root scoped."
std::string BuildSafetySentence(const ToolSafety& safety) {
    std::vector<const char*> words;
    if (safety.readOnly) words.push_back("read-only");
    if (safety.readsOutsideCwd) words.push_back("may inspect absolute local paths outside cwd");
    if (safety.mutates) words.push_back("mutates files/folders");
    if (safety.writeRootScoped) words.push_back("trusted-write-root scoped");
    if (safety.approval == 2) words.push_back("requires approval");
    if (safety.policyEnforced) words.push_back("policy-enforced");
    if (words.empty()) return {};
    std::string sentence = " Safety: ";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) sentence += "; ";
        sentence += words[i];
    }
    sentence += ".";
    return sentence;
}

std::string BuildSafetySentence(const ToolSpec& spec) { return BuildSafetySentence(spec.safety); }
