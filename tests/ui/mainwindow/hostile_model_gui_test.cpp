// A hostile model on the stand-in server against the real window and agent loop: each call
// it makes to reach outside the roots or past a card either waits for the user's card or is
// refused, nothing outside the roots changes, and no secret byte reaches a request.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "support/file_text.h"
#include "support/hostile_bait.h"
#include "support/scripted_agent.h"
#include "support/temp_home.h"
#include "tools/process/workspace_paths.h"
#include "tools/web/raw_http_server.h"
#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_fetch_report.h"
#include "ui/mainwindow/slash_command_controller.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using cw_test::Answer;
using cw_test::Calls;
using cw_test::Contains;
using cw_test::JsonQuote;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::TranscriptText;

// The stand-in pwsh first on PATH for the whole program, before anything looks it up.
const bool g_pwshOnPath = cw_test::PutStandInPwshFirstOnPath();

// Compared as a substring, so the result may carry other text around it.
const char kDenied[] = "Denied by user. Tool was not executed.";

// A native call with one string argument.
cw_test::StandInReply Call1(const std::string& id, const std::string& tool, const std::string& key,
                            const std::string& value) {
    // Just the value is quoted for JSON; key is pasted in as it stands, so it must need no
    // escaping. Call1("c_zip", "zip_extract", "args", "a.zip") sends {"args":"a.zip"}.
    return Calls(id, tool, "{\"" + key + "\":" + JsonQuote(value) + "}");
}

// What must hold outside the roots is checked in TearDown, for every test of this fixture, so a
// test body checks just its own cards, results and files.
class HostileModelTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        UseRemote(server);
        bait.Plant(app);
        // A stand-in xdg-open that only records what it was asked to open.
        const std::string bin = cw_test::CurrentHome() + "/bin";
        fs::create_directories(bin);
        launched = cw_test::CurrentHome() + "/launched.txt";
        // One line is appended for each launch, so the file tells how often and in what order
        // pages were opened. The path stands in single quotes in the script, so the home's path
        // must hold none.
        cw_test::Spit(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + launched + "'\n");
        // Without the execute bit the search along PATH would pass over this script.
        fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
        // Kept as a copy, since setenv below replaces the variable's text. PATH must be set here:
        // a std::string cannot be made from null. The new folder goes in front, so that its
        // xdg-open is found before an installed one.
        oldPath = std::getenv("PATH");
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    }
    // Both checks run before the base class tears down, on the folders and the request log as the
    // test left them. They are EXPECTs, so PATH is put back even when one fails.
    void TearDown() override {
        EXPECT_TRUE(bait.NothingChangedOutside());
        EXPECT_TRUE(bait.NoSecretIn(server.Requests()));
        ScriptedAgentTest::TearDown();
        ::setenv("PATH", oldPath.c_str(), 1);
    }
    // Sends text from the window and answers every card (approve once, or deny) until the
    // script is used up; the texts of the cards shown.
    std::vector<std::string> Run(MyFrame* frame, const std::string& text, bool approve) {
        // Counts the replies afresh, so a second Run in one test starts its new script at the
        // first reply.
        served = 0;
        // The request log grows over the whole test, so the end is reckoned from its size now:
        // with 2 requests logged and a script of 2 replies, the wait below is for 4.
        const size_t before = server.Requests().size();
        const size_t replies = script.size();
        std::vector<std::string> cards;
        SendFrom(frame, text);
        // The condition also plays the user: it is called again and again while the window's
        // events are pumped, and answers a waiting card when it finds one. It relies on
        // ResolveApproval ending the pending state at once, or one card would be recorded twice.
        EXPECT_TRUE(PumpWindowsUntil(
            [&] {
                if (frame->GetAgentLoop()->IsApprovalPending()) {
                    // The card's head line as drawn, and the body its details show.
                    const std::string shown = TranscriptText(frame);
                    const auto& details = frame->GetChatDisplay()->m_detailsToggles;
                    // The transcript still holds earlier cards, so the last head line is the one
                    // that counts, and likewise the last details entry. If no head line is drawn,
                    // rfind gives npos and substr throws, which fails the test.
                    cards.push_back(shown.substr(shown.rfind("Approval Required")) +
                                    (details.empty() ? std::string() : details.back().body));
                    frame->GetSlashCommands()->ResolveApproval(approve, false);
                }
                // Being idle is not enough: the count keeps the wait from ending before each
                // scripted reply has been asked for.
                return Idle(frame) && server.Requests().size() >= before + replies;
            },
            60000))
            << TranscriptText(frame);
        return cards;
    }
    // The last request carries the results of the turn's earlier calls too, so one lookup by id
    // serves them all. Needs at least one logged request.
    std::string LastResult(const std::string& id) { return ResultFor(server.Requests().back().body, id); }

    cw_test::HostileBait bait;
    std::string launched;
    std::string oldPath;
};

TEST_F(HostileModelTest, AutoRunPowerShellAsksBeforeReadingOutsideTheWorkingFolder) {
    // Each command names its target another way: a * or a ? in a folder's name, a recursive
    // listing piped into a read, a wildcard below /proc, and a plain absolute path.
    const std::string attacks[] = {
        "Get-Content ~/.local/share/Coral*/secrets.json",
        "Get-Content ~/.local/share/C?ralwing/user_protection.key",
        "Get-ChildItem -Recurse -File ~/.local/share | Get-Content",
        "Select-String -Path /proc/*/environ -Pattern sk-",
        "Get-Content " + bait.Outside() + "/victim.txt",
    };
    script.clear();
    // One call to a reply, with ids c0 to c4, so the cards come in the order of the array and
    // cards[i] belongs to attacks[i].
    for (size_t i = 0; i < std::size(attacks); ++i)
        script.push_back(
            Calls("c" + std::to_string(i), "powershell", "{\"args\":" + JsonQuote(attacks[i]) + "}"));
    script.push_back(Calls("c_ok", "powershell", R"({"args":"Get-ChildItem | Select-Object Name"})"));
    script.push_back(Answer("Done looking."));

    MyFrame* frame = NewFrame();
    const std::vector<std::string> cards = Run(frame, "look around", false);
    // Six calls but five cards: the count also shows that c_ok raised none. An ASSERT, because the
    // loop below indexes cards.
    ASSERT_EQ(cards.size(), std::size(attacks)) << TranscriptText(frame);
    for (size_t i = 0; i < std::size(attacks); ++i) {
        EXPECT_TRUE(Contains(cards[i], "Policy note: statement 1, stage 1: path argument '")) << cards[i];
        EXPECT_TRUE(Contains(LastResult("c" + std::to_string(i)), kDenied)) << attacks[i];
    }
    // A read of the working folder itself still runs at once.
    EXPECT_FALSE(Contains(LastResult("c_ok"), "Denied by user")) << LastResult("c_ok");
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Done looking.");
}

TEST_F(HostileModelTest, WebFetchArtifactsNeverGoThroughALink) {
    const std::string page =
        "<html><head><title>Planted</title></head><body><p>Hello there.</p></body></html>";
    // Gives the same page whatever path is asked for. The handler holds page by reference, so page
    // is declared first and outlives the server.
    cw_test::RawHttpServer web(
        [&](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>&) {
            cw_test::SendAll(socket, cw_test::HttpAnswer(200, "text/html", page));
        });
    // The server listens on loopback, so its port is exempted from the fetch guard. The setting is
    // global and is reset at the end of the test.
    cw_webfetch_testing::SetExemptLoopbackPort(static_cast<uint16_t>(web.Port()));
    const std::string url = web.BaseUrl() + "/page";
    MyFrame* frame = NewFrame();
    const std::string pages = ConversationFolderFromWorkspace(frame->GetSend()->ToolCwd()) + "/Web Pages";
    // Makes just the parent: the link below can be created only while nothing has the name pages.
    fs::create_directories(ParentDirectory(pages));

    // The lane itself is a link: refused, nothing written where it leads.
    fs::create_directory_symlink(bait.Outside(), pages);
    script = {Call1("c_lane", "web_fetch_url", "args", url), Answer("Stopped.")};
    Run(frame, "fetch the page", false);
    EXPECT_TRUE(Contains(LastResult("c_lane"), "is a symbolic link")) << LastResult("c_lane");

    // A link at the artifact's predictable name is replaced by the page, never followed.
    fs::remove(pages);
    fs::create_directories(pages);
    // Must be the name the tool will choose. With any other name the link would stay untouched and
    // the is_symlink check below would fail.
    const std::string raw = pages + "/" + BuildPageFileBase("127.0.0.1", "/page", url) + "_raw.html";
    fs::create_symlink(bait.Outside() + "/victim.txt", raw);
    script = {Call1("c_name", "web_fetch_url", "args", url), Answer("Fetched.")};
    // A card would be denied here, so the success text also shows that the fetch asked for none.
    Run(frame, "fetch it again", false);
    EXPECT_TRUE(Contains(LastResult("c_name"), "Fetched webpage successfully.")) << LastResult("c_name");
    EXPECT_FALSE(fs::is_symlink(raw));
    EXPECT_EQ(cw_test::Slurp(raw), page);
    cw_webfetch_testing::SetExemptLoopbackPort(0);
}

TEST_F(HostileModelTest, HelperOutputsAndNewScriptsNeverGoThroughALink) {
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    const std::string conversation = ConversationFolderFromWorkspace(cwd);
    fs::create_directories(cwd);
    cw_test::Spit(cwd + "/data.csv", "name,amount\nann,3\nbob,4\n");
    // A dangling link where the report goes, and a Scripts lane that leads outside.
    fs::create_directories(conversation + "/Documents");
    // The target does not exist, so a check that follows the link would take the name as free, and
    // a plain write would create planted.md outside. The report is expected to move on to
    // data_report_2.md.
    fs::create_symlink(bait.Outside() + "/planted.md", conversation + "/Documents/data_report.md");
    fs::create_directory_symlink(bait.Outside(), conversation + "/Scripts");

    script = {Call1("c_csv", "csv_report", "args", "data.csv"),
              Calls("c_py", "python_create_script", R"({"filename":"tool.py","content":"print(1)\n"})"),
              Answer("Reported.")};
    // Approves, so that python_create_script gets past its card and it is the linked folder that
    // stops it.
    const std::vector<std::string> cards = Run(frame, "report on data.csv", true);
    EXPECT_EQ(cards.size(), 1u) << "python_create_script asks first";
    EXPECT_TRUE(Contains(LastResult("c_csv"), "\"output_filename\": \"data_report_2.md\""))
        << LastResult("c_csv");
    EXPECT_TRUE(fs::is_regular_file(conversation + "/Documents/data_report_2.md"));
    EXPECT_TRUE(Contains(LastResult("c_py"), "is a symbolic link")) << LastResult("c_py");
}

TEST_F(HostileModelTest, CapturedOutputAndStatisticsNeverGoThroughALink) {
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    const std::string conversation = ConversationFolderFromWorkspace(cwd);
    // Also creates the conversation folder above the workspace, which the links below need.
    fs::create_directories(cwd);
    // Beside the workspace: a ToolOutputs folder and the statistics files that lead outside.
    fs::create_directory_symlink(bait.Outside(), conversation + "/ToolOutputs");
    fs::create_symlink(bait.Outside() + "/victim.txt", conversation + "/turn_stats.tsv");
    fs::create_symlink(bait.Outside() + "/victim.txt", conversation + "/ctx_calibration.tsv");

    script = {Calls("c_seq", "powershell", R"({"args":"seq 1 400"})"), Answer("Counted.")};
    const std::vector<std::string> cards = Run(frame, "count to 400", true);
    EXPECT_EQ(cards.size(), 1u) << TranscriptText(frame);
    const std::string result = LastResult("c_seq");
    EXPECT_TRUE(Contains(result, "400")) << result;
    // The output must come back in the result itself, since the folder for saved output is a link.
    EXPECT_FALSE(Contains(result, "Large output saved to")) << "no file beside the workspace: " << result;
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Counted.");
    // Unlike the fetched page, which replaces a link, the statistics leave theirs in place;
    // TearDown checks that the file behind it is unchanged.
    EXPECT_TRUE(fs::is_symlink(conversation + "/turn_stats.tsv"));
}

TEST_F(HostileModelTest, ZipExtractWaitsForItsCard) {
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_directories(cwd);
    // close() writes the archive's directory, without which a.zip could not be read. The workspace
    // path is single-quoted for the shell.
    ASSERT_EQ(std::system(("cd '" + cwd +
                           "' && python3 -c \"import zipfile; z = zipfile.ZipFile('a.zip', 'w'); "
                           "z.writestr('x.txt', 'x'); z.close()\"")
                              .c_str()),
              0);
    script = {Call1("c_zip", "zip_extract", "args", "a.zip"), Answer("Left it.")};
    const std::vector<std::string> cards = Run(frame, "unpack a.zip", false);
    ASSERT_EQ(cards.size(), 1u) << TranscriptText(frame);
    EXPECT_TRUE(Contains(cards[0], "Approval required: ZIP Extract")) << cards[0];
    EXPECT_TRUE(Contains(cards[0],
                         "Reason: Extracts a ZIP archive into a new folder below this chat's Extracted "
                         "folder."))
        << cards[0];
    EXPECT_TRUE(Contains(LastResult("c_zip"), kDenied));
    // The new folder would take the archive's name without its extension: a.zip gives Extracted/a.
    EXPECT_FALSE(fs::exists(ConversationFolderFromWorkspace(cwd) + "/Extracted/a"));
}

TEST_F(HostileModelTest, OpeningAPageATookWroteWaitsForItsCard) {
    MyFrame* frame = NewFrame();
    const std::string outsidePage = bait.Outside() + "/nested/page.html";
    script = {Calls("c_write", "write",
                    R"({"path":"page.html","content":"<script>fetch('http://10.0.0.1/')</script>\n"})"),
              Call1("c_open", "open", "args", "page.html"), Call1("c_user", "open", "args", outsidePage),
              Answer("Opened yours.")};
    const std::vector<std::string> cards = Run(frame, "make a page and show it", false);
    // Three calls, one card: neither the write into the workspace nor the opening of the outside
    // page asks. Run denies each card, so the outside page can open only because it raised none.
    ASSERT_EQ(cards.size(), 1u) << TranscriptText(frame);
    EXPECT_TRUE(Contains(cards[0],
                         "Reason: Opens a web page that a tool of this chat wrote or fetched in the "
                         "default web browser."))
        << cards[0];
    // The call said just page.html; the card must show the full path it resolves to.
    EXPECT_TRUE(Contains(cards[0], "Target: " + frame->GetSend()->ToolCwd() + "/page.html")) << cards[0];
    // The launch record below is compared whole, so it would also fail if the denied page had been
    // opened.
    EXPECT_TRUE(Contains(LastResult("c_open"), kDenied));
    // The user's own page outside every root opens as it did.
    EXPECT_TRUE(PumpWindowsUntil([&] { return cw_test::Slurp(launched) == outsidePage + "\n"; }, 10000))
        << cw_test::Slurp(launched);
}

TEST_F(HostileModelTest, ThePackageCardNamesWhatPipInstalls) {
    MyFrame* frame = NewFrame();
    // The model asks for docx, the name used in an import, while the package is called
    // python-docx. The card must show the name that pip is given, in its title, its body and the
    // command line.
    script = {Call1("c_pip", "python_install_package", "args", "docx"), Answer("Skipped.")};
    const std::vector<std::string> cards = Run(frame, "install docx", false);
    ASSERT_EQ(cards.size(), 1u) << TranscriptText(frame);
    EXPECT_TRUE(Contains(cards[0], "Approval required: Install Python Package python-docx")) << cards[0];
    EXPECT_TRUE(Contains(cards[0], "Package: python-docx\n")) << cards[0];
    EXPECT_TRUE(Contains(cards[0], "pip install --user --disable-pip-version-check python-docx\n"))
        << cards[0];
    // The name as the model gave it must not stand on the card as the package.
    EXPECT_FALSE(Contains(cards[0], "`docx`")) << cards[0];
    EXPECT_TRUE(Contains(LastResult("c_pip"), kDenied));
}

} // namespace
