// The Draft Builder's prompts and the reading of its replies.
#include "projects/skill_draft_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ends in a line feed, and both sections below start with one, so whichever is appended gets a
// blank line before its heading.
const char kBody[] = "---\nname: csv-report\ndescription: Builds the CSV report.\n---\n# CSV Report Skill\n\n"
                     "Intro.\n\n## Trigger Phrases\n- make the report\n\n## Inputs to Ask For\n* None.\n\n"
                     "## Steps\n1. Read /data/in.csv.\n\n## Output Expectations\nA report.\n";
// This heading decides the consistency cases: a draft holding it without helper source, or helper
// source without it, must be refused.
const char kHelperSection[] = "\n## Optional Python Script\nRuns the helper.\n";
// There is no line feed at the end. The split drops the one in front of a begin marker, so texts
// that end here can serve unchanged as the expected contracts.
const char kSafety[] = "\n## Safety / Approval Notes\nAsk first.";

// Only the reserved helper path varies, and an empty one means that none was reserved. The typed
// name differs from the folder name csv-report, so a test can tell which of the two reached the
// output.
SkillDraftRequest Request(const std::string& helper) {
    return {"CSV Report Maker", "/home/u/Coralwing/Skills/csv-report/SKILL.md", helper,
            "User:\nmake a report\n\nAssistant:\nsure\n\n"};
}

// Pins the system prompt by fixed pieces, not as a whole: its opening, the parts common to both
// modes in their order, and the block that belongs to one mode. Wording between the pieces may
// change without failing here.
TEST(SkillDraftPrompt, WithAndWithoutReservedHelper) {
    const std::string helper = "/home/u/Coralwing/Skills/csv-report/scripts/csv-report.py";
    // The name inside is csv-report, the folder in the contract path, although the request's typed
    // name is CSV Report Maker.
    const std::string role =
        "You are the Coralwing Skill Draft Builder. You write the initial SKILL.md instruction "
        "file for one reusable cross-project Coralwing Skill based on the completed design "
        "conversation supplied by the application. You do not run the Skill yourself. Return "
        "the complete SKILL.md file first, with no Markdown fence around it and no "
        "commentary. \n\nFRONTMATTER (REQUIRED, FIRST). The very first line of the file must "
        "be `---` opening a YAML frontmatter block, followed by exactly two fields and a "
        "closing `---` line: `name: csv-report` (use this exact value; do not change it) ";
    for (const bool withHelper : {true, false}) {
        const std::string prompt = BuildSkillDraftBuilderPrompt(Request(withHelper ? helper : ""));
        // A reverse search from position 0 can match only at the very start, so a result of 0
        // means that the prompt begins with the role text.
        EXPECT_EQ(prompt.rfind(role, 0), 0u) << prompt.substr(0, role.size());
        const std::vector<std::string> always = {
            "Do not add any other frontmatter fields. ",
            "\n\nAfter the closing `---`, use these exact required top-level sections in this order: # "
            "<Skill "
            "Name> Skill, an introductory paragraph, ## Trigger Phrases, ## Inputs to Ask For, ## Steps, ## "
            "Output "
            "Expectations. ",
            "\n\nCAPTURE-SPECIFICS RULE (HIGHEST PRIORITY). ",
            "\n\nDEMONSTRATED-TOOL RULE. ",
            "\n\nIMPLEMENTATION-PATH PREFERENCE (apply only when the design conversation did NOT demonstrate "
            "a "
            "working tool sequence). ",
            "\n\nPOWERSHELL GUARDRAILS (when PowerShell is the chosen path). ",
            "\n\nFINAL STRUCTURAL RULES. Always finish the Markdown body with the exact top-level section ## "
            "Safety / Approval Notes. ",
        };
        // Starting at 0 suits the strict comparison below, because the role text already occupies
        // position 0.
        size_t last = 0;
        for (const std::string& part : always) {
            const size_t at = prompt.find(part);
            EXPECT_NE(at, std::string::npos) << part;
            EXPECT_GT(at, last) << "in order: " << part;
            // A missing part gives npos, the largest size_t. Keeping the earlier position then
            // lets the following parts still be checked for order, so one missing part does not
            // fail all those after it.
            last = at == std::string::npos ? last : at;
        }
        const std::string helperPart = "\n\nPYTHON HELPER (available, not mandatory -- your decision). ";
        const std::string reserved =
            "The reserved helper script path (inside the Skill's scripts subfolder) is: " + helper + ". ";
        // The markers are written out in full, so a change to their text in the prompt fails here.
        // The model has to copy them exactly for the reply to be split.
        const std::string block =
            "machine-readable block, with no code fences:\n<<<CORALWING_SKILL_PYTHON_HELPER_"
            "BEGIN>>>\n<complete runnable Python source>\n<<<CORALWING_SKILL_PYTHON_HELPER_"
            "END>>> \nCONSISTENCY: the ## Optional Python Script section and the marker block "
            "must appear together or not at all. Never emit one without the other. ";
        const std::string none =
            "\n\nNO PYTHON HELPER (firm). No helper script path could be reserved for this Skill, so this "
            "Skill "
            "MUST NOT include a Python helper. Do not add a ## Optional Python Script section. Do not emit "
            "any "
            "Python source block. Do not reference python_run_script in Steps. Draft the Skill around native "
            "Coralwing tools or approved PowerShell only. ";
        // Comparing presence with the flag tests both directions: a reserved path brings the three
        // helper pieces and excludes the refusal block, and an empty path does the reverse.
        EXPECT_EQ(prompt.find(helperPart) != std::string::npos, withHelper);
        EXPECT_EQ(prompt.find(reserved) != std::string::npos, withHelper);
        EXPECT_EQ(prompt.find(block) != std::string::npos, withHelper);
        EXPECT_EQ(prompt.find(none) != std::string::npos, !withHelper);
        EXPECT_EQ(prompt.find("Windows"), std::string::npos);
    }
    SkillDraftRequest bare = Request("");
    // A bare file name has no folder to take the Skill's name from. The typed name is then used as
    // it is, with capitals and spaces, not turned into a slug.
    bare.contractPath = "SKILL.md";
    EXPECT_NE(BuildSkillDraftBuilderPrompt(bare).find("`name: CSV Report Maker` (use this exact value"),
              std::string::npos)
        << "without a folder the typed name stands in";
}

// Compares the whole message, so spacing and section order count here as well.
TEST(SkillDraftPrompt, RequestMessage) {
    // Of the four line feeds after "sure", two end the conversation in the request and two are
    // added by the builder.
    const std::string tail =
        "SKILL DESIGN CONVERSATION / AUTHORING BRIEF:\nUser:\nmake a report\n\nAssistant:\nsure\n\n\n\n"
        "Draft the complete SKILL.md now based on the design conversation above, starting with the required "
        "YAML "
        "frontmatter block. Respect the implementation direction established in that conversation, "
        "especially "
        "any preference for existing Coralwing tools or PowerShell. Do not switch to Python merely because "
        "Python "
        "could solve the task. If a Python helper is genuinely needed after applying that preference order, "
        "append the exact machine-readable helper source block required by the system instructions.";
    const std::string head =
        "SKILL NAME:\nCSV Report Maker\n\nSKILL FILE PATH:\n/home/u/Coralwing/Skills/csv-report/SKILL.md\n\n";
    EXPECT_EQ(BuildSkillDraftRequestMessage(Request("")), head + tail);
    // The helper section goes between the path and the conversation. Without a reserved path its
    // heading disappears too, as the comparison above shows.
    EXPECT_EQ(
        BuildSkillDraftRequestMessage(Request("/s/csv-report/scripts/csv-report.py")),
        head +
            "RESERVED PYTHON HELPER SCRIPT PATH (use only if Python is the chosen implementation path):\n"
            "/s/csv-report/scripts/csv-report.py\n\n" +
            tail);
}

// A fence comes off only when it opens the trimmed text and also closes it; otherwise just the
// outer white space goes.
TEST(SkillDraftReply, StripFence) {
    // The whole first line is dropped, so a language tag goes with it, and the closing fence need
    // not stand on its own line. A fence without a line feed, without an end or with text after
    // its end stays in place.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  plain text \n", "plain text"},
        {"```\nbody\n```", "body"},
        {"```markdown\n# Title\n\nbody\n```\n  ", "# Title\n\nbody"},
        {"```md\nbody```", "body"},
        {"```\nnever closed\nmore", "```\nnever closed\nmore"},
        {"```no line feed```", "```no line feed```"},
        {"```\na\n```\nafter the fence", "```\na\n```\nafter the fence"},
        {"text ```\n", "text ```"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StripMarkdownFence(in), out) << in;
}

TEST(SkillDraftReply, SplitAndConsistency) {
    const std::string helperPath = "/s/csv-report/scripts/csv-report.py";
    // The optional section is inserted before the safety notes, which stay last as the prompt
    // demands.
    const std::string withSection = std::string(kBody) + kHelperSection + kSafety;
    const std::string plain = std::string(kBody) + kSafety;
    const std::string begin = kSkillHelperBeginMarker;
    const std::string end = kSkillHelperEndMarker;
    // The path goes only to the consistency check, since splitting depends on the reply alone. The
    // fields after it are the expected results.
    struct Case {
        const char* label;
        std::string reply;
        std::string path;
        std::string contract;
        std::string helper;
        bool unterminated;
        bool consistent;
    };
    // In "with helper" the text before the begin marker becomes the contract, print(1) the helper,
    // and the trailing words are dropped. With no end marker the contract is still cut at the
    // begin marker, but the helper stays empty and the flag is set. An unclosed fence is kept and
    // does not by itself make the draft inconsistent.
    const std::vector<Case> cases = {
        {"plain", plain, helperPath, plain, "", false, true},
        {"fenced whole", "```markdown\n" + plain + "\n```", helperPath, plain, "", false, true},
        {"with helper", withSection + "\n" + begin + "\nprint(1)\n" + end + "\ntrailing words", helperPath,
         withSection, "print(1)", false, true},
        {"fenced helper", withSection + "\n" + begin + "\n```python\nprint(2)\n```\n" + end, helperPath,
         withSection, "print(2)", false, true},
        {"helper without reserved path", withSection + "\n" + begin + "\nprint(1)\n" + end, "", withSection,
         "print(1)", false, false},
        {"section without helper", withSection, helperPath, withSection, "", false, false},
        {"helper without section", plain + "\n" + begin + "\nprint(1)\n" + end, helperPath, plain, "print(1)",
         false, false},
        {"begin without end", withSection + "\n" + begin + "\nprint(1)\n", helperPath, withSection, "", true,
         false},
        {"not a contract", "Sure! Here is your Skill.", helperPath, "Sure! Here is your Skill.", "", false,
         false},
        {"open fence kept", "```\n" + plain, helperPath, "```\n" + plain, "", false, true},
    };
    for (const Case& c : cases) {
        const SkillDraftParts parts = SplitSkillDraftReply(c.reply);
        EXPECT_EQ(parts.contractText, c.contract) << c.label;
        EXPECT_EQ(parts.helperSource, c.helper) << c.label;
        EXPECT_EQ(parts.helperUnterminated, c.unterminated) << c.label;
        // Section and source must come together, and source also needs a reserved path. A reserved
        // path that goes unused is fine, as "plain" shows.
        EXPECT_EQ(IsConsistentSkillDraft(parts, c.path), c.consistent) << c.label;
    }
}

} // namespace
