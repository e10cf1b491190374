// The reply phrases, the design block and the transcript of a Skill design session.
#include "projects/skill_design.h"

#include "conversation/chat_history.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The design block tells the model to say this sentence, and ClassifySkillSessionReply takes a
// plain "yes" after it as consent. Rewording it on one side only would break that link.
const std::string kReady =
    "This design sounds ready. Say `draft this Skill` and I\xE2\x80\x99ll write the Skill files.";

// Lowers the text, drops outer blanks and closing punctuation, and removes one polite opening, so
// that a reply can be compared with fixed phrases.
TEST(SkillDesignReplies, Normalize) {
    // Only one opening is removed, so the second "please" stays. "Can you" also stays because
    // nothing follows it, and a reply of punctuation alone becomes empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Please draft this Skill!!", "draft this skill"},
        {"  Cancel! ", "cancel"},
        {"please please draft it", "please draft it"},
        {"Could you build the skill ?", "build the skill"},
        {"never mind.", "never mind"},
        {"?!.", ""},
        {"Can you", "can you"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizeSkillSetupReply(in), out) << in;
}

// Cancel and draft phrases work at any time, whereas a bare "yes" or "sure" means draft only when
// the latest message offers it.
TEST(SkillDesignReplies, Classify) {
    struct Case {
        const char* typed;
        std::string latest;
        SkillSessionReply expected;
    };
    using R = SkillSessionReply;
    // The offer is recognised without its backticks, capitals or contraction, as the second
    // "Sure!" row shows. The reply must match as a whole: "cancel it" and "yes please" remain
    // ordinary, the latter because "please" is removed only at the front.
    const std::vector<Case> cases = {
        {"Cancel!", "", R::Cancel},
        {"never mind.", "", R::Cancel},
        {"Nevermind", "", R::Cancel},
        {"cancel it", "", R::Ordinary},
        {"Please draft this Skill.", "", R::Draft},
        {"Let's build this skill", "", R::Draft},
        {"yes", kReady, R::Draft},
        {"Sure!", "Say draft this skill and I will write the skill files", R::Draft},
        {"yes", "What folder should it read?", R::Ordinary},
        {"Sure!", "", R::Ordinary},
        {"yes please", kReady, R::Ordinary},
        {"draft it", kReady, R::Ordinary},
        {"", kReady, R::Ordinary},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifySkillSessionReply(c.typed, c.latest), c.expected) << c.typed;
}

TEST(SkillDesignText, TruncateMiddle) {
    const std::string marker = "\n... [middle truncated] ...\n";
    const std::string ascii = std::string(3000, 'h') + std::string(2000, 't');
    // The marker takes 28 of the 1800 bytes. Of the 1772 left, two thirds rounded down (1181) go
    // to the head and the remaining 591 to the tail.
    EXPECT_EQ(TruncateMiddle(ascii, 1800), std::string(1181, 'h') + marker + std::string(591, 't'));
    const std::string big = std::string(9000, 'h') + std::string(9000, 't');
    // The same split for 12000: 11972 bytes remain, giving 7981 and 3991.
    EXPECT_EQ(TruncateMiddle(big, 12000), std::string(7981, 'h') + marker + std::string(3991, 't'));
    EXPECT_EQ(TruncateMiddle("short", 1800), "short");

    // Two-byte characters throughout: both cuts land on character starts, never past the limit.
    std::string umlauts;
    for (int i = 0; i < 2500; ++i)
        umlauts += "\xC3\xBC";
    // The text is 5000 bytes of two-byte characters. The head limit of 1181 would split one, so it
    // drops to 1180. The tail would start at the odd offset 4409, so it moves on to 4410 and keeps
    // 590. The result is 1798 bytes, slightly under the limit.
    const std::string cut = TruncateMiddle(umlauts, 1800);
    EXPECT_LE(cut.size(), 1800u);
    const size_t at = cut.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at, 1180u);
    EXPECT_EQ(cut.size() - at - marker.size(), 590u);
    EXPECT_EQ(cut.substr(at - 2, 2), "\xC3\xBC");
    EXPECT_EQ(cut.substr(at + marker.size(), 2), "\xC3\xBC");

    // A limit of 30 would leave only two bytes beside the marker, so the text is simply cut at the
    // end, without a marker. The next check shows that this cut does not split a character either:
    // three bytes would end inside the third one, so two remain.
    EXPECT_EQ(TruncateMiddle("abcdefghijklmnopqrstuvwxyz0123456789", 30), "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(TruncateMiddle("ab\xC3\xBC"
                             "cdefghijklmnopqrstuvwxyz0123456789",
                             3),
              "ab");
}

TEST(SkillDesignText, Block) {
    const std::string block =
        BuildSkillDesignBlock("CSV Report", "/home/u/Coralwing/Skills/csv-report/SKILL.md");
    std::vector<std::string> lines;
    size_t start = 0;
    // After the loop, start is one past the last line feed. It equals the block size only if
    // nothing follows that line feed.
    for (size_t lf; (lf = block.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(block.substr(start, lf - start));
    EXPECT_EQ(start, block.size()) << "every line ends in a line feed";
    // Stops the test on a mismatch, because the checks below index up to lines[16].
    ASSERT_EQ(lines.size(), 17u) << "16 lines and the empty line after them";
    EXPECT_EQ(lines[0], "NEW SKILL DESIGN SESSION:");
    EXPECT_EQ(lines[2], "Skill name: CSV Report");
    EXPECT_EQ(lines[3], "Reserved SKILL.md path: /home/u/Coralwing/Skills/csv-report/SKILL.md");
    // Only the openings of these longer lines are pinned, with a few key words checked afterwards,
    // so the rest of their wording may change.
    const std::vector<std::pair<int, std::string>> starts = {
        {6, "Bias toward FEWER clarifying questions, not more."},
        {7, "Only ask for an input value at use-time when the user explicitly says they want to choose that "
            "value "
            "each time the Skill runs."},
        {8, "If the design conversation already used a real tool successfully"},
        {11, "Discuss practical implementation choices only when they are genuinely open."},
        {12, "Use tools when the user asks or when they materially help the design conversation"},
    };
    for (const auto& [index, prefix] : starts)
        EXPECT_EQ(lines[index].rfind(prefix, 0), 0u) << lines[index];
    EXPECT_NE(lines[6].find("'Inputs to Ask For'"), std::string::npos);
    EXPECT_NE(lines[11].find("pwsh"), std::string::npos);
    EXPECT_NE(lines[12].find("paths.md"), std::string::npos);
    EXPECT_EQ(lines[14],
              "When the design is clear enough, say this exact sentence on its own line: " + kReady);
    EXPECT_EQ(lines[15], "If the user wants to stop the design session, they can type cancel.");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(block.find("Windows"), std::string::npos);
}

ChatMessage Message(const std::string& role, const std::string& content) {
    ChatMessage m = new Poco::JSON::Object;
    m->set("role", role);
    m->set("content", content);
    return m;
}

// Only user and assistant messages with text reach the transcript, starting at the given index.
// Their content is trimmed, and each one is cut to 1800 bytes on its own.
TEST(SkillDesignText, Transcript) {
    std::vector<ChatMessage> messages = {
        Message("user", "before the session"),
        Message("system", "a notice"),
        Message("user", "  Make a weekly report.  "),
        Message("assistant", "Which folder?"),
        Message("tool", "tool output"),
        Message("assistant", "   "),
        Message("user", std::string(5000, 'x')),
    };
    // A message without a content field must be skipped like a blank one instead of ending the
    // transcript with an exception.
    ChatMessage noContent = new Poco::JSON::Object;
    noContent->set("role", "user");
    messages.push_back(noContent);
    // Index 1 leaves out the message from before the session. The notice, the tool output and the
    // blank reply are dropped without leaving an empty heading.
    const std::string transcript = BuildSkillDesignTranscript(messages, 1);
    const std::string expected = "User:\nMake a weekly report.\n\nAssistant:\nWhich folder?\n\nUser:\n" +
                                 std::string(1181, 'x') + "\n... [middle truncated] ...\n" +
                                 std::string(591, 'x') + "\n\n";
    EXPECT_EQ(transcript, expected);
    EXPECT_EQ(BuildSkillDesignTranscript(messages, messages.size()), "");
    EXPECT_EQ(BuildSkillDesignTranscript(messages, 100), "")
        << "a start past the end means nothing qualifies";

    std::vector<ChatMessage> many;
    // At 1000 bytes no single message is shortened, but with headings and blank lines the twenty
    // add up to 20210 bytes. The transcript as a whole is then cut in the middle to 12000, which
    // keeps the beginning and the latest messages.
    for (int i = 0; i < 20; ++i)
        many.push_back(Message(i % 2 ? "assistant" : "user", std::string(1000, char('a' + i))));
    const std::string whole = BuildSkillDesignTranscript(many, 0);
    EXPECT_EQ(whole.size(), 12000u);
    EXPECT_EQ(whole.rfind("User:\naaa", 0), 0u);
    EXPECT_NE(whole.find("\n... [middle truncated] ...\n"), std::string::npos);
}

TEST(SkillDesignText, FailureNoticeAndReport) {
    const std::string base =
        "Skill drafting failed. The design session is still active; refine it if needed, then "
        "say `draft this Skill` again.";
    // A blank detail adds nothing, not even the separating space. Other details are trimmed and
    // limited to 240 bytes, so a long error cannot swamp the notice.
    EXPECT_EQ(SkillDraftFailedNotice("  \n"), base);
    EXPECT_EQ(SkillDraftFailedNotice(" HTTP 500 \n"), base + " HTTP 500");
    EXPECT_EQ(SkillDraftFailedNotice(std::string(300, 'e')), base + " " + std::string(240, 'e'));

    const std::string tail =
        "\n\nYou can now ask me to use this Skill whenever you are ready, or open it from the "
        "Skills menu to review it. I will not run it until you ask.";
    // The outcome selects the middle paragraph, and the script path is printed for Saved. With
    // None the path is empty and the text explains how the Skill works without a helper; the
    // closing paragraph is the same for both.
    EXPECT_EQ(
        SkillDraftReport("/s/r/SKILL.md", "/s/r/scripts/r.py", SkillHelperOutcome::Saved),
        "Skill definition drafted and saved:\n/s/r/SKILL.md\n\nThe Skill builder determined that reusable "
        "Python code would help here, so I created a Python helper script in the Skill's scripts folder:\n"
        "/s/r/scripts/r.py" +
            tail);
    EXPECT_EQ(
        SkillDraftReport("/s/r/SKILL.md", "", SkillHelperOutcome::None),
        "Skill definition drafted and saved:\n/s/r/SKILL.md\n\nNo separate Python helper was created. This "
        "Skill draft relies on Coralwing's available tools or approved command execution when it runs." +
            tail);
}

} // namespace
