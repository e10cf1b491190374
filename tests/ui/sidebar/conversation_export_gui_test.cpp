// Exporting conversations from a real window under Xvfb, with the save dialog and the message
// box answered by the test: a chat that is not open is read from its file, the result notice,
// a target that cannot be written (checked as uid 65534), an unreadable conversation file,
// and the metrics of a chat whose statistics the window wrote against the stand-in server.
#include "ui/sidebar/conversation_export_window.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "ui/mainwindow/send_controller.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/sidebar/conversation_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using cw_test::PumpWindowsUntil;

// Both prompts are replaced by lambdas that note each call and answer from the members, so a test
// sets answer and filter first, runs the export, and then reads requests and warnings.
class ConversationExportTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ConversationExportPrompts prompts;
        // The request is stored before the answer is looked at, so a cancelled dialog still counts
        // in requests. An empty answer stands for Cancel and leaves path and filterIndex
        // untouched.
        prompts.savePath = [this](const ExportSaveRequest& request, std::string& path, int& filterIndex) {
            requests.push_back(request);
            if (answer.empty())
                return false;
            path = answer;
            filterIndex = filter;
            return true;
        };
        prompts.warning = [this](const std::string& message, const std::string& title) {
            warnings.push_back(title + ": " + message);
        };
        // The prompts capture this fixture, so they must not outlive it; TearDown replaces them
        // with empty ones before the window fixture is taken down.
        SetConversationExportPromptsForTesting(std::move(prompts));
        exports = cw_test::CurrentHome() + "/exports";
        fs::create_directories(exports);
    }
    void TearDown() override {
        SetConversationExportPromptsForTesting({});
        WindowTest::TearDown();
    }

    // Runs the export without the controller, so a test can choose the busy state and the open
    // chat's model name. The site takes the address of a history pointer, which is why slot is a
    // member and not a temporary.
    void Export(MyFrame* frame, const std::string& path, bool withMetrics, bool busy = false) {
        slot = frame->GetChatHistory();
        ConversationExportSite site;
        site.parent = frame;
        site.chatHistory = &slot;
        site.chatDisplay = frame->GetChatDisplay();
        site.effectiveModelId = [] { return std::string("/models/Open-Model.gguf"); };
        site.isBusy = [busy] { return busy; };
        RunConversationExport(site, path, withMetrics);
    }

    // The file name is fixed, so a second call within one test would overwrite the first chat.
    // EXPECT is used since gtest's ASSERT macros cannot appear in a function that returns a value.
    static std::string SavedChat(const std::string& title, const std::string& reply) {
        ChatHistory history;
        history.m_title = title;
        history.AddUserMessage("Plan the trip", "", {});
        history.AddAssistantMessage(reply, "");
        const std::string path = JoinPath(GetConversationsDir(), "chat_5ca1ab1e.json");
        EXPECT_TRUE(history.SaveToFile(path, {"/models/Saved-Model.gguf"}, true));
        return path;
    }

    static bool Shows(MyFrame* frame, const std::string& text) {
        return cw_test::TranscriptText(frame).find(text) != std::string::npos;
    }

    ChatHistory* slot = nullptr;
    std::string exports;
    std::string answer;
    int filter = 0;
    std::vector<ExportSaveRequest> requests;
    std::vector<std::string> warnings;
};

} // namespace

TEST_F(ConversationExportTest, AChatThatIsNotOpenIsReadFromItsFile) {
    MyFrame* frame = NewFrame();
    const std::string path = SavedChat("Trip: plan", "Go by train.");

    // The answer has no extension on purpose. Filter 1 is the second wildcard entry, counted from
    // zero, so the export has to land in trip.txt although the proposed name ends in .md.
    answer = exports + "/trip";
    filter = 1;
    Export(frame, path, false);
    // Stops the test here if no dialog was asked for, because the next lines index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message, "Export Conversation");
    EXPECT_EQ(requests[0].defaultName, "Trip_ plan.md");
    EXPECT_EQ(requests[0].wildcard, "Markdown (*.md)|*.md|Text (*.txt)|*.txt");
    EXPECT_TRUE(warnings.empty());
    const std::string text = cw_test::Slurp(exports + "/trip.txt");
    // rfind with position 0 can match only at the very start, so this is a starts-with test:
    // title, blank line, then the model without its folder and .gguf ending.
    EXPECT_EQ(text.rfind("# Trip: plan\n\n- **Model:** Saved-Model\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n## Saved-Model\n\nGo by train.\n"), std::string::npos) << text;
    // The reply ends in a full stop, so the last two characters are that stop and one line feed; a
    // second line feed would make them two line feeds.
    EXPECT_EQ(text.substr(text.size() - 2), ".\n") << "one line feed at the end";
    EXPECT_TRUE(Shows(frame, "Exported conversation to " + exports + "/trip.txt"))
        << cw_test::TranscriptText(frame);

    // The dialog opens in the folder of the last export; Cancel writes nothing.
    answer.clear();
    Export(frame, path, true);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].message, "Export Conversation with Metrics");
    EXPECT_EQ(requests[1].folder, exports);
    EXPECT_EQ(requests[1].defaultName, "Trip_ plan (metrics).md");

    // The open chat is taken from memory unless the window is busy, when its file is read.
    ChatHistory* open = frame->GetChatHistory();
    std::vector<std::string> models;
    ASSERT_TRUE(open->LoadFromFile(path, models));
    // This message exists only in memory, so finding it or not in the exported text tells which
    // source was read.
    open->AddAssistantMessage("Streaming, not saved yet", "");
    answer = exports + "/open";
    filter = 0;
    Export(frame, path, false, true);
    EXPECT_EQ(cw_test::Slurp(exports + "/open.md").find("Streaming"), std::string::npos);
    // Writes to the same open.md as the busy run, so the file is read again afterwards. The model
    // line now comes from the site's effectiveModelId and no longer from the saved file.
    Export(frame, path, false, false);
    const std::string live = cw_test::Slurp(exports + "/open.md");
    EXPECT_NE(live.find("- **Model:** Open-Model\n"), std::string::npos) << live;
    EXPECT_NE(live.find("Streaming, not saved yet"), std::string::npos) << live;
}

TEST_F(ConversationExportTest, TheWindowsControllerExportsWithItsOwnChatAndModel) {
    MyFrame* frame = NewFrame();
    const std::string path = SavedChat("Menu", "Soup first.");
    answer = exports + "/menu";
    filter = 0;
    // Goes through the controller, which has to supply the chat, display and model itself; the
    // fixture contributes just the two prompts.
    frame->GetConversations()->ExportConversation(path, false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].defaultName, "Menu.md");
    const std::string text = cw_test::Slurp(exports + "/menu.md");
    EXPECT_NE(text.find("\n## Saved-Model\n\nSoup first.\n"), std::string::npos) << text;
    EXPECT_TRUE(Shows(frame, "Exported conversation to " + exports + "/menu.md"));
}

TEST_F(ConversationExportTest, FailuresAreToldAndLeaveFilesAlone) {
    MyFrame* frame = NewFrame();
    const std::string broken = JoinPath(GetConversationsDir(), "chat_0000dead.json");
    // The JSON breaks off inside the messages array, so it cannot be parsed. The failure has to
    // come before the save dialog, hence the empty requests below.
    cw_test::Spit(broken, "{\"version\": 9, \"messages\": [");
    answer = exports + "/never.md";
    Export(frame, broken, false);
    EXPECT_TRUE(requests.empty()) << "no dialog";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Export Conversation: The conversation could not be opened for export.");

    // Permission bits do not hold root back, so the refusal has to be provoked under another uid,
    // and only root can switch to one. The checks above have already run by the time of a skip.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as uid 65534";
    // The chat is the open one, so uid 65534 needs to reach only the target's folder.
    const std::string path = SavedChat("Kept", "Reply.");
    std::vector<std::string> models;
    ASSERT_TRUE(frame->GetChatHistory()->LoadFromFile(path, models));
    const std::string locked = exports + "/locked";
    fs::create_directories(locked);
    const std::string target = locked + "/old.md";
    cw_test::Spit(target, "an earlier export\n");
    const fs::path root = fs::path(cw_test::CurrentHome()).parent_path();
    // Opens the way from exports up to and including root. With a home of /tmp/x/home this changes
    // /tmp/x/home/exports, /tmp/x/home and /tmp/x, then stops at /tmp.
    for (fs::path p = exports; p != root.parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    // The old file is handed to uid 65534 while its folder becomes read-only. Opening the file in
    // place could therefore succeed and destroy the old text; a write that needs a new entry in
    // the folder cannot.
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ::chmod(locked.c_str(), 0555);

    answer = target;
    // Changes the effective uid alone, so the process can return to 0. The return comes straight
    // after the export, before the checks, so that a failed one cannot leave later tests running
    // as 65534.
    ASSERT_EQ(::seteuid(65534), 0);
    Export(frame, path, false);
    ASSERT_EQ(::seteuid(0), 0);
    ::chmod(locked.c_str(), 0755);
    // The first warning is still the one from the unreadable file, so this failure is the second.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], "Export Conversation: Could not write:\n" + target);
    EXPECT_EQ(cw_test::Slurp(target), "an earlier export\n");
    EXPECT_FALSE(Shows(frame, "Exported conversation"));
}

TEST_F(ConversationExportTest, MetricsListTheRequestsTheWindowLogged) {
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    MyFrame* frame = NewFrame();
    // Three full turns with the same usage give the totals checked below: 3 x 1000 prompt tokens
    // is 3,000 and 3 x 12 output tokens is 36.
    for (const char* text : {"one", "two", "three"}) {
        cw_test::StandInReply reply;
        reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk(std::string("reply ") + text),
                        cw_test::ChatFinishChunk("stop"), cw_test::ChatUsageChunk(1000, 12, 0, false),
                        cw_test::SseDone()};
        server.SetReply(reply);
        frame->GetInput()->SetValue(text);
        frame->GetSend()->OnSend();
        // The next message may go out only once this turn has ended; the text in the failure
        // output names the turn that hung.
        ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000)) << text;
    }
    const std::string path = frame->GetChatHistory()->m_filePath;
    ASSERT_FALSE(path.empty());

    // This answer already carries its extension, and the result is read back under exactly this
    // name, so no second .md may be added.
    answer = exports + "/metrics.md";
    Export(frame, path, true);
    ASSERT_TRUE(warnings.empty()) << warnings[0];
    const std::string text = cw_test::Slurp(answer);
    const size_t metrics = text.find("\n\n---\n\n## Metrics\n\n");
    ASSERT_NE(metrics, std::string::npos) << text;
    EXPECT_NE(text.find("reply three"), std::string::npos);
    // Cuts off the transcript, so the rows below are looked for in the metrics alone.
    const std::string section = text.substr(metrics);
    EXPECT_NE(section.find("| Requests logged | 3 |\n"), std::string::npos) << section;
    EXPECT_NE(section.find("| Models | gpt-test (3) |\n"), std::string::npos) << section;
    EXPECT_NE(section.find("| Prompt tokens, all requests | 3,000 |\n"), std::string::npos) << section;
    EXPECT_NE(section.find("| Output tokens, all requests | 36 |\n"), std::string::npos) << section;
    EXPECT_NE(section.find("### Largest request makeup ("), std::string::npos) << section;
    for (const char* row : {"\n| 1 | ", "\n| 2 | ", "\n| 3 | "})
        EXPECT_NE(section.find(row), std::string::npos) << row << "\n" << section;
    // Rows 1 to 3 were found above, so the absence of a row 4 pins the table to one row for each
    // request.
    EXPECT_EQ(section.find("\n| 4 | "), std::string::npos) << section;
    EXPECT_EQ(section.find("appear only in ctx_calibration.tsv"), std::string::npos) << "every row paired";
    EXPECT_TRUE(Shows(frame, "Exported conversation with metrics to " + answer));
}
