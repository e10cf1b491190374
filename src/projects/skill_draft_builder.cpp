/*
 * Writes the system prompt and user message that ask a model for a Skill draft, then takes the
 * reply apart and checks it. The prompt and the parser share the helper marker constants, and the
 * heading of the helper section is named in the prompt and searched for in the check, so a change
 * on one side needs the other. An empty helper script path runs through all stages: the prompt
 * forbids a helper, the message names no path, and the check refuses a draft that ships one. A
 * reply goes through SplitSkillDraftReply first and its parts then through IsConsistentSkillDraft.
 */
#include "projects/skill_draft_builder.h"

#include "app/text_utils.h"
#include "projects/skill_folders.h"

namespace {

// StripMarkdownFence counts on a length of three: it compares 3 bytes and skips 4 for a newline
// plus the fence.
const char kFence[] = "```";

bool IsTrimmable(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A pos at or past the end gives true, which is the usual case for a closing fence that ends the
// text.
bool OnlyWhitespaceFrom(const std::string& text, size_t pos) {
    for (size_t i = pos; i < text.size(); ++i)
        if (!IsTrimmable(text[i]))
            return false;
    return true;
}

// Called with a non-empty path only. The text speaks of "the preference above", so it must be
// appended after the implementation-path section. Its closing consistency rule is what
// IsConsistentSkillDraft enforces, and the markers come from the constants so that the model is
// told to emit exactly what SplitSkillDraftReply searches for.
std::string HelperRules(const std::string& helperPath) {
    return std::string("\n\nPYTHON HELPER (available, not mandatory -- your decision). ") +
           "Ship one Python helper only when Python is the right implementation path under the preference "
           "above; otherwise ship none. "
           "When you ship one, add the exact top-level section ## Optional Python Script after ## Output "
           "Expectations and before ## Safety / Approval Notes, saying what the helper does, when the Steps "
           "run "
           "it and what it prints or writes. "
           "The helper must be complete and runnable as it stands: no placeholders, no TODOs, no parts left "
           "for "
           "the user to fill in. "
           "The Steps may run it with the `python_run_script` tool. "
           "The reserved helper script path (inside the Skill's scripts subfolder) is: " +
           helperPath + ". " +
           "Point the Skill to that path only; never point it to temporary or design-time scripts written "
           "during the design conversation. "
           "If the helper needs runtime inputs such as a folder path, URL, output name, or mode, describe "
           "the "
           "args contract clearly: first line is the helper filename or path, and each optional later line "
           "is "
           "one command-line argument. "
           "Prefer the Python standard library; use a third-party package only when it is really needed, and "
           "name it in the ## Optional Python Script section. "
           "A helper that needs an API key or another stored service key reads it from an environment "
           "variable: declare the connection in a top-level ## Connections section whose bullet items (\"- "
           "\" "
           "followed by the connection provider name) name each connection the helper may receive. Never ask "
           "the user for a key in chat and never write a key into the Skill files. "
           "Validate arguments, paths and responses defensively; on failure print a clear message and exit "
           "with a nonzero exit code. "
           "A helper that builds an archive skips files it cannot read with a warning instead of failing "
           "the whole run. "
           "A helper that backs up source code tolerates transient IDE and build files (locked, vanishing or "
           "regenerated while it runs) instead of failing on them. "
           "When you ship a helper, after the Markdown body emit the full Python source only inside this "
           "exact "
           "machine-readable block, with no code fences:\n" +
           kSkillHelperBeginMarker + "\n" + "<complete runnable Python source>\n" + kSkillHelperEndMarker +
           " " +
           "\nCONSISTENCY: the ## Optional Python Script section and the marker block must appear together "
           "or "
           "not at all. Never emit one without the other. ";
}

} // namespace

// The order of the sections carries meaning: later ones refer to earlier ones, and some are marked
// as outranking others. Each added part opens with a blank line of its own, so a part can be
// dropped or swapped without touching its neighbours.
std::string BuildSkillDraftBuilderPrompt(const SkillDraftRequest& request) {
    // The frontmatter name is taken from the Skill's path, not from what the user typed, and the
    // typed name stands in only when the path yields none. The request message still shows the
    // typed name, which is why the prompt insists on this exact value.
    std::string name = SkillFolderNameFromPath(request.contractPath);
    if (name.empty())
        name = request.skillName;
    // The leading std::string turns the plus signs into string concatenation; two bare literals
    // joined with + would not compile.
    std::string prompt =
        std::string("You are the Coralwing Skill Draft Builder. ") +
        "You write the initial SKILL.md instruction file for one reusable cross-project Coralwing Skill "
        "based on "
        "the completed design conversation supplied by the application. " +
        "You do not run the Skill yourself. " +
        "Return the complete SKILL.md file first, with no Markdown fence around it and no commentary. ";
    prompt += std::string("\n\nFRONTMATTER (REQUIRED, FIRST). ") +
              "The very first line of the file must be `---` opening a YAML frontmatter block, followed by "
              "exactly two fields and a closing `---` line: " +
              "`name: " + name + "` (use this exact value; do not change it) " +
              "and `description: <text>`, where the description is one or two plain sentences, ideally under "
              "200 characters and never over 500, that state what the Skill does and when it should be used, "
              "concretely enough that the model can pick this Skill from the description alone. " +
              "Do not add any other frontmatter fields. ";
    // The list stops at Output Expectations on purpose: the optional helper section comes next
    // when there is one, and the final rules add Safety / Approval Notes as the last section.
    prompt += std::string("\n\nAfter the closing `---`, use these exact required top-level sections in this "
                          "order: ") +
              "# <Skill Name> Skill, an introductory paragraph, ## Trigger Phrases, " +
              "## Inputs to Ask For, ## Steps, ## Output Expectations. ";
    // Repeats the design block's rule that concrete values belong in the Steps, so that the draft
    // keeps what the user was told during the conversation.
    prompt +=
        "\n\nCAPTURE-SPECIFICS RULE (HIGHEST PRIORITY). "
        "Every concrete value established in the design conversation (folder paths, file names, output "
        "names, extension lists, URLs, identifiers, formats, schedules) is part of the Skill: hardcode it "
        "in the Steps exactly as it was given. Do not move such a value into ## Inputs to Ask For and do "
        "not replace it with a placeholder. ## Inputs to Ask For is reserved for values the user "
        "explicitly said they want to choose each time the Skill runs. When there are none, write that "
        "section as just `* None.` (preferred) instead of inventing inputs. ";
    // Takes precedence over the path preference that follows, which declares itself valid only
    // when the conversation showed no working tool sequence.
    prompt +=
        "\n\nDEMONSTRATED-TOOL RULE. "
        "If a tool sequence was used successfully during the design conversation and the user approved "
        "it, encode that exact sequence in the Steps, with the same tools in the same order; do not "
        "switch it to PowerShell or Python. Shallow folder listings, extension filters, file reads, file "
        "writes, text searches and notes lookups use Coralwing's own tools (ls, read, write, grep, edit, "
        "open), not shell commands or scripts. ";
    prompt +=
        "\n\nIMPLEMENTATION-PATH PREFERENCE (apply only when the design conversation did NOT demonstrate a "
        "working tool sequence). "
        "Choose the path in this order: first, Coralwing's own tools (ls, read, write, grep, edit, open "
        "and the other built-in tools); second, approved PowerShell commands (PowerShell 7, pwsh, on this "
        "Linux machine); third, and only for reusable custom code, Python: API or web requests, "
        "transcript fetching, structured parsing, nontrivial transformation, or format-specific logic. "
        "Never choose Python merely because Python could do the task. ";
    prompt +=
        "\n\nPOWERSHELL GUARDRAILS (when PowerShell is the chosen path). "
        "To search a folder tree with Get-ChildItem, give -Path a plain folder path together with "
        "-Recurse and put the patterns in -Include (for example Get-ChildItem -Path '/home/me/Reports' "
        "-Recurse -File -Include *.csv,*.xlsx). Never put a wildcard in -Path together with -Recurse. A "
        "trailing wildcard in -Path (for example '/home/me/Reports/*') is only for a listing without "
        "-Recurse. -Filter takes exactly one pattern; use -Include for several. After any Out-File "
        "write, add a step that verifies the file exists and is not empty (Test-Path and Get-Item) before "
        "reporting success. ";
    // Exactly one of the two parts is added, so the prompt states either how to ship a helper or
    // that none is allowed, never both.
    if (!request.helperScriptPath.empty())
        prompt += HelperRules(request.helperScriptPath);
    else
        prompt +=
            std::string("\n\nNO PYTHON HELPER (firm). ") +
            "No helper script path could be reserved for this Skill, so this Skill MUST NOT include a Python "
            "helper. " +
            "Do not add a ## Optional Python Script section. " + "Do not emit any Python source block. " +
            "Do not reference python_run_script in Steps. " +
            "Draft the Skill around native Coralwing tools or approved PowerShell only. ";
    // Comes after the helper part because it names the section that must close the Markdown body,
    // behind an optional helper section.
    prompt +=
        std::string("\n\nFINAL STRUCTURAL RULES. ") +
        "Always finish the Markdown body with the exact top-level section ## Safety / Approval Notes. " +
        "The introductory paragraph says that this is a reusable Skill available across conversations, "
        "that Coralwing reads this file first when the user asks to run it, and that a project workflow "
        "of the same name takes precedence when a project is attached. "
        "Write 3 to 6 trigger phrases drawn from how the user actually talked about the task in the "
        "design conversation. "
        "Write the Steps as practical, ordered, numbered actions that carry the concrete values from the "
        "design conversation. "
        "Do not invent APIs, credentials, endpoints, or tools that the design conversation did not "
        "establish. "
        "In ## Safety / Approval Notes, say which actions need the user's approval before they run "
        "(writing, moving or deleting files, running commands, sending data to outside services) and "
        "what the Skill must never do without asking.";
    return prompt;
}

// Labelled blocks parted by blank lines. The brief is inserted whole, so any limit on its size has
// to be applied before the request is filled.
std::string BuildSkillDraftRequestMessage(const SkillDraftRequest& request) {
    std::string message =
        "SKILL NAME:\n" + request.skillName + "\n\n" + "SKILL FILE PATH:\n" + request.contractPath + "\n\n";
    // Left out without a reserved path, so the message never offers a location that the system
    // prompt rules out.
    if (!request.helperScriptPath.empty())
        message +=
            "RESERVED PYTHON HELPER SCRIPT PATH (use only if Python is the chosen implementation path):\n" +
            request.helperScriptPath + "\n\n";
    message += "SKILL DESIGN CONVERSATION / AUTHORING BRIEF:\n" + request.designBrief + "\n\n";
    message +=
        std::string("Draft the complete SKILL.md now based on the design conversation above, starting with "
                    "the required YAML frontmatter block. ") +
        "Respect the implementation direction established in that conversation, especially any "
        "preference for existing Coralwing tools or PowerShell. Do not switch to Python merely because "
        "Python could solve the task. " +
        "If a Python helper is genuinely needed after applying that preference order, append the exact "
        "machine-readable helper source block required by the system instructions.";
    return message;
}

// Models often wrap a whole answer in a code fence. "```markdown\n---\nname: x\n```" gives
// "---\nname: x": the opening line goes together with its language tag, then the closing fence.
// When no closing fence ends the text, the trimmed input comes back unchanged, opening line
// included.
std::string StripMarkdownFence(const std::string& text) {
    const std::string trimmed = TrimWhitespace(text);
    const size_t firstBreak = trimmed.find('\n');
    // Comparing from position 0 is valid even for text shorter than three bytes. A fence without a
    // line break after it has no body to unwrap and is kept.
    if (trimmed.compare(0, 3, kFence) != 0 || firstBreak == std::string::npos)
        return trimmed;
    const std::string body = TrimWhitespace(trimmed.substr(firstBreak + 1));
    // Searches from the end, so fences inside the body stay untouched. If anything but whitespace
    // follows the last fence line, as in "```\na\n```\nmore", the fence doesn't enclose the whole
    // text and is kept.
    const size_t closing = body.rfind(std::string("\n") + kFence);
    if (closing != std::string::npos && OnlyWhitespaceFrom(body, closing + 4))
        return TrimWhitespace(body.substr(0, closing));
    // Catches a closing fence that has no line break before it within the body: "```\nprint(1)```"
    // gives "print(1)", and "```\n```" gives "". The size test comes first because size() - 3
    // would wrap around on a shorter body.
    if (body.size() >= 3 && body.compare(body.size() - 3, 3, kFence) == 0)
        return TrimWhitespace(body.substr(0, body.size() - 3));
    return trimmed;
}

// Fences are removed twice, around the whole reply and then around each part, since a model may
// wrap either. Text after the end marker is dropped.
SkillDraftParts SplitSkillDraftReply(const std::string& reply) {
    SkillDraftParts parts;
    const std::string text = StripMarkdownFence(reply);
    const size_t begin = text.find(kSkillHelperBeginMarker);
    if (begin == std::string::npos) {
        parts.contractText = TrimWhitespace(text);
        return parts;
    }
    // A reply with a fenced contract followed by the helper block doesn't end in a fence, so the
    // first pass leaves it alone; the contract's own fence comes off here.
    parts.contractText = StripMarkdownFence(TrimWhitespace(text.substr(0, begin)));
    // sizeof includes the terminating NUL, hence the minus one: the source starts right behind the
    // marker's last character.
    const size_t sourceStart = begin + sizeof kSkillHelperBeginMarker - 1;
    // Searched from behind the begin marker, so an end marker standing earlier in the text doesn't
    // count. When none follows, as in a reply that broke off, the partial source is not passed on
    // and the flag tells this case apart from a reply without a helper.
    const size_t end = text.find(kSkillHelperEndMarker, sourceStart);
    if (end == std::string::npos)
        parts.helperUnterminated = true;
    else
        parts.helperSource = StripMarkdownFence(TrimWhitespace(text.substr(sourceStart, end - sourceStart)));
    return parts;
}

// Expects the parts as SplitSkillDraftReply leaves them, trimmed and unfenced. An unterminated
// helper is refused first, because its empty helperSource would otherwise look like a draft that
// ships none.
bool IsConsistentSkillDraft(const SkillDraftParts& parts, const std::string& helperScriptPath) {
    if (parts.helperUnterminated || !LooksLikeSkillContract(parts.contractText))
        return false;
    // Lower-cased so that the model's capitalization of the heading doesn't matter. The search
    // finds the words anywhere in the contract, not just at the start of a line.
    const bool hasSection =
        ToLowerAscii(parts.contractText).find("## optional python script") != std::string::npos;
    // Refuses both mismatches: a section that describes a helper without source, and source that
    // the contract never mentions. An empty block between the markers counts as no helper, so
    // together with the section it fails too.
    if (hasSection != !parts.helperSource.empty())
        return false;
    // A draft without a helper passes whether or not a path was reserved; one with a helper needs
    // a place to be saved.
    return parts.helperSource.empty() || !helperScriptPath.empty();
}
