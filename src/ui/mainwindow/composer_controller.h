// ComposerController: the composer of a main window apart from its attachments. It switches
// the controls between idle, busy and awaiting approval, keeps the conversation's thinking
// level and its menu, toggles agent mode, fits the input's height to its text (and follows
// the resize handle's drag), brings the focus back to the input and runs the activity strip.
// The window owns the widgets and this controller, and reaches it through MyFrame::GetComposer;
// what the controller needs of the window comes through Callbacks.
// GUI thread only.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "app/chat_target.h"
#include "mainwindow/frame_logic.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ActivityStrip;
class ChatHistory;
class ChatInputCtrl;
class wxBoxSizer;
class wxButton;
class wxMenu;
class wxPanel;
class wxStaticText;
class wxWindow;
struct ThemeData;

class ComposerController {
public:
    // The controls the composer switches; any but frame and input may be null.
    struct Widgets {
        wxWindow* frame = nullptr; // the window: focus, deferred calls, its client height
        ChatInputCtrl* input = nullptr;
        wxButton* sendButton = nullptr;
        wxButton* stopButton = nullptr;
        wxButton* attachButton = nullptr;
        wxButton* agentButton = nullptr;
        wxButton* settingsButton = nullptr;
        wxButton* newChatButton = nullptr;
        wxBoxSizer* inputRowSizer = nullptr;
        wxStaticText* thinkingLabel = nullptr;
        wxPanel* composerPanel = nullptr;
        wxPanel* mainPanel = nullptr;
        wxPanel* resizeHandle = nullptr;
        ActivityStrip* activityStrip = nullptr;
    };

    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy, saving, prewarm
        std::function<TurnPhase()> turnPhase;
        std::function<void(TurnPhase)> setTurnPhase;
        std::function<bool()> agentMode;
        std::function<void(bool)> setAgentMode;
        // What the conversation's next request goes to; empty while no model is chosen.
        std::function<std::optional<ChatTarget>()> conversationTarget;
        std::function<void(const std::string&)> appendNotice;
        std::function<void(bool)> setTranscriptActionsEnabled;
        std::function<void()> refreshContextMeter; // the draft's estimate changed
        std::function<void()> updateMinimumSize;
        std::function<void(int)> saveInputAreaHeight;
    };

    // history: the window's slot of its current conversation, read at every use.
    ComposerController(Widgets widgets, const ThemeData* theme, ChatHistory** history, Callbacks callbacks);
    ~ComposerController();

    // Busy: Stop instead of Send, the input and the actions off. Idle gives the input the focus.
    void SetBusy(bool busy);
    // An approval card waits: Stop stays, the input takes a typed answer.
    void SetApprovalPending(bool pending);

    // The conversation's thinking override (0 Auto, 2 Off, 1 On, 3..5 Low..High), announced
    // in the transcript and saved; Off is refused for a model that requires reasoning.
    void SetThinkingLevel(int level);
    void UpdateThinkingLabel();
    // The radio items of the levels, the current one checked.
    void BuildThinkingMenu(wxMenu& menu);
    // "Thinking (<level>)" as a submenu of the model menu.
    void AppendThinkingSubmenu(wxMenu& menu);
    void ShowThinkingMenu();
    bool ModelRequiresReasoning() const;
    void OnAgentToggle();
    // A glyph button of the header; enableHover tints it with the accent under the pointer.
    void BindIconHover(wxButton* button, bool enableHover);

    // The saved manual height (the setting's value) at start-up; binds the resize handle.
    void RestoreInputAreaHeight(int saved);
    int InputAreaHeight() const { return m_inputAreaHeight; }
    int ComposerAutoHeight() const;
    // Fits the composer to its text (FitComposer); runs on every text change.
    void OnInputTextChanged();
    void RelayoutComposer();
    wxPanel* GetResizeHandle() const { return m_w.resizeHandle; }
    // The resize handle's drag, by screen y (the handle's mouse closures call these).
    void OnResizeDragStart(int screenY);
    void OnResizeDragMove(int screenY);
    void OnResizeDragEnd();
    void OnResizeHandleReset();

    // Twice deferred: after a dialog or a drop the toolkit hands the focus around once more.
    void RestoreComposerFocusDeferred();
    void FocusComposer();

    // The activity strip of a tool run or a wait; each start and end counts a generation, so
    // a late timer of an earlier run can tell it is stale.
    void OnActivityStarted(int waitSeconds, int limitSeconds, const std::string& title,
                           const std::string& reason);
    void OnActivityEnded();
    int ActivityGeneration() const { return m_activityGeneration; }

private:
    void BindInputResizeHandle();
    // Sets the manual composer height and saves it when it differs from the saved one.
    void StoreInputAreaHeight(int height);
    ChatHistory* History() const { return m_history ? *m_history : nullptr; }
    bool Closing() const { return StateOf(m_cb.window).Closing(); }
    bool Busy() const { return StateOf(m_cb.window).Busy(); }
    void Notice(const std::string& text);
    // Shared by the busy and approval states: Send or Stop, the input and the actions.
    void ShowSendOrStop(bool stop, bool inputEnabled, bool actionsEnabled);

    Widgets m_w;
    const ThemeData* m_theme;
    ChatHistory** m_history;
    Callbacks m_cb;
    int m_inputAreaHeight = 0;
    int m_savedInputAreaHeight = 0;
    int m_fittedCharHeight = 0; // the input's character height at the last fit
    bool m_resizeDragging = false;
    int m_dragStartY = 0;
    int m_dragStartHeight = 0;
    int m_dragAutoHeight = 0;
    int m_activityGeneration = 0;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // deferred calls and menus check it
};
