// The speed benchmark against the stand-in llama-server and the OpenAI-compatible
// stand-in: the bodies of its runs, the results file, the reports, Stop and failures.
#include "mainwindow/bench_controller.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "mainwindow/turn_stats.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/event_pump.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/gguf_writer.h"
#include "support/openai_standin.h"
#include "support/temp_home.h"
#include "transport/chat_events.h"
#include "app/json_helpers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kDot[] = " \xC2\xB7 ";

// Collects what the controller reports: a progress line per finished run and one report per
// benchmark. The callbacks capture this, so each test declares the Recorder before the controller,
// which makes it the later of the two to be destroyed.
struct Recorder {
    std::vector<std::string> progress;
    std::vector<std::string> finished;
    BenchController::Callbacks Callbacks() {
        return {[this](const std::string& line) { progress.push_back(line); },
                [this](const std::string& report) { finished.push_back(report); }};
    }
};

// The numbered notes of a run's prompt.
int Notes(const std::string& body) {
    Poco::JSON::Object::Ptr object = ParseJsonObject(body);
    const std::string prompt = object->getArray("messages")->getObject(0)->getValue<std::string>("content");
    int notes = 0;
    // Counts the line breaks that are followed by a digit. The heading, the blank line and the
    // closing request start with no digit and so add nothing; the at + 1 check keeps a final line
    // break from reading past the end.
    for (size_t at = prompt.find('\n'); at != std::string::npos && at + 1 < prompt.size();
         at = prompt.find('\n', at + 1))
        if (std::isdigit(static_cast<unsigned char>(prompt[at + 1])))
            ++notes;
    return notes;
}

// A complete successful answer. The usage chunk supplies the 300 prompt and 40 completion tokens
// that the remote progress lines show, and a chunk delay keeps a run in flight long enough for a
// test to stop it.
cw_test::StandInReply StreamedReply(int chunkDelayMs = 0) {
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("Once upon a time."),
                    cw_test::ChatFinishChunk("stop"), cw_test::ChatUsageChunk(300, 40, 0, false),
                    cw_test::SseDone()};
    reply.chunkDelayMs = chunkDelayMs;
    return reply;
}

// Leaves runs and outputFolder at their defaults. With no output folder no results file is
// written, so a test that wants one has to set the folder itself.
BenchOptions RemoteOptions(const cw_test::OpenAiStandIn& server) {
    BenchOptions options;
    options.target.base_url = server.BaseUrl();
    options.target.is_local = false;
    options.target.model = "gpt-test";
    options.model = "gpt-test";
    options.modelName = "GPT Test";
    return options;
}

} // namespace

TEST(BenchText, ArgumentsLinesSummaryAndMedians) {
    // Each row starts from fresh options, so a rejected word has to leave runs at 5. Words are
    // matched without regard to case and the error quotes them in lower case. "050" is read as 50,
    // "51" is out of range, but "1000" is reported as an unknown option and not as a bad count. An
    // empty word is accepted and changes nothing.
    const struct {
        std::vector<std::string> words;
        int runs;
        bool cold, longPrompt, stop, help;
        std::string error;
    } cases[] = {
        {{}, 5, false, false, false, false, ""},
        {{"3", "COLD", "long"}, 3, true, true, false, false, ""},
        {{"", "stop"}, 5, false, false, true, false, ""},
        {{"?"}, 5, false, false, false, true, ""},
        {{"help"}, 5, false, false, false, true, ""},
        {{"0"}, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {{"51"}, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {{"050"}, 50, false, false, false, false, ""},
        {{"1000"}, 5, false, false, false, false, "Unknown option \"1000\"."},
        {{"Fast"}, 5, false, false, false, false, "Unknown option \"fast\"."},
    };
    for (const auto& c : cases) {
        BenchOptions options;
        bool stop = false, help = false, ok = true;
        std::string error;
        // The short circuit stops parsing at the first rejected word, so a later word cannot
        // replace its error.
        for (const std::string& word : c.words)
            ok = ok && ParseBenchArgument(word, options, stop, help, error);
        EXPECT_EQ(ok, c.error.empty()) << c.words.size();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(options.runs, c.runs);
        EXPECT_EQ(options.cold, c.cold);
        EXPECT_EQ(options.longPrompt, c.longPrompt);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(help, c.help);
    }

    // Values of zero or less mean "not measured" and are left out; with none remaining the result
    // is -1. {60, -1, 40} therefore averages its two middle values, 40 and 60, to 50.
    EXPECT_EQ(MedianOfPositive({}), -1.0);
    EXPECT_EQ(MedianOfPositive({-1, 0}), -1.0);
    EXPECT_EQ(MedianOfPositive({60, -1, 40}), 50.0);
    EXPECT_EQ(MedianOfPositive({3, 1, 2}), 2.0);

    // The line shows the whole prompt, 412 tokens, although the server processed only 64 of them;
    // the rate is the server's own, 1830.4 shown as 1830. The 120 ms to the first token become
    // 0.12 s.
    BenchRunResult warm;
    warm.run = 2;
    warm.cacheState = kBenchWarm;
    warm.stats.hasServerTimings = true;
    warm.stats.promptTokens = 412;
    warm.stats.serverPromptN = 64;
    warm.stats.serverPromptPerSecond = 1830.4;
    warm.stats.completionTokens = 128;
    warm.stats.serverPredictedPerSecond = 60;
    warm.stats.firstTokenMs = 120;
    EXPECT_EQ(FormatBenchRunLine(warm, 5), std::string("run 2/5") + kDot + "warm" + kDot +
                                               "pp 412 tok @ 1830 tok/s" + kDot + "tg 128 tok @ 60.0 tok/s" +
                                               kDot + "first token 0.12 s");
    // A run with neither a cache state nor any measurements still gets a line: the state prints as
    // "?" and each missing part is dropped along with its separator.
    BenchRunResult unknown;
    unknown.run = 1;
    EXPECT_EQ(FormatBenchRunLine(unknown, 1), std::string("run 1/1") + kDot + "?");

    BenchRunResult cold = warm;
    cold.run = 1;
    cold.cacheState = kBenchCold;
    cold.stats.serverPredictedPerSecond = 40;
    // 64 processed prompt tokens are enough for a rate and 63 are not, so this puts the cold run
    // just below the limit and its summary row has no pp column.
    cold.stats.serverPromptN = 63; // too few prompt tokens for a prompt rate
    BenchRunResult third = warm;
    third.run = 3;
    third.stats.serverPredictedPerSecond = 40;
    third.stats.firstTokenMs = 100;
    // The rows group runs by cache state and show medians. The two warm runs give (60 + 40) / 2 =
    // 50.0 tok/s and (120 + 100) / 2 = 110 ms, shown as 0.11 s. The run of unknown state gets a
    // row of its own with no values, so it does not distort the other two.
    EXPECT_EQ(FormatBenchSummary({cold, warm, third, unknown}, "tiny", false, "/b/x.tsv"),
              std::string("Benchmark") + kDot + "tiny (local)" + kDot +
                  "4 runs\n"
                  "  cold  (1):  tg 40.0 tok/s  \xC2\xB7  first token 0.12 s\n"
                  "  warm  (2):  tg 50.0 tok/s  \xC2\xB7  pp 1830 tok/s  \xC2\xB7  first token 0.11 s\n"
                  "  cache? (1):\n"
                  "  (medians)\n"
                  "Saved: /b/x.tsv");
    // An empty path drops the "Saved:" line but the text still ends in a line break. A remote
    // target also changes the note under the medians.
    EXPECT_EQ(FormatBenchSummary({warm}, "gpt", true, ""),
              std::string("Benchmark") + kDot + "gpt (remote)" + kDot +
                  "1 run\n"
                  "  warm  (1):  tg 60.0 tok/s  \xC2\xB7  pp 1830 tok/s  \xC2\xB7  first token 0.12 s\n"
                  "  (medians; remote speeds include network and provider time)\n");

    // Replacement works byte by byte, so the two-byte character below becomes two dashes. Dots,
    // underscores' neighbours such as letters and digits, and existing hyphens stay as they are
    // here, and the result is cut to 60 bytes.
    EXPECT_EQ(BenchFileNameForm("Org/Model name\\q4:k.gguf"), "Org-Model-name-q4-k.gguf");
    EXPECT_EQ(BenchFileNameForm(std::string(80, 'a')).size(), 60u);
    EXPECT_EQ(BenchFileNameForm("\xC3\xA9"), "--");
    const std::string prompt = BuildBenchPrompt(false);
    EXPECT_EQ(
        prompt.rfind("Reference notes for a speed test (read them, no need to repeat them):\n1. The river "
                     "bends twice before it reaches the old stone bridge.\n2. A lighthouse",
                     0),
        0u);
    // The notes repeat in a cycle of eight sentences: note 9 starts again with the river of note
    // 1, note 30 is the sixth sentence (30 = 3 * 8 + 6) and note 240 is the eighth (240 = 30 * 8).
    EXPECT_NE(prompt.find("\n9. The river bends"), std::string::npos);
    EXPECT_NE(prompt.find("\n30. A small bakery on the corner"), std::string::npos);
    EXPECT_EQ(prompt.find("\n31. "), std::string::npos);
    EXPECT_NE(BuildBenchPrompt(true).find(
                  "\n240. Snow closes the mountain pass for most of the winter months.\n\nNow "
                  "write a long, detailed story about the lighthouse keeper (about 150 "
                  "words). Plain prose only, no lists or headings."),
              std::string::npos);
}

TEST(BenchRuns, LocalServerGetsTheFiveKeysAndTheResultsFileItsRows) {
    EnsureAppFolders();
    AppState app;
    ASSERT_TRUE(app.Initialize());
    ModelService service(&app);
    service.GetServer()->SetStopGraceMs(3000);
    cw_test::FakeLlamaControl fake;
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    LocalServerOptions options;
    options.port = cw_test::FreeLoopbackPort();
    ASSERT_TRUE(service.RequestLocalModel(model, options));
    // Readiness is reached while the event loop runs, so the test has to pump events here instead
    // of just sleeping. The benchmark must not start earlier, because its target is copied from
    // the active one below.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return service.IsReady(); }, 20000));

    Recorder recorder;
    BenchController bench(recorder.Callbacks());
    BenchOptions bo;
    bo.target = app.active_target; // what the window sends with
    bo.model = model;
    bo.modelName = "tiny q4/k m";
    bo.outputFolder = cw_test::CurrentHome() + "/Coralwing/Shared/Benchmarks";
    bo.runs = 3;
    std::string error;
    ASSERT_TRUE(bench.Start(bo, error)) << error;
    EXPECT_TRUE(bench.IsRunning());
    // A second Start is refused with a message and must not disturb the running benchmark: exactly
    // three requests are still expected further down.
    EXPECT_FALSE(bench.Start(bo, error));
    EXPECT_EQ(error, "A benchmark is already running (/bench stop to cancel).");
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !recorder.finished.empty(); }, 30000));
    EXPECT_FALSE(bench.IsRunning());

    const std::vector<cw_test::FakeLlamaRequest> requests = fake.Requests("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        Poco::JSON::Object::Ptr body = ParseJsonObject(requests[i].body);
        ASSERT_FALSE(body.isNull());
        // Only the first run forbids reuse of the cached prompt, which makes it the cold one; the
        // later runs may reuse what it left in the server.
        EXPECT_EQ(body->getValue<bool>("cache_prompt"), i > 0) << "run " << i + 1;
        EXPECT_EQ(body->getValue<int>("max_tokens"), 128);
        // Ignoring the end-of-text token makes each run generate the full 128 tokens, and
        // temperature 0 with a fixed seed keeps the text the same, so the speeds can be compared
        // between runs.
        EXPECT_TRUE(body->getValue<bool>("ignore_eos"));
        EXPECT_EQ(body->getValue<double>("temperature"), 0.0);
        EXPECT_EQ(body->getValue<int>("seed"), 42);
        EXPECT_TRUE(body->getValue<bool>("stream"));
        EXPECT_EQ(Notes(requests[i].body), 30);
    }

    ASSERT_EQ(recorder.progress.size(), 3u);
    EXPECT_EQ(recorder.progress[0].rfind(std::string("run 1/3") + kDot + "cold" + kDot + "pp ", 0), 0u)
        << recorder.progress[0];
    ASSERT_EQ(recorder.finished.size(), 1u);
    const std::string& report = recorder.finished[0];
    EXPECT_EQ(report.rfind(std::string("Benchmark") + kDot + "tiny q4/k m (local)" + kDot + "3 runs\n", 0),
              0u)
        << report;
    // The report shows the model name as given, while the file name uses its cleaned form: "tiny
    // q4/k m" becomes "tiny-q4-k-m".
    const std::string path = bench.ResultsPath();
    EXPECT_NE(report.find("  (medians)\nSaved: " + path), std::string::npos) << report;
    EXPECT_NE(path.find("_tiny-q4-k-m.tsv"), std::string::npos) << path;
    const std::string tsv = cw_test::Slurp(path);
    const std::string header = std::string("run\tcache\tprompt_size\t") + TurnStatsTsvHeader() + "\n";
    ASSERT_EQ(tsv.rfind(header, 0), 0u) << tsv;
    size_t rows = 0;
    // Starts at the line break that ends the header, so the header is not counted, and stops at
    // the one that ends the file. Comparing two characters, the run number and a tab, works only
    // for run numbers of one digit.
    for (size_t at = tsv.find('\n'); at != std::string::npos && at + 1 < tsv.size();
         at = tsv.find('\n', at + 1)) {
        EXPECT_EQ(tsv.compare(at + 1, 2, std::to_string(rows + 1) + "\t"), 0) << tsv;
        ++rows;
    }
    EXPECT_EQ(rows, 3u);
    EXPECT_NE(tsv.find("\t" + model + "\t"), std::string::npos)
        << "the row names the model the server reported";

    // "2 cold long": every run cold, the long prompt.
    bo.runs = 2;
    bo.cold = true;
    bo.longPrompt = true;
    ASSERT_TRUE(bench.Start(bo, error)) << error;
    ASSERT_TRUE(cw_test::PumpUntil([&] { return recorder.finished.size() == 2; }, 30000));
    const std::vector<cw_test::FakeLlamaRequest> more = fake.Requests("/v1/chat/completions");
    ASSERT_EQ(more.size(), 5u);
    for (size_t i = 3; i < 5; ++i) {
        EXPECT_FALSE(ParseJsonObject(more[i].body)->getValue<bool>("cache_prompt"));
        EXPECT_EQ(Notes(more[i].body), 240);
    }
    EXPECT_NE(cw_test::Slurp(bench.ResultsPath()).find("\tcold\tlong\t"), std::string::npos);
    service.StopLocalServer();
}

TEST(BenchRuns, RemoteTargetGetsThePlainBody) {
    cw_test::OpenAiStandIn server;
    server.SetReply(StreamedReply());
    Recorder recorder;
    BenchController bench(recorder.Callbacks());
    BenchOptions options = RemoteOptions(server);
    options.runs = 2;
    std::string error;
    ASSERT_TRUE(bench.Start(options, error)) << error;
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !recorder.finished.empty(); }, 20000));
    ASSERT_EQ(server.Requests().size(), 2u);
    for (const cw_test::StandInRequest& request : server.Requests()) {
        Poco::JSON::Object::Ptr body = ParseJsonObject(request.body);
        // These fields go only to a local server; ignore_eos and cache_prompt are llama-server
        // extensions that a hosted service may reject.
        for (const char* key : {"max_tokens", "ignore_eos", "temperature", "seed", "cache_prompt"})
            EXPECT_FALSE(body->has(key)) << key;
        EXPECT_EQ(body->getValue<std::string>("model"), "gpt-test");
    }
    EXPECT_EQ(recorder.progress.size(), 2u);
    // The second run is still labelled cold, so the label does not come from the run's position
    // alone. The prompt part has a token count but no rate.
    EXPECT_EQ(recorder.progress[1].rfind(
                  std::string("run 2/2") + kDot + "cold" + kDot + "pp 300 tok" + kDot + "tg 40 tok", 0),
              0u)
        << recorder.progress[1];
    EXPECT_NE(recorder.finished[0].find("(medians; remote speeds include network and provider time)\n"),
              std::string::npos);
    EXPECT_EQ(recorder.finished[0].find("Saved: "), std::string::npos) << "no output folder, no file";
}

TEST(BenchRuns, TheResultsFileNeverGoesThroughALink) {
    cw_test::OpenAiStandIn server;
    server.SetReply(StreamedReply());
    Recorder recorder;
    BenchController bench(recorder.Callbacks());
    const std::string outside = cw_test::CurrentHome() + "/outside";
    std::filesystem::create_directories(outside);
    cw_test::Spit(outside + "/victim.tsv", "keep\n");
    const std::string shared = cw_test::CurrentHome() + "/Coralwing/Shared";
    std::filesystem::create_directories(shared + "/Benchmarks");
    // A link at the results file's name, then the folder itself a link.
    for (const bool linkedFolder : {false, true}) {
        BenchOptions options = RemoteOptions(server);
        options.runs = 1;
        options.outputFolder = shared + (linkedFolder ? "/Linked" : "/Benchmarks");
        if (linkedFolder)
            std::filesystem::create_directory_symlink(outside, options.outputFolder);
        std::string error;
        ASSERT_TRUE(bench.Start(options, error)) << error;
        // The results path is known only after Start, so the link is made here, before events are
        // pumped and the file is written. create_symlink throws if the name is taken, so this also
        // relies on Start not having created the file.
        if (!linkedFolder)
            std::filesystem::create_symlink(outside + "/victim.tsv", bench.ResultsPath());
        // The recorder is shared by both passes, so the second one waits for a second report. The
        // benchmark still finishes when its file cannot be saved; the report just has no "Saved:"
        // line.
        ASSERT_TRUE(cw_test::PumpUntil([&] { return recorder.finished.size() == (linkedFolder ? 2u : 1u); }, 20000));
        EXPECT_EQ(recorder.finished.back().find("Saved: "), std::string::npos) << recorder.finished.back();
        EXPECT_EQ(cw_test::Slurp(outside + "/victim.tsv"), "keep\n");
        std::vector<std::string> names;
        // The unchanged text above shows that nothing was written through the file link; the
        // listing shows that no new file was created through the linked folder.
        for (const auto& entry : std::filesystem::directory_iterator(outside))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"victim.tsv"}) << "linked folder " << linkedFolder;
    }
}

TEST(BenchRuns, StopEndsAtOnceAndIgnoresLateEvents) {
    cw_test::OpenAiStandIn server;
    server.SetReply(StreamedReply(150));
    Recorder recorder;
    BenchController bench(recorder.Callbacks());
    BenchOptions options = RemoteOptions(server);
    options.runs = 5;
    std::string error;
    ASSERT_TRUE(bench.Start(options, error)) << error;
    ASSERT_TRUE(cw_test::PumpUntil([&] { return recorder.progress.size() == 1; }, 20000));
    // Waiting until the second request has arrived makes sure Stop hits a run in progress. It also
    // settles the request count at 2, so the check further down would notice a third run.
    ASSERT_TRUE(server.WaitForRequests(2, std::chrono::milliseconds(5000)));
    bench.Stop();
    EXPECT_FALSE(bench.IsRunning());
    // Checked without pumping: Stop delivers the report itself, before it returns. Only the one
    // finished run is counted, not the cancelled one.
    ASSERT_EQ(recorder.finished.size(), 1u) << "the report comes at once";
    EXPECT_EQ(recorder.finished[0].rfind(
                  std::string("Benchmark") + kDot + "GPT Test (remote)" + kDot + "1 run\n", 0),
              0u);
    // 17 is the length of the line break plus the 16 characters of "Stopped by user."
    EXPECT_EQ(recorder.finished[0].substr(recorder.finished[0].size() - 17), "\nStopped by user.");

    // Whatever the cancelled run or an older one still posts is dropped.
    for (int id : {1, 2, 3}) {
        bench.QueueEvent(MakeAssistantCompleteEvent("late", nullptr, id));
        bench.QueueEvent(MakeChatEvent(EVT_REQUEST_FAILED, "late failure", id));
    }
    // The queued events are handled only while the loop runs; without this pumping the checks
    // below would pass even if late events were accepted.
    cw_test::PumpFor(500);
    EXPECT_EQ(recorder.progress.size(), 1u);
    EXPECT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(server.Requests().size(), 2u);

    // Stopping before anything finished: the message is the whole report.
    ASSERT_TRUE(bench.Start(options, error));
    // No events are pumped between Start and Stop, so no run can have finished. The report then
    // has no summary and no line break before the message.
    bench.Stop();
    ASSERT_EQ(recorder.finished.size(), 2u);
    EXPECT_EQ(recorder.finished[1], "Stopped by user.");
}

TEST(BenchRuns, AFailingRunEndsTheBenchmark) {
    cw_test::OpenAiStandIn server;
    server.SetReply(StreamedReply());
    int calls = 0;
    // The first request succeeds and every later one gets status 500, so the benchmark fails with
    // one finished run to report.
    server.SetHandler([&](const cw_test::StandInRequest&) {
        if (++calls == 1)
            return StreamedReply();
        cw_test::StandInReply failure;
        failure.status = 500;
        failure.contentType = "application/json";
        failure.chunks = {"{\"error\":{\"message\":\"model overloaded\"}}"};
        failure.chunked = false;
        return failure;
    });
    Recorder recorder;
    BenchController bench(recorder.Callbacks());
    BenchOptions options = RemoteOptions(server);
    options.runs = 3;
    std::string error;
    ASSERT_TRUE(bench.Start(options, error));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !recorder.finished.empty(); }, 20000));
    const std::string& report = recorder.finished[0];
    EXPECT_NE(report.find("1 run\n"), std::string::npos) << report;
    // Searching from this position proves that the server's own message is part of the stop reason
    // and not of the summary before it.
    const size_t stopped = report.find("\nStopped: ");
    ASSERT_NE(stopped, std::string::npos) << report;
    EXPECT_NE(report.find("model overloaded", stopped), std::string::npos) << report;
    // Three runs were asked for but only two requests arrive: the failure ends the benchmark
    // instead of moving on to the next run.
    EXPECT_EQ(server.Requests().size(), 2u);

    // A target without an address fails its first run through the failure event.
    BenchOptions nowhere = options;
    nowhere.target.base_url.clear();
    // Start still succeeds without an address; the failure comes later as an event, so the loop
    // has to be pumped. As no run finished, the message is the whole report.
    ASSERT_TRUE(bench.Start(nowhere, error));
    ASSERT_TRUE(cw_test::PumpUntil([&] { return recorder.finished.size() == 2; }, 5000));
    EXPECT_EQ(recorder.finished[1],
              "Stopped: Selected AI connection has no server address. No request was sent.");
}
