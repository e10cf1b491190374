// The Markdown a conversation exports as (byte for byte against a golden text), the helpers
// behind it, and the write of the export file: its modes, and an earlier file left whole
// when the write fails (checked as uid 65534 and under a file-size limit).
#include "sidebar/conversation_export.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_result_text.h"
#include "support/file_text.h"
#include "support/in_child.h"
#include "support/temp_home.h"
#include "transcript/pending_attachments.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace cw_export;

namespace {

// The golden text shows this id as "Qwen3-8B-Q4_K_M": the folder and the .gguf ending are dropped.
// The remote id below shows as "gpt-test", the part after the last slash.
const std::string kQwen = "/models/Qwen3-8B-Q4_K_M.gguf";
const std::string kRemote = "remote:test/gpt-test";

// A text that does not parse fails the test but does not stop it, so the caller still gets the
// null message; the streamed text tells which literal was wrong.
ChatMessage Json(const std::string& text) {
    ChatMessage message = ParseJsonObject(text);
    EXPECT_FALSE(message.isNull()) << text;
    return message;
}

// A tool run is stored as a message of role "user" with an empty model, so the exporter has only
// the formatted text to tell it from something the user typed. The tests build that text with the
// app's own formatter, so both sides keep to one format.
ChatMessage ToolRun(const std::string& name, const std::string& command, const std::string& output,
                    const std::string& error, const std::vector<std::string>& chips,
                    const std::string& language, const std::vector<PresentedFile>& files = {}) {
    return MakeChatMessage("user", FormatToolResultText(name, command, output, error, chips, language, files),
                           "");
}

// Size and line count are fixed fillers and the path need not exist on disk; the exports checked
// here show only the path.
PresentedFile File(const std::string& path) {
    PresentedFile file;
    file.path = path;
    file.name = fs::path(path).filename().string();
    file.sizeBytes = 10;
    file.lineCount = 1;
    return file;
}

// Both ends are included and each row ends with a newline, so Rows(1, 400) is an exact prefix of
// Rows(1, 401).
std::string Rows(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i)
        text += "row " + std::to_string(i) + "\n";
    return text;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. stat
// follows links, and the zeroed struct makes a failed call return 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Counts the direct entries, hidden ones included, so a temporary file left beside an export
// changes the number.
size_t EntriesIn(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(ConversationMarkdown, FixtureExportsAsTheGoldenText) {
    std::string command =
        "Get-ChildItem -Path /work/reports -Recurse -Filter *.csv | Sort-Object LastWriteTime ";
    command += "-Descending | Select-Object -First 20";
    // Pads to exactly 130 bytes, long enough for the header line to cut the command to 100 bytes.
    // The subtraction is unsigned: a text already longer than 130 would wrap to a huge count and
    // throw.
    command += std::string(130 - command.size(), '!');
    ASSERT_EQ(command.size(), 130u);

    ChatHistory history;
    history.m_title = "Report review";
    history.m_createdAt = "2026-11-02T09:15:00";
    auto& m = history.m_messages;
    // The session context line must vanish from the export. An empty filename falls back to the
    // kind ("image"), a text file without a name shows as "file", and the stray string in the list
    // is skipped. The target supplies the model named in the "You" heading.
    m.push_back(
        Json(R"({"role":"user","content":"[Session context: cwd /work]\n\n  Please look at these\n\n",)"
             R"("target":"remote:test/gpt-test","attachments":[{"kind":"image","filename":"cat.png"},)"
             R"({"kind":"image","filename":""},{"kind":"text_file"},"stray"]})"));
    m.push_back(MakeChatMessage("assistant", "<think>Which files?</think>\nSure, here it is.", kQwen));
    // 401 rows are one more than the export keeps, so the golden text has Rows(1, 400) and a note
    // of 1 more line, while the summary still counts 401. As the command is cut in the header, it
    // also gets a block of its own with the full text.
    m.push_back(ToolRun("powershell", command, Rows(1, 401), "warning: slow disk", {"exit 0"}, "text"));
    // Same model as the reply before the run, so no second heading is written; the next message,
    // from another model, does start one.
    m.push_back(MakeChatMessage("assistant", "Done.", kQwen));
    m.push_back(MakeChatMessage("assistant", "Second opinion.", kRemote));
    // Four files go into a folding block, where three stay a plain list. The path with a backtick
    // needs a two-backtick fence. Empty output gets no block at all.
    m.push_back(ToolRun("read", "read /w/notes.txt", "", "No such file", {"exit 1"}, "",
                        {File("/w/a.txt"), File("/w/b.txt"), File("/w/c`d.txt"), File("/w/e.txt")}));
    // The list after the workspace marker is cut off, leaving one line of output. The run comes
    // under the gpt-test heading that is already open.
    m.push_back(ToolRun("notes_append", "notes_append hello", "Saved.\n[workspace changes]\n+ notes.md", "",
                        {}, "markdown"));
    // A reply without text still counts when it has images. The number in the list is not a path
    // and is skipped.
    m.push_back(Json(R"({"role":"assistant","content":"","model":"remote:test/gpt-test",)"
                     R"("images":["/w/images/one.png",7]})"));
    // The goal instruction leaves no trace in the golden text, while the system message after it
    // is trimmed and written as a quoted note.
    m.push_back(MakeChatMessage("system", "Goal continuation instruction: keep going", ""));
    m.push_back(MakeChatMessage("system", "  Earlier turns were compacted.  ", ""));
    // From here to the tool and roleless messages, none has a counterpart in the golden text:
    // content of the wrong kind, attachments that are not a list, a bare context line, a reply of
    // thinking alone. None of them may leave an empty heading or a separator either.
    m.push_back(Json(R"({"role":"assistant","content":{"text":"wrong kind"},"model":"x"})"));
    m.push_back(Json(R"({"role":"user","content":"hi","attachments":"not a list"})"));
    m.push_back(MakeChatMessage("user", "[Session context: cwd /work]", ""));
    m.push_back(MakeChatMessage("assistant", "<think>only thinking</think>", "/models/Other.gguf"));
    m.push_back(Json(R"({"role":"tool","content":"not exported"})"));
    m.push_back(Json(R"({"content":"no role"})"));
    m.push_back(MakeChatMessage("user", "Thanks!", ""));
    // Has no model of its own, so its heading is the model passed to the export, not gpt-test,
    // which headed the last visible reply.
    m.push_back(MakeChatMessage("assistant", "You're welcome.", ""));

    std::string expected = "# Report review\n\n"
                           "- **Model:** Qwen3-8B-Q4_K_M\n"
                           "- **Created:** 2026-11-02T09:15:00\n"
                           "- **Exported:** 2026-12-01 10:30 from Coralwing\n"
                           "\n---\n\n"
                           "## You \xE2\x86\x92 gpt-test\n\n"
                           "_Attachments: `cat.png`, `image`, `file`_\n\n"
                           "Please look at these\n\n"
                           "## Qwen3-8B-Q4_K_M\n\n"
                           "Sure, here it is.\n\n"
                           "> **PowerShell** \xE2\x80\x94 `" +
                           command.substr(0, 100) +
                           " \xE2\x80\xA6` \xC2\xB7 exit 0\n\n"
                           "<details><summary>Command (1 line)</summary>\n\n"
                           "```powershell\n" +
                           command +
                           "\n```\n\n</details>\n\n"
                           "<details><summary>Output (401 lines)</summary>\n\n"
                           "```text\n" +
                           Rows(1, 400) +
                           "```\n"
                           "\n_\xE2\x80\xA6 1 more lines not included in this export._\n"
                           "\n</details>\n\n"
                           "<details><summary>Stderr (1 line)</summary>\n\n"
                           "```\nwarning: slow disk\n```\n\n</details>\n\n"
                           "Done.\n\n"
                           "## gpt-test\n\n"
                           "Second opinion.\n\n"
                           "> **Read** \xE2\x80\x94 `read /w/notes.txt` \xC2\xB7 exit 1\n\n"
                           "<details><summary>Error (1 line)</summary>\n\n"
                           "```\nNo such file\n```\n\n</details>\n\n"
                           "<details><summary>Files (4)</summary>\n\n"
                           "- `/w/a.txt`\n- `/w/b.txt`\n- ``/w/c`d.txt``\n- `/w/e.txt`\n"
                           "\n</details>\n\n"
                           "> **Notes** \xE2\x80\x94 `notes_append hello`\n\n"
                           "<details><summary>Output (1 line)</summary>\n\n"
                           "```markdown\nSaved.\n```\n\n</details>\n\n"
                           "_Generated image: `/w/images/one.png`_\n\n"
                           "> _Earlier turns were compacted._\n"
                           "\n---\n\n"
                           "## You\n\n"
                           "Thanks!\n\n"
                           "## Qwen3-8B-Q4_K_M\n\n"
                           "You're welcome.";
    // The export time is passed in as text, which keeps the result the same on every run. The text
    // ends without a newline; WriteExportFile adds it.
    EXPECT_EQ(BuildConversationMarkdownAt(history, kQwen, "2026-12-01 10:30"), expected);
}

TEST(ConversationMarkdown, EmptyChatsAndRunsBeforeAnyReply) {
    ChatHistory empty;
    // With no title, model, creation time or messages, the title falls back and the lines for the
    // missing values are left out.
    EXPECT_EQ(BuildConversationMarkdownAt(empty, "", "2026-12-01 10:30"),
              "# Untitled conversation\n\n- **Exported:** 2026-12-01 10:30 from Coralwing");

    // A run before any reply is headed by the export's model, or "Assistant" without one;
    // three files are a plain list; a 120-byte command stays whole in the header.
    ChatHistory history;
    history.m_title = "T";
    const std::string command(120, 'c');
    history.m_messages.push_back(
        ToolRun("grep", command, "", "", {"exit 0"}, "", {File("/a"), File("/b"), File("/c")}));
    // Shared by both expectations below, so they can differ only in the model line and the
    // heading.
    const std::string tail = "> **Grep** \xE2\x80\x94 `" + command +
                             "` \xC2\xB7 exit 0\n\n"
                             "- `/a`\n- `/b`\n- `/c`";
    EXPECT_EQ(BuildConversationMarkdownAt(history, "", "now"),
              "# T\n\n- **Exported:** now from Coralwing\n## Assistant\n\n" + tail);
    EXPECT_EQ(
        BuildConversationMarkdownAt(history, kQwen, "now"),
        "# T\n\n- **Model:** Qwen3-8B-Q4_K_M\n- **Exported:** now from Coralwing\n## Qwen3-8B-Q4_K_M\n\n" +
            tail);
}

TEST(ConversationMarkdown, AttachmentBlocksAreNotTheUsersWords) {
    const std::string csv = cw_test::CurrentHome() + "/data.csv";
    cw_test::Spit(csv, "a,b\n");
    PendingAttachments pending;
    // The file is added first because both the request text and the attachment infos below are
    // built from this pending list. Without it the rest would test nothing, hence the ASSERT.
    ASSERT_TRUE(pending.AddCsv(csv, "data.csv"));
    ChatHistory history;
    history.m_title = "T";
    // The stored message holds the context line and the request text built for the model. The
    // export must bring that back to "Plot it" and name the file from the infos alone.
    history.AddUserMessage("[Session context: now]\n\n" + pending.BuildRequestText("Plot it", true, true), "",
                           pending.BuildAttachmentInfos());
    EXPECT_EQ(BuildConversationMarkdownAt(history, "", "now"),
              "# T\n\n- **Exported:** now from Coralwing\n\n---\n\n## You\n\n_Attachments: `data.csv`_\n\n"
              "Plot it");
}

TEST(ConversationMarkdown, ErrorBlockTitleFollowsTheChips) {
    struct Case {
        std::vector<std::string> chips;
        const char* title;
    };
    // The title is "Stderr" only when the run succeeded: "exit 0" is there and no other chip tells
    // of a failure. "saved" does no harm, but "timed out" or a second, nonzero exit turns it into
    // "Error", and so does having no chips.
    const Case cases[] = {
        {{"exit 0"}, "Stderr"},          {{"exit 0", "saved"}, "Stderr"}, {{"exit 0", "timed out"}, "Error"},
        {{"exit 0", "exit 2"}, "Error"}, {{"exit 1"}, "Error"},           {{}, "Error"},
    };
    for (const Case& c : cases) {
        ChatHistory history;
        history.m_messages.push_back(ToolRun("powershell", "x", "", "oops", c.chips, ""));
        const std::string text = BuildConversationMarkdownAt(history, "", "now");
        EXPECT_NE(text.find(std::string("<summary>") + c.title + " (1 line)"), std::string::npos)
            << c.chips.size() << "\n"
            << text;
    }
}

TEST(ConversationExportHelpers, TextRules) {
    // A closing tag with no opening one drops everything before it, as when a reply begins inside
    // the thinking. An unclosed opening tag drops everything after it. Once a normal block has
    // been removed, a stray closing tag stays as text.
    EXPECT_EQ(StripThinkBlocks("plan</think> answer"), "answer");
    EXPECT_EQ(StripThinkBlocks("<think>a</think>x<think>b</think> y "), "x y");
    EXPECT_EQ(StripThinkBlocks("x <think>never closed"), "x");
    EXPECT_EQ(StripThinkBlocks("<think>a</think>b</think>c"), "b</think>c");

    // The fence is one backtick longer than the longest run inside: a run of two needs three.
    // Spaces are added only when the text touches the fence with a backtick of its own, since the
    // two would otherwise merge.
    EXPECT_EQ(WrapInlineCode("plain"), "`plain`");
    EXPECT_EQ(WrapInlineCode("a ``b`` c"), "```a ``b`` c```");
    EXPECT_EQ(WrapInlineCode("`tick"), "`` `tick ``");

    // The cut is made at the last marker, so an earlier one that belongs to the output survives.
    // The marker must begin a line; in the middle of one it is plain text.
    EXPECT_EQ(StripWorkspaceChanges("out\n[workspace changes]\na\n[workspace changes]\nb"),
              "out\n[workspace changes]\na");
    EXPECT_EQ(StripWorkspaceChanges("[workspace changes]\n+ x"), "");
    EXPECT_EQ(StripWorkspaceChanges("kept [workspace changes]"), "kept [workspace changes]");

    // A name of only dots and spaces has nothing left after trimming and becomes "conversation".
    // Slashes, colons, question marks and control characters each turn into one underscore, while
    // inner spaces stay.
    EXPECT_EQ(SanitizeExportFileName(" . . "), "conversation");
    EXPECT_EQ(DefaultExportFileName(" . . ", false), "conversation.md");
    EXPECT_EQ(DefaultExportFileName("Plan: a/b?", true), "Plan_ a_b_ (metrics).md");
    EXPECT_EQ(SanitizeExportFileName("tab\there. "), "tab_here");
    // 79 ASCII bytes and a two-byte letter: the cut moves back before the letter.
    EXPECT_EQ(SanitizeExportFileName(std::string(79, 'x') + "\xC3\xA9z"), std::string(79, 'x'));

    // The second argument is the chosen filter: 0 adds .md and 1 adds .txt, but only to a name
    // without an extension. A dot in a folder name, as in /d.v2, does not count as one.
    EXPECT_EQ(ExportPathWithExtension("/d/notes", 1), "/d/notes.txt");
    EXPECT_EQ(ExportPathWithExtension("/d/notes", 0), "/d/notes.md");
    EXPECT_EQ(ExportPathWithExtension("/d/notes.markdown", 1), "/d/notes.markdown");
    EXPECT_EQ(ExportPathWithExtension("/d.v2/notes", 1), "/d.v2/notes.txt");

    std::string out;
    AppendDetailsBlock(out, "Output", "one", "");
    EXPECT_EQ(out, "<details><summary>Output (1 line)</summary>\n\n```\none\n```\n\n</details>\n\n");
    out.clear();
    // A run of four backticks inside forces a fence of five, or the block would close early. The
    // body loses its trailing line breaks, yet the summary counts the blank line and says 2.
    AppendDetailsBlock(out, "Output", "a ```` b\r\n\r\n", "sh");
    EXPECT_EQ(out,
              "<details><summary>Output (2 lines)</summary>\n\n`````sh\na ```` b\n`````\n\n</details>\n\n");
}

TEST(ConversationExportText, MetricsComeFromTheConversationFolder) {
    // The JSON file itself is never written; the path only serves to find the conversation's
    // folder, where the statistics file is placed by hand.
    const std::string path = JoinPath(GetConversationsDir(), "chat_0badcafe.json");
    const std::string folder = ResolveConversationFolder(path);
    fs::create_directories(fs::u8path(folder));
    cw_test::Spit(folder + "/turn_stats.tsv",
                  "time\tmodel\tprompt_tokens\n2026-12-01 10:00:00\tm\t1234567\n");
    ChatHistory history;
    history.m_title = "T";
    history.m_messages.push_back(MakeChatMessage("user", "hi", ""));

    const std::string plain = BuildExportText(history, "", false, path);
    EXPECT_EQ(plain.find("## Metrics"), std::string::npos);
    const std::string text = BuildExportText(history, "", true, path);
    // rfind with position 0 matches only at the start, so this checks that the metrics are
    // appended to an otherwise unchanged export.
    ASSERT_EQ(text.rfind(plain + "\n\n---\n\n## Metrics\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("| Prompt tokens, all requests | 1,234,567 |"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
}

TEST(ExportFileWrite, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    const std::string folder = cw_test::CurrentHome() + "/exports";
    fs::create_directories(folder);
    // The umask belongs to the whole process, so it is put back right after the write. A new file
    // gets 0666 without the bits of 027, which is 0640.
    const mode_t old = ::umask(027);
    ASSERT_TRUE(WriteExportFile(folder + "/new.md", "# A"));
    ::umask(old);
    EXPECT_EQ(cw_test::Slurp(folder + "/new.md"), "# A\n");
    EXPECT_EQ(ModeOf(folder + "/new.md"), 0640u);

    cw_test::Spit(folder + "/kept.md", "old");
    ::chmod((folder + "/kept.md").c_str(), 0604);
    // 0604 is not what the usual umask of 022 would give (0644), so finding it again shows that
    // the mode came from the replaced file.
    ASSERT_TRUE(WriteExportFile(folder + "/kept.md", "# B"));
    EXPECT_EQ(cw_test::Slurp(folder + "/kept.md"), "# B\n");
    EXPECT_EQ(ModeOf(folder + "/kept.md"), 0604u);

    // Through a link the link stays and its file gets the text.
    fs::create_symlink(folder + "/kept.md", folder + "/link.md");
    ASSERT_TRUE(WriteExportFile(folder + "/link.md", "# C"));
    EXPECT_TRUE(fs::is_symlink(folder + "/link.md"));
    EXPECT_EQ(cw_test::Slurp(folder + "/kept.md"), "# C\n");
    // The three are new.md, kept.md and link.md.
    EXPECT_EQ(EntriesIn(folder), 3u) << "no temporary file is left";

    std::string error;
    EXPECT_FALSE(WriteExportFile(folder, "# D", &error)) << "a folder is not replaced";
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(EntriesIn(folder), 3u);
}

TEST(ExportFileWrite, AFailedWriteLeavesTheEarlierFileWhole) {
    const std::string folder = cw_test::CurrentHome() + "/exports";
    fs::create_directories(folder);
    const std::string target = folder + "/chat.md";
    const std::string before = "earlier export\n" + std::string(100, 'x');
    cw_test::Spit(target, before);

    // A disk that fills up mid-write: the text is larger than the file-size limit.
    const std::string text(64 * 1024, 'y');
    // Runs in a child process because the signal setting and the size limit would otherwise stay
    // in force for the tests that follow.
    EXPECT_TRUE(cw_test::InChild([&] {
        // By default this signal ends the process when the limit is passed. Ignored, it lets the
        // write fail with an error that WriteExportFile has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            16 * 1024, 16 * 1024
        };
        // Without the limit the write would succeed and prove nothing, so a failure to set it
        // fails the test.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        return !WriteExportFile(target, text);
    }));
    EXPECT_EQ(cw_test::Slurp(target), before);
    EXPECT_EQ(EntriesIn(folder), 1u);

    // Only root can give the file to another user and switch to that user. The checks above need
    // no rights and have already run.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as uid 65534";
    // A read-only folder whose file uid 65534 may write: the file is not rewritten in place.
    const fs::path root = fs::path(cw_test::CurrentHome()).parent_path();
    // Opens each folder from the export folder up to the parent of the home, because another user
    // needs search permission on all of them to reach the file.
    for (fs::path p = folder; p != root.parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // The file now belongs to uid 65534 and is writable by it, so writing in place would work.
    // Only the folder, at 0555, forbids creating a file beside it, so the failure expected below
    // shows that the write goes through a new file.
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ::chmod(target.c_str(), 0644);
    EXPECT_TRUE(cw_test::InChild([&] { return !WriteExportFile(target, "# new"); }, true));
    EXPECT_EQ(cw_test::Slurp(target), before);
    ::chmod(folder.c_str(), 0755);
}
