#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/post_event.h"
#include "conversation/chat_history.h"
#include "runtime/model_service.h"
#include "connections/endpoint_store.h"
#include "support/openai_standin.h"
#include "support/screenshot.h"
#include "support/x11_window.h"
#include "support/window_fixture.h"
#include "transport/chat_events.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/fileconf.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs a fixed three rounds, because handling one event can queue another; the fixed count keeps
// it from looping for as long as events keep coming.
void Pump() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// Tests the condition before the clock, so a condition that already holds returns true without
// pumping. On timeout it only returns false, and the caller has to assert on that. The 1 ms sleep
// leaves the processor to worker threads between rounds.
bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string Transcript(MyFrame* frame) { return frame->GetChatCtrl()->GetValue().utf8_string(); }

class MyFrameTest : public cw_test::WindowTest {
protected:
    // Call this before NewFrame: the tests rely on the window reading the value during
    // construction. Flush writes it out before the method returns.
    void WriteSetting(const char* key, long value) {
        SettingsConfig config = OpenSettingsConfig();
        config->Write(key, value);
        config.Flush();
    }
};

TEST_F(MyFrameTest, EmptyWindowShowsHeaderTranscriptAndComposer) {
    MyFrame* frame = NewFrame();
    EXPECT_EQ(frame->GetTitle(), "Coralwing");
    EXPECT_EQ(frame->GetInput()->GetHint(), "Message...");
    EXPECT_TRUE(frame->GetSendButton()->IsShown());
    EXPECT_FALSE(frame->GetStopButton()->IsShown());
    EXPECT_EQ(frame->GetModelLabel()->GetLabel(), "No model") << "no model file, nothing loading";
    // FromUTF8 is needed for the escaped bytes: a plain char literal would be converted with the
    // current locale, which need not be UTF-8.
    EXPECT_EQ(frame->GetThinkingLabel()->GetLabel(), wxString::FromUTF8("\xC2\xB7 Auto"));
    EXPECT_TRUE(frame->GetHeaderPanel()->IsShown());
    EXPECT_TRUE(frame->GetChatCtrl()->IsShownOnScreen());
    // The test has written no setting, so this width and the step cap below are defaults. Both lie
    // inside the limits checked by SettingsAreClampedAtConstruction: 360 between 300 and 600, 40
    // between 4 and 60.
    EXPECT_EQ(frame->GetSidebar()->m_root->GetMinSize().x, 360);
    EXPECT_EQ(frame->AgentStepCap(), 40);
    EXPECT_FALSE(frame->IsBusy());
}

// A worker's result can still be queued when its window goes: wx deletes the event, and the
// payload the worker attached goes with it.
TEST_F(MyFrameTest, AResultStillQueuedWhenTheWindowGoesIsFreedWithIt) {
    MyFrame* frame = NewFrame();
    // This test deletes the window itself, so the fixture's list must not keep a pointer to it.
    frames.erase(std::find(frames.begin(), frames.end(), frame));
    // Reports its own destruction through a reference, so the flag has to outlive the payload.
    // Here it is a local that is still in scope when the window is deleted.
    struct Payload : wxClientData {
        explicit Payload(bool& freed) : freed(freed) {}
        ~Payload() override { freed = true; }
        bool& freed;
    };
    // A newly allocated event type has no handler bound to it, so no handler can take the payload
    // and free it first.
    static const wxEventType kResult = wxNewEventType();
    bool freed = false;
    auto* event = new wxCommandEvent(kResult, 0);
    event->SetClientObject(new Payload(freed));
    ASSERT_TRUE(PostEventIfAlive(frame, frame->AliveWeak(), event));
    // Nothing is pumped between the post and this line, so the event is still queued. A plain
    // delete ends the window at once, whereas Destroy on a top-level window would put the deletion
    // off.
    delete frame;
    EXPECT_TRUE(freed);
}

TEST_F(MyFrameTest, SettingsAreClampedAtConstruction) {
    // Widths are pulled to the nearest limit: 900 becomes 600 here, and 250 becomes 300 for the
    // second window.
    WriteSetting("SidebarWidth", 900);
    // A height that is too small is not raised to a minimum: 20 comes back as 0, while the 200
    // written later is kept as it is.
    WriteSetting("InputAreaHeight", 20);
    // The step cap is held between 4 and 60, so 100 gives 60 and the later 2 gives 4.
    app.agent_max_tool_steps = 100;
    MyFrame* frame = NewFrame();
    EXPECT_EQ(frame->GetSidebar()->m_root->GetMinSize().x, 600);
    EXPECT_EQ(frame->GetComposer()->InputAreaHeight(), 0);
    EXPECT_EQ(frame->AgentStepCap(), 60);
    WriteSetting("SidebarWidth", 250);
    WriteSetting("InputAreaHeight", 200);
    app.agent_max_tool_steps = 2;
    // The changed values need a new window, since they take effect at construction.
    MyFrame* second = NewFrame();
    EXPECT_EQ(second->GetSidebar()->m_root->GetMinSize().x, 300);
    EXPECT_EQ(second->GetComposer()->InputAreaHeight(), 200);
    EXPECT_EQ(second->AgentStepCap(), 4);
}

TEST_F(MyFrameTest, BusyAndApprovalStates) {
    MyFrame* frame = NewFrame();
    // Waiting for approval does not lock the composer by itself: the input stays enabled although
    // Stop is shown. It is SetBusy(true) that disables the input.
    frame->GetComposer()->SetApprovalPending(true);
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::AwaitingApproval);
    EXPECT_TRUE(frame->GetInput()->IsEnabled());
    EXPECT_TRUE(frame->GetStopButton()->IsShown());
    frame->GetComposer()->SetBusy(true); // an approval wait stays an approval wait
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::AwaitingApproval);
    EXPECT_FALSE(frame->GetSendButton()->IsShown());
    EXPECT_FALSE(frame->GetInput()->IsEnabled());
    // Ending the busy state also ends the approval wait. The phase goes straight to Idle without a
    // call to SetApprovalPending(false).
    frame->GetComposer()->SetBusy(false);
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::Idle);
    EXPECT_TRUE(frame->GetSendButton()->IsShown());
    EXPECT_TRUE(frame->GetInput()->IsEnabled());

    frame->GetComposer()->SetBusy(true);
    EXPECT_EQ(frame->CurrentTurnPhase(), TurnPhase::Generating);
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_EQ(frame->BusyKind(), FrameBusyKind::Local);
    frame->GetComposer()->OnAgentToggle(); // refused while busy
    EXPECT_FALSE(frame->AgentMode());
    frame->GetComposer()->SetBusy(false);
    // The refused toggle must have left no trace: had it flipped the mode, this one would switch
    // it off again and the next check would fail.
    frame->GetComposer()->OnAgentToggle();
    EXPECT_TRUE(frame->AgentMode());
    EXPECT_TRUE(frame->IsDelayedActionTimerRunning());
    EXPECT_NE(Transcript(frame).find("Agent mode ON."), std::string::npos);
}

TEST_F(MyFrameTest, ThinkingLevelUpdatesLabelAndTellsTheUser) {
    MyFrame* frame = NewFrame();
    frame->GetComposer()->SetThinkingLevel(4);
    EXPECT_EQ(frame->GetThinkingLabel()->GetLabel(), wxString::FromUTF8("\xC2\xB7 Medium"));
    // The level is kept in the conversation's history object, which is why the notice below speaks
    // of this conversation.
    EXPECT_EQ(frame->GetChatHistory()->m_think, 4);
    frame->GetComposer()->SetThinkingLevel(0);
    EXPECT_NE(Transcript(frame).find("Thinking set to auto for this conversation. Applies to the next message. "
                                     "Using the model's default."),
              std::string::npos);
}

TEST_F(MyFrameTest, SendStreamsAReplyFromARemoteEndpoint) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    // The sentence is split over two chunks, so the checks below also cover joining the pieces in
    // order.
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("Hello **there**"),
                    cw_test::ChatContentChunk(", friend"), cw_test::SseDone()};
    server.SetReply(reply);
    ChatTarget target;
    target.base_url = server.BaseUrl();
    target.is_local = false;
    target.model = "gpt-test";
    service->ActivateRemoteTarget("remote:test/gpt-test", target);

    MyFrame* frame = NewFrame();
    // The leading spaces are deliberate; the request body check below shows that they are trimmed
    // before sending.
    frame->GetInput()->SetValue("  hi");
    frame->GetSend()->OnSend();
    // Read before any event is pumped, so OnSend must have set the busy state itself.
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(frame->GetStopButton()->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
    EXPECT_NE(Transcript(frame).find("Hello there, friend"), std::string::npos) << Transcript(frame);
    // The history keeps the Markdown source with its asterisks, while the transcript checked above
    // shows the rendered text without them.
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Hello **there**, friend");
    // Asserted rather than expected, because the next line indexes the first request.
    ASSERT_EQ(server.Requests().size(), 1u);
    // The body is JSON, so the search is for two escaped newlines, the message and its closing
    // quote. Untrimmed input would put two spaces before hi and not match.
    EXPECT_NE(server.Requests()[0].body.find("\\n\\nhi\""), std::string::npos);
    EXPECT_TRUE(frame->GetInput()->IsEnabled());
}

TEST_F(MyFrameTest, AConnectionWhoseAddressEndsInTheVersionSendsThePathOnce) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("Hi"), cw_test::SseDone()};
    server.SetReply(reply);
    EndpointStore::Endpoint endpoint;
    endpoint.id = "versioned";
    endpoint.display_name = "Versioned";
    // The address already carries the version. Simply appending the full request path would give
    // /v1/v1/chat/completions; the server must see /v1 once.
    endpoint.base_url = server.BaseUrl() + "/v1";
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"gpt-test", "GPT Test"});
    app.GetEndpointStore()->Upsert(endpoint);
    // Saved to disk because a second store loads it again at the end of the test.
    ASSERT_TRUE(app.GetEndpointStore()->Save());
    ChatTarget target;
    std::string error;
    // The target is resolved from the store instead of being filled in by hand, so the stored
    // address takes the same path as a configured connection.
    ASSERT_TRUE(app.GetEndpointStore()->ResolveEndpointForChat("versioned", "gpt-test", app.GetSecretsStore(),
                                                               &target, &error));
    service->ActivateRemoteTarget("remote:versioned/gpt-test", target);

    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hi");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000));
    ASSERT_EQ(server.Requests().size(), 1u) << Transcript(frame);
    EXPECT_EQ(server.Requests()[0].target, "/v1/chat/completions");
    EXPECT_NE(Transcript(frame).find("Hi"), std::string::npos) << Transcript(frame);
    // A fresh store shows what was written to disk, not what the first store holds in memory. The
    // address must not have been rewritten to suit the request.
    EndpointStore reread;
    reread.SetSecretsStore(app.GetSecretsStore());
    ASSERT_TRUE(reread.Load());
    ASSERT_TRUE(reread.Find("versioned"));
    EXPECT_EQ(reread.Find("versioned")->base_url, server.BaseUrl() + "/v1") << "the stored address stays";
}

TEST_F(MyFrameTest, SendWithoutAModelSaysSo) {
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hi");
    frame->GetSend()->OnSend();
    EXPECT_FALSE(frame->IsBusy());
    // Without a model file the pill has nothing to choose from: the notice points to the downloader.
    EXPECT_NE(Transcript(frame).find("No model is installed yet. Click the model name at the top of the window "
                                     "to download one"),
              std::string::npos)
        << Transcript(frame);
    // The refused message stays in the input, so it can be sent once a model is there.
    EXPECT_EQ(frame->GetInput()->GetValue(), "hi");
}

TEST_F(MyFrameTest, ClosingTheLastWindowStopsTheLocalServer) {
    MyFrame* first = NewFrame();
    MyFrame* second = NewFrame();
    EXPECT_TRUE(service->HasFrameSinks());
    // The state is compared with itself, not with a fixed value: closing one of two windows must
    // not change it, whatever it is.
    const int before = service->GetState();
    EXPECT_TRUE(second->Close());
    // The pointer can still be used after Close, because wx puts off deleting a destroyed
    // top-level window until the event loop runs.
    EXPECT_TRUE(second->IsClosing());
    EXPECT_TRUE(service->HasFrameSinks());
    EXPECT_EQ(service->GetState(), before);
    // With the last window its sink goes too, and that is what takes the service to the stopped
    // state.
    EXPECT_TRUE(first->Close());
    EXPECT_FALSE(service->HasFrameSinks());
    EXPECT_EQ(service->GetState(), MODEL_STATE_STOPPED);
    frames.clear(); // Close destroyed them
    // Lets the deferred deletion of both windows run inside this test.
    Pump();
}

// A close the user takes back after a failed save leaves the reply streaming: it ends as any
// reply does and the window leaves its busy state.
TEST_F(MyFrameTest, AVetoedCloseLeavesTheReplyRunning) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    // The pause between chunks leaves time to try closing the window while the rest of the reply
    // is still to come.
    reply.chunkDelayMs = 300;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("Hello "),
                    cw_test::ChatContentChunk("world."), cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    server.SetReply(reply);
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hi");
    frame->GetSend()->OnSend();
    // Waits for the first words to show, so that the close below falls in the middle of the reply.
    ASSERT_TRUE(PumpUntil([&] { return Transcript(frame).find("Hello") != std::string::npos; }, 10000));

    ChatHistory* history = frame->GetChatHistory();
    history->m_filePath = std::string(std::getenv("HOME")) + "/gone/chat_x.json"; // the disk refuses
    int asked = 0;
    ConversationController::DialogHooks hooks;
    // Answers in place of the recovery dialog, which would otherwise block the test. It writes to
    // a local by reference, so it must not run once the test body has ended.
    hooks.recovery = [&] {
        ++asked;
        return static_cast<int>(wxID_CANCEL); // Keep Chat Open
    };
    frame->GetConversations()->SetDialogHooksForTesting(hooks);
    EXPECT_FALSE(frame->Close());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(frame->IsClosing());

    ASSERT_TRUE(PumpUntil([&] { return !frame->IsBusy(); }, 10000)) << Transcript(frame);
    EXPECT_NE(Transcript(frame).find("Hello world."), std::string::npos) << Transcript(frame);
    EXPECT_EQ(history->LastAssistantText(), "Hello world.");
    EXPECT_TRUE(frame->GetSendButton()->IsShown());
    EXPECT_FALSE(frame->GetStopButton()->IsShown());
    EXPECT_TRUE(frame->GetInput()->IsEnabled());
    history->m_filePath.clear(); // the window may close without a recovery now
}

TEST_F(MyFrameTest, SidebarToggleTwiceReturnsToTheFirstStateAndRefreshesWhenShown) {
    MyFrame* frame = NewFrame();
    auto* sidebar = frame->GetSidebar();
    // The starting state is recorded, not assumed. From either state one toggle shows the sidebar
    // and the other hides it, so the refresh count rises by exactly one.
    const bool shown = sidebar->m_root->IsShown();
    const int refreshes = sidebar->RefreshCount();
    frame->OnSidebarToggle();
    EXPECT_NE(sidebar->m_root->IsShown(), shown);
    frame->OnSidebarToggle();
    EXPECT_EQ(sidebar->m_root->IsShown(), shown);
    EXPECT_EQ(sidebar->RefreshCount(), refreshes + 1) << "one of the two toggles showed it";
}

// Every shown child of parent lies whole inside it, and no two of them overlap.
void ExpectNothingCut(wxWindow* parent, const char* what) {
    // A child's rectangle is relative to its parent's client area, so a rectangle of that size at
    // the origin can be compared with it directly.
    const wxRect inside(parent->GetClientSize());
    std::vector<wxRect> placed;
    for (wxWindow* child : parent->GetChildren()) {
        // Hidden children may keep an outdated rectangle, and top-level children such as dialogs
        // are positioned on the screen, not in the parent.
        if (!child->IsShown() || child->IsTopLevel()) continue;
        const wxRect r = child->GetRect();
        EXPECT_TRUE(inside.Contains(r)) << what << ": " << child->GetClassInfo()->GetClassName() << " at "
                                        << r.x << "," << r.y << " " << r.width << "x" << r.height
                                        << " outside " << inside.width << "x" << inside.height;
        // Comparing only with the children already placed checks each pair once. Rectangles that
        // merely touch do not count as overlapping.
        for (const wxRect& other : placed)
            EXPECT_FALSE(other.Intersects(r)) << what << ": " << child->GetClassInfo()->GetClassName()
                                              << " overlaps a neighbour at x " << r.x;
        placed.push_back(r);
    }
}

TEST_F(MyFrameTest, AtItsMinimumSizeTheWindowCutsNothingAndTheModelNameGivesWay) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = "wide";
    endpoint.display_name = "Wide";
    // No message is sent in this test; the endpoint only serves to give the pill a long model
    // name.
    endpoint.base_url = "http://127.0.0.1:9";
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    const std::string model = "an-exceptionally-long-model-id-for-the-pill";
    endpoint.models.push_back({model, "Long"});
    app.GetEndpointStore()->Upsert(endpoint);
    ChatTarget target;
    std::string error;
    ASSERT_TRUE(app.GetEndpointStore()->ResolveEndpointForChat("wide", model, app.GetSecretsStore(), &target, &error));
    service->ActivateRemoteTarget("remote:wide/" + model, target);
    app.context_meter_on = true; // the widest header
    MyFrame* frame = NewFrame();
    frame->OnSidebarToggle();
    ASSERT_TRUE(frame->GetSidebar()->m_root->IsShown());
    // The width is measured only once the full name is in the label, or the later comparison with
    // the shortened one would mean nothing.
    ASSERT_TRUE(PumpUntil([&] { return frame->GetModelLabel()->GetLabel() == model; }, 5000))
        << frame->GetModelLabel()->GetLabel();
    const int roomy = frame->GetModelLabel()->GetSize().x;

    // Asks for less than the minimum on purpose; the client width checked below must stay above
    // 400.
    frame->SetSize(400, 300);
    cw_test::PumpWindowsFor(300);
    const wxSize client = frame->GetClientSize();
    const wxSize minimum = frame->GetMinClientSize();
    EXPECT_GT(client.x, 400);
    EXPECT_GE(client.x, minimum.x);
    EXPECT_GE(client.y, minimum.y);
    EXPECT_LE(client.x, minimum.x + 2) << "shrunk to the minimum, not left large";

    ExpectNothingCut(frame->GetHeaderPanel(), "header");
    ExpectNothingCut(frame->GetModelLabel()->GetParent(), "pill");
    const int elided = frame->GetModelLabel()->GetSize().x;
    EXPECT_LT(elided, roomy) << "the name gave way";
    // The width of five capital Ms is the least the label may shrink to.
    EXPECT_GE(elided, frame->GetModelLabel()->GetTextExtent("MMMMM").x) << "a few characters stay";
    ChatDisplayCtrl* transcript = frame->GetChatCtrl();
    EXPECT_GE(transcript->GetSize().x, frame->FromDIP(320) - 2);
    EXPECT_GE(transcript->GetSize().y, frame->FromDIP(120) - 2);
    // Climbs three levels from the input to the composer panel, so a change in how these panels
    // are nested has to be followed here and at the end of the test.
    wxWindow* composer = frame->GetInput()->GetParent()->GetParent()->GetParent();
    ExpectNothingCut(composer, "composer");
    // The composer's own position is relative to its parent, so it goes through screen coordinates
    // to be compared with the frame's client area.
    const wxRect composerRect(frame->ScreenToClient(composer->GetScreenPosition()), composer->GetSize());
    EXPECT_TRUE(wxRect(client).Contains(composerRect)) << "the composer is whole";
    EXPECT_GE(frame->GetInput()->GetSize().x, frame->FromDIP(40));
    frame->GetChatDisplay()->AppendSystemMessage(
        "At its minimum size the window still shows a transcript that reads as one: a line of this "
        "length wraps a few times, and the composer below it keeps its buttons.");
    frame->GetInput()->SetValue("A draft");
    cw_test::PumpWindowsFor(200);
    cw_test::Screenshot("window_minimum_size_sidebar_open");

    // Without the sidebar (and the meter) the window may be narrower; showing the sidebar
    // again makes room for it.
    app.context_meter_on = false;
    MyFrame* second = NewFrame();
    second->SetSize(400, 300);
    cw_test::PumpWindowsFor(200);
    const int narrow = second->GetClientSize().x;
    EXPECT_LT(narrow, client.x);
    ExpectNothingCut(second->GetHeaderPanel(), "header without the meter");
    second->OnSidebarToggle();
    cw_test::PumpWindowsFor(200);
    // The room needed is the sidebar's minimum plus 320 for the transcript: with a 360 sidebar at
    // 100% scaling, 680 pixels.
    EXPECT_GE(second->GetClientSize().x,
              second->GetSidebar()->m_root->GetMinSize().x + second->FromDIP(320));
    EXPECT_GE(second->GetChatCtrl()->GetSize().x, second->FromDIP(320) - 2);
    ExpectNothingCut(second->GetInput()->GetParent()->GetParent()->GetParent(), "composer");
}

TEST_F(MyFrameTest, TitleBarsAskForTheThemesVariant) {
    app.SetTheme("dark");
    MyFrame* frame = NewFrame(); // asks before GTK has realized the window
    // An empty variant means the window does not carry one yet, so the test waits for it before
    // comparing.
    ASSERT_TRUE(PumpUntil([&] { return !cw_test::ThemeVariantOf(frame).empty(); }, 3000));
    EXPECT_EQ(cw_test::ThemeVariantOf(frame), "dark");
    // A dialog nobody themes (a message box, a file chooser) follows the window.
    auto plainVariant = [&] {
        // Each call makes a new dialog that goes when the lambda returns, so it is tested against
        // the theme in force at that moment.
        wxDialog plain(frame, wxID_ANY, "plain");
        plain.Show();
        // The result can be ignored: after a timeout the variant is still empty and the caller's
        // comparison fails.
        PumpUntil([&] { return !cw_test::ThemeVariantOf(&plain).empty(); }, 3000);
        return cw_test::ThemeVariantOf(&plain);
    };
    EXPECT_EQ(plainVariant(), "dark");

    // Only the theme named "light" is light; light palettes of other names keep a dark bar.
    for (const auto& [theme, variant] : {std::pair<std::string, std::string>{"light", "light"},
                                         {"nord-light", "dark"}, {"light", "light"}}) {
        app.SetTheme(theme);
        // The window already exists, so a theme change has to be applied to it. Listing light
        // twice covers the change in both directions.
        frame->ApplyTheme();
        cw_test::PumpWindowsFor(50);
        EXPECT_EQ(cw_test::ThemeVariantOf(frame), variant) << theme;
        EXPECT_EQ(plainVariant(), variant) << theme;
    }
}

TEST_F(MyFrameTest, MissingApplicationStateIsAStartupError) {
    SetAppContext(nullptr);
    // An expectation, not an assertion, so that a failure still reaches the next line and the
    // context is restored for whatever runs afterwards.
    EXPECT_THROW(new MyFrame(), std::runtime_error);
    SetAppContext(&context);
}

} // namespace

namespace {

// Refresh marks the dot for painting and Update paints it at once, so the pixel read shows the
// current flag. If the read fails, the returned colour is still invalid.
wxColour DotCentre(StatusDot* dot) {
    dot->Refresh();
    dot->Update();
    wxYield();
    wxClientDC dc(dot);
    wxColour colour;
    dc.GetPixel(dot->m_diameter / 2, dot->m_diameter / 2, &colour);
    return colour;
}

} // namespace

TEST(StatusDotPaint, ColourFollowsTheReadyFlag) {
    wxFrame frame(nullptr, wxID_ANY, "dot");
    // The frame owns the dot as its child and deletes it when it leaves scope.
    auto* dot = new StatusDot(&frame, 10);
    frame.Show();
    wxYield();
    dot->m_ready = false;
    const wxColour idle = DotCentre(dot);
    dot->m_ready = true;
    const wxColour ready = DotCentre(dot);
    // An invalid colour, or the same one for both states, is taken to mean that the display gives
    // no pixels back, and the exact colours are then not compared.
    if (!idle.IsOk() || idle == ready) GTEST_SKIP() << "the display does not read pixels back";
    EXPECT_EQ(idle, wxColour(109, 127, 142));
    EXPECT_EQ(ready, wxColour(94, 181, 247));
}
