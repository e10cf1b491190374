/*
 * Builds chat requests from hand-made agent conversations and checks how old tool traffic is
 * shortened when the request exceeds its byte budget. The helpers add calls and results with known
 * text, so a test can work out the exact file name and wording to expect. A build puts notices
 * into the request body only, saves the full texts under Vars in the elision folder, and leaves
 * counters on the history that the tests read before the next build sets them anew. The last test
 * compares a build made in place with one made from a copy on a worker thread and then adopted.
 */
#include "conversation/context_budget.h"

#include "app/stable_hash.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "app/json_helpers.h"
#include "conversation/request_messages.h"
#include "conversation/tool_call_elision.h"
#include "conversation/tool_result_text.h"
#include "support/temp_home.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

using cw_test::Slurp;
using cw_test::Spit;

// The name depends on the text alone, so a test can predict where a text is saved, and equal texts
// share a file. It takes 7 + 16 + 4 characters and a terminator, 28 bytes, which the 40-byte
// buffer holds; zero padding keeps the hash at 16 digits.
std::string SpoolName(const std::string& text) {
    char name[40];
    std::snprintf(name, sizeof name, "elided_%016" PRIx64 ".txt", StableHash64(text));
    return name;
}

std::string ResultText(int i, const std::string& body) {
    return FormatToolResultText("powershell", "/powershell step " + std::to_string(i), body, "", {"exit 0"}, "", {});
}

// A native agent turn: six calls with long arguments, each answered by a 5 KB result.
void AddToolTurn(ChatHistory& h, int steps, bool native) {
    // One user message opens the turn, then each step adds an assistant message and its result. In
    // a native request, step i therefore has its call at index 1 + 2i and its result at 2 + 2i:
    // step 5 ends at index 12, which makes 13 messages.
    h.AddUserMessage("go", "", {});
    for (int i = 0; i < steps; ++i) {
        const std::string id = "call_" + std::to_string(i);
        h.AddAssistantMessage("", "m");
        Poco::JSON::Object::Ptr args = new Poco::JSON::Object();
        args->set("command", std::string(800, char('a' + i)));
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object();
        function->set("name", "powershell");
        function->set("arguments", cw_json::CompactJson(args));
        Poco::JSON::Object::Ptr call = new Poco::JSON::Object();
        call->set("id", id);
        call->set("type", "function");
        call->set("function", function);
        Poco::JSON::Array::Ptr calls = new Poco::JSON::Array();
        calls->add(call);
        // Without native calls the assistant message stays empty and the result carries no id.
        // Such empty messages are not sent, so the results follow the user message directly, step
        // i at index 1 + i.
        if (native) h.SetLastAssistantToolCalls(cw_json::CompactJson(calls));
        h.AddToolResult(native ? id : "", ResultText(i, std::string(5000, char('A' + i))), {});
    }
}

Poco::JSON::Array::Ptr Messages(const std::string& body) {
    Poco::JSON::Parser parser;
    return parser.parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
}

// The tests share the folder name work below the test home. One counts the files in Vars and
// another expects no Vars at all, so the home must not carry files over from another test.
class ContextBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_work = (fs::path(cw_test::CurrentHome()) / "work").string();
        fs::create_directories(m_work);
    }
    std::string m_work;
};

TEST_F(ContextBudgetTest, OverBudgetElidesTheOldestToolTrafficFirst) {
    ChatHistory h;
    AddToolTurn(h, 6, true);
    h.SetElisionFolder(m_work);
    // Zero tokens means no budget, so this body holds the texts whole and serves as the reference
    // for later builds.
    const std::string full = h.BuildChatRequestJson("m", "", 0, "", {.nativeTools = true, .agentMode = true});
    EXPECT_EQ(h.m_resultsElidedThisBuild, 0);

    // Six results of about 5,000 bytes and six arguments of 800 come to more than 34,800 bytes,
    // well over the 21,000 that 10,000 tokens allow (10000 * 3 * 0.7).
    const std::string body =
        h.BuildChatRequestJson("m", "", 10000, "", {.nativeTools = true, .agentMode = true});
    EXPECT_LT(body.size(), full.size());
    EXPECT_GT(h.m_resultsElidedThisBuild, 0);
    EXPECT_GT(h.m_argsElidedThisBuild, 0);
    EXPECT_EQ(h.m_lastRequestStats.resultsElided, h.m_resultsElidedThisBuild);

    Poco::JSON::Array::Ptr messages = Messages(body);
    ASSERT_EQ(messages->size(), 13u);
    // The oldest call: arguments cut with the marker, full text spooled once.
    const std::string args0 = messages->getObject(1)
                                  ->getArray("tool_calls")
                                  ->getObject(0)
                                  ->getObject("function")
                                  ->getValue<std::string>("arguments");
    EXPECT_TRUE(HasElidedToolCallMarker(args0));
    // What is saved is the bare value of command, 800 letters, not the JSON text around it.
    EXPECT_NE(args0.find("; full text: Vars/" + SpoolName(std::string(800, 'a'))), std::string::npos) << args0;
    EXPECT_EQ(Slurp(m_work + "/Vars/" + SpoolName(std::string(800, 'a'))), std::string(800, 'a'));
    // The oldest result: a notice naming its spooled copy.
    const std::string result0 = messages->getObject(2)->getValue<std::string>("content");
    const std::string spooled0 = "Vars/" + SpoolName(ResultText(0, std::string(5000, 'A')));
    // rfind with position 0 can match only at the start, so this is a prefix test. The tool name
    // and command line stay ahead of the notice, and the request still shows what was run.
    EXPECT_EQ(result0.rfind("[tool: powershell]\n> /powershell step 0\n\n[body elided to fit context. The full result "
                            "is saved as a variable at " + spooled0,
                            0),
              0u)
        << result0;
    EXPECT_EQ(Slurp(m_work + "/" + spooled0), ResultText(0, std::string(5000, 'A')));
    // The two newest results always go whole.
    EXPECT_EQ(messages->getObject(10)->getValue<std::string>("content"), ResultText(4, std::string(5000, 'E')));
    EXPECT_EQ(messages->getObject(12)->getValue<std::string>("content"), ResultText(5, std::string(5000, 'F')));
    // The stored conversation keeps its full texts.
    EXPECT_EQ(cw_json::MemberText(h.m_messages[2], "content"), ResultText(0, std::string(5000, 'A')));

    // A repeat build elides at least as much, starting from the oldest, and writes nothing again.
    const int resultsBefore = h.m_resultsElidedThisBuild;
    // Removing the file tells two sources apart: a build that wrote the text again would bring it
    // back, while one that takes the path from m_elidedTextPaths leaves it missing and still names
    // it.
    fs::remove(m_work + "/" + spooled0);
    const std::string again =
        h.BuildChatRequestJson("m", "", 10000, "", {.nativeTools = true, .agentMode = true});
    EXPECT_GE(h.m_resultsElidedThisBuild, resultsBefore);
    EXPECT_FALSE(fs::exists(m_work + "/" + spooled0)) << "served from the spool cache";
    EXPECT_NE(again.find(spooled0), std::string::npos);

    // No budget: nothing elided, the sticky counts stay.
    const int keptResults = h.m_resultsElidedKept;
    // The kept counts have no effect without a budget: the body equals the first one byte for
    // byte.
    EXPECT_EQ(h.BuildChatRequestJson("m", "", 0, "", {.nativeTools = true, .agentMode = true}), full);
    EXPECT_EQ(h.m_resultsElidedThisBuild, 0);
    EXPECT_EQ(h.m_argsElidedThisBuild, 0);
    EXPECT_EQ(h.m_resultsElidedKept, keptResults);

    // A new working folder empties the spool cache; files written before stay on disk.
    h.SetElisionFolder(m_work + "/other");
    // Cached paths are relative to the folder (Vars/...), so after the change they would name
    // files that the new folder does not hold.
    EXPECT_TRUE(h.m_elidedTextPaths.empty());
    EXPECT_TRUE(fs::exists(m_work + "/Vars/" + SpoolName(std::string(800, 'a'))));
}

TEST_F(ContextBudgetTest, OnlyResultsBeforeTheLastTwoAreElided) {
    // A budget of 100 tokens is 210 bytes, less than a single result, so only the rule for the
    // last two decides: 1 or 2 steps elide nothing, 3 steps elide 3 - 2 = 1. With 1 or 2 steps the
    // request simply stays over budget.
    for (int steps : {1, 2, 3}) {
        ChatHistory h;
        // No elision folder is set, so nothing can be saved and the notice has to be the one
        // without a path.
        AddToolTurn(h, steps, false);
        const std::string body = h.BuildChatRequestJson("m", "", 100, "", {.agentMode = true});
        EXPECT_EQ(h.m_resultsElidedThisBuild, steps == 3 ? 1 : 0) << steps;
        if (steps == 3) {
            Poco::JSON::Array::Ptr messages = Messages(body);
            EXPECT_NE(messages->getObject(1)->getValue<std::string>("content").find("[body elided to fit context. This "
                                                                                 "tool may have side effects"),
                      std::string::npos)
                << "no elision folder: the side-effect wording";
            EXPECT_EQ(messages->getObject(2)->getValue<std::string>("content"), ResultText(1, std::string(5000, 'B')));
        }
    }
}

TEST_F(ContextBudgetTest, BetweenEightyFivePercentAndTheBudgetNothingStarts) {
    ChatHistory h;
    AddToolTurn(h, 4, false);
    const std::string body = h.BuildChatRequestJson("m", "", 0, "", {.agentMode = true});
    // Budget = tokens * 3 * 0.7; pick tokens so that the body lies at 90 % of the budget.
    const int tokens = static_cast<int>(body.size() / (3 * 0.7 * 0.9));
    // For example, a body of 21,000 bytes gives 21000 / 1.89 = 11,111 tokens and a budget of 11111
    // * 2.1 = 23,333 bytes, of which the body is 90 %. The cast rounds the tokens down, which
    // raises that share only slightly.
    EXPECT_EQ(h.BuildChatRequestJson("m", "", tokens, "", {.agentMode = true}), body);
    EXPECT_EQ(h.m_resultsElidedThisBuild, 0);
    EXPECT_EQ(h.m_resultsElidedKept, 0);
}

TEST_F(ContextBudgetTest, SpoolingWritesOneFilePerDistinctText) {
    const std::string text(3000, 'x');
    EXPECT_EQ(SpoolElidedText(text, m_work, 2048), "Vars/" + SpoolName(text));
    EXPECT_EQ(SpoolElidedText(text, m_work, 2048), "Vars/" + SpoolName(text));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(m_work + "/Vars")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    // Three cases save nothing and return an empty name: text below the minimum size in the third
    // argument, no folder, and empty text even with a minimum of 0.
    EXPECT_EQ(SpoolElidedText("short", m_work, 2048), "");
    EXPECT_EQ(SpoolElidedText(text, "", 0), "");
    EXPECT_EQ(SpoolElidedText("", m_work, 0), "");
    // A file of the wrong size is rewritten.
    std::ofstream(m_work + "/Vars/" + SpoolName(text), std::ios::binary) << "stale";
    EXPECT_EQ(SpoolElidedText(text, m_work, 0), "Vars/" + SpoolName(text));
    EXPECT_EQ(Slurp(m_work + "/Vars/" + SpoolName(text)), text);
}

TEST_F(ContextBudgetTest, SpoolingNeverWritesThroughAPlantedLink) {
    // The working folder is the model's to write in: a link at the spool name (of the same
    // size or not) is replaced by our own file, and what it pointed to stays untouched.
    const std::string victim = m_work + "/../victim.txt";
    for (const std::string& text : {std::string(3000, 'v'), std::string(7, 'w')}) {
        Spit(victim, "precious");
        fs::create_directories(m_work + "/Vars");
        const std::string spool = m_work + "/Vars/" + SpoolName(text);
        // create_symlink fails if the name exists, while remove accepts a missing file.
        fs::remove(spool);
        fs::create_symlink(victim, spool);
        EXPECT_EQ(SpoolElidedText(text, m_work, 0), "Vars/" + SpoolName(text));
        EXPECT_EQ(Slurp(victim), "precious");
        // is_symlink looks at the name itself and not at its target, so it shows that the link is
        // gone.
        EXPECT_FALSE(fs::is_symlink(spool));
        EXPECT_EQ(Slurp(spool), text);
    }
}

TEST_F(ContextBudgetTest, LargeOutputCardsNameTheirOwnFile) {
    ChatHistory h;
    h.SetElisionFolder(m_work);
    h.AddUserMessage("go", "", {});
    // A card already names the file that holds its output, and the notice takes the path from this
    // text: out_1.txt is not created here, and its path is expected all the same.
    const std::string card = "[LARGE OUTPUT -> stored as variable]\nfile: " + m_work + "/Vars/out_1.txt  (9 KB, 3 lines)\n" +
                             std::string(4000, 'z');
    h.AddToolResult("", FormatToolResultText("grep", "/grep x", card, "", {"ok"}, "", {}), {});
    // Two newer results push the card out of the protected last two, so it may be elided.
    for (int i = 0; i < 2; ++i) h.AddToolResult("", ResultText(i, std::string(5000, 'q')), {});
    const std::string body = h.BuildChatRequestJson("m", "", 100, "", {.agentMode = true});
    EXPECT_NE(Messages(body)->getObject(1)->getValue<std::string>("content").find(
                  "saved as a variable at " + m_work + "/Vars/out_1.txt - grep"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(m_work + "/Vars")) << "nothing spooled";
}

} // namespace

// The window builds a request on a worker from a copy of the conversation: each build of a
// run (whole, shortened, shortened again from the memos, a new user turn, a cache id) gives
// the body, statistics and bookkeeping that a build on the conversation itself gives.
TEST_F(ContextBudgetTest, ABuildFromACopyOnAnotherThreadIsTheBuildInPlace) {
    ChatHistory inPlace, copied;
    for (ChatHistory* h : {&inPlace, &copied}) {
        AddToolTurn(*h, 6, true);
        h->SetElisionFolder(m_work);
    }
    // The order matters: the second build at 10,000 tokens starts from the counts and paths that
    // the first one left, and the fourth step sees the user message added after the third.
    struct Step {
        const char* model;
        int contextTokens;
        bool responses;
        const char* nextUserText; // added to both after the build
    } steps[] = {{"m", 0, false, nullptr},
                 {"m", 10000, false, nullptr},
                 {"m", 10000, false, "and then"},
                 {"gpt", 10000, true, nullptr},
                 {"~anthropic/claude-x", 0, false, nullptr}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.model) + " " + std::to_string(step.contextTokens));
        const ChatRequestKind kind{.nativeTools = true, .agentMode = true};
        inPlace.m_responsesMode = copied.m_responsesMode = step.responses;
        // The first cache id is fixed by the copy, as the build in place fixes it.
        if (step.responses) {
            // No build runs on the probe: copying and adopting alone must leave a creation time in
            // copied. Giving inPlace the same value keeps the clock from making the two bodies
            // differ.
            std::unique_ptr<ChatHistory> probe = copied.CopyForRequestBuild(step.model);
            copied.AdoptRequestBuild(*probe);
            ASSERT_FALSE(copied.m_createdAt.empty());
            inPlace.m_createdAt = copied.m_createdAt;
        }
        const std::string expected = inPlace.BuildChatRequestJson(step.model, "SYS", step.contextTokens, "", kind);

        std::unique_ptr<ChatHistory> copy = copied.CopyForRequestBuild(step.model);
        std::string body;
        std::thread worker([&] { body = copy->BuildChatRequestJson(step.model, "SYS", step.contextTokens, "", kind); });
        worker.join();
        // Adopting carries counters, statistics and cached paths back. It must wait for join,
        // because until then the worker still changes them in the copy.
        copied.AdoptRequestBuild(*copy);

        // A plain comparison with the sizes as message, since EXPECT_EQ would print both bodies in
        // full on a mismatch.
        EXPECT_TRUE(body == expected) << body.size() << " against " << expected.size();
        EXPECT_EQ(copied.m_lastRequestBytes, inPlace.m_lastRequestBytes);
        EXPECT_EQ(copied.m_lastRequestModel, inPlace.m_lastRequestModel);
        EXPECT_EQ(copied.m_lastRequestStats.messageCount, inPlace.m_lastRequestStats.messageCount);
        EXPECT_EQ(copied.m_lastRequestStats.prefixHash, inPlace.m_lastRequestStats.prefixHash);
        EXPECT_EQ(copied.m_lastRequestStats.toolResultBytes, inPlace.m_lastRequestStats.toolResultBytes);
        EXPECT_EQ(copied.m_lastRequestStats.cacheControl, inPlace.m_lastRequestStats.cacheControl);
        EXPECT_EQ(copied.m_resultsElidedThisBuild, inPlace.m_resultsElidedThisBuild);
        EXPECT_EQ(copied.m_argsElidedThisBuild, inPlace.m_argsElidedThisBuild);
        EXPECT_EQ(copied.m_resultsElidedKept, inPlace.m_resultsElidedKept);
        EXPECT_EQ(copied.m_argsElidedKept, inPlace.m_argsElidedKept);
        EXPECT_EQ(copied.m_elidedTextPaths, inPlace.m_elidedTextPaths);
        EXPECT_EQ(copied.m_createdAt, inPlace.m_createdAt);
        if (step.nextUserText) {
            inPlace.AddUserMessage(step.nextUserText, "", {});
            copied.AddUserMessage(step.nextUserText, "", {});
        }
    }
    // Without this check the loop could pass with no elision at all. It reads the kept count
    // because the last step has no budget: its per-build counts are zero, while the kept ones
    // remain.
    EXPECT_GT(copied.m_resultsElidedKept, 0) << "the run shortened nothing";
}
