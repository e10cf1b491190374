// The texts and rules of a Skill design session that need no window: the reply phrases that
// steer it, the design block of the system prompt and the transcript handed to the Draft
// Builder. Pure functions; any thread.
#pragma once

#include "conversation/chat_history.h"

#include <cstddef>
#include <string>
#include <vector>

// Trimmed, ASCII lower case, trailing ! , . : ; ? removed, then one polite prefix ("please ",
// "can you ", "could you ", "would you ") removed.
std::string NormalizeSkillSetupReply(const std::string& text);
bool IsSkillSetupCancel(const std::string& text);
// One of the fixed draft commands ("draft this skill", "build the skill", ...).
bool IsSkillDraftCommand(const std::string& text);
// A plain assent ("yes", "sure", ...) right after the model said the design is ready, that is
// when its latest text holds both "draft this skill" and "write the skill files".
bool IsSkillDraftConfirmation(const std::string& reply, const std::string& latestAssistantText);

enum class SkillSessionReply { Ordinary, Cancel, Draft };
// What a typed message means while a design session is open.
SkillSessionReply ClassifySkillSessionReply(const std::string& typed, const std::string& latestAssistantText);

// The text cut to at most limit bytes: head, "\n... [middle truncated] ...\n", tail, both cut on
// UTF-8 boundaries; above 30 bytes the head gets two thirds of the room.
std::string TruncateMiddle(const std::string& text, size_t limit);

// The design block of the system prompt while a session is open.
std::string BuildSkillDesignBlock(const std::string& skillName, const std::string& contractPath);
// "User:\n..." and "Assistant:\n..." paragraphs of the messages from startIndex on (each at
// most 1800 bytes, the whole at most 12000); "" when none has text.
std::string BuildSkillDesignTranscript(const std::vector<ChatMessage>& messages, size_t startIndex);

// The session's fixed texts.
std::string SkillDesignStartNotice(const std::string& contractPath);
extern const char kSkillDesignCancelledText[];
extern const char kSkillDesignNoContextText[];
extern const char kSkillDraftStartingText[];
extern const char kSkillDraftNotReadyText[];
extern const char kSkillDraftNoModelText[];
extern const char kSkillDraftBuildingText[];
extern const char kSkillDraftStartFailedText[];
extern const char kSkillDraftInconsistentText[];
extern const char kSkillDraftUnsavedText[];
extern const char kSkillDraftRepetitionText[];
extern const char kSkillDraftStoppedText[];
// "Skill drafting failed. ..." with the trimmed error, cut to 240 bytes, after one space.
std::string SkillDraftFailedNotice(const std::string& error);
enum class SkillHelperOutcome { None, Saved, NotSaved };
// The report after a saved draft.
std::string SkillDraftReport(const std::string& contractPath, const std::string& helperPath,
                             SkillHelperOutcome helper);
