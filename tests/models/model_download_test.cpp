/*
 * Exercises model downloads and URL probes end to end against a local HTTPS stub server, and
 * checks the message texts, the GGUF size reader and the cleanup of leftover parts directly. The
 * DownloadTest fixture creates a test certificate authority, points the TLS setup at it and gives
 * each test a models folder; a test then calls Serve with a handler and downloads from Url. A
 * DownloadThread posts its events to a DownloadRecorder, while InFlightWorkRegistry tells when the
 * thread has finished. Most results are judged by three things together: the final event, the
 * files left in the folder and the requests the server saw.
 */
#include "models/model_download.h"

#include "connections/service_hosts.h"
#include "models/gguf_extent.h"
#include "platform/process.h"
#include "support/download_standins.h"
#include "support/file_text.h"
#include "support/stub_http_server.h"
#include "support/temp_home.h"
#include "support/test_pki.h"
#include "support/tiny_llama.h"
#include "transport/tls_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using cw_test::Reply;
using cw_test::StubRequest;
using cw_test::StubResponse;

namespace {

// Plain copy of the parts of an event that the tests look at, kept because the event itself is
// deleted on arrival. The default type wxEVT_NULL matches neither the done nor the failed event,
// so a blank record fails the type checks.
struct Recorded {
    wxEventType type = wxEVT_NULL;
    std::string text;
    int tag = 0;
    long extra = 0;
};

// Records what a DownloadThread posts, from any thread, without an event loop.
class DownloadRecorder : public wxEvtHandler {
public:
    // wxWidgets hands ownership of a queued event to the handler. This override does not pass it
    // on to the base class, so it has to delete the event itself, after copying what it needs.
    void QueueEvent(wxEvent* event) override {
        Recorded r;
        r.type = event->GetEventType();
        // An event that is not a wxCommandEvent is still recorded, with its type alone.
        if (auto* command = dynamic_cast<wxCommandEvent*>(event)) {
            r.text = command->GetString().utf8_string();
            r.tag = command->GetInt();
            r.extra = command->GetExtraLong();
        }
        // The copy in r is complete at this point, so the event can go before the lock is taken,
        // and the lock covers just the shared list.
        delete event;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(r);
        m_cv.notify_all();
    }
    // Returns a copy made under the lock, so a test can walk it while the download thread goes on
    // posting.
    std::vector<Recorded> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Searches everything recorded so far and not just new arrivals, so an event posted before the
    // call also counts. Returns false when the timeout passes without one.
    bool WaitFor(wxEventType type, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            for (const Recorded& r : m_events)
                if (r.type == type)
                    return true;
            return false;
        });
    }

private:
    // Guards m_events; mutable so that the const method Events can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Recorded> m_events;
};

// A GGUF-looking body of n bytes.
std::string GgufBody(size_t n) {
    // After the four magic bytes the letters a to w repeat with period 23. That shares no factor
    // with power-of-two buffer sizes, so a lost or doubled chunk shifts the pattern: 65536 leaves
    // a remainder of 9 when divided by 23.
    std::string body(n, '\0');
    for (size_t i = 0; i < n; ++i)
        body[i] = char('a' + i % 23);
    // The min keeps the copy inside a body shorter than the magic.
    std::memcpy(body.data(), "GGUF", std::min<size_t>(4, n));
    return body;
}

// Names come in no particular order, so tests that expect two files compare the count. With the
// error_code overload a missing folder gives an empty list and no exception.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// Shared setup for tests that talk to the stub server. Serve or ServeStream has to run before Url,
// because Url reads the address from the server.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // MakeTestPki supplies both the server's certificate and the authority used to verify it.
        // An ASSERT failing in SetUp also keeps the test body from running.
        ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", pki, error)) << error;
        // OpenSSL reads its default authority file from this variable. It is set before the TLS
        // state is reset, so that a setup made afterwards sees the test authority; TearDown keeps
        // the same order when it takes the variable away.
        setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
        cw_tls_testing::Reset();
        folder = cw_test::CurrentHome() + "/models";
        fs::create_directories(folder);
        destination = folder + "/m.gguf";
    }
    void TearDown() override {
        server.reset();
        // ProbeRefusals swaps the service hosts, which are global, so the defaults are put back
        // after each test.
        SetServiceHostsForTesting(ServiceHosts{});
        unsetenv("SSL_CERT_FILE");
        cw_tls_testing::Reset();
    }
    // Replaces any server from an earlier call. With selfSigned the server presents the
    // certificate that the untrusted-certificate test needs in place of the one used everywhere
    // else.
    void Serve(cw_test::StubHttpServer::Handler handler, bool selfSigned = false) {
        server = std::make_unique<cw_test::StubHttpServer>(std::move(handler),
                                                           selfSigned ? pki.selfSignedCert : pki.serverCert,
                                                           selfSigned ? pki.selfSignedKey : pki.serverKey);
    }
    std::string Url(const std::string& path) const { return server->BaseUrl() + path; }
    // Every request gets a streamed GGUF body of bytes (announced), pausing between pieces.
    void ServeStream(long long bytes, int pauseMs) {
        // The values are captured by copy because the handler runs long after ServeStream has
        // returned. The writer produces the body piece by piece, so content_length has to be given
        // separately.
        Serve([bytes, pauseMs](const StubRequest&) {
            StubResponse answer = Reply(200, "application/octet-stream", "");
            answer.content_length = bytes;
            answer.writer = cw_test::StreamGgufBody((unsigned long long)bytes, pauseMs);
            return answer;
        });
    }

    // Runs one DownloadThread to its end (the in-flight count it holds drops back to 0).
    std::vector<Recorded> Download(const std::string& url, int64_t expected = 0, bool exact = false,
                                   DownloadCancelFlag cancel = std::make_shared<std::atomic<bool>>(false)) {
        // Local to this call, so the wait below must finish before the function returns: the
        // thread posts to this object until it ends.
        DownloadRecorder events;
        // The 7 is an arbitrary tag that comes back as the integer of the events. The thread
        // object is neither joined nor deleted here; its end is observed through the registry.
        auto* thread = new DownloadThread(&events, url, destination, expected, cancel, alive, 7, exact);
        EXPECT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        // WaitUntilIdle gives the amount of work still in flight, so 0 means the thread ended
        // within the minute.
        EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(60)), 0);
        return events.Events();
    }
    // Keeps the order in which the events were posted, which the progress test relies on.
    static std::vector<Recorded> Of(const std::vector<Recorded>& events, wxEventType type) {
        std::vector<Recorded> out;
        for (const Recorded& r : events)
            if (r.type == type)
                out.push_back(r);
        return out;
    }
    // The one final event of a finished download.
    Recorded Final(const std::vector<Recorded>& events) {
        // Done and failed are collected together, so a download that reported both, or one of them
        // twice, fails the count.
        std::vector<Recorded> finals;
        for (const Recorded& r : events)
            if (r.type == EVT_MODEL_DOWNLOAD_DONE || r.type == EVT_MODEL_DOWNLOAD_FAILED)
                finals.push_back(r);
        EXPECT_EQ(finals.size(), 1u);
        // An EXPECT does not stop the function, so the empty case has to return something: a blank
        // record, which then fails the caller's type check.
        return finals.empty() ? Recorded{} : finals.back();
    }
    // Runs a download that must fail and returns its message. With expected left at 0 no size is
    // known beforehand, and exact makes a known size binding.
    std::string FailureOf(const std::string& url, int64_t expected = 0, bool exact = false) {
        const Recorded last = Final(Download(url, expected, exact));
        EXPECT_EQ(last.type, EVT_MODEL_DOWNLOAD_FAILED);
        EXPECT_EQ(last.tag, 7);
        return last.text;
    }

    cw_test::TestPki pki;
    std::unique_ptr<cw_test::StubHttpServer> server;
    // For the cancel test, which has to watch events while the download is still running. Download
    // uses a recorder of its own.
    DownloadRecorder recorder;
    // Stands for the owner of the download. Clearing it tells the thread that nobody is there to
    // receive events.
    AliveToken alive = MakeAliveToken();
    std::string folder, destination;
};

// Covers three forms of Location in one chain: a path from the root, a name relative to the
// current folder, and a full address with a query. "c.gguf" seen from /a/b must resolve to
// /a/c.gguf; any other reading ends in the 404 branch.
TEST_F(DownloadTest, FollowsRelativeAndAbsoluteRedirectsAndReplacesTheOldFile) {
    const std::string body = GgufBody(300000);
    Serve([&](const StubRequest& r) {
        StubResponse answer;
        if (r.target == "/start") {
            answer.status = 302;
            answer.headers = {{"Location", "/a/b"}};
        } else if (r.target == "/a/b") {
            answer.status = 307;
            answer.headers = {{"Location", "c.gguf"}};
        } else if (r.target == "/a/c.gguf") {
            answer.status = 308;
            // Reading the server's address here is possible because the handler runs on a request,
            // after Serve has stored the server.
            answer.headers = {{"Location", server->BaseUrl() + "/files/m.gguf?x=1"}};
        } else if (r.target == "/files/m.gguf?x=1") {
            answer = Reply(200, "application/octet-stream", body);
        } else {
            answer.status = 404;
        }
        return answer;
    });
    // The older file must be replaced as a whole; Slurp below would show any rest of it.
    cw_test::Spit(destination, "an older model");
    const Recorded last = Final(Download(Url("/start")));
    ASSERT_EQ(last.type, EVT_MODEL_DOWNLOAD_DONE) << last.text;
    EXPECT_EQ(last.text, destination);
    EXPECT_EQ(cw_test::Slurp(destination), body);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"m.gguf"}); // no temporary file left

    const std::vector<StubRequest> requests = server->Requests();
    // Three redirects and the file itself.
    ASSERT_EQ(requests.size(), 4u);
    const StubRequest& get = requests.back();
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.headers.at("User-Agent"), "Coralwing/1.0");
    EXPECT_EQ(get.headers.at("Accept"), "*/*");
    // The port belongs in the Host header because it is not the default one for https.
    EXPECT_EQ(get.headers.at("Host"), "127.0.0.1:" + std::to_string(server->Port()));
    // A download asks for the whole file; the four-byte Range belongs to ProbeModelUrl.
    EXPECT_EQ(get.headers.count("Range"), 0u);
}

// "/chain/<n>/<k>" redirects to k + 1 until k reaches n, then serves the file.
StubResponse Chain(const StubRequest& r, const std::string& body) {
    // Used by both the download and the probe tests. "/chain/8/0" gives eight redirects and serves
    // the body at "/chain/8/8", so it takes nine requests in all. The remaining paths give a
    // redirect without a target, a 3xx status that is no redirect, and a 404.
    int n = 0, k = 0;
    StubResponse answer;
    if (std::sscanf(r.target.c_str(), "/chain/%d/%d", &n, &k) == 2 && k < n) {
        answer.status = 302;
        answer.headers = {{"Location", "/chain/" + std::to_string(n) + "/" + std::to_string(k + 1)}};
    } else if (r.target.rfind("/chain/", 0) == 0) {
        // Reached when k equals n, which ends the chain.
        answer = Reply(200, "application/octet-stream", body);
    } else if (r.target == "/nolocation") {
        answer.status = 302;
    } else if (r.target == "/moved") {
        answer.status = 304;
    } else {
        answer.status = 404;
    }
    return answer;
}

// Checks the limit from both sides: a chain of eight succeeds and a chain of nine fails. The other
// refusals share the handler and must each leave the folder empty.
TEST_F(DownloadTest, EightRedirectsAreFollowedAndNoMore) {
    const std::string body = GgufBody(1000);
    Serve([&](const StubRequest& r) {
        // Sends the client from https to plain http. The port is the stub's own, but the refusal
        // depends on the scheme alone.
        if (r.target == "/tohttp") {
            StubResponse answer;
            answer.status = 301;
            answer.headers = {
                {"Location", "http://127.0.0.1:" + std::to_string(server->Port()) + "/chain/0/0"}};
            return answer;
        }
        return Chain(r, body);
    });
    const Recorded eight = Final(Download(Url("/chain/8/0")));
    EXPECT_EQ(eight.type, EVT_MODEL_DOWNLOAD_DONE) << eight.text;
    // The loop below expects an empty folder after each refusal, so the file of the successful
    // download has to go first.
    fs::remove(destination);

    // A link that starts as http gets a different text from one that is redirected to http. Status
    // 304 is reported as a plain server answer, since it carries no new address.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {Url("/chain/9/0"), "Too many redirects \xE2\x80\x94 download failed"},
        {Url("/tohttp"), "The link redirected to a non-https address; download refused."},
        {"http://127.0.0.1:" + std::to_string(server->Port()) + "/chain/0/0",
         "Use an https:// link. Plain http downloads are not allowed."},
        {Url("/nolocation"), "Redirect with no Location header"},
        {Url("/moved"), "Server returned HTTP 304 Not Modified"},
        {Url("/missing"),
         "File not found (HTTP 404). Check the link: it should point to a single .gguf file."},
    };
    for (const auto& [url, message] : refusals) {
        SCOPED_TRACE(url);
        const Recorded last = Final(Download(url));
        EXPECT_EQ(last.type, EVT_MODEL_DOWNLOAD_FAILED);
        EXPECT_EQ(last.text, message);
        EXPECT_TRUE(FolderEntries(folder).empty());
    }
    // The requests are /chain/9/0 to /chain/9/8. The answer to the last one is the ninth redirect,
    // and /chain/9/9 is never asked for.
    EXPECT_EQ(server->CountRequests("/chain/9/"), 9u); // the ninth redirect is not followed
}

TEST_F(DownloadTest, ABodyThatIsNotGgufIsRefusedBeforeAnythingIsWritten) {
    // Three mebibytes span many chunks, so a check made late would have reported progress by then.
    const std::string page = "<!DOCTYPE html><html>" + std::string(3 << 20, 'x') + "</html>";
    Serve([&](const StubRequest& r) {
        if (r.target == "/page")
            return Reply(200, "text/html", page);
        if (r.target == "/three")
            return Reply(200, "application/octet-stream", "GGU");
        if (r.target == "/one")
            return Reply(200, "application/octet-stream", "G");
        if (r.target == "/empty")
            return Reply(200, "application/octet-stream", "");
        return Reply(500, "text/plain", "boom");
    });
    // "/empty" delivers no chunk, so it has no progress and a message of its own, while "/error"
    // is refused by its status before the body matters.
    const std::string notGguf = kNotGgufMessage;
    // A page fails on its first four bytes, before a byte is written (no progress is
    // reported); a body too short to compare is written and then refused.
    const std::vector<std::tuple<std::string, std::string, size_t>> cases = {
        {"/page", notGguf, 0},
        {"/three", notGguf, 1},
        {"/one", notGguf, 1},
        {"/empty", "Download produced an empty file.", 0},
        {"/error", "Server returned HTTP 500 Internal Server Error", 0},
    };
    for (const auto& [path, message, progress] : cases) {
        SCOPED_TRACE(path);
        const std::vector<Recorded> events = Download(Url(path));
        EXPECT_EQ(Of(events, EVT_MODEL_DOWNLOAD_PROGRESS).size(), progress);
        EXPECT_EQ(Final(events).text, message);
        // Also holds for the bodies that were written first: their temporary file must be gone
        // again.
        EXPECT_TRUE(FolderEntries(folder).empty());
    }
}

// Three ways a size can be wrong: fewer bytes than announced, an announced size that differs from
// the exact one expected, and no announced size with too few bytes for the expected one.
TEST_F(DownloadTest, SizeChecks) {
    // Filled in on the server's side and read by the test. The promise orders the two: it is set
    // after the list is written, and the test reads the list after waiting for it.
    std::vector<std::string> seenWhileWaiting;
    std::promise<void> looked;
    Serve([&](const StubRequest& r) {
        StubResponse answer = Reply(200, "application/octet-stream", GgufBody(1000));
        if (r.target == "/short") {
            // Announces 1000 bytes and sends 900, so the client sees the connection end early.
            answer.content_length = 1000;
            answer.body = GgufBody(900);
        } else if (r.target == "/changed") {
            // The head goes out first; a client that went on would hold a temporary file now.
            answer.writer = [&, body = answer.body](std::ostream& out) {
                out.flush();
                // Gives a client that ignored the mismatch time to create its temporary file
                // before the folder is listed.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                seenWhileWaiting = FolderEntries(folder);
                looked.set_value();
                out.write(body.data(), std::streamsize(body.size()));
            };
        } else if (r.target == "/unannounced") {
            answer.content_length = -1;
        }
        return answer;
    });
    // No expected size is passed, so the 1000 in the message can come only from the announced
    // length.
    EXPECT_EQ(FailureOf(Url("/short")), "Incomplete download.\nExpected 1000 bytes, received 900 bytes.");
    EXPECT_TRUE(FolderEntries(folder).empty());

    // The exact flag makes the announced 1000 fail against the expected 5000 as soon as the head
    // arrives, before a file is created.
    EXPECT_EQ(FailureOf(Url("/changed"), 5000, true),
              "The server changed the file size between the check and the download (expected 5000 bytes, now "
              "1000). Nothing was saved. Try again.");
    // The client gives up while the handler is still sleeping, so the test has to wait for the
    // listing before it reads it.
    ASSERT_EQ(looked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(seenWhileWaiting.empty());

    // With no length to compare at the start, the mismatch shows at the end, once 1000 bytes have
    // come in against the 2000 expected.
    EXPECT_EQ(FailureOf(Url("/unannounced"), 2000, true),
              "Incomplete download.\nExpected 2000 bytes, received 1000 bytes. The file was not saved.");
    EXPECT_TRUE(FolderEntries(folder).empty());
}

// With neither a length nor an expected size, the file's own GGUF table has to show that it is
// whole. That is why the body comes from WholeGgufModel: GgufBody has the magic but no readable
// table, and such a download is refused when no size is known.
TEST_F(DownloadTest, WithoutALengthProgressHasNoTotalAndAWholeModelSucceeds) {
    const std::string body = cw_test::WholeGgufModel(5000);
    Serve([&](const StubRequest&) {
        StubResponse answer = Reply(200, "application/octet-stream", body);
        answer.content_length = -1;
        return answer;
    });
    const std::vector<Recorded> events = Download(Url("/m.gguf"));
    const std::vector<Recorded> progress = Of(events, EVT_MODEL_DOWNLOAD_PROGRESS);
    // The body is far smaller than the two-mebibyte step, so the report after the first chunk is
    // the only one.
    ASSERT_EQ(progress.size(), 1u);
    // The total starts at -1 so that the 0 expected below must really come from the event text,
    // which has the form "received|total".
    long long received = 0, total = -1;
    ASSERT_EQ(std::sscanf(progress[0].text.c_str(), "%lld|%lld", &received, &total), 2);
    EXPECT_GT(received, 0);
    EXPECT_EQ(total, 0);
    // The percentage stays 0 when there is no total to divide by.
    EXPECT_EQ(progress[0].extra, 0);
    EXPECT_EQ(Final(events).type, EVT_MODEL_DOWNLOAD_DONE);
    // Compared inside EXPECT_TRUE, which keeps a mismatch from printing two binary bodies.
    EXPECT_TRUE(cw_test::Slurp(destination) == body);
}

// The total is 7340132 bytes. By the limits checked below, the third report comes before byte
// 4390912 (65536 + 2 * 2162688), so at least three must appear.
TEST_F(DownloadTest, ProgressAfterTheFirstChunkThenEveryTwoMebibytes) {
    const int64_t total = 7 * 1048576 + 100;
    ServeStream(total, 0);
    // A wrong expectation does not matter without the exact flag.
    const std::vector<Recorded> events = Download(Url("/m.gguf"), 1);
    const std::vector<Recorded> progress = Of(events, EVT_MODEL_DOWNLOAD_PROGRESS);
    ASSERT_GE(progress.size(), 3u);
    int64_t last = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
        long long received = 0, announced = 0;
        ASSERT_EQ(std::sscanf(progress[i].text.c_str(), "%lld|%lld", &received, &announced), 2);
        EXPECT_EQ(announced, total);
        // Whole-number division cuts the percentage down: 2162688 bytes of 7340132 are 29.46
        // percent and are reported as 29.
        EXPECT_EQ(progress[i].extra, long(received * 100 / total));
        EXPECT_EQ(progress[i].tag, 7);
        if (i == 0) {
            EXPECT_GT(received, 0);
            // The first report follows a single chunk, which holds at most 65536 bytes.
            EXPECT_LE(received, 65536);
        } else {
            // Progress is looked at after whole chunks, so a report can come late by less than one
            // chunk beyond the two mebibytes, but not early.
            EXPECT_GE(received - last, 2097152);
            EXPECT_LT(received - last, 2097152 + 65536);
        }
        last = received;
    }
    EXPECT_EQ(Final(events).type, EVT_MODEL_DOWNLOAD_DONE);
    EXPECT_EQ(fs::file_size(destination), uint64_t(total));
}

// The stream is large and slow enough to be still running when the flag is set. The thread is
// started by hand because Download would wait for its end.
TEST_F(DownloadTest, CancelEndsWithinAChunkDeletesTheTemporaryFileAndPostsNothing) {
    ServeStream(256ll << 20, 2);
    cw_test::Spit(destination, "an older model");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto* thread = new DownloadThread(&recorder, Url("/m.gguf"), destination, 0, cancel, alive, 7, false);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    // A progress event means that the first chunk has been written, so the temporary file must
    // exist when the folder is listed next.
    ASSERT_TRUE(recorder.WaitFor(EVT_MODEL_DOWNLOAD_PROGRESS, std::chrono::seconds(20)));
    EXPECT_EQ(FolderEntries(folder).size(), 2u); // the old file and the temporary one
    cancel->store(true);
    // Counted after the flag is set, so reports that came in before that do not matter. From here
    // on not even a failure event may follow.
    const size_t before = recorder.Events().size();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(5)), 0);
    // The wait allows five seconds so that a slow stop is still measured; the actual limit is two.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(recorder.Events().size(), before);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"m.gguf"});
    EXPECT_EQ(cw_test::Slurp(destination), "an older model");
}

// The token is cleared before the thread starts, so not a single event may be posted. Final cannot
// be used here because it expects exactly one closing event.
TEST_F(DownloadTest, AnOwnerThatIsGoneStopsTheDownload) {
    ServeStream(64ll << 20, 1);
    ClearAliveToken(alive);
    EXPECT_TRUE(Download(Url("/m.gguf")).empty());
    EXPECT_TRUE(FolderEntries(folder).empty());
}

// The download itself succeeds and only the last step, moving the file into place, fails. The data
// is then worth keeping, unlike after the other failures.
TEST_F(DownloadTest, AFailedMoveNamesBothPathsAndKeepsTheTemporaryFile) {
    const std::string body = GgufBody(4000);
    Serve([&](const StubRequest&) { return Reply(200, "application/octet-stream", body); });
    // A file cannot be renamed over a folder, and the entry inside also keeps a plain remove of
    // that folder from clearing the way.
    fs::create_directories(destination + "/in-the-way"); // a folder where the file should go
    const std::string message = FailureOf(Url("/m.gguf"));
    // The message is checked in pieces, since the reason in the middle comes from the system and
    // its wording can differ.
    const std::string head = "Could not save downloaded file to:\n" + destination + "\n\nReason: ";
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    const std::string tail =
        "\n\nYour existing model file was not removed. The temporary download remains at:\n";
    const size_t at = message.find(tail);
    ASSERT_NE(at, std::string::npos) << message;
    // The tail starting beyond the end of the head means there is text between the two.
    EXPECT_GT(at, head.size()); // a reason was given
    const std::string temp = message.substr(at + tail.size());
    // The name is the destination, ".download.", the process id, a dot and a further part.
    // RemoveStaleDownloadParts reads the process id back out of such names, so both sides must
    // agree on the form.
    EXPECT_EQ(temp.rfind(destination + ".download." + std::to_string(getpid()) + ".", 0), 0u) << temp;
    EXPECT_EQ(cw_test::Slurp(temp), body);
    EXPECT_TRUE(fs::is_directory(destination + "/in-the-way"));
}

TEST_F(DownloadTest, AnUntrustedCertificateFailsWithTheCertificateAdvice) {
    // The final true selects the self-signed certificate, which the test authority did not issue.
    Serve([](const StubRequest&) { return Reply(200, "application/octet-stream", GgufBody(100)); }, true);
    const std::string message = FailureOf(Url("/m.gguf"));
    // Looks for the start of the advice alone, because the text before it comes from the TLS
    // library. The full wording is checked in CertificateAdviceOnlyForCertificateFailures.
    EXPECT_NE(message.find("\n\nThis looks like an HTTPS certificate problem."), std::string::npos)
        << message;
    EXPECT_TRUE(FolderEntries(folder).empty());
}

// Needs a separate process, because SIGKILL would end the test as well. The pauses in the stream
// keep the helper busy long enough to be killed part way.
TEST_F(DownloadTest, KillNineMidDownloadLeavesTheOlderFileByteIdentical) {
    ServeStream(128ll << 20, 5);
    const std::string old = GgufBody(123457);
    cw_test::Spit(destination, old);
    const std::string progressFile = cw_test::CurrentHome() + "/progress.txt";
    cw_platform::ChildSpec spec;
    // The order of arguments is fixed by the helper: address, destination, progress file.
    spec.argv = {CW_DOWNLOAD_HELPER, Url("/m.gguf"), destination, progressFile};
    std::string error;
    auto child = cw_platform::ChildProcess::Start(spec, error);
    ASSERT_TRUE(child) << error;
    // Waits up to 20 seconds (2000 times 10 ms). The helper adds one line per report: at most 6
    // characters for the first, such as "65536" and a newline, then 8 for the next, so 20
    // characters mean at least three reports and more than four mebibytes received.
    for (int i = 0; i < 2000 && cw_test::Slurp(progressFile).size() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(cw_test::Slurp(progressFile).size(), 20u) << "the download never progressed";
    // SIGKILL cannot be caught, so the helper gets no chance to tidy up or to finish a move.
    child->SignalGroup(SIGKILL);
    cw_platform::ChildExit how;
    ASSERT_TRUE(child->WaitFor(5000, how));
    // Shows that the helper died from the signal and had not already ended by itself.
    EXPECT_EQ(how.signal, SIGKILL);
    EXPECT_EQ(cw_test::Slurp(destination), old);
    // The interrupted temporary file is what is left of the attempt.
    const std::vector<std::string> names = FolderEntries(folder);
    // The older model and the part file. Such leftovers are what RemoveStaleDownloadParts removes
    // later, once their process is gone.
    EXPECT_EQ(names.size(), 2u);
}

// The probe asks for four bytes, so the full size has to come from Content-Range on a 206 answer,
// or from Content-Length when a server ignores the range and answers 200.
TEST_F(DownloadTest, ProbeReadsTheSizeFromEitherHeader) {
    Serve([&](const StubRequest& r) {
        StubResponse answer;
        if (r.target == "/ranged") {
            answer = Reply(206, "application/octet-stream", "GGUF");
            // The size is the number after the slash. It is too large for 32 bits, so a narrower
            // type on the way would change it.
            answer.headers = {{"Content-Range", "bytes 0-3/10200547328"}};
        } else if (r.target == "/star") {
            answer = Reply(206, "application/octet-stream", "GGUF");
            // A star means the server does not know the total; the probe still succeeds and gives
            // -1.
            answer.headers = {{"Content-Range", "bytes 0-3/*"}};
        } else if (r.target == "/whole") {
            answer = Reply(200, "application/octet-stream", "");
            // Announces 16777216 bytes where four were asked for; the probe has to report that
            // length.
            answer.content_length = 16ll << 20;
            answer.writer = cw_test::StreamGgufBody(16ull << 20, 0);
        } else if (r.target == "/redirected") {
            answer.status = 302;
            answer.headers = {{"Location", "/ranged"}};
        }
        return answer;
    });
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"/ranged", 10200547328LL}, {"/star", -1}, {"/whole", 16LL << 20}, {"/redirected", 10200547328LL}};
    for (const auto& [path, size] : cases) {
        SCOPED_TRACE(path);
        const ModelUrlProbe probe = ProbeModelUrl(Url(path));
        EXPECT_TRUE(probe.ok) << probe.error;
        EXPECT_EQ(probe.size, size);
        EXPECT_TRUE(probe.error.empty());
    }
    // The first request belongs to "/ranged", the first case. Bytes 0 to 3 are just enough to
    // compare the GGUF magic.
    const StubRequest first = server->Requests().front();
    EXPECT_EQ(first.headers.at("Range"), "bytes=0-3");
    EXPECT_EQ(first.headers.at("User-Agent"), "Coralwing/1.0");
    EXPECT_EQ(first.headers.at("Accept"), "*/*");
}

TEST_F(DownloadTest, ProbeRefusals) {
    ServiceHosts hosts;
    hosts.model_hub_host = "localhost";
    SetServiceHostsForTesting(hosts);
    Serve([&](const StubRequest& r) {
        if (r.target == "/gated")
            return Reply(401, "text/plain", "sign in");
        if (r.target == "/page")
            return Reply(200, "text/html", "<html></html>");
        if (r.target == "/tohttp") {
            StubResponse answer;
            answer.status = 302;
            answer.headers = {{"Location", "http://127.0.0.1/x.gguf"}};
            return answer;
        }
        // Four bytes are a sufficient body here, since the probe looks at nothing beyond the
        // magic.
        return Chain(r, "GGUF");
    });
    const std::string local = "https://localhost:" + std::to_string(server->Port());
    // Some texts differ from those of the download: the redirect errors are worded more briefly,
    // and an address that is plain http from the start gets the redirect message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {local + "/gated",
         "This model is gated: Hugging Face requires signing in and accepting its license before "
         "downloading, and "
         "Coralwing can't sign in for you. Look for a community upload of the same model (for example from " +
             hosts.model_publisher + " or unsloth)."},
        {Url("/gated"), "The server refused access (HTTP 401)."},
        {Url("/page"), kNotGgufMessage},
        {Url("/chain/9/0"), "Too many redirects."},
        {Url("/nolocation"), "Redirect with no Location header."},
        {Url("/tohttp"), "The link redirected to a non-https address; download refused."},
        {"http://127.0.0.1:1/x.gguf", "The link redirected to a non-https address; download refused."},
        {Url("/missing"),
         "File not found (HTTP 404). Check the link: it should point to a single .gguf file."},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url);
        const ModelUrlProbe probe = ProbeModelUrl(url);
        EXPECT_FALSE(probe.ok);
        EXPECT_EQ(probe.error, message);
    }
    // The same limit as for downloads: eight redirects are still followed.
    EXPECT_TRUE(ProbeModelUrl(Url("/chain/8/0")).ok);
}

// Calls the function directly with the default hosts. The advice on gated models depends on the
// host alone, whatever its letter case or port, and the whole host has to match:
// huggingface.co.example.com gets the ordinary text.
TEST(DownloadMessages, HttpStatusTexts) {
    const std::string gated =
        "This model is gated: Hugging Face requires signing in and accepting its license "
        "before downloading, and Coralwing can't sign in for you. Look for a community upload "
        "of the same model (for example from " +
        ServiceHosts{}.model_publisher + " or unsloth).";
    // The 404 row shows that the hub changes the text for 401 and 403 but not for a missing file,
    // the 300 row shows the general form, and the last row shows that an address that cannot be
    // parsed falls back to the ordinary refusal.
    const std::vector<std::tuple<int, std::string, std::string, std::string>> cases = {
        {401, "Unauthorized", "https://huggingface.co/o/r/resolve/main/x.gguf", gated},
        {401, "Unauthorized", "https://WWW.HuggingFace.CO/o/r/resolve/main/x.gguf", gated},
        {403, "Forbidden", "https://HF.co:443/o/r/resolve/main/x.gguf", gated},
        {401, "Unauthorized", "https://huggingface.co.example.com/x.gguf",
         "The server refused access (HTTP 401)."},
        {403, "Forbidden", "https://example.com/x.gguf", "The server refused access (HTTP 403)."},
        {404, "Not Found", "https://huggingface.co/x.gguf",
         "File not found (HTTP 404). Check the link: it should point to a single .gguf file."},
        {429, "Too Many Requests", "https://example.com/x.gguf",
         "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again."},
        {300, "Multiple Choices", "https://example.com/x.gguf", "Server returned HTTP 300 Multiple Choices"},
        {401, "Unauthorized", "not a url %zz", "The server refused access (HTTP 401)."},
    };
    for (const auto& [status, reason, url, expected] : cases)
        EXPECT_EQ(HttpStatusMessage(status, reason, url), expected) << url;
}

// The advice is added after the original text when that contains "certificate verify failed", with
// or without the details of the TLS library around it. Other errors come back unchanged.
TEST(DownloadMessages, CertificateAdviceOnlyForCertificateFailures) {
    const std::string advice = "\n\nThis looks like an HTTPS certificate problem. It can happen on "
                               "work/company networks, antivirus web "
                               "filtering, or proxy-inspected traffic.\n\nTry downloading the model in your "
                               "browser and placing the .gguf "
                               "file in the Coralwing models folder, or try again from another network.";
    EXPECT_EQ(AppendCertificateHint("SSL Exception: error:0A000086:SSL routines::certificate verify failed"),
              "SSL Exception: error:0A000086:SSL routines::certificate verify failed" + advice);
    EXPECT_EQ(AppendCertificateHint("x: certificate verify failed"), "x: certificate verify failed" + advice);
    EXPECT_EQ(AppendCertificateHint("Timeout"), "Timeout");
    // Having no file to remove counts as success, both for an empty path and for a path that does
    // not exist.
    EXPECT_TRUE(RemoveFileQuietly(""));
    EXPECT_TRUE(RemoveFileQuietly(cw_test::CurrentHome() + "/nothing-here"));
}

// A body that ends with the connection and whose GGUF table cannot be read (an unknown
// tensor type) is judged by a size known within its tolerance.
TEST_F(DownloadTest, WithoutALengthOrAReadableTableTheKnownSizeAndItsToleranceDecide) {
    const std::string body = GgufBody(100000); // "GGUF" and no valid header
    Serve([&](const StubRequest&) {
        // The raw reply carries no length, so the end of the connection is the only sign that the
        // body is over.
        return cw_test::RawReply([&](std::ostream& out) { out << cw_test::RawHead("") << body; });
    });
    // One known size with its tolerance and the outcome; failure is the start of the expected
    // message and is read only when saved is false.
    struct Case {
        int64_t expected, tolerance;
        bool saved;
        const char* failure = "Incomplete download.\n";
    };
    // The body has 100000 bytes. 102000 and 98000 with a tolerance of 5000 both accept it, while
    // 200000 - 10000 = 190000 is more than arrived and 50000 + 2500 = 52500 is less. In the last
    // case no size is known, and the download is refused as incomplete.
    for (const Case& c : {Case{102000, 5000, true}, Case{98000, 5000, true}, Case{200000, 10000, false},
                          Case{50000, 2500, false, "The server sent more than the file holds.\n"},
                          Case{0, 0, false}}) {
        SCOPED_TRACE(c.expected);
        ModelDownloadJob job;
        job.url = Url("/m.gguf");
        job.destinationPath = destination;
        job.expectedSize = c.expected;
        job.sizeTolerance = c.tolerance;
        // Runs on the test's own thread and without a progress callback.
        const ModelDownloadResult result = RunModelDownload(job, nullptr);
        EXPECT_EQ(result.end == ModelDownloadResult::End::Saved, c.saved) << result.message;
        if (!c.saved) {
            EXPECT_EQ(result.message.rfind(c.failure, 0), 0u) << result.message;
        }
        EXPECT_EQ(fs::exists(destination), c.saved);
        // Clears the way for the next case, whose exists check would otherwise see this file.
        fs::remove(destination);
    }
}

// ReadGgufExtent gives the smallest and largest size a whole file can have according to its own
// table. This is what lets a download without a length be accepted.
TEST(GgufExtent, TheTableAccountsForEveryByteOfAWholeModel) {
    const std::string folder = cw_test::CurrentHome();
    std::string error;
    ASSERT_TRUE(cw_test::WriteTinyLlama(folder + "/tiny.gguf", cw_test::TinyLlamaShape{}, error)) << error;
    const std::string tiny = cw_test::Slurp(folder + "/tiny.gguf");
    const std::string standIn = cw_test::WholeGgufModel(1 << 20);
    // In a GGUF tensor entry the name is followed by a 4-byte count of dimensions, 8 bytes for
    // each dimension and then the type. From the start of "weights" that is 7 + 4 + 8 = 19 bytes
    // for the single dimension used here.
    std::string unknownType = standIn;
    // The one tensor's type sits right before its offset: 33 is an id no writer uses.
    const size_t typeAt = standIn.find("weights") + 7 + 4 + 8;
    // The type is stored with its lowest byte first, so replacing one byte is enough to change the
    // id.
    unknownType[typeAt] = char(33);
    // The cut file ends right where the type should start, so the table breaks off in the middle
    // of an entry.
    const struct {
        std::string name, bytes;
        bool known;
    } cases[] = {
        {"a real model", tiny, true},
        {"the download stand-in", standIn, true},
        {"cut inside the table", standIn.substr(0, typeAt), false},
        {"an unknown tensor type", unknownType, false},
        {"no GGUF", "<html>" + std::string(100, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cw_test::Spit(folder + "/f.gguf", c.bytes);
        const GgufExtent extent = ReadGgufExtent(folder + "/f.gguf");
        EXPECT_EQ(extent.known, c.known);
        if (c.known) {
            EXPECT_LE(extent.minBytes, c.bytes.size());
            EXPECT_GE(extent.maxBytes, c.bytes.size());
            // The two limits may differ by less than 32 bytes, the default alignment of GGUF data,
            // so the estimate stays tight.
            EXPECT_LT(extent.maxBytes - extent.minBytes, 32u);
            // Half the data is not a whole model.
            cw_test::Spit(folder + "/f.gguf", c.bytes.substr(0, c.bytes.size() / 2));
            // The table sits at the front and survives the cut, so the reader still asks for more
            // bytes than the half file has, which marks it as incomplete.
            EXPECT_GT(ReadGgufExtent(folder + "/f.gguf").minBytes, c.bytes.size() / 2);
        }
    }
}

// Part files are told apart by the process id in their name: those of ended processes are removed,
// those of a running one are left alone.
TEST(StaleDownloadParts, PartsOfDeadProcessesGoAndOthersStay) {
    const std::string models = cw_test::CurrentHome() + "/models";
    fs::create_directories(models + "/Some-Model");
    // Forking a child that ends at once gives a process id that was real and is now free.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    // Until it is waited for, an ended child stays in the process table and its id would still
    // look alive.
    waitpid(dead, nullptr, 0);
    const std::string gone = ".gguf.download." + std::to_string(dead) + ".3";
    // The test's own process id stands for a download that is still running.
    const std::string live = ".gguf.download." + std::to_string(getpid()) + ".1";
    for (const std::string& name : std::vector<std::string>{"a" + gone, "Some-Model/b" + gone, "c" + live,
                                                            "d.gguf", "e.gguf.download.x.1"})
        cw_test::Spit(models + "/" + name, "GGUF");
    // Two removals, one of them in a subfolder, show that the search goes below the top folder.
    EXPECT_EQ(RemoveStaleDownloadParts(models), 2);
    EXPECT_FALSE(fs::exists(models + "/a" + gone));
    EXPECT_FALSE(fs::exists(models + "/Some-Model/b" + gone));
    // These stay for different reasons: one belongs to a live process, one is a finished model,
    // and one has "x" where the process id should be.
    for (const std::string& name : {"c" + live, std::string("d.gguf"), std::string("e.gguf.download.x.1")})
        EXPECT_TRUE(fs::exists(models + "/" + name)) << name;
}

} // namespace
