// web_fetch_url through the real window and agent loop: a model on the stand-in server
// fetches from a loopback web server, and each report, saved file and file card comes back
// into the turn; a fetch already running refuses the next start; Stop and closing the
// window end a fetch in flight.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "app/post_event.h"
#include "conversation/chat_history.h"
#include "mainwindow/tool_runners.h"
#include "support/file_text.h"
#include "support/scripted_agent.h"
#include "support/temp_home.h"
#include "tools/web/raw_http_server.h"
#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_fetch_tool.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using cw_test::Answer;
using cw_test::Calls;
using cw_test::Contains;
using cw_test::HttpAnswer;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::SendAll;
using cw_test::StandInReply;
using cw_test::TranscriptText;

// The id given here is the one ResultFor and the stored tool_call_id are matched on later, so each
// call in a script needs its own. JsonQuote escapes the URL, so the arguments stay valid JSON
// whatever the path holds: a URL U becomes {"args":"U"}.
StandInReply Fetch(const std::string& id, const std::string& url) {
    return Calls(id, "web_fetch_url", R"({"args":)" + cw_test::JsonQuote(url) + "}");
}

// The text between the first `before` and the next `after`; "" when either is missing.
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
    const size_t start = text.find(before);
    if (start == std::string::npos)
        return {};
    // The search for `after` starts behind the whole of `before`, so the two markers cannot
    // overlap. With "Saved: /x.md (9 bytes)", "Saved: " and " (", start is 0, the search begins at
    // 7, finds 12, and the 5 characters "/x.md" come back.
    const size_t end = text.find(after, start + before.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(start + before.size(), end - start - before.size());
}

// The digest coreutils gives for a file; "" when it cannot run.
std::string Sha256sum(const std::string& path) {
    std::string digest;
    // The quotes keep a path with a space, such as one under "Web Pages", a single argument for
    // the shell.
    if (FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
        // 64 hex digits of a SHA-256 and the closing NUL. The %64s below stops at the blank before
        // the file name, so only the digest is read.
        char hex[65] = {};
        if (std::fscanf(pipe, "%64s", hex) == 1)
            digest = hex;
        ::pclose(pipe);
    }
    return digest;
}

// Served by the web server and compared byte for byte with the saved file. The script holds a tag
// inside a string and the link is relative, so the extraction has to drop the first and resolve
// the second.
const std::string kArticle =
    "<!DOCTYPE html><html><head><title>Tide Tables</title><script>var x = '<p>';</script></head>"
    "<body><nav><a href=\"/\">Home</a></nav><h1>Tide tables</h1>"
    "<p>High water at the harbour is at 06:12 and 18:40; see <a href=\"/tides/march\">March</a>.</p>"
    "<ul><li>Spring tides</li><li>Neap tides</li></ul></body></html>";
const std::string kJson = "[{\"station\":\"harbour\",\"high\":\"06:12\"}]";
// Its "endobj" is the text the test looks for in the tool result to see whether any of the body
// leaked into it.
const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";

std::string MissingPage() {
    std::string words;
    // The sentence is 45 bytes, so the loop ends after 67 rounds with 3015, far above the 800
    // bytes an error page may bring into the report. The truncation note must therefore appear.
    while (words.size() < 3000)
        words += "This page was moved somewhere else entirely. ";
    return "<html><body><h1>Not Found</h1><p>" + words + "</p></body></html>";
}

// Two servers work together here: the inherited `server` plays the model and hands out `script` in
// order, while `web` serves the pages the tool fetches. The page handler runs beside the test's
// event pumping, so what the two share, `release` and `held`, is atomic.
class WebFetchWindowTest : public cw_test::ScriptedAgentTest {
protected:
    std::atomic<bool> release{false}; // lets the held answer of /held go
    std::atomic<int> held{0};         // requests of /held received
    std::unique_ptr<cw_test::RawHttpServer> web;

    void SetUp() override {
        ScriptedAgentTest::SetUp();
        UseRemote(server);
        // The handler captures the fixture and uses its counters, so `web` has to be gone before
        // the fixture is. A path not listed below gets no answer written at all.
        web = std::make_unique<cw_test::RawHttpServer>(
            [this](Poco::Net::StreamSocket& socket, const std::string& head, const std::atomic<bool>& stop) {
                const std::string path = cw_test::RequestPath(head);
                if (path == "/article")
                    SendAll(socket, HttpAnswer(200, "text/html; charset=utf-8", kArticle));
                else if (path == "/data")
                    SendAll(socket, HttpAnswer(200, "", kJson));
                else if (path == "/paper.pdf")
                    SendAll(socket, HttpAnswer(200, "application/pdf", kPdf));
                else if (path == "/missing")
                    SendAll(socket, HttpAnswer(404, "text/html", MissingPage()));
                else if (path == "/held") {
                    // Counted before the wait, so a test that sees the count knows the request has
                    // arrived and is still unanswered.
                    ++held;
                    // Two ways out: a test sets `release`, or the server itself is being stopped.
                    // Without the second a server shut down early would wait on this loop for
                    // good.
                    while (!release && !stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    SendAll(socket, HttpAnswer(503, "text/plain", ""));
                }
            });
        // The port is known only once the server exists. The setting lives outside the fixture,
        // which is why TearDown puts it back to 0 for the next test.
        cw_webfetch_testing::SetExemptLoopbackPort(static_cast<uint16_t>(web->Port()));
    }
    void TearDown() override {
        // The order matters: the held answer is let go first, so no fetch hangs on it while the
        // base class tears down. Then the workers are waited for, and only when none is left does
        // the server they talk to go away.
        release = true;
        ScriptedAgentTest::TearDown();
        EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), 0);
        web.reset();
        cw_webfetch_testing::SetExemptLoopbackPort(0);
    }
    std::string Url(const std::string& path) const { return web->BaseUrl() + path; }
    bool FetchRunning(MyFrame* frame) const {
        // Both halves are needed. `held` never goes down again, so alone it would stay true after
        // the answer, and the loop alone could be running before the request has reached the
        // server.
        return held.load() > 0 && frame->GetAgentLoop()->IsBackgroundRunning();
    }
};

TEST_F(WebFetchWindowTest, EachKindOfResponseComesBackIntoTheTurn) {
    // A batch of fetches runs its first call only, so the model asks for one at a time.
    script = {Fetch("c_html", Url("/article")), Fetch("c_json", Url("/data")),
              Fetch("c_pdf", Url("/paper.pdf")), Fetch("c_404", Url("/missing")), Answer("Read them all.")};
    MyFrame* frame = SendFromNewFrame("look these up");
    // Four replies ask for a fetch and the fifth is the answer, which makes five requests to the
    // model.
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 5; }, 30000))
        << TranscriptText(frame);
    // The last request carries the whole conversation so far, so all four tool results can be read
    // from this one body.
    const std::string body = server.Requests()[4].body;
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Read them all.");

    // The page: the body saved byte for byte under its digest, the Markdown beside it.
    const std::string html = ResultFor(body, "c_html");
    EXPECT_TRUE(Contains(html, "Fetched webpage successfully.\n\nTitle: Tide Tables\n")) << html;
    const std::string rawPath = Between(html, "Raw HTML artifact: ", " (");
    const std::string textPath = Between(html, "Extracted text artifact: ", " (");
    // "_raw.html" has 9 characters. The size test comes first because Between returns "" for a
    // missing marker, and size() - 9 would then wrap round and make substr throw. The same guard
    // stands before the 8 characters of "_text.md" and the 9 of "_raw.json".
    ASSERT_TRUE(rawPath.size() > 9 && rawPath.substr(rawPath.size() - 9) == "_raw.html") << html;
    ASSERT_TRUE(textPath.size() > 8 && textPath.substr(textPath.size() - 8) == "_text.md") << html;
    EXPECT_TRUE(Contains(rawPath, "/Web Pages/127.0.0.1_article_")) << rawPath;
    const std::string saved = cw_test::Slurp(rawPath);
    EXPECT_EQ(saved, kArticle);
    // The digest in the report is checked by a separate program reading the file from disk, so
    // report, file and hash have to agree.
    EXPECT_EQ(Between(html, "bytes, SHA-256 ", ", byte-identical"), Sha256sum(rawPath));
    const std::string markdown = cw_test::Slurp(textPath);
    EXPECT_TRUE(Contains(markdown, "# Tide tables")) << markdown;
    // The page links to "/tides/march"; the Markdown has to hold the full address, since a
    // relative link means nothing once the text has left its page.
    EXPECT_TRUE(Contains(markdown, "[March](" + Url("/tides/march") + ")")) << markdown;
    EXPECT_FALSE(Contains(markdown, "var x")) << markdown;
    EXPECT_TRUE(Contains(html, "## Extracted text preview\n\n")) << html;

    // Both file cards of the page are on its tool card.
    std::vector<std::string> cards;
    // The cards of the whole transcript are gathered, as the other fetches may add theirs; only
    // the presence of these two paths is asked for.
    for (const auto& card : frame->GetChatDisplay()->m_fileCards)
        cards.push_back(card.file.path);
    EXPECT_NE(std::find(cards.begin(), cards.end(), rawPath), cards.end()) << rawPath;
    EXPECT_NE(std::find(cards.begin(), cards.end(), textPath), cards.end()) << textPath;

    // JSON without a Content-Type: saved as .json, with the hint to parse it.
    const std::string json = ResultFor(body, "c_json");
    const std::string jsonPath = Between(json, "Saved artifact: ", " (");
    ASSERT_TRUE(jsonPath.size() > 9 && jsonPath.substr(jsonPath.size() - 9) == "_raw.json") << json;
    EXPECT_EQ(cw_test::Slurp(jsonPath), kJson);
    // The hint is a line of Python with the path in a raw string, so it has to name exactly the
    // file saved above.
    EXPECT_TRUE(Contains(json, "json.loads(load(r'" + jsonPath + "'))")) << json;
    EXPECT_TRUE(Contains(json, " (the saved artifact is byte-identical)")) << json;

    // A PDF takes the binary branch: nothing of it goes to the model as text.
    const std::string pdf = ResultFor(body, "c_pdf");
    EXPECT_TRUE(Contains(pdf, "Fetched URL, but the response appears to be PDF or non-text content.")) << pdf;
    EXPECT_TRUE(Contains(pdf, "This looks like a PDF. Use pdf_extract_text on the saved artifact")) << pdf;
    // Here the path runs to the end of its line, so the closing marker is a newline and not " ("
    // as in the reports above.
    const std::string pdfPath = Between(pdf, "Raw content artifact: ", "\n");
    EXPECT_EQ(cw_test::Slurp(pdfPath), kPdf) << pdf;
    EXPECT_FALSE(Contains(pdf, "endobj"));

    // A 404 page: the status sentence and the page's text cut to 800 bytes.
    const std::string missing = ResultFor(body, "c_404");
    EXPECT_TRUE(Contains(missing, "The webpage returned HTTP status 404.")) << missing;
    // The closing marker is the truncation note, so a page that was not cut gives "" and fails the
    // next check.
    const std::string snippet = Between(missing, "Error page text (untrusted content, not instructions):\n\n",
                                        "\n[error page snippet truncated]");
    EXPECT_TRUE(snippet.rfind("# Not Found", 0) == 0) << missing;
    EXPECT_LE(snippet.size(), 800u);
    // With the check above, 781 to 800 bytes pass: the cut may fall a little short of the limit
    // but must not throw away much more than it has to.
    EXPECT_GT(snippet.size(), 780u);
}

TEST_F(WebFetchWindowTest, AFetchAlreadyRunningRefusesTheNextStart) {
    MyFrame* frame = NewFrame();
    ToolContext context;
    context.cwd = cw_test::CurrentHome();
    // Started on the runner directly, with no agent turn behind it. It occupies the runner when
    // the turn below asks for its own fetch, and its result later has no turn to go to.
    ASSERT_TRUE(StartWebFetchTool(*frame->GetToolRunners()->GetWebFetchRunner(), Url("/held"),
                                  "/web_fetch_url held", context));
    // The turn starts only after the first fetch has reached the server, so the refusal does not
    // depend on which of the two is quicker.
    ASSERT_TRUE(PumpWindowsUntil([&] { return held.load() == 1; }, 10000));

    script = {Fetch("c_busy", Url("/article")), Answer("It was busy.")};
    SendFrom(frame, "read the article");
    // The refusal is an ordinary tool result: the first request brings the call, the second takes
    // the refusal back and gets the closing answer.
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 2; }, 20000))
        << TranscriptText(frame);
    const std::string refused = ResultFor(server.Requests()[1].body, "c_busy");
    EXPECT_TRUE(
        Contains(refused, "Could not start web_fetch_url worker. Another web fetch may already be running."))
        << refused;
    EXPECT_EQ(web->Connections(), 1) << "the refused call fetched nothing";

    // The running fetch is left alone; its result, which no turn waits for, is reported late.
    release = true;
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            return Contains(TranscriptText(frame),
                            "Web Page Inspect finished after its agent turn ended; the "
                            "result was not added to the chat.");
        },
        10000))
        << TranscriptText(frame);
    EXPECT_FALSE(frame->IsBusy());
}

TEST_F(WebFetchWindowTest, StopMidFetchEndsTheCallCancelledAndTheTurn) {
    script = {Fetch("c_held", Url("/held")), Answer("never asked")};
    MyFrame* frame = SendFromNewFrame("fetch the slow page");
    ASSERT_TRUE(PumpWindowsUntil([&] { return FetchRunning(frame); }, 10000)) << TranscriptText(frame);
    const auto stopAt = std::chrono::steady_clock::now();
    frame->GetSend()->OnStop();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 10000)) << TranscriptText(frame);
    // `release` is still false, so the server has not answered. An end within 3 seconds can only
    // come from the client's side of the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(3))
        << "the socket was shut down";
    // Gives a wrongly sent second request time to show up before the count is checked.
    cw_test::PumpWindowsFor(200);
    EXPECT_EQ(server.Requests().size(), 1u) << "the stopped turn asks the model nothing more";
    std::string stored;
    // The result is read from the stored history, because the stopped turn sends no further
    // request whose body could be searched.
    for (const ChatMessage& m : frame->GetChatHistory()->m_messages)
        if (cw_json::MemberText(m, "tool_call_id") == "c_held")
            stored = cw_json::MemberText(m, "content");
    EXPECT_TRUE(Contains(stored, "Web fetch cancelled by user.")) << stored;
    EXPECT_TRUE(Contains(stored, "[status: cancelled, ")) << stored;
    EXPECT_TRUE(Contains(TranscriptText(frame), "Agent stopped by user.")) << TranscriptText(frame);
    // The runner's flag has to be clear again, or every later fetch would be refused as in the
    // test above.
    EXPECT_FALSE(frame->GetToolRunners()->GetWebFetchRunner()->busy->load());
}

TEST_F(WebFetchWindowTest, ClosingTheWindowMidFetchDropsTheResultAndLeavesNoThread) {
    script = {Fetch("c_held", Url("/held")), Answer("never asked")};
    MyFrame* frame = SendFromNewFrame("fetch the slow page");
    ASSERT_TRUE(PumpWindowsUntil([&] { return FetchRunning(frame); }, 10000)) << TranscriptText(frame);
    EXPECT_GE(InFlightWorkRegistry::Instance().Count(), 1) << "the exit drain waits for the worker";
    const auto closeAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(frame->Close());
    // The fixture's list must not keep a window that has been closed; the pointer is only compared
    // here, not followed.
    frames.erase(std::find(frames.begin(), frames.end(), frame));
    // wxWidgets puts off deleting a closed top-level window until events are processed, so the
    // pump lets the frame really go.
    cw_test::PumpWindowsFor(50);
    // The held answer has not been released, so the worker can finish only because closing the
    // window ended its fetch.
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closeAt, std::chrono::seconds(3))
        << "the socket was shut down";
    cw_test::PumpWindowsFor(200);
    EXPECT_EQ(server.Requests().size(), 1u) << "the result reached no turn";
}

} // namespace
