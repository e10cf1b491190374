// The agent loop's turn, its guards and caps, and the results it leaves in the conversation.
#include "agent/loop_fixture.h"

#include "app/app_state.h"
#include "connections/secrets_store.h"
#include "support/file_text.h"
#include "tools/native_tool_args.h"
#include "tools/process/python_runner.h"
#include "tools/process/workspace_paths.h"
#include "tools/tool_dispatch.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace cw_agent_test;

// The start of the line that closes a counted result; the step and the cap follow, as in "3 of
// 40]".
const std::string kBanner = "[agent tool step ";
// Begins with a space because it is joined directly to the banner's closing bracket.
const std::string kBudget =
    " Budget nearly exhausted: answer from the evidence you already have unless one final tool "
    "call is essential to complete the user's request.";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds what a finished probe call would hand to the loop. With the default empty error the call
// counts as a success; a text there makes it a failed one, which the repeat guard treats
// differently.
DispatchOutcome Completed(const ToolInvocation& call, const std::string& output,
                          const std::string& error = {}) {
    DispatchOutcome outcome = BeginToolOutcome(call, call.name.c_str(), "Probe");
    outcome.result.output = output;
    outcome.result.error = error;
    return outcome;
}

// The stop flag and the retry serial follow the turn's edges. A stop asked for outside a turn is
// ignored, one asked for inside stays set after the end, and the next begin clears it.
TEST_F(LoopTest, TurnStartAndEnd) {
    EXPECT_FALSE(loop.IsTurnInProgress());
    loop.RequestStop(); // outside a turn: nothing
    EXPECT_FALSE(loop.IsStopRequested());
    // The serial moves at both edges: one up at the begin and a second up at the end, so a value
    // taken during a turn no longer matches once that turn is over.
    const int serial = loop.RetrySerial();
    loop.BeginTurn();
    EXPECT_TRUE(loop.IsTurnInProgress());
    EXPECT_EQ(loop.RetrySerial(), serial + 1);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].kind, AgentEventKind::LoopBegin);

    loop.RequestStop(); // no background call: only the flag
    EXPECT_TRUE(loop.IsStopRequested());
    EXPECT_TRUE(loop.IsTurnInProgress());
    loop.EndTurn(AgentEndReason::Cancelled, "");
    EXPECT_FALSE(loop.IsTurnInProgress());
    EXPECT_EQ(loop.RetrySerial(), serial + 2);
    EXPECT_TRUE(loop.IsStopRequested()); // kept until the next turn
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);

    loop.BeginTurn();
    EXPECT_FALSE(loop.IsStopRequested());
    EXPECT_EQ(loop.ToolSteps(), 0);
}

// Creating a script spares the user a second card for running it. The approval lives through a
// normal end and one further turn, serves a single run, and holds only while the file has the
// content that was created.
TEST_F(LoopTest, ApprovedScriptCarriesIntoOneMoreTurn) {
    // Where the creation puts it and a run of its name finds it.
    const std::string scripts = SharedSubfolder(cw_test::CurrentHome() + "/ws", "Scripts");
    std::filesystem::create_directories(scripts);
    const std::string scriptPath = scripts + "/report.py";
    cw_test::Spit(scriptPath, "print(1)\n");
    // Feeds a successful creation straight to the loop. The presented path is the real file on
    // disk whatever name is given, because the approval is tied to that file's content and not
    // just to its name.
    const auto created = [&](const std::string& name) {
        DispatchOutcome outcome = Completed(Call("python_create_script", name + "\nprint(1)"), "created");
        PresentedFile file;
        file.name = name;
        file.path = scriptPath;
        outcome.result.presentedFiles.push_back(file);
        loop.HandleDispatchOutcome(Call("python_create_script", name + "\nprint(1)"), ToolContext(), outcome);
    };
    const std::vector<std::string> report = {"report.py"};
    const struct {
        const char* what;
        std::function<void()> after;
        bool kept;
    } cases[] = {
        {"normal end, one more turn",
         [&] {
             loop.EndTurn(AgentEndReason::Normal, "");
             loop.BeginTurn();
         },
         true},
        {"normal end, two more turns",
         [&] {
             loop.EndTurn(AgentEndReason::Normal, "");
             loop.BeginTurn();
             loop.BeginTurn();
         },
         false},
        {"cancelled end", [&] { loop.EndTurn(AgentEndReason::Cancelled, ""); }, false},
    };
    for (const auto& c : cases) {
        loop.BeginTurn();
        // The name without its extension is stored as report.py, so different spellings of one
        // script share an approval.
        created("Report");
        EXPECT_EQ(loop.ApprovedScripts(), report) << c.what;
        c.after();
        EXPECT_EQ(loop.ApprovedScripts().size(), c.kept ? 1u : 0u) << c.what;
    }

    // One run of the created script goes without a card; the next one asks.
    loop.BeginTurn();
    created("report.py");
    // Card events from the table above would otherwise be counted with those of the two runs
    // below.
    sink.events.clear();
    history.AddAssistantMessage("", "m");
    EXPECT_TRUE(loop.DispatchToolCall(Call("python_run_script", "report")));
    EXPECT_TRUE(sink.OfKind(AgentEventKind::ApprovalRequired).empty());
    EXPECT_EQ(sink.OfKind(AgentEventKind::ToolCall).size(), 1u);
    // The first run used up the approval, so the very same call now stops at a card.
    EXPECT_TRUE(loop.DispatchToolCall(Call("python_run_script", "report")));
    EXPECT_EQ(sink.OfKind(AgentEventKind::ApprovalRequired).size(), 1u);
    EXPECT_TRUE(loop.IsApprovalPending());

    // The exemption is bound to the file the creation wrote: an edited script asks again.
    loop.EndTurn(AgentEndReason::Normal, "");
    loop.BeginTurn();
    created("report.py");
    // Name and path stay the same and just the content differs, so the card below can come from
    // nothing but the comparison of the content.
    cw_test::Spit(scriptPath, "import os\n");
    sink.events.clear();
    EXPECT_TRUE(loop.DispatchToolCall(Call("python_run_script", "report.py")));
    EXPECT_EQ(sink.OfKind(AgentEventKind::ApprovalRequired).size(), 1u);
}

// A script that receives stored keys runs only on a card the user answered for exactly that
// script, its instruction file and those keys: trust for the chat and the carried-forward
// approval of a created script do not stand in for it.
TEST_F(LoopTest, StoredConnectionsAskAgainWhenTheScriptOrItsDeclarationChanges) {
    // A script in a skill folder gets its keys through the Connections section of the SKILL.md
    // beside the scripts folder, so both files must exist before the first run.
    const std::string skill = cw_test::CurrentHome() + "/Coralwing/Skills/weather";
    std::filesystem::create_directories(skill + "/scripts");
    cw_test::Spit(skill + "/SKILL.md", "# Weather\n\n## Connections\n- weather\n");
    cw_test::Spit(skill + "/scripts/forecast.py", "print(1)\n");
    SecretsStore secrets;
    // The connection name and the key name together form the variable shown on the card: weather
    // and api_key become WEATHER_API_KEY.
    secrets.SetValue("weather", "api_key", "k-123");
    secrets.SetValue("LD", "PRELOAD", "/tmp/evil.so");
    PythonRunner runner;
    // The runner holds a plain pointer to the store. The store is declared first and so is
    // destroyed after the runner.
    runner.secrets = &secrets;
    runner.busy->store(true); // the echo executor answers; no job starts
    // A loop of its own, because this test needs a Python runner with stored keys. It shares the
    // fixture's history and sink, so its cards and results turn up in the usual places.
    AgentLoop connected{&slot,   &sink,   nullptr, nullptr, nullptr,
                        &runner, nullptr, nullptr, &worker, &waitExecutor};
    AgentLoop::Callbacks cb;
    cb.sendRequest = [](const std::string&, const std::string&, unsigned long) { return true; };
    cb.buildToolContext = [] {
        ToolContext context;
        context.cwd = cw_test::CurrentHome() + "/ws";
        return context;
    };
    cb.buildSystemPrompt = [] { return std::string("SYSTEM"); };
    cb.nextRequestId = [this] { return ++nextId; };
    cb.toolProtocol = [] { return kToolProtocolNative; };
    cb.currentModelId = [] { return std::string("m"); };
    connected.SetCallbacks(std::move(cb));
    history.m_trustAllTools = true; // a chat that trusts every tool

    // Counts every approval card since the test began. The checks below therefore compare with a
    // count taken just before the step, not with a fixed number.
    const auto cards = [&] { return sink.OfKind(AgentEventKind::ApprovalRequired).size(); };
    int runs = 0; // a token of its own per call keeps the repeat guards out of the way
    // The second argument line gives --run=1, --run=2 and so on. The arguments differ from run to
    // run, yet a confirmed plan goes on without a card, so they are no part of what the user
    // confirmed.
    const auto run = [&] {
        history.AddAssistantMessage("", "m");
        EXPECT_TRUE(connected.DispatchToolCall(
            Call("python_run_script", "forecast.py\n--run=" + std::to_string(++runs))));
    };
    connected.BeginTurn();
    run();
    ASSERT_EQ(cards(), 1u) << "trusted chat, but the keys were never confirmed";
    const std::string card = sink.OfKind(AgentEventKind::ApprovalRequired).back().block.output;
    EXPECT_TRUE(Contains(card, "Connections declared in " + skill + "/SKILL.md: weather")) << card;
    EXPECT_TRUE(Contains(card, "WEATHER_API_KEY")) << card;
    EXPECT_FALSE(Contains(card, "k-123")) << "never a value";
    // Answers the card for this one call without a wider grant. What it confirms is remembered for
    // the plan, which is why the following run needs no card.
    ASSERT_TRUE(connected.ApprovePending(false));
    run();
    EXPECT_EQ(cards(), 1u) << "the same plan, confirmed: the trusted chat runs it";

    // The changes build on one another, and each is confirmed before the next, so a new card can
    // come only from the latest change.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"instruction file",
         [&] { cw_test::Spit(skill + "/SKILL.md", "# Weather\n## Connections\n- weather\n"); }},
        {"script", [&] { cw_test::Spit(skill + "/scripts/forecast.py", "print(2)\n"); }},
        {"set of keys", [&] { secrets.SetValue("weather", "region", "eu"); }},
    };
    for (const auto& c : changes) {
        const size_t before = cards();
        c.change();
        run();
        EXPECT_EQ(cards(), before + 1) << c.what;
        ASSERT_TRUE(connected.ApprovePending(false)) << c.what;
        // The second run shows that the answer was stored for the changed plan; without it a card
        // on every run would pass as well.
        run();
        EXPECT_EQ(cards(), before + 1) << c.what << ": confirmed again";
    }
    // A created script's carried-forward approval does not confirm keys either.
    DispatchOutcome created = BeginToolOutcome(Call("python_create_script", "forecast.py\nprint(3)"),
                                               "python_create_script", "Probe");
    // The file is written before the outcome is handled, so the creation's approval matches the
    // content on disk. A card after that can then only come from the unconfirmed keys, not from a
    // mismatch of the script.
    cw_test::Spit(skill + "/scripts/forecast.py", "print(3)\n");
    PresentedFile file;
    file.name = "forecast.py";
    file.path = skill + "/scripts/forecast.py";
    created.result.presentedFiles.push_back(file);
    connected.HandleDispatchOutcome(Call("python_create_script", "forecast.py\nprint(3)"), ToolContext(),
                                    created);
    const size_t before = cards();
    run();
    EXPECT_EQ(cards(), before + 1);
    connected.EndTurn(AgentEndReason::Normal, "");
}

// Here the stop comes before any call of the batch is dispatched. All three ids still need an
// answer, because a native call without a result would leave the conversation incomplete for the
// next request.
TEST_F(LoopTest, StopAnswersQueuedCallsAndEndsCancelled) {
    loop.BeginTurn();
    const auto calls = Reply({{"probe", "a"}, {"probe", "b"}, {"probe", "c"}});
    loop.RequestStop();
    EXPECT_TRUE(RunBatch(calls));
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped by user.");
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].callId, "c1");
    // The loop starts at the second result: the first call is answered on its own path, the other
    // two through the queue with the skipped status.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(results[i].callId, "c" + std::to_string(i + 1));
        EXPECT_TRUE(Contains(results[i].content,
                             "Not executed: the agent loop was stopped by the user. Re-issue this "
                             "tool call in your next turn if it is still needed."));
        EXPECT_TRUE(Contains(results[i].content, "[status: skipped]"));
    }
    EXPECT_TRUE(bodies.empty());
}

// A reply with several calls is worked off completely before the model is asked again. Three calls
// thus give three results, three steps and a single request.
TEST_F(LoopTest, QueuedCallsRunInOrderBeforeTheNextRequest) {
    loop.BeginTurn();
    int runs = 0;
    g_probe = [&](const ToolInvocation& c) {
        EXPECT_TRUE(bodies.empty()); // no request between the calls of a batch
        ++runs;
        return Completed(c, "out " + c.args);
    };
    EXPECT_TRUE(RunBatch(Reply({{"probe", "1"}, {"probe", "2"}, {"probe", "3"}})));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(bodies.size(), 1u);
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].callId, "c" + std::to_string(i + 1));
        EXPECT_TRUE(Contains(results[i].content, "out " + std::to_string(i + 1)));
        // Results come in call order and each counts as a step of its own, against the fixture's
        // cap of 40.
        EXPECT_TRUE(Contains(results[i].content, kBanner + std::to_string(i + 1) + " of 40]"));
    }
    EXPECT_EQ(sink.OfKind(AgentEventKind::IterationBegin).size(), 1u);

    // Answering an empty queue records nothing; a nameless call is answered as "tool".
    const size_t before = history.m_messages.size();
    loop.MarkQueuedNotExecuted("no reason.");
    EXPECT_EQ(history.m_messages.size(), before);
    sink.events.clear();
    // Has an id but no name. The id needs its answer all the same, so a placeholder takes the
    // name's place on the card and in the stored text.
    ToolInvocation nameless;
    nameless.id = "n1";
    loop.QueueCalls({nameless});
    loop.MarkQueuedNotExecuted("no reason.");
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].block.title, "Tool");
    EXPECT_EQ(sink.events[0].block.icon, "\xE2\x9A\xA0");
    // rfind with position 0 matches only at the very start, so this tests for a prefix.
    EXPECT_EQ(ToolResults(history).back().content.rfind("[tool: tool]", 0), 0u);
}

// Shows where each part of a request comes from, and that notes meant for one request are gone
// from the next.
TEST_F(LoopTest, RequestBuilding) {
    EXPECT_EQ(loop.RequestContextTokens(), 8192); // neither the turn nor the settings know it
    AppState settings;
    // Zero in the settings means that the length is not known, so the fallback of 8192 stands. The
    // order of precedence is the turn's own value, then the settings, then the fallback.
    settings.context_length = 0;
    AgentLoop withSettings{&slot,   &sink,   &settings, nullptr, nullptr,
                           nullptr, nullptr, nullptr,   nullptr, nullptr};
    EXPECT_EQ(withSettings.RequestContextTokens(), 8192);
    settings.context_length = 32768;
    EXPECT_EQ(withSettings.RequestContextTokens(), 32768);
    withSettings.SetContextTokens(4096);
    EXPECT_EQ(withSettings.RequestContextTokens(), 4096);
    // Without a model from the window, the Model setting names the request's model.
    settings.model = "settings-model";
    // This loop has no callbacks, hence no model from the window. The fixture's loop has one and
    // uses it.
    EXPECT_EQ(withSettings.ResolveRequestModel(), "settings-model");
    EXPECT_EQ(loop.ResolveRequestModel(), "test-model");

    // The one-shot note goes with the next request only and is never stored.
    loop.BeginTurn();
    history.AddUserMessage("do it", "", {});
    const std::string note = "[Coralwing loop note, not from the user] Continue.";
    // The two notes travel differently: the loop note goes in as text of its own, while the system
    // note is added to the system prompt after a line break.
    loop.SetLoopNote(note);
    loop.SetSystemNote("RECOVERY");
    loop.ContinueOrFinish();
    ASSERT_EQ(bodies.size(), 1u);
    // The note is turned into a JSON string first, because the body holds it quoted and escaped.
    EXPECT_TRUE(Contains(bodies[0], cw_json::CompactJson(Poco::Dynamic::Var(note))));
    EXPECT_TRUE(Contains(bodies[0], R"("content":"SYSTEM\nRECOVERY")"));
    EXPECT_TRUE(Contains(bodies[0], R"("tools":[)"));
    EXPECT_TRUE(history.m_requestNote.empty());
    for (const ChatMessage& m : history.m_messages)
        EXPECT_FALSE(Contains(cw_json::MemberText(m, "content"), note));
    // Each request leaves an empty assistant message for the coming reply. Filling it plays the
    // model's answer before the loop asks again.
    history.SetLastAssistantContent("working");
    loop.ContinueOrFinish();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_FALSE(Contains(bodies[1], note));
    EXPECT_FALSE(Contains(bodies[1], "RECOVERY"));
    EXPECT_EQ(sink.OfKind(AgentEventKind::IterationBegin).size(), 2u);
    // The request's working folder becomes the conversation's.
    EXPECT_EQ(history.m_toolCwd, cw_test::CurrentHome() + "/ws");

    // A text-protocol turn sends no tool list.
    protocol = kToolProtocolXml;
    history.SetLastAssistantContent("more");
    loop.ContinueOrFinish();
    EXPECT_FALSE(Contains(bodies.back(), R"("tools":)"));
}

// A request can be built inside the loop or by the window from a copy of the history. The test
// takes both ways through the same steps and expects identical bodies and the same state left
// behind.
TEST_F(LoopTest, ARequestStartedByTheWindowCarriesTheBodyBuiltInPlace) {
    // A twin turn whose bodies the "window" builds from a copy on another thread.
    ChatHistory twin;
    // The loop is given the address of a history pointer, not the history itself, so the pointer
    // has to live as long as the loop.
    ChatHistory* twinSlot = &twin;
    RecordingSink twinSink;
    AgentLoop other{&twinSlot, &twinSink, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<std::string> twinBodies;
    bool startSucceeds = true;
    AgentLoop::Callbacks cb;
    // With this callback set, the loop hands over the parts of the request and does not build a
    // body itself; sendRequest is left unset.
    cb.startRequest = [&](AgentNextRequest&& r, unsigned long) {
        std::unique_ptr<ChatHistory> copy = twin.CopyForRequestBuild(r.model);
        std::string body;
        // The worker touches the copy and not the live history. The join makes it certain that the
        // body is complete before it is stored, and that the references captured here are still
        // valid.
        std::thread([&] {
            body = copy->BuildChatRequestJson(r.model, r.systemPrompt, r.contextTokens, r.toolsJson,
                                              {.nativeTools = r.nativeTools, .agentMode = true});
        }).join();
        // Building can change the history's own records, such as how many results were elided.
        // Without this step those changes would be lost with the copy and later bodies would drift
        // apart.
        twin.AdoptRequestBuild(*copy);
        twinBodies.push_back(body);
        return startSucceeds;
    };
    cb.buildToolContext = [] {
        ToolContext context;
        context.cwd = cw_test::CurrentHome() + "/ws";
        return context;
    };
    cb.buildSystemPrompt = [] { return std::string("SYSTEM"); };
    cb.toolProtocol = [this] { return protocol; };
    cb.currentModelId = [] { return std::string("test-model"); };
    other.SetCallbacks(std::move(cb));
    // The file path is made equal as well, so that it cannot be a cause of differing bodies.
    twin.m_filePath = history.m_filePath;

    const std::string note = "[Coralwing loop note, not from the user] Continue.";
    for (AgentLoop* l : {&loop, &other}) {
        ChatHistory& h = l == &loop ? history : twin;
        l->BeginTurn();
        h.AddUserMessage("do it", "", {});
        l->SetLoopNote(note);
        l->SetSystemNote("RECOVERY");
        l->ContinueOrFinish();
        h.SetLastAssistantContent("working");
        h.AddToolResult("c1", std::string(300000, 'r'), {}); // over the budget: elided
        // Set after the first request, so the first body is built with the default length and the
        // second must fit 2000 tokens. The result of 300000 characters is far beyond that and
        // forces the elision on both sides.
        l->SetContextTokens(2000);
        l->ContinueOrFinish();
    }
    // Both loops read this one variable, so it is set once before either of them builds its third
    // request.
    protocol = kToolProtocolXml;
    history.SetLastAssistantContent("more");
    loop.ContinueOrFinish();
    twin.SetLastAssistantContent("more");
    other.ContinueOrFinish();

    ASSERT_EQ(bodies.size(), 3u);
    ASSERT_EQ(twinBodies.size(), 3u);
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_TRUE(bodies[i] == twinBodies[i]) << "request " << i;
    EXPECT_TRUE(Contains(twinBodies[0], R"("content":"SYSTEM\nRECOVERY")"));
    EXPECT_TRUE(Contains(twinBodies[0], cw_json::CompactJson(Poco::Dynamic::Var(note))));
    EXPECT_FALSE(Contains(twinBodies[1], note));
    EXPECT_TRUE(twin.m_requestNote.empty());
    // The twin's elision happened in the copy, so equal counts show that it was carried back.
    EXPECT_EQ(twin.m_resultsElidedKept, history.m_resultsElidedKept);
    EXPECT_EQ(twin.m_toolCwd, history.m_toolCwd);

    // A request the window cannot start ends the turn as a refused send does.
    startSucceeds = false;
    // The size is taken before the request, since the loop adds the empty message for the reply
    // and must take it back when the start fails.
    const size_t before = twin.m_messages.size();
    other.ContinueOrFinish();
    ASSERT_NE(twinSink.LoopEnd(), nullptr);
    EXPECT_EQ(twinSink.LoopEnd()->reason, AgentEndReason::SendFailed);
    EXPECT_EQ(twin.m_messages.size(), before);
}

// A send that is refused will bring no reply, so the loop has to close the turn itself; otherwise
// it would wait for good.
TEST_F(LoopTest, RefusedSendEndsTheTurn) {
    loop.BeginTurn();
    sendSucceeds = false;
    const size_t before = history.m_messages.size();
    loop.ContinueOrFinish();
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::SendFailed);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped: failed to send next request.");
    EXPECT_EQ(history.m_messages.size(), before); // the empty assistant message went again
}

// Runs a turn up to its cap and checks the banner of selected steps, the warning shortly before
// the end, and the messages at the default and at the highest cap.
TEST_F(LoopTest, StepBannersAndTheCap) {
    loop.BeginTurn();
    // Each call has its own argument, so neither the repeat guard nor the cycle guard can stop the
    // run before the cap does.
    for (int i = 1; i <= 40; ++i) {
        history.AddAssistantMessage("", "m");
        loop.DispatchToolCall(Call("probe", std::to_string(i)));
    }
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 41u); // and the cap's Agent Status
    for (int step : {1, 37, 38, 39, 40}) {
        const std::string& text = results[step - 1].content;
        const std::string banner = "\n\n" + kBanner + std::to_string(step) + " of 40]";
        // The warning belongs to the steps with two and one left, 38 and 39. Step 37 is too early
        // for it, and after step 40 the turn is over, so there would be no final call to warn
        // about.
        const bool budget = step == 38 || step == 39;
        EXPECT_TRUE(Contains(text, budget ? banner + kBudget : banner)) << step;
        EXPECT_EQ(Contains(text, kBudget), budget) << step;
        // The text from the last banner to the end must be exactly as long as the banner plus any
        // warning, which proves that nothing follows it.
        EXPECT_EQ(text.size() - text.rfind(banner), banner.size() + (budget ? kBudget.size() : 0)) << step;
    }
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::IterationCap);
    const std::string capMessage =
        "Agent stopped after 40 tool step(s). This is a safety cap to prevent runaway loops. "
        "Ask the model to continue if you want more inspection, or raise the cap with "
        "/agent_steps <n> (maximum 60).";
    EXPECT_EQ(sink.LoopEnd()->message, capMessage);
    const auto status = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].block.title, "Agent Status");
    EXPECT_EQ(status[0].block.chips, (std::vector<std::string>{"stopped", "tool cap", "40 steps"}));
    EXPECT_TRUE(status[0].startExpanded);
    // Steps 1 to 39 each lead to another request. The fortieth reaches the cap first and ends the
    // turn in its place.
    EXPECT_EQ(bodies.size(), 39u);

    // At the maximum of 60 the advice to raise the cap would be of no use, so the closing message
    // speaks of a fresh budget in the next turn.
    loop.SetStepCap(60);
    loop.BeginTurn();
    for (int i = 0; i < 60; ++i)
        loop.DispatchToolCall(Call("probe", "x" + std::to_string(i)));
    EXPECT_EQ(sink.LoopEnd()->message,
              "Agent stopped after 60 tool step(s). This is a safety cap to prevent runaway "
              "loops. Ask the model to continue if you want more work; the next turn starts a "
              "fresh step budget.");
}

// The guard has two stages. The third identical request is answered with a warning and not run,
// and the turn goes on; a fourth one ends the turn and the dispatch returns false.
TEST_F(LoopTest, LoopGuardOnIdenticalCalls) {
    loop.BeginTurn();
    int runs = 0;
    // The same output each time is what lets the repeats add up, since a success with new output
    // would clear the older entries.
    g_probe = [&](const ToolInvocation& c) {
        ++runs;
        return Completed(c, "same output");
    };
    EXPECT_TRUE(loop.DispatchToolCall(Call("probe", "look")));
    EXPECT_TRUE(loop.DispatchToolCall(Call("probe", " look\r\n"))); // the same call once normalised
    EXPECT_TRUE(loop.DispatchToolCall(Call("probe", "look")));
    // Three requests but two runs: the spaces and line ends around the second did not make it a
    // different call, so the third was blocked.
    EXPECT_EQ(runs, 2);
    auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(Contains(results[2].content,
                         "Loop-guard checkpoint: this exact tool call has been requested 3 times in "
                         "the recent window"));
    EXPECT_TRUE(Contains(results[2].content, "[status: blocked, loop guard, checkpoint]"));
    EXPECT_FALSE(Contains(results[2].content, kBanner)); // not a step
    EXPECT_EQ(loop.ToolSteps(), 2);

    // Asked again after its warning, the call is refused for good. It is still answered in the
    // conversation, with a text that differs from the checkpoint's.
    EXPECT_FALSE(loop.DispatchToolCall(Call("probe", "look")));
    EXPECT_EQ(runs, 2);
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::LoopGuard);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped: repeated the same tool call.");
    results = ToolResults(history);
    EXPECT_TRUE(Contains(results.back().content,
                         "Agent stopped before dispatch: the same tool call was requested 3 "
                         "times within the recent loop window and was repeated again after a "
                         "checkpoint warning. Tool was not executed."));
}

// Polling is allowed as long as the answers change, while a repeated failure is pointed out on the
// second try and blocked on the third.
TEST_F(LoopTest, ChangingOutputsAndFailedRepeats) {
    loop.BeginTurn();
    int runs = 0;
    // The counter in the output makes each success new, so six identical calls all run and just
    // the latest entry is kept.
    g_probe = [&](const ToolInvocation& c) { return Completed(c, "output " + std::to_string(++runs)); };
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(loop.DispatchToolCall(Call("probe", "poll")));
    EXPECT_EQ(runs, 6); // each success with a new output drops the older entries
    EXPECT_EQ(loop.RecentCalls().size(), 1u);

    loop.BeginTurn();
    g_probe = [&](const ToolInvocation& c) { return Completed(c, "", "no such file"); };
    loop.DispatchToolCall(Call("probe", "missing.txt"));
    loop.DispatchToolCall(Call("probe", "missing.txt"));
    auto results = ToolResults(history);
    const std::string failedNotice = "[notice] You just repeated an exact tool call that previously FAILED.";
    // The second to last result is the first failure, which has nothing before it to repeat and so
    // has no notice.
    EXPECT_FALSE(Contains(results[results.size() - 2].content, failedNotice));
    EXPECT_TRUE(Contains(results.back().content, failedNotice));
    loop.DispatchToolCall(Call("probe", "missing.txt"));
    EXPECT_TRUE(Contains(ToolResults(history).back().content, "Loop-guard checkpoint"));
}

// Each letter is one probe call with that argument. The table separates a real cycle, three calls
// coming round twice, from a plain repeat and from mixed sequences that have to be let through.
TEST_F(LoopTest, CycleGuardAndRotations) {
    const struct {
        // In ABCABC the sixth call would complete the second round, so five have run. In ABABA the
        // fifth call is the third A and the plain repeat guard answers first, after four runs.
        const char* sequence;
        size_t ranBeforeTrip;
        const char* checkpoint; // null: nothing trips
    } cases[] = {
        {"ABCABC", 5, "Cycle-guard checkpoint: the recent tool window is cycling across 3 repeated calls"},
        {"ABABA", 4, "Loop-guard checkpoint: this exact tool call has been requested 3 times"},
        {"ABABCA", 6, nullptr}, // C only once among the six: no cycle
        {"ABCDAB", 6, nullptr}, // four distinct calls
    };
    for (const auto& c : cases) {
        // Starting a turn empties the record of recent calls, so no letter from the case before
        // counts towards this one.
        loop.BeginTurn();
        size_t runs = 0;
        g_probe = [&](const ToolInvocation& call) {
            ++runs;
            // The output depends on the argument alone, so a repeated letter gives a repeated
            // result and the older entries stay on record.
            return Completed(call, "steady " + call.args);
        };
        const std::string sequence = c.sequence;
        for (const char name : sequence)
            EXPECT_TRUE(loop.DispatchToolCall(Call("probe", std::string(1, name))));
        EXPECT_EQ(runs, c.ranBeforeTrip) << c.sequence;
        // A checkpoint is a warning, so the turn has to be open still, also in the tripping cases.
        EXPECT_TRUE(loop.IsTurnInProgress());
        if (!c.checkpoint) {
            EXPECT_FALSE(Contains(ToolResults(history).back().content, "checkpoint")) << c.sequence;
            continue;
        }
        EXPECT_TRUE(Contains(ToolResults(history).back().content, c.checkpoint)) << c.sequence;
        // The tripping call once more is a hard stop.
        EXPECT_FALSE(loop.DispatchToolCall(Call("probe", std::string(1, sequence.back()))));
        EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::LoopGuard) << c.sequence;
    }
    const auto ends = sink.OfKind(AgentEventKind::LoopEnd);
    // Only the two tripping cases reach an end. The third case is still open when the fourth
    // begins its turn, and that adds no LoopEnd event.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].message, "Agent stopped: repeated a cycle of tool calls.");
    EXPECT_EQ(ends[1].message, "Agent stopped: repeated the same tool call.");
}

// Calls that cannot be parsed are counted in a row, and the third ends the turn. They cost no
// step, while a well-formed call with refused arguments costs one and leaves the row alone.
TEST_F(LoopTest, MalformedCalls) {
    loop.BeginTurn();
    ToolInvocation bad;
    bad.raw = "<tool_call><name>read";
    bad.error = "Unterminated tool call.";
    EXPECT_TRUE(loop.DispatchToolCall(bad));
    EXPECT_TRUE(loop.DispatchToolCall(bad));
    auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 2u);
    const std::string addition = "This is malformed tool call 2 of 3 allowed.";
    // The first malformed call gets just its error. The running count and the instructions for a
    // corrected call come with the second.
    EXPECT_FALSE(Contains(results[0].content, addition));
    EXPECT_TRUE(Contains(results[1].content, addition +
                                                 " Do NOT repeat the previous block. Reply with ONLY one "
                                                 "corrected tool call and nothing else, ending with the "
                                                 "literal closing tag </tool_call>."));
    EXPECT_EQ(loop.ToolSteps(), 0);

    // A valid call resets the run; a refusal after conversion counts as a step instead.
    loop.DispatchToolCall(Call("probe", "ok"));
    EXPECT_EQ(loop.MalformedRun(), 0);
    ToolInvocation refused = Call("read", "");
    refused.valid = false;
    refused.error = "read requires a non-empty file path in args";
    // The call was readable and only its arguments were refused. It therefore becomes the second
    // step after the probe instead of a first malformed call.
    refused.exemptFromMalformedLimit = true;
    EXPECT_TRUE(loop.DispatchToolCall(refused));
    EXPECT_EQ(loop.MalformedRun(), 0);
    EXPECT_EQ(loop.ToolSteps(), 2);
    EXPECT_TRUE(Contains(ToolResults(history).back().content, "[status: error, invalid arguments]"));

    // The id marks the call as native. Its correction text must speak of the native format, as a
    // closing tag would mean nothing there.
    ToolInvocation native = bad;
    native.id = "n";
    // The row runs bad, native, bad: text and native calls share one count, so the last one here
    // is the third and ends the turn.
    EXPECT_TRUE(loop.DispatchToolCall(bad));
    EXPECT_TRUE(loop.DispatchToolCall(native));
    EXPECT_TRUE(
        Contains(ToolResults(history).back().content,
                 "nothing else, using the same native tool-call format as before with corrected arguments."));
    EXPECT_FALSE(loop.DispatchToolCall(bad));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::MalformedCap);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped: 3 malformed tool calls in a row.");
}

// Whatever ends a turn, each native call of the reply must have exactly one result: none missing,
// or the request builder would not keep the call, and none answered twice. Every case sends a
// batch of three and ends the turn at a different point.
TEST_F(LoopTest, EveryNativeCallIdGetsOneResult) {
    const auto probeSteady = [](const ToolInvocation& c) { return Completed(c, "steady"); };
    const struct {
        const char* ending;
        AgentEndReason reason;
        std::function<void()> run;
    } cases[] = {
        {"loop guard", AgentEndReason::LoopGuard,
         [&]() {
             g_probe = probeSteady;
             // Two of these run and the third gets the checkpoint. The first call of the batch is
             // then the fourth request, which ends the turn with two calls still queued.
             for (int i = 0; i < 3; ++i)
                 loop.DispatchToolCall(Call("probe", "same"));
             RunBatch(Reply({{"probe", "same"}, {"read", "a"}, {"ls", "b"}}));
         }},
        {"cycle guard", AgentEndReason::LoopGuard,
         [&]() {
             g_probe = probeSteady;
             // The sixth call gets the cycle checkpoint, so the C that opens the batch is the
             // repeat that stops the turn.
             for (const char* a : {"A", "B", "C", "A", "B", "C"})
                 loop.DispatchToolCall(Call("probe", a));
             RunBatch(Reply({{"probe", "C"}, {"read", "a"}, {"ls", "b"}}));
         }},
        {"malformed cap", AgentEndReason::MalformedCap,
         [&]() {
             ToolInvocation bad;
             bad.error = "broken";
             // With two malformed calls already counted, the broken first call of the batch is the
             // third in a row.
             loop.DispatchToolCall(bad);
             loop.DispatchToolCall(bad);
             auto calls = Reply({{"read", ""}, {"read", "a"}, {"ls", "b"}});
             calls[0].valid = false;
             calls[0].error = "Native tool arguments were incomplete or invalid JSON.";
             RunBatch(calls);
         }},
        {"stop", AgentEndReason::Cancelled,
         [&]() {
             loop.RequestStop();
             RunBatch(Reply({{"probe", "x"}, {"read", "a"}, {"ls", "b"}}));
         }},
        {"setup_connection", AgentEndReason::Normal,
         [&]() {
             // This tool hands over to the user, so the turn ends normally right after it and the
             // other two calls are answered without being run.
             RunBatch(Reply({{"setup_connection", "{}"}, {"read", "a"}, {"ls", "b"}}));
         }},
        {"refused send", AgentEndReason::SendFailed,
         [&]() {
             sendSucceeds = false;
             // All three calls are worked off here, and the turn fails only at the request that
             // should follow them.
             RunBatch(Reply({{"probe", "x"}, {"probe", "y"}, {"pwd", ""}}));
         }},
        {"step cap", AgentEndReason::IterationCap,
         [&]() {
             // Three steps are used up before the batch, so its first call is the fourth and last
             // one allowed.
             loop.SetStepCap(4);
             for (const char* a : {"1", "2", "3"})
                 loop.DispatchToolCall(Call("probe", a));
             RunBatch(Reply({{"probe", "4"}, {"read", "a"}, {"ls", "b"}}));
         }},
        {"approval cancelled", AgentEndReason::Cancelled,
         [&]() {
             // The deletion waits for the user and holds back the two calls behind it. Cancelling
             // therefore has to answer all three.
             RunBatch(Reply({{"delete", "old.txt"}, {"read", "a"}, {"ls", "b"}}));
             EXPECT_TRUE(loop.IsApprovalPending());
             EXPECT_TRUE(loop.CancelPendingApproval());
         }},
    };
    for (const auto& c : cases) {
        history.m_messages.clear();
        sink.events.clear();
        // The refused send and the small step cap of single cases would otherwise spill over into
        // the cases after them.
        sendSucceeds = true;
        loop.SetStepCap(40);
        loop.BeginTurn();
        c.run();
        ASSERT_NE(sink.LoopEnd(), nullptr) << c.ending;
        EXPECT_EQ(sink.LoopEnd()->reason, c.reason) << c.ending;
        EXPECT_FALSE(loop.IsTurnInProgress()) << c.ending;
        const auto answers = AnswersPerCallId(history);
        // Three entries mean that just the ids of the batch show up; calls dispatched ahead of it
        // in some cases must not add one.
        ASSERT_EQ(answers.size(), 3u) << c.ending;
        for (const auto& [id, count] : answers)
            EXPECT_EQ(count, 1) << c.ending << " " << id;
        // The request builder keeps every call, since each has its answer.
        const std::string body =
            history.BuildChatRequestJson("m", "", 0, "", {.nativeTools = true, .agentMode = true});
        for (const char* id : {"c1", "c2", "c3"})
            EXPECT_TRUE(Contains(body, std::string(R"("tool_call_id":")") + id + "\""))
                << c.ending << " " << id;
    }
}

// The kind of card follows from the tool's name together with its chips, and an error changes it
// only when there is no output to show.
TEST_F(LoopTest, CardKindsAndStatus) {
    const auto kind = [](const std::string& tool, std::vector<std::string> chips, const std::string& output,
                         const std::string& error) {
        ToolResult r;
        r.toolName = tool;
        r.chips = std::move(chips);
        r.output = output;
        r.error = error;
        return AgentEventKindForResult(r);
    };
    // Has an error and no output, and still stays a status card: the tool name is decisive before
    // the error is looked at.
    EXPECT_EQ(kind("agent_status", {}, "", "x"), AgentEventKind::AgentStatus);
    EXPECT_EQ(kind("write", {"created"}, "", ""), AgentEventKind::FileCreated);
    EXPECT_EQ(kind("write", {"overwritten"}, "", ""), AgentEventKind::ToolOutput);
    EXPECT_EQ(kind("edit", {"edited"}, "", ""), AgentEventKind::EditApplied);
    EXPECT_EQ(kind("mkdir", {"created"}, "", ""), AgentEventKind::DirectoryCreated);
    EXPECT_EQ(kind("delete", {"deleted"}, "", ""), AgentEventKind::FileDeleted);
    EXPECT_EQ(kind("read", {}, "", "failed"), AgentEventKind::Error);
    // A failure that left partial output is shown as output, so what was read is not hidden behind
    // the error.
    EXPECT_EQ(kind("read", {}, "partial", "failed"), AgentEventKind::ToolOutput);

    loop.BeginTurn();
    // An empty title falls back to Agent Status.
    loop.ReportAgentStatus("", {"x"}, "message");
    const auto status = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].block.title, "Agent Status");
    EXPECT_EQ(status[0].block.commandEcho, "agent loop");
    EXPECT_EQ(status[0].block.error, "message");
    // The status is the loop's own message and answers no call, so it must not carry a call id.
    EXPECT_FALSE(history.m_messages.back()->has("tool_call_id"));
}

// A model that writes the same content to the same file again has nothing left to do, so the loop
// closes the turn with an answer of its own. Dispatch still returns true, as this is a normal end
// and not a guard.
TEST_F(LoopTest, RepeatedWriteOfTheSameContentEndsTheTurn) {
    loop.BeginTurn();
    history.AddAssistantMessage("", "m");
    EXPECT_TRUE(loop.DispatchToolCall(Call("write", "new.txt\nhello")));
    EXPECT_TRUE(loop.IsTurnInProgress());
    EXPECT_TRUE(loop.DispatchToolCall(Call("write", "new.txt\nhello")));
    EXPECT_FALSE(loop.IsTurnInProgress());
    const auto done = sink.OfKind(AgentEventKind::TurnComplete);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "I have created new.txt.");
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Normal);

    // Different content goes on; overwrite_file is "updated".
    loop.BeginTurn();
    loop.DispatchToolCall(Call("overwrite_file", "b.txt\none"));
    // Same path but new content, so this counts as progress. The third call repeats the second
    // exactly, and that one ends the turn.
    loop.DispatchToolCall(Call("overwrite_file", "b.txt\ntwo"));
    EXPECT_TRUE(loop.IsTurnInProgress());
    loop.DispatchToolCall(Call("overwrite_file", "b.txt\ntwo"));
    // The list still holds the completion of the first turn, hence the last entry.
    EXPECT_EQ(sink.OfKind(AgentEventKind::TurnComplete).back().message, "I have updated b.txt.");
}

// Follows one time-out through its units: the prefix gives 120 seconds, the call and its context
// hold 120000 milliseconds, and the running card shows 120 seconds again.
TEST_F(LoopTest, PowerShellTimeoutReachesItsContext) {
    loop.BeginTurn();
    ToolInvocation call = Call("powershell", "@timeout=120\nGet-Date");
    // Takes the prefix line off the arguments and stores its value in the call, so the command
    // that is left is just Get-Date.
    ApplyPowerShellTimeoutPrefix(call);
    ASSERT_TRUE(call.valid);
    ToolContext context;
    context.toolTimeoutMs = call.timeoutMs;
    loop.ShowRunningCard(call, context);
    const auto running = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].block.limitSeconds, 120);
    EXPECT_TRUE(running[0].block.running);
    EXPECT_EQ(running[0].block.chips, std::vector<std::string>{"running"});
    // The time-out is part of the signature, so the same command with a longer limit counts as a
    // new call for the repeat guard and not as a repetition.
    EXPECT_EQ(BuildToolCallSignature(call), "powershell|Get-Date|timeout_ms=120000");
}

// A document helper or script ends at the tool time-out too, and its running card says when.
TEST_F(LoopTest, PythonRunnerJobsShowTheirTimeOut) {
    loop.BeginTurn();
    ToolContext context;
    // Here the limit comes from the context alone, as these calls carry no prefix; 45000
    // milliseconds must show as 45 seconds on both cards.
    context.toolTimeoutMs = 45000;
    for (const char* tool : {"csv_inspect", "xlsx_create_workbook"}) // the test catalogue's helpers
        loop.ShowRunningCard(Call(tool, "x"), context);
    const auto running = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_EQ(running.size(), 2u);
    for (const auto& event : running)
        EXPECT_EQ(event.block.limitSeconds, 45) << event.block.title;
}

} // namespace
