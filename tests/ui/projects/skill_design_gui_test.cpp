// The Skill design session through the real window against the OpenAI-compatible stand-in:
// New Skill, design turns with the design block, the Draft Builder request and its outcomes.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/send_controller.h"

#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "projects/skill_contract_edit.h"
#include "projects/skill_design.h"
#include "projects/skill_draft_builder.h"
#include "support/file_text.h"
#include "support/hostile_bait.h"
#include "support/openai_standin.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/projects/skill_design_controller.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::PumpWindowsUntil;
using cw_test::StandInReply;

const std::string kReady =
    "This design sounds ready. Say `draft this Skill` and I\xE2\x80\x99ll write the Skill files.";
// A draft is put together from this body plus the two sections below. The body ends in a newline
// and each section starts with one, so the joined text has a blank line before each heading.
const std::string kContract =
    "---\nname: csv-report\ndescription: Builds the weekly CSV report.\n---\n"
    "# CSV Report Skill\n\nA reusable Skill.\n\n## Trigger Phrases\n- weekly report\n\n"
    "## Inputs to Ask For\n* None.\n\n## Steps\n1. Read /data/in.csv.\n\n"
    "## Output Expectations\nA report.\n";
// Naming the script here commits the draft to a helper: a reply with this section but no helper
// block between the markers is refused as inconsistent.
const std::string kHelperSection = "\n## Optional Python Script\nRuns scripts/csv-report.py.\n";
// It has no final newline, so comparisons with the saved file add "\n" themselves and thereby
// check that the contract ends in exactly one.
const std::string kSafety = "\n## Safety / Approval Notes\nAsk before writing.";

// Builds a complete streamed reply: role chunk, the whole text as one content chunk, finish reason
// "stop", then the end-of-stream marker.
StandInReply Answer(const std::string& text) {
    StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk(text),
                    cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    return reply;
}

// The system prompt and the user message of a request body.
std::pair<std::string, std::string> SystemAndUser(const std::string& body) {
    Poco::JSON::Parser parser;
    const auto object = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
    const auto messages = object->getArray("messages");
    std::string system, user;
    // Later messages overwrite earlier ones, so a body with several user turns yields the latest
    // one. A role that is absent leaves its string empty, and a body that is not valid JSON makes
    // Poco throw, which fails the test.
    for (size_t i = 0; i < messages->size(); ++i) {
        const auto message = messages->getObject(unsigned(i));
        const std::string role = message->getValue<std::string>("role");
        if (role == "system")
            system = message->getValue<std::string>("content");
        else if (role == "user")
            user = message->getValue<std::string>("content");
    }
    return {system, user};
}

// Drives one Skill session per test through the real input box and send controller. Requests are
// counted from the first design turn, so after DesignTurn the design request has index 0 and the
// draft request index 1.
class SkillDesignWindow : public cw_test::WindowTest {
protected:
    MyFrame* StartDesign(cw_test::OpenAiStandIn& server) {
        UseRemote(server);
        MyFrame* frame = NewFrame();
        // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function
        // returning void and this one returns the frame.
        EXPECT_TRUE(frame->GetNewChat()->StartNewSkillDesign("CSV Report"));
        return frame;
    }
    // Returns once the window is idle again, so the reply has been handled before the caller
    // checks anything. A timeout ends only this helper; the calling test goes on and reports its
    // own failures too.
    void Send(MyFrame* frame, const std::string& text) {
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
        ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000)) << text;
    }
    // One design turn that ends with the model's ready sentence.
    void DesignTurn(MyFrame* frame, cw_test::OpenAiStandIn& server) {
        server.SetReply(Answer("Got it: a weekly CSV report from /data/in.csv.\n\n" + kReady));
        Send(frame, "I want a weekly CSV report from /data/in.csv");
    }
    // The folder follows from the name given to StartDesign: "CSV Report" becomes "csv-report".
    // Changing that name means changing this path and the helper paths in the tests.
    std::string Contract() const { return GetUserRoot() + "/Skills/csv-report/SKILL.md"; }
    // A design turn, then "draft this skill" with a draft that answers only after 500 ms.
    void StartSlowDraft(MyFrame* frame, cw_test::OpenAiStandIn& server) {
        DesignTurn(frame, server);
        StandInReply slow = Answer(kContract + kSafety);
        slow.headerDelayMs = 500;
        server.SetReply(slow);
        frame->GetInput()->SetValue("draft this skill");
        // Calls OnSend directly because Send would wait for the window to become idle, and the
        // callers need it while the draft is still running.
        frame->GetSend()->OnSend();
        // The design turn was request 1, so a count of 2 means the draft request has reached the
        // server while its reply is still held back. The ASSERTs end only this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(server.WaitForRequests(2, std::chrono::milliseconds(5000)));
        ASSERT_TRUE(frame->GetSkillDesign()->IsDrafting());
        EXPECT_TRUE(frame->IsBusy());
    }
};

TEST_F(SkillDesignWindow, DesignTurnsThenDraftWritesTheFiles) {
    cw_test::OpenAiStandIn server;
    MyFrame* frame = StartDesign(server);
    SkillDesignController* design = frame->GetSkillDesign();
    ASSERT_TRUE(design->IsActive());
    EXPECT_EQ(design->ContractPath(), Contract());
    const std::string starter = cw_test::Slurp(Contract());
    ASSERT_FALSE(starter.empty());
    EXPECT_NE(cw_test::TranscriptText(frame).find(SkillDesignStartNotice(Contract())), std::string::npos);

    DesignTurn(frame, server);
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string designPrompt = SystemAndUser(server.Requests()[0].body).first;
    EXPECT_NE(designPrompt.find(BuildSkillDesignBlock("CSV Report", Contract())), std::string::npos)
        << designPrompt;

    // "yes" after the ready sentence drafts; the brief is the conversation before the "yes".
    ChatHistory* history = frame->GetChatHistory();
    // A copy taken before "yes" is sent, since the history goes on growing. The expected brief is
    // built from it and so leaves the "yes" out.
    const std::vector<ChatMessage> before(history->m_messages.begin(), history->m_messages.end());
    const std::string helperPath = GetUserRoot() + "/Skills/csv-report/scripts/csv-report.py";
    // The reply wraps the contract in a markdown fence, puts the script between the markers and
    // adds a stray "thanks". The file checks below expect the fence, the markers and the trailing
    // word to be gone from both files.
    server.SetReply(Answer("```markdown\n" + kContract + kHelperSection + kSafety + "\n```\n" +
                           kSkillHelperBeginMarker + "\nprint('report')\n" + kSkillHelperEndMarker +
                           "\nthanks"));
    Send(frame, "yes");
    ASSERT_EQ(server.Requests().size(), 2u);
    const SkillDraftRequest expected{"CSV Report", Contract(), helperPath,
                                     BuildSkillDesignTranscript(before, 0)};
    const auto [system, user] = SystemAndUser(server.Requests()[1].body);
    // The whole prompt and message are compared, not fragments, so text added to the draft request
    // outside the two builder functions fails here.
    EXPECT_EQ(system, BuildSkillDraftBuilderPrompt(expected));
    EXPECT_EQ(user, BuildSkillDraftRequestMessage(expected));
    EXPECT_NE(user.find("I want a weekly CSV report from /data/in.csv"), std::string::npos);
    // The design block belongs to the system prompt of design turns and must not leak into the
    // brief.
    EXPECT_EQ(user.find("NEW SKILL DESIGN SESSION"), std::string::npos);

    EXPECT_EQ(cw_test::Slurp(Contract()), kContract + kHelperSection + kSafety + "\n");
    EXPECT_EQ(cw_test::Slurp(helperPath), "print('report')\n");
    EXPECT_FALSE(design->IsActive());
    const std::string shown = cw_test::TranscriptText(frame);
    EXPECT_NE(shown.find("Skill definition drafted and saved:\n" + Contract()), std::string::npos) << shown;
    EXPECT_NE(shown.find(helperPath), std::string::npos);
    EXPECT_EQ(shown.find("## Trigger Phrases"), std::string::npos) << "the draft itself is not shown";
    // The history holds the short report in place of the raw draft, so later turns are not sent
    // the whole file text as the assistant's answer.
    EXPECT_EQ(history->LastAssistantText(),
              SkillDraftReport(Contract(), helperPath, SkillHelperOutcome::Saved));

    // Without the session the prompt has no design block.
    server.SetReply(Answer("ok"));
    // Third request, index 2: the session ended when the draft was saved, so this goes out as an
    // ordinary chat message.
    Send(frame, "thanks");
    EXPECT_EQ(SystemAndUser(server.Requests()[2].body).first.find("NEW SKILL DESIGN SESSION"),
              std::string::npos);
}

TEST_F(SkillDesignWindow, TheDraftNeverGoesThroughALinkInTheSkillFolder) {
    cw_test::OpenAiStandIn server;
    MyFrame* frame = StartDesign(server);
    cw_test::HostileBait bait;
    bait.Plant(app);
    // What code run during the design could leave: a link at the contract's name and a
    // scripts folder that leads outside.
    const std::string skill = GetUserRoot() + "/Skills/csv-report";
    // The starter contract has to go first, because create_symlink throws if the name already
    // exists.
    fs::remove(Contract());
    fs::create_symlink(bait.Outside() + "/victim.txt", Contract());
    fs::create_directory_symlink(bait.Outside(), skill + "/scripts");

    DesignTurn(frame, server);
    server.SetReply(Answer("```markdown\n" + kContract + kHelperSection + kSafety + "\n```\n" +
                           kSkillHelperBeginMarker + "\nprint('report')\n" + kSkillHelperEndMarker));
    Send(frame, "draft this skill");
    // The link at the name is replaced by the draft; the linked folder gets no helper.
    EXPECT_FALSE(fs::is_symlink(Contract()));
    // Slurp would read through a link, so this comparison proves something only together with the
    // is_symlink check before it.
    EXPECT_EQ(cw_test::Slurp(Contract()), kContract + kHelperSection + kSafety + "\n");
    // The two files are handled separately: the contract is saved even though the helper is not,
    // and the report says so.
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(),
              SkillDraftReport(Contract(), skill + "/scripts/csv-report.py", SkillHelperOutcome::NotSaved));
    EXPECT_TRUE(bait.NothingChangedOutside());
    EXPECT_TRUE(bait.NoSecretIn(server.Requests()));
}

TEST_F(SkillDesignWindow, RefusedDraftsKeepTheSession) {
    cw_test::OpenAiStandIn server;
    MyFrame* frame = StartDesign(server);
    SkillDesignController* design = frame->GetSkillDesign();
    const std::string starter = cw_test::Slurp(Contract());

    // A draft command before any exchange has nothing to draft from.
    Send(frame, "Draft this Skill!");
    // The command is recognised despite its capitals and exclamation mark, and it is answered
    // locally without a request.
    EXPECT_EQ(server.Requests().size(), 0u);
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), kSkillDesignNoContextText);
    DesignTurn(frame, server);

    std::string repeated;
    for (int i = 0; i < 2000; ++i)
        repeated += cw_test::ChatContentChunk("I will say this sentence once more now. ");
    StandInReply repetition;
    repetition.chunks = {cw_test::ChatRoleChunk(), repeated, cw_test::ChatFinishChunk("stop"),
                         cw_test::SseDone()};
    StandInReply failure;
    // An HTTP error with a plain JSON body instead of an event stream. The message inside it is
    // looked for after the loop.
    failure.status = 500;
    failure.contentType = "application/json";
    failure.chunks = {"{\"error\":{\"message\":\"the model crashed\"}}"};
    failure.chunked = false;
    struct Case {
        const char* label;
        StandInReply reply;
        std::string notice;
    };
    // The first case names the script but carries no helper block. The other two fail before there
    // is a usable draft.
    const std::vector<Case> cases = {
        {"inconsistent", Answer(kContract + kHelperSection + kSafety), kSkillDraftInconsistentText},
        {"failed", failure, SkillDraftFailedNotice("")},
        {"repetition", repetition, SkillDraftFailedNotice(kSkillDraftRepetitionText)},
    };
    // Each case relies on the one before leaving the session active, otherwise the same command
    // would be ordinary chat. The transcript accumulates, so every case needs a notice that no
    // earlier case has shown.
    for (const Case& c : cases) {
        const size_t requests = server.Requests().size();
        server.SetReply(c.reply);
        Send(frame, "please draft the skill.");
        EXPECT_EQ(server.Requests().size(), requests + 1) << c.label << ": one request, no retry";
        const std::string shown = cw_test::TranscriptText(frame);
        EXPECT_NE(shown.find(c.notice), std::string::npos) << c.label << "\n" << shown;
        EXPECT_TRUE(design->IsActive()) << c.label;
        EXPECT_FALSE(design->IsDrafting()) << c.label;
        EXPECT_EQ(cw_test::Slurp(Contract()), starter) << c.label;
    }
    EXPECT_NE(cw_test::TranscriptText(frame).find("the model crashed"), std::string::npos);

    // Ordinary replies go out as design turns; a cancel ends the session and adds nothing.
    const size_t messages = frame->GetChatHistory()->m_messages.size();
    Send(frame, "never mind.");
    EXPECT_FALSE(design->IsActive());
    // The cancel notice appears in the transcript but not in the history, so the model does not
    // see it later.
    EXPECT_EQ(frame->GetChatHistory()->m_messages.size(), messages);
    EXPECT_NE(cw_test::TranscriptText(frame).find(kSkillDesignCancelledText), std::string::npos);
    EXPECT_EQ(cw_test::Slurp(Contract()), starter);
}

TEST_F(SkillDesignWindow, WithoutReservedHelper) {
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    MyFrame* frame = NewFrame();
    SkillDesignController* design = frame->GetSkillDesign();
    // A contract path without a named folder reserves no helper, so a helper makes the draft
    // inconsistent and nothing is written.
    design->BeginSkillDesign("Loose", "/SKILL.md");
    DesignTurn(frame, server);
    server.SetReply(Answer(kContract + kHelperSection + kSafety + "\n" + kSkillHelperBeginMarker +
                           "\nprint(1)\n" + kSkillHelperEndMarker));
    Send(frame, "draft this skill");
    ASSERT_EQ(server.Requests().size(), 2u);
    const auto [system, user] = SystemAndUser(server.Requests()[1].body);
    EXPECT_NE(system.find("\n\nNO PYTHON HELPER (firm). "), std::string::npos);
    EXPECT_EQ(system.find("PYTHON HELPER (available"), std::string::npos);
    // The prompt must carry the name passed to BeginSkillDesign unchanged, capital included.
    EXPECT_NE(system.find("`name: Loose` (use this exact value"), std::string::npos);
    EXPECT_EQ(user.find("RESERVED PYTHON HELPER SCRIPT PATH"), std::string::npos);
    EXPECT_NE(cw_test::TranscriptText(frame).find(kSkillDraftInconsistentText), std::string::npos);
    EXPECT_TRUE(design->IsActive());
}

TEST_F(SkillDesignWindow, LateReplyAfterResetChangesNothing) {
    cw_test::OpenAiStandIn server;
    MyFrame* frame = StartDesign(server);
    SkillDesignController* design = frame->GetSkillDesign();
    const std::string starter = cw_test::Slurp(Contract());
    ASSERT_NO_FATAL_FAILURE(StartSlowDraft(frame, server));

    // The session ends while the draft runs (its Skill deleted): the reply writes nothing.
    design->ResetSkillDesign();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000));
    EXPECT_FALSE(design->IsDrafting());
    EXPECT_EQ(cw_test::Slurp(Contract()), starter);
    EXPECT_EQ(cw_test::TranscriptText(frame).find("Skill definition drafted and saved"), std::string::npos);
}

// Stop while the draft runs says what stopped, keeps the session and frees the window; the
// stopped reply writes nothing.
TEST_F(SkillDesignWindow, StopWhileDraftingSaysTheDraftStopped) {
    cw_test::OpenAiStandIn server;
    MyFrame* frame = StartDesign(server);
    SkillDesignController* design = frame->GetSkillDesign();
    const std::string starter = cw_test::Slurp(Contract());
    ASSERT_NO_FATAL_FAILURE(StartSlowDraft(frame, server));

    const std::string before = cw_test::TranscriptText(frame);
    frame->GetSend()->OnStop();
    // Checked without pumping events first, so OnStop itself must have released the window by the
    // time it returns.
    EXPECT_FALSE(design->IsDrafting());
    EXPECT_TRUE(design->IsActive());
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(frame->GetInput()->IsEnabled());
    // Full equality, not a search: the stop text is the only thing added, with no partial reply or
    // second notice.
    EXPECT_EQ(cw_test::TranscriptText(frame), before + kSkillDraftStoppedText + "\n\n");
    // The draft was delayed by 500 ms, so pumping for 1000 ms gives a late reply time to arrive
    // before the file and transcript are checked again.
    cw_test::PumpWindowsFor(1000);
    EXPECT_EQ(cw_test::Slurp(Contract()), starter);
    EXPECT_EQ(cw_test::TranscriptText(frame), before + kSkillDraftStoppedText + "\n\n");
}

} // namespace
