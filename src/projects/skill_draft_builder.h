// The one request that turns a Skill design conversation into files: the Draft Builder's
// system prompt and user message, and the reading of its reply (the SKILL.md text, then
// optionally a Python helper between two marker lines). Pure text functions; any thread.
#pragma once

#include <string>

struct SkillDraftRequest {
    std::string skillName;        // as the user typed it in New Skill
    std::string contractPath;     // the Skill's SKILL.md
    std::string helperScriptPath; // the reserved <folder>/scripts/<name>.py, "" when none
    std::string designBrief;      // the design conversation as a transcript
};

struct SkillDraftParts {
    std::string contractText;
    std::string helperSource;        // "" when the reply ships no helper
    bool helperUnterminated = false; // a begin marker without an end marker after it
};

inline constexpr char kSkillHelperBeginMarker[] = "<<<CORALWING_SKILL_PYTHON_HELPER_BEGIN>>>";
inline constexpr char kSkillHelperEndMarker[] = "<<<CORALWING_SKILL_PYTHON_HELPER_END>>>";

std::string BuildSkillDraftBuilderPrompt(const SkillDraftRequest& request);
std::string BuildSkillDraftRequestMessage(const SkillDraftRequest& request);
// The text without one code fence around it, trimmed (spaces, tabs, CR, LF). A fence that
// opens and never closes is kept.
std::string StripMarkdownFence(const std::string& text);
SkillDraftParts SplitSkillDraftReply(const std::string& reply);
// The reply is a whole draft: a complete helper block, a contract with the standard sections,
// the helper section exactly when there is a helper, and a helper only with a reserved path.
bool IsConsistentSkillDraft(const SkillDraftParts& parts, const std::string& helperScriptPath);
