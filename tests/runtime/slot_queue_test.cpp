/*
 * Pins the naming, pruning and reply formatting of saved slot files, the extraction and reporting
 * behind prewarming, and the recovery of the slot action queue when its thread fails to start.
 * Most tests call one function with literal input and compare the exact text, so a change of
 * format shows up here. The file tests work on real files under the test home, with modification
 * times set by hand. The queue test replaces the thread starter and then polls shared state under
 * the queue's mutex.
 */
#include "runtime/prewarm.h"
#include "runtime/slot_queue.h"

#include "app/json_helpers.h"
#include "app/post_event.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <utime.h>

namespace fs = std::filesystem;

TEST(SlotFileName, HashAndStems) {
    EXPECT_EQ(HashSlotKeyHex(""), "14650fb0739d0383");
    EXPECT_EQ(HashSlotKeyHex("a"), "44bd8ad473cd9906");
    // The hashed key is three parts joined by the byte 0x1F: a version tag, the model's path with
    // its size and time, and the conversation path. Changing any part, or the separator, gives
    // existing slot files names that are no longer found.
    std::string input = "kvslot-v2";
    input += '\x1F';
    input += "d:/models/my model 7b.gguf|sz=512|mt=999";
    input += '\x1F';
    input += "c:/chats/2025-01-01 trip.json";
    EXPECT_EQ(HashSlotKeyHex(input), "0e3c310cb01b36f9");

    EXPECT_EQ(SlotNameStem("D:\\Models\\My Model 7B.gguf"), "My-Model-7B");
    EXPECT_EQ(SlotNameStem("/chats/2025-01-01 trip.json"), "2025-01-01-trip");
    // Each byte outside the allowed set becomes one hyphen, so the two UTF-8 bytes of the accented
    // letter give two.
    EXPECT_EQ(SlotNameStem("/x/caf\xC3\xA9.json"), "caf--");
    // A stem is cut at 32 characters: 40 letters go in and 32 come out.
    EXPECT_EQ(SlotNameStem("/x/" + std::string(40, 'a') + ".json"), std::string(32, 'a'));
    EXPECT_EQ(SlotNameStem("/x/"), "");
}

TEST(SlotFileName, NamesFollowTheModelFileAndIgnoreCaseAndSeparators) {
    const std::string model = cw_test::CurrentHome() + "/My Model 7B.gguf";
    std::ofstream(model) << std::string(512, 'x');
    // Size and modification time are part of the key, so both are fixed here: 512 bytes written
    // above and time 999 become "sz=512|mt=999".
    struct utimbuf times = {999, 999};
    ASSERT_EQ(utime(model.c_str(), &times), 0);

    const std::string name = MakeSlotFileName(model, "/chats/2025-01-01 trip.json");
    std::string input = "kvslot-v2";
    input += '\x1F';
    std::string lowered = model;
    // The cast matters because tolower is undefined for negative char values, which bytes above
    // 0x7F can be.
    for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
    input += lowered + "|sz=512|mt=999";
    input += '\x1F';
    input += "/chats/2025-01-01 trip.json";
    EXPECT_EQ(name, "My-Model-7B__2025-01-01-trip__" + HashSlotKeyHex(input) + ".kvbin");

    // Same hash for another spelling of the same conversation path; a new file time moves it.
    const std::string other = MakeSlotFileName(model, "\\CHATS\\2025-01-01 trip.json");
    // The last 22 characters are the 16 hex digits of the hash plus the 6 of ".kvbin", so the
    // readable stems stay out of the comparison.
    EXPECT_EQ(other.substr(other.size() - 22), name.substr(name.size() - 22));
    struct utimbuf later = {2000, 2000};
    utime(model.c_str(), &later);
    EXPECT_NE(MakeSlotFileName(model, "/chats/2025-01-01 trip.json"), name);

    // Without a model or a conversation file name there is nothing to key on, and the result is an
    // empty name, which callers have to check for.
    EXPECT_EQ(MakeSlotFileName(model, "/chats/"), "");
    EXPECT_EQ(MakeSlotFileName("", "/chats/a.json"), "");
    EXPECT_EQ(MakeSlotFileName(model, ""), "");
}

TEST(SlotFiles, PruningKeepsTheFiveNewest) {
    const std::string folder = cw_test::CurrentHome() + "/kv";
    fs::create_directories(folder);
    const char* names[] = {"b.kvbin", "a.kvbin", "c.kvbin", "d.kvbin", "e.kvbin", "f.kvbin", "g.kvbin"};
    // Seven slot files with five kept means two go. "a" and "b" share the oldest time, and the
    // expected log lists "a" first although "b" was created first, so ties are ordered by name and
    // not by creation.
    const time_t times[] = {100, 100, 300, 400, 500, 600, 700};
    for (int i = 0; i < 7; ++i) {
        const std::string path = folder + "/" + names[i];
        std::ofstream(path) << "x";
        struct utimbuf t = {times[i], times[i]};
        utime(path.c_str(), &t);
    }
    // A file with another extension neither counts towards the five nor gets removed.
    std::ofstream(folder + "/keep.txt") << "x";
    cw_test::LogCapture log;
    PruneSlotFilesIn(folder, log.Logger());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"I kvslot: pruned \"a.kvbin\"", "I kvslot: pruned \"b.kvbin\""}));
    EXPECT_FALSE(fs::exists(folder + "/a.kvbin"));
    EXPECT_TRUE(fs::exists(folder + "/c.kvbin"));
    EXPECT_TRUE(fs::exists(folder + "/keep.txt"));
    // A folder that does not exist must be tolerated: an exception here would fail the test.
    PruneSlotFilesIn(folder + "/missing", log.Logger());
}

TEST(SlotReplies, SummariesAndSnippets) {
    EXPECT_EQ(SummarizeSlotResponse("save", R"({"id_slot":0,"n_saved":2048,"timings":{"save_ms":35.1}})"),
              "n_saved=2048, 35.1 ms");
    EXPECT_EQ(SummarizeSlotResponse("restore", R"({"n_restored":9,"timings":{"restore_ms":0.241}})"),
              "n_restored=9, 0.241 ms");
    // The count is looked up by action: a restore needs "n_restored", so a reply holding just
    // "n_saved" yields no summary.
    EXPECT_EQ(SummarizeSlotResponse("restore", R"({"n_saved":9})"), "");
    EXPECT_EQ(SummarizeSlotResponse("save", "not json"), "");
    EXPECT_EQ(SanitizeResponseSnippet("a\nb\tc"), "a b c");
    // Text over the limit keeps its first 200 characters and gains three dots, so 250 characters
    // become 203.
    std::string cut(200, 'x');
    cut += "...";
    EXPECT_EQ(SanitizeResponseSnippet(std::string(250, 'x')), cut);
}

TEST(Prewarm, StablePrefixBoundaries) {
    const std::string heading = "WORKING CONTEXT (this conversation)";
    std::string prefix;
    // Puts the heading exactly at the given offset: headingStart - 2 filler characters, then the
    // two line feeds that must come before it.
    auto at = [&](size_t headingStart) { return std::string(headingStart - 2, 'p') + "\n\n" + heading + "\nrest"; };
    // The result is a code: 0 for success, 1 when no heading is found after a blank line or the
    // heading is empty, 2 when it occurs twice, 3 when the prefix is too short. The prefix
    // includes the blank line, so 2046 + 2 = 2048 just passes and 2047 fails.
    EXPECT_EQ(ExtractStablePrefix(at(2048), heading, prefix), 0);
    EXPECT_EQ(prefix.size(), 2048u);
    EXPECT_EQ(prefix.substr(2046), "\n\n");
    EXPECT_EQ(ExtractStablePrefix(at(2047), heading, prefix), 3);
    // The earlier 2048-byte value must not survive a failed call that reuses the same string.
    EXPECT_TRUE(prefix.empty());
    EXPECT_EQ(ExtractStablePrefix(at(3000) + "\n\n" + heading, heading, prefix), 2);
    EXPECT_EQ(ExtractStablePrefix(heading + std::string(3000, 'x'), heading, prefix), 1);
    EXPECT_EQ(ExtractStablePrefix(at(3000), "", prefix), 1);
}

TEST(Prewarm, JsonStringsNumbersAndResultLines) {
    std::string out;
    cw_json::AppendJsonString(out, std::string("a\"b\\c\n\t\r\b\f") + '\x01' + "\xC3\xA9\x7F");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\xC3\xA9\x7F\"");

    EXPECT_EQ(FormatThousands(0), "0");
    EXPECT_EQ(FormatThousands(999), "999");
    EXPECT_EQ(FormatThousands(1234567), "1,234,567");
    EXPECT_EQ(FormatThousands(-1234), "-1,234");
    // The smallest 64-bit value has no positive counterpart in its own type, so simply negating it
    // before grouping the digits would overflow.
    EXPECT_EQ(FormatThousands(INT64_MIN), "-9,223,372,036,854,775,808");

    PrewarmResult r;
    r.primed = true;
    r.tokens_evaluated = 1536;
    r.prompt_n = 1536;
    r.cache_n = 0;
    r.prompt_ms = 800;
    r.total_ms = 900;
    EXPECT_EQ(FormatPrewarmResult(r), "primed 1,536 tokens (processed 1,536 in 0.8 s), 0.9 s total");
    // A cache count above zero adds the "reused" part, and -1 stands for an unknown value: the
    // token count turns into "?" and the times are left out.
    r.cache_n = 12;
    r.tokens_evaluated = -1;
    r.prompt_ms = -1;
    r.total_ms = -1;
    EXPECT_EQ(FormatPrewarmResult(r), "primed ? tokens (processed 1,536, reused 12)");
    PrewarmResult failed;
    EXPECT_EQ(FormatPrewarmResult(failed), "failed: unknown error");
    failed.superseded = true;
    failed.reason = "superseded (a chat request took the slot first)";
    EXPECT_EQ(FormatPrewarmResult(failed), "skipped: superseded (a chat request took the slot first)");
}

TEST(SlotWorker, AThreadThatCannotStartLeavesTheQueueUsable) {
    auto queue = SlotActionQueue::Create();
    int attempts = 0;
    // The first start throws as std::thread does when the system has no thread to give; later
    // starts run the body on a detached thread, so the test has to poll for its end instead of
    // joining.
    queue->start_thread = [&](std::function<void()> body) {
        if (++attempts == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(std::move(body)).detach();
    };
    cw_test::LogCapture log;
    SlotAction stale;
    stale.generation = 7; // the queue's live generation is 0: dropped without a request
    stale.kind = "save";
    stale.key = "x.kvbin";
    stale.logger = log.Logger();
    EnqueueSlotActionOn(queue, stale);
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        // The flag must be false again after the failed start. Left true, the next enqueue would
        // take a worker to be running and both actions would wait forever.
        EXPECT_FALSE(queue->worker_running);
        EXPECT_EQ(queue->actions.size(), 1u);
    }
    EXPECT_TRUE(log.Has("W kvslot: worker thread could not be started"));
    EXPECT_EQ(InFlightWorkRegistry::Instance().Count(), 0);

    EnqueueSlotActionOn(queue, stale); // the next action starts a worker that runs both
    ASSERT_TRUE(cw_test::PumpUntil(
        [&] {
            std::lock_guard<std::mutex> lock(queue->mutex);
            return !queue->worker_running && queue->actions.empty();
        },
        5000));
    EXPECT_EQ(attempts, 2);
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "I kvslot: dropped stale save \"x.kvbin\" (generation 7 != live 0)"),
              2);
    // The in-flight count is polled separately, since the detached thread may still be finishing
    // after the queue already looks idle.
    EXPECT_TRUE(cw_test::PumpUntil([] { return InFlightWorkRegistry::Instance().Count() == 0; }, 10000));
}
