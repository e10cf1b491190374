// The composer controller on a plain window under Xvfb, with a host of plain callbacks: the
// busy and approval states switch the right controls and the turn phase, the resize drag
// clamps to half the window and saves only at its end, the thinking level refuses Off for a
// model that requires reasoning, and agent mode is refused while busy.
#include "ui/mainwindow/composer_controller.h"

#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/reasoning_types.h"
#include "ui/mainwindow/composer_widgets.h"

#include "support/pump_windows.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A window with the real composer widgets and a host that records what it is asked.
struct ComposerRig {
    ComposerRig() {
        frame = new wxFrame(nullptr, wxID_ANY, "composer", wxDefaultPosition, wxSize(800, 600));
        main = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->AddStretchSpacer(1);
        const ComposerWidgets built = BuildComposer(main, sizer, theme);
        main->SetSizer(sizer);
        auto* frameSizer = new wxBoxSizer(wxVERTICAL);
        frameSizer->Add(main, 1, wxEXPAND);
        frame->SetSizer(frameSizer);
        agentButton = new wxButton(built.panel, wxID_ANY, "A");
        settingsButton = new wxButton(main, wxID_ANY, "S");
        newChatButton = new wxButton(main, wxID_ANY, "N");
        thinkingLabel = new wxStaticText(main, wxID_ANY, "");

        ComposerController::Widgets w;
        w.frame = frame;
        w.input = built.input;
        w.sendButton = built.sendButton;
        w.stopButton = built.stopButton;
        w.attachButton = built.attachButton;
        w.agentButton = agentButton;
        w.settingsButton = settingsButton;
        w.newChatButton = newChatButton;
        w.inputRowSizer = built.rowSizer;
        w.thinkingLabel = thinkingLabel;
        w.composerPanel = built.panel;
        w.mainPanel = main;
        w.resizeHandle = built.resizeHandle;
        widgets = w;

        ComposerController::Callbacks cb;
        windowState.isBusy = [this] { return phase != TurnPhase::Idle; };
        windowState.isClosing = [] { return false; };
        cb.turnPhase = [this] { return phase; };
        cb.setTurnPhase = [this](TurnPhase p) { phase = p; };
        cb.agentMode = [this] { return agentMode; };
        cb.setAgentMode = [this](bool on) { agentMode = on; };
        cb.conversationTarget = [this] { return target; };
        cb.appendNotice = [this](const std::string& text) { notices.push_back(text); };
        cb.setTranscriptActionsEnabled = [this](bool on) { actionsEnabled = on; };
        windowState.saveConversation = [this] { ++saves; };
        windowState.schedulePrewarm = [this](const std::string& reason) { prewarms.push_back(reason); };
        cb.saveInputAreaHeight = [this](int height) { savedHeights.push_back(height); };
        cb.window = &windowState;
        composer = std::make_unique<ComposerController>(w, &theme, &slot, std::move(cb));
        composer->RestoreInputAreaHeight(0);
        // As the window binds it.
        built.input->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
            composer->OnInputTextChanged();
            e.Skip();
        });
        frame->Show();
        frame->SetClientSize(800, 600);
        frame->Layout();
        cw_test::PumpWindowsFor(30);
    }
    ~ComposerRig() {
        composer.reset();
        frame->Destroy();
        cw_test::PumpWindowsFor(10);
    }

    ThemeData theme = BuildDarkTheme();
    ChatHistory history;
    ChatHistory* slot = &history;
    wxFrame* frame = nullptr;
    wxPanel* main = nullptr;
    wxButton* agentButton = nullptr;
    wxButton* settingsButton = nullptr;
    wxButton* newChatButton = nullptr;
    wxStaticText* thinkingLabel = nullptr;
    ComposerController::Widgets widgets;
    TurnPhase phase = TurnPhase::Idle;
    bool agentMode = false;
    bool actionsEnabled = true;
    std::optional<ChatTarget> target;
    std::vector<std::string> notices;
    std::vector<std::string> prewarms;
    std::vector<int> savedHeights;
    int saves = 0;
    ChatWindowState windowState;
    std::unique_ptr<ComposerController> composer;
};

// Which of the composer's switched controls are usable: send shown, stop shown, input, and
// the four actions (attach, agent, settings, new chat) as one flag when they agree.
struct ControlState {
    bool send, stop, input, actions;
    bool operator==(const ControlState&) const = default;
};

ControlState StateOf(const ComposerRig& rig) {
    const ComposerController::Widgets& w = rig.widgets;
    const bool actions = w.attachButton->IsEnabled();
    EXPECT_EQ(w.agentButton->IsEnabled(), actions);
    EXPECT_EQ(w.settingsButton->IsEnabled(), actions);
    EXPECT_EQ(w.newChatButton->IsEnabled(), actions);
    return {w.sendButton->IsShown(), w.stopButton->IsShown(), w.input->IsEnabled(), actions};
}

} // namespace

TEST(ComposerControllerTest, BusyAndApprovalSwitchTheControlsAndThePhase) {
    ComposerRig rig;
    EXPECT_EQ(StateOf(rig), (ControlState{true, false, true, true}));

    rig.composer->SetBusy(true);
    EXPECT_EQ(StateOf(rig), (ControlState{false, true, false, false}));
    EXPECT_EQ(rig.phase, TurnPhase::Generating);
    EXPECT_FALSE(rig.actionsEnabled);

    // An approval wait takes typed answers but no other action; busy again keeps its phase.
    rig.composer->SetApprovalPending(true);
    EXPECT_EQ(StateOf(rig), (ControlState{false, true, true, false}));
    EXPECT_EQ(rig.phase, TurnPhase::AwaitingApproval);
    EXPECT_TRUE(rig.actionsEnabled);
    rig.composer->SetBusy(true);
    EXPECT_EQ(rig.phase, TurnPhase::AwaitingApproval);

    rig.composer->SetBusy(false);
    EXPECT_EQ(StateOf(rig), (ControlState{true, false, true, true}));
    EXPECT_EQ(rig.phase, TurnPhase::Idle);
    EXPECT_TRUE(rig.actionsEnabled);
}

TEST(ComposerControllerTest, ResizeDragClampsToHalfTheWindowAndSavesAtItsEnd) {
    ComposerRig rig;
    ChatInputCtrl* input = rig.widgets.input;
    input->SetValue("one\ntwo");
    cw_test::PumpWindowsFor(20);
    EXPECT_TRUE(rig.composer->GetResizeHandle()->IsShown());
    const int half = rig.frame->GetClientSize().y / 2;

    rig.composer->OnResizeDragStart(900);
    rig.composer->OnResizeDragMove(-5000);
    EXPECT_EQ(rig.composer->InputAreaHeight(), half);
    EXPECT_EQ(input->GetMinSize().y, half);
    EXPECT_TRUE(rig.savedHeights.empty()); // nothing saved while the drag runs
    rig.composer->OnResizeDragEnd();
    EXPECT_EQ(rig.savedHeights, std::vector<int>{half});

    // Far below: under the least height the manual height is dropped, and the input keeps
    // the height its text asks for.
    rig.composer->OnResizeDragStart(100);
    rig.composer->OnResizeDragMove(5000);
    EXPECT_EQ(rig.composer->InputAreaHeight(), 0);
    EXPECT_EQ(input->GetMinSize().y, std::max(rig.composer->ComposerAutoHeight(), 30));
    rig.composer->OnResizeDragEnd();
    EXPECT_EQ(rig.savedHeights, (std::vector<int>{half, 0}));

    // A second end and a reset to the same height save nothing more.
    rig.composer->OnResizeDragEnd();
    rig.composer->OnResizeHandleReset();
    EXPECT_EQ(rig.savedHeights.size(), 2u);
}

TEST(ComposerControllerTest, ThinkingOffIsRefusedForAModelThatRequiresReasoning) {
    ComposerRig rig;
    rig.composer->SetThinkingLevel(4);
    EXPECT_EQ(rig.history.m_think, 4);
    EXPECT_EQ(rig.saves, 1);
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_NE(rig.notices[0].find("Thinking set to"), std::string::npos) << rig.notices[0];

    ChatTarget target;
    target.is_local = false;
    target.model = "gpt-6-astra";
    target.reasoning_dialect = kReasoningOpenAi;
    rig.target = target;
    EXPECT_TRUE(rig.composer->ModelRequiresReasoning());
    rig.composer->SetThinkingLevel(2);
    EXPECT_EQ(rig.history.m_think, 4);
    EXPECT_EQ(rig.saves, 1);
    ASSERT_EQ(rig.notices.size(), 2u);
    EXPECT_NE(rig.notices[1].find("This model requires reasoning."), std::string::npos) << rig.notices[1];

    // The same model run locally sets its own reasoning.
    rig.target->is_local = true;
    EXPECT_FALSE(rig.composer->ModelRequiresReasoning());
    rig.composer->SetThinkingLevel(2);
    EXPECT_EQ(rig.history.m_think, 2);
}

TEST(ComposerControllerTest, AgentToggleIsRefusedWhileBusyAndWarmsTheModelWhenOn) {
    ComposerRig rig;
    rig.composer->SetBusy(true);
    rig.composer->OnAgentToggle();
    EXPECT_FALSE(rig.agentMode);
    EXPECT_TRUE(rig.notices.empty());

    rig.composer->SetBusy(false);
    rig.composer->OnAgentToggle();
    EXPECT_TRUE(rig.agentMode);
    EXPECT_EQ(rig.prewarms, std::vector<std::string>{"agent mode on"});
    rig.composer->OnAgentToggle();
    EXPECT_FALSE(rig.agentMode);
    EXPECT_EQ(rig.prewarms.size(), 1u);
    ASSERT_EQ(rig.notices.size(), 2u);
    EXPECT_NE(rig.notices[1].find("Agent mode OFF."), std::string::npos);
}
