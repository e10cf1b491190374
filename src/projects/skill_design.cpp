/*
 * Reads the replies that steer a Skill design session and builds the texts around it. A typed
 * reply is normalized first and then compared as a whole with fixed phrase lists, so a sentence
 * that merely contains a command stays ordinary conversation. The design block tells the model
 * which sentence to say when the design is ready, and a later plain "yes" counts as approval only
 * if that wording is found in the model's latest text, so the block and the check must change
 * together. The transcript reduces the chat to user and assistant text within byte limits. The
 * functions keep no state between calls.
 */
#include "projects/skill_design.h"

#include "app/text_utils.h"

#include <Poco/Dynamic/Var.h>

#include <algorithm>

namespace {

const char kMarker[] = "\n... [middle truncated] ...\n";
// sizeof counts the terminating NUL, so one is taken off; the marker is 28 bytes long.
// TruncateMiddle subtracts this from its limit in unsigned arithmetic, so its short-limit
// threshold of 30 must not fall below the marker length.
const size_t kMarkerBytes = sizeof kMarker - 1;
// Applied to each message before the whole transcript is cut, so one long paste can't crowd out
// the others. Six full messages with their labels fit into kTranscriptLimit (6 x 1813 = 10878
// bytes at most); a seventh brings on the second cut.
const size_t kMessageLimit = 1800;
const size_t kTranscriptLimit = 12000;
const size_t kErrorLimit = 240;

// True for the bytes 0x80 to 0xBF, which continue a UTF-8 character. In "é" (C3 A9) the byte A9
// gives 0x80 under the mask, so a cut just before it would split the character.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Compares whole strings, not substrings: "cancel" matches, "cancel the meeting" does not. The
// phrases must be written in normalized form, lower case and without closing punctuation, or they
// can never match.
bool Among(const std::string& text, std::initializer_list<const char*> phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](const char* phrase) { return text == phrase; });
}

// The message's content as text: a string as it is, anything else in its JSON form.
std::string ContentText(const Poco::JSON::Object& message) {
    try {
        const Poco::Dynamic::Var content = message.get("content");
        // A missing key and a JSON null both end here as no text, which makes the transcript skip
        // the message.
        if (content.isEmpty())
            return {};
        return content.isString() ? content.extract<std::string>() : content.toString();
    } catch (const Poco::Exception&) {
        // A value that can't be read costs just this message its text; the exception doesn't end
        // the building of the transcript.
        return {};
    }
}

std::string RoleText(const Poco::JSON::Object& message) {
    try {
        const Poco::Dynamic::Var role = message.get("role");
        // A role that is not a string becomes "", which equals neither "user" nor "assistant", so
        // the transcript leaves the message out.
        return role.isString() ? role.extract<std::string>() : std::string();
    } catch (const Poco::Exception&) {
        return {};
    }
}

} // namespace

// The extern declarations in the header give these arrays external linkage. Without them a
// namespace-scope const would be local to this file, and other users of the names would fail to
// link.
const char kSkillDesignCancelledText[] =
    "Skill design cancelled. The reserved starter SKILL.md file was left in place.";
const char kSkillDesignNoContextText[] = "I am ready to help design this Skill, but I do not have enough "
                                         "design context yet. Tell me what you want it to "
                                         "do first. Once the design sounds right, say `draft this Skill`.";
// The escapes are the UTF-8 bytes of a dash and a curly apostrophe. A hex escape runs on through
// all hex digits that follow, so it matters that a space or an "l" comes next; a letter from a to
// f there would be taken into the escape.
const char kSkillDraftStartingText[] = "Great \xE2\x80\x94 I\xE2\x80\x99ll draft this Skill from our design "
                                       "conversation and choose the most practical implementation path.";
const char kSkillDraftNotReadyText[] = "Skill drafting was skipped because the model server is not ready. "
                                       "The design session is still active; say "
                                       "`draft this Skill` again once the model is ready.";
// Like the other texts that ask for a retry, this quotes a phrase that must stay in
// IsSkillDraftCommand's list, or following the advice would be read as ordinary conversation.
const char kSkillDraftNoModelText[] = "Skill drafting was skipped because no model is selected. Select a "
                                      "model, then say `draft this Skill` again.";
const char kSkillDraftBuildingText[] = "Skill builder is drafting the initial Skill definition and deciding "
                                       "whether a reusable Python helper belongs "
                                       "with it.";
const char kSkillDraftStartFailedText[] = "Failed to start Skill drafting. The design session is still "
                                          "active; say `draft this Skill` again and I will "
                                          "retry.";
const char kSkillDraftInconsistentText[] = "The Skill builder did not return a complete, internally "
                                           "consistent Skill draft. The design session is still "
                                           "active; refine it if needed, then say `draft this Skill` again.";
const char kSkillDraftUnsavedText[] = "The Skill draft was generated, but Coralwing could not save it to "
                                      "disk. The starter SKILL.md file was left "
                                      "as-is.";
const char kSkillDraftStoppedText[] = "Skill drafting stopped by user. The design session is still active. "
                                     "Say `draft this Skill` again when you are ready.";
const char kSkillDraftRepetitionText[] =
    "Stopped this reply: the model kept repeating the same text. The interrupted Skill draft was not saved.";

// The order matters: lower-casing comes before the prefix test, whose prefixes are lower case, and
// trimming comes before the look at the last character. "Could you draft this Skill ?" ends as
// "draft this skill".
std::string NormalizeSkillSetupReply(const std::string& text) {
    std::string out = ToLowerAscii(TrimWhitespace(text));
    // Trims again after each removed mark, so spaced punctuation goes too: "ok ! ." becomes "ok !"
    // and then "ok". Input of nothing but punctuation ends as "".
    while (!out.empty() && std::string("!,.:;?").find(out.back()) != std::string::npos)
        out = TrimWhitespace(out.substr(0, out.size() - 1));
    for (const char* prefix : {"please ", "can you ", "could you ", "would you "}) {
        const std::string p = prefix;
        if (out.compare(0, p.size(), p) == 0) {
            out = TrimWhitespace(out.substr(p.size()));
            // One prefix at most is removed: "could you please cancel" becomes "please cancel",
            // which is in no list.
            break;
        }
    }
    return out;
}

bool IsSkillSetupCancel(const std::string& text) {
    return Among(NormalizeSkillSetupReply(text),
                 {"cancel", "cancel skill setup", "cancel this skill", "cancel the skill", "skip skill setup",
                  "never mind", "nevermind"});
}

// Both "lets" and "let's" are listed because normalization keeps apostrophes and the comparison is
// exact.
bool IsSkillDraftCommand(const std::string& text) {
    return Among(NormalizeSkillSetupReply(text), {"draft this skill",
                                                  "draft the skill",
                                                  "write this skill",
                                                  "write the skill",
                                                  "create this skill",
                                                  "create the skill",
                                                  "build this skill",
                                                  "build the skill",
                                                  "save this skill",
                                                  "save the skill",
                                                  "go ahead and draft this skill",
                                                  "go ahead and draft the skill",
                                                  "go ahead and create this skill",
                                                  "go ahead and create the skill",
                                                  "go ahead and build this skill",
                                                  "go ahead and build the skill",
                                                  "yes draft this skill",
                                                  "yes draft the skill",
                                                  "yes create this skill",
                                                  "yes create the skill",
                                                  "yes build this skill",
                                                  "yes build the skill",
                                                  "lets draft this skill",
                                                  "let's draft this skill",
                                                  "lets build this skill",
                                                  "let's build this skill"});
}

// A bare "yes" can answer any question, so it needs the model's offer as context. The explicit
// commands need none and are tested separately by IsSkillDraftCommand.
bool IsSkillDraftConfirmation(const std::string& reply, const std::string& latestAssistantText) {
    const std::string normalized = NormalizeSkillSetupReply(reply);
    if (normalized.empty() ||
        !Among(normalized, {"yes", "yep", "yeah", "sure", "ok", "okay", "go ahead", "do it", "lets do it",
                            "let's do it", "sounds good", "that sounds good"}))
        return false;
    // Lower-cased because the ready sentence in BuildSkillDesignBlock writes "Skill" with a
    // capital. The two phrases searched for lie on either side of its curly apostrophe, so the way
    // the model writes that character doesn't matter.
    const std::string latest = ToLowerAscii(latestAssistantText);
    return latest.find("draft this skill") != std::string::npos &&
           latest.find("write the skill files") != std::string::npos;
}

// Whatever matches no phrase, an empty message included, is Ordinary. Cancel is tested first, so
// it would win if a phrase were ever added to both lists.
SkillSessionReply ClassifySkillSessionReply(const std::string& typed,
                                            const std::string& latestAssistantText) {
    const std::string text = TrimWhitespace(typed);
    if (IsSkillSetupCancel(text))
        return SkillSessionReply::Cancel;
    if (IsSkillDraftCommand(text) || IsSkillDraftConfirmation(text, latestAssistantText))
        return SkillSessionReply::Draft;
    return SkillSessionReply::Ordinary;
}

std::string TruncateMiddle(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // Too little room for the 28-byte marker plus useful text, so just the start is kept.
    // text[cut] is a valid index because the text is longer than limit here, and stepping back to
    // a character's first byte keeps the result within the limit.
    if (limit <= 30) {
        size_t cut = limit;
        while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut])))
            --cut;
        return text.substr(0, cut);
    }
    // For limit 1800 the room beside the marker is 1772 bytes: 1181 for the head and 591 for the
    // tail, and 1181 + 28 + 591 = 1800.
    const size_t headRoom = (limit - kMarkerBytes) * 2 / 3;
    size_t head = headRoom;
    while (head > 0 && IsContinuation(static_cast<unsigned char>(text[head])))
        --head;
    // The tail start moves forward where the head end moved back, so rounding to whole characters
    // can shorten the result but never lengthen it.
    size_t tail = text.size() - (limit - kMarkerBytes - headRoom);
    while (tail < text.size() && IsContinuation(static_cast<unsigned char>(text[tail])))
        ++tail;
    return text.substr(0, head) + kMarker + text.substr(tail);
}

// The quoted ready sentence near the end must keep "draft this Skill" and "write the Skill files",
// the two phrases IsSkillDraftConfirmation looks for; reworded without them, a plain "yes" would
// no longer start the draft.
std::string BuildSkillDesignBlock(const std::string& skillName, const std::string& contractPath) {
    const std::vector<std::string> lines = {
        "NEW SKILL DESIGN SESSION:",
        "A reusable global Coralwing Skill is being designed conversationally before its files are drafted.",
        "Skill name: " + skillName,
        "Reserved SKILL.md path: " + contractPath,
        "The reserved Skill folder exists, but the final Skill contract/helper files have not been drafted "
        "by the "
        "builder yet.",
        "Stay in design-conversation mode. Help the user articulate the Skill's purpose and natural trigger "
        "phrases.",
        "Bias toward FEWER clarifying questions, not more. When the user gives concrete values (folder "
        "paths, "
        "output file names, extension lists, URLs, identifiers), accept them as part of the Skill instead of "
        "asking "
        "about them again: the draft builder writes such values into the Steps, not into 'Inputs to Ask "
        "For'.",
        "Only ask for an input value at use-time when the user explicitly says they want to choose that "
        "value each "
        "time the Skill runs. Otherwise hardcoding every concrete value into the Skill is the default.",
        "If the design conversation already used a real tool successfully, the Skill will mirror that exact "
        "tool "
        "sequence; do not redesign it around a different tool family.",
        "Do not claim that the Skill has already been drafted, saved, or fully implemented until Coralwing "
        "later "
        "reports that the draft builder completed.",
        "Do not create or edit the Skill files directly with general write/edit/overwrite tools during this "
        "design "
        "conversation. The application will run the dedicated Skill draft builder only after the user "
        "explicitly "
        "approves drafting.",
        "Discuss practical implementation choices only when they are genuinely open. Prefer Coralwing's own "
        "tools "
        "or approved PowerShell (pwsh on this Linux machine) for local system and file work, and reserve "
        "Python for "
        "reusable custom logic.",
        "Use tools when the user asks or when they materially help the design conversation, for example "
        "reading "
        "the user's notes (paths.md) to find a saved path, or ls to confirm a folder layout.",
        "When using tools in this Skill design conversation, follow the normal Coralwing tool-call protocol "
        "exactly. Do not improvise compact, partial, or alternate tool-call syntax.",
        "When the design is clear enough, say this exact sentence on its own line: This design sounds ready. "
        "Say "
        "`draft this Skill` and I\xE2\x80\x99ll write the Skill files.",
        "If the user wants to stop the design session, they can type cancel.",
        "",
    };
    // The empty last entry adds a newline of its own, so the block ends with a blank line that
    // sets it off from whatever is appended.
    std::string block;
    for (const std::string& line : lines)
        block += line + "\n";
    return block;
}

std::string BuildSkillDesignTranscript(const std::vector<ChatMessage>& messages, size_t startIndex) {
    std::string text;
    // The clamp makes a start index beyond the end, as after the history got shorter, give an
    // empty transcript.
    for (size_t i = std::min(startIndex, messages.size()); i < messages.size(); ++i) {
        const ChatMessage& message = messages[i];
        if (!message || !message->has("role") || !message->has("content"))
            continue;
        const std::string role = RoleText(*message);
        if (role != "user" && role != "assistant")
            continue;
        const std::string content = TrimWhitespace(ContentText(*message));
        if (content.empty())
            continue;
        text += (role == "user" ? "User" : "Assistant");
        text += ":\n" + TruncateMiddle(content, kMessageLimit) + "\n\n";
    }
    // This second cut can drop whole messages from the middle. The opening of the conversation,
    // where the purpose is usually stated, and its latest decisions survive: up to 7981 bytes of
    // head and 3991 of tail.
    return text.empty() ? text : TruncateMiddle(text, kTranscriptLimit);
}

// The closing sentence holds both phrases IsSkillDraftConfirmation searches for, so with this
// notice as the latest assistant text a plain "yes" counts as a draft request.
std::string SkillDesignStartNotice(const std::string& contractPath) {
    return "Created Skill:\n" + contractPath +
           "\n\nLet\xE2\x80\x99s design this Skill together first. Tell me what you want it to do, "
           "and I can ask questions, check notes when useful, and help choose the right implementation path. "
           "If reusable Python code turns out to be the right fit, the draft builder will create the helper "
           "script "
           "automatically. "
           "When the design sounds right, say `draft this Skill` and I\xE2\x80\x99ll write the Skill files.";
}

std::string SkillDraftFailedNotice(const std::string& error) {
    std::string notice =
        "Skill drafting failed. The design session is still active; refine it if needed, then say "
        "`draft this Skill` again.";
    const std::string trimmed = TrimWhitespace(error);
    // A blank error leaves the notice without a trailing space. The cut goes through Utf8CutPoint
    // because a plain byte cut could split a character.
    if (!trimmed.empty())
        notice += " " + trimmed.substr(0, Utf8CutPoint(trimmed, kErrorLimit));
    return notice;
}

// helperPath is used for Saved alone, so it may be empty otherwise. The last branch takes every
// other value, and an outcome added to the enum would be reported as "no helper" until it gets its
// own branch.
std::string SkillDraftReport(const std::string& contractPath, const std::string& helperPath,
                             SkillHelperOutcome helper) {
    std::string report = "Skill definition drafted and saved:\n" + contractPath;
    if (helper == SkillHelperOutcome::Saved)
        report +=
            "\n\nThe Skill builder determined that reusable Python code would help here, so I created a "
            "Python helper script in the Skill's scripts folder:\n" +
            helperPath;
    else if (helper == SkillHelperOutcome::NotSaved)
        report += "\n\nThe Skill builder drafted a Python helper for this Skill, but Coralwing could not save the "
                  "`.py` file. The SKILL.md draft was still saved, so review the Skill before trying to run it.";
    else
        report +=
            "\n\nNo separate Python helper was created. This Skill draft relies on Coralwing's available "
            "tools or approved command execution when it runs.";
    report +=
        "\n\nYou can now ask me to use this Skill whenever you are ready, or open it from the Skills menu to "
        "review it. I will not run it until you ask.";
    return report;
}
