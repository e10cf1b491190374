/*
 * Drives the composer's controls from the window's turn state, the thinking level and the draft
 * text. Methods change widgets through m_w and reach the rest of the window through m_cb; the turn
 * phase and agent mode callbacks are called untested, so they have to be set. For the height, a
 * text change, a drag or a new font picks a value, sets it as the input's minimum size and lays
 * the panels out again, with m_inputAreaHeight carrying the manual height between these steps. The
 * deferred focus calls, the menu handler and the frame's size handler hold a weak_ptr to
 * m_lifetime and stop once it has expired.
 */
#include "ui/mainwindow/composer_controller.h"

#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/reasoning_types.h"
#include "mainwindow/composer_height.h"
#include "ui/mainwindow/activity_strip.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/widgets/hover_tile.h"
#include "ui/widgets/themed_icons.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <array>

namespace {

struct ThinkingItem {
    const char* label;
    int level;
};
// The order here is the menu's order, not that of the levels: index 1 is Off with level 2, index 2
// is On with level 1. BuildThinkingMenu finds Off by i == 1, so moving that row needs the same
// change there.
constexpr std::array<ThinkingItem, 6> kThinkingItems = {{
    {"Auto (model default)", 0},
    {"Off", 2},
    {"On", 1},
    {"Low", 3},
    {"Medium", 4},
    {"High", 5},
}};

} // namespace

// Only pointers to the theme and to the history slot are kept, so both have to stay valid as long
// as the controller uses them.
ComposerController::ComposerController(Widgets widgets, const ThemeData* theme, ChatHistory** history,
                                       Callbacks callbacks)
    : m_w(widgets), m_theme(theme), m_history(history), m_cb(std::move(callbacks)) {}

// m_lifetime goes with the members here. It is the one shared_ptr to that int, the closures hold
// weak_ptr copies, so this is the moment at which they expire.
ComposerController::~ComposerController() = default;

void ComposerController::Notice(const std::string& text) {
    if (m_cb.appendNotice)
        m_cb.appendNotice(text);
}

// Does not lay out the row. Both callers do so afterwards, because swapping Send and Stop changes
// what the sizer has to place.
void ComposerController::ShowSendOrStop(bool stop, bool inputEnabled, bool actionsEnabled) {
    // In this order: the input is switched while the actions can still take the focus.
    if (m_w.sendButton)
        m_w.sendButton->Show(!stop);
    if (m_w.stopButton)
        m_w.stopButton->Show(stop);
    m_w.input->Enable(inputEnabled);
    for (wxButton* button : {m_w.attachButton, m_w.agentButton, m_w.settingsButton, m_w.newChatButton})
        if (button)
            button->Enable(actionsEnabled);
}

void ComposerController::SetBusy(bool busy) {
    // Only an idle turn moves on to Generating; a phase that is already set, such as
    // AwaitingApproval, is kept.
    if (busy && m_cb.turnPhase() == TurnPhase::Idle)
        m_cb.setTurnPhase(TurnPhase::Generating);
    if (m_cb.setTranscriptActionsEnabled)
        m_cb.setTranscriptActionsEnabled(!busy);
    ShowSendOrStop(busy, !busy, !busy);
    if (m_w.inputRowSizer)
        m_w.inputRowSizer->Layout();
    // The focus comes last: a disabled input cannot take it, and ShowSendOrStop has enabled it by
    // now.
    if (!busy) {
        m_cb.setTurnPhase(TurnPhase::Idle);
        m_w.input->SetFocus();
    }
}

// Unlike SetBusy(true), this leaves the input and the transcript actions enabled while Stop is
// shown. With false the phase ends at Idle, from which a later SetBusy(true) moves it to
// Generating.
void ComposerController::SetApprovalPending(bool pending) {
    if (m_cb.setTranscriptActionsEnabled)
        m_cb.setTranscriptActionsEnabled(true);
    ShowSendOrStop(pending, true, !pending);
    m_cb.setTurnPhase(pending ? TurnPhase::AwaitingApproval : TurnPhase::Idle);
    if (m_w.inputRowSizer)
        m_w.inputRowSizer->Layout();
    m_w.input->SetFocus();
}

// The closure reads *m_theme at each hover change, so a theme changed in place is picked up
// without binding again. With enableHover false, BindGlyph gets an empty callback.
void ComposerController::BindIconHover(wxButton* button, bool enableHover) {
    CwHoverTile::HoverCallback onHover;
    if (enableHover) {
        onHover = [this, button](bool hovered) {
            button->SetForegroundColour(hovered ? CwHoverAccent(*m_theme) : m_theme->text_muted);
            button->Refresh();
        };
    }
    CwHoverTile::BindGlyph(button, onHover);
}

// Thinking level and its menu.

void ComposerController::UpdateThinkingLabel() {
    ChatHistory* history = History();
    if (!m_w.thinkingLabel || !history)
        return;
    const wxString text = wxString::FromUTF8(ThinkingLabelText(history->m_think));
    // An unchanged text ends here and saves both layout passes.
    if (m_w.thinkingLabel->GetLabel() == text)
        return;
    m_w.thinkingLabel->SetLabel(text);
    m_w.thinkingLabel->Refresh();
    // A new text changes the width the label needs, so its parent and grandparent are laid out
    // again to make room for it.
    if (wxWindow* parent = m_w.thinkingLabel->GetParent()) {
        parent->Layout();
        if (parent->GetParent())
            parent->GetParent()->Layout();
    }
}

// True for one exact combination: a remote target without image output, with this reasoning
// dialect and this model name. A missing callback or no chosen model counts as false, which leaves
// Off selectable.
bool ComposerController::ModelRequiresReasoning() const {
    const std::optional<ChatTarget> target =
        m_cb.conversationTarget ? m_cb.conversationTarget() : std::nullopt;
    if (!target)
        return false;
    return !target->is_local && !target->image_output && target->reasoning_dialect == kReasoningOpenAi &&
           target->model == "gpt-6-astra";
}

// Fills both the popup of the label and the submenu of AppendThinkingSubmenu. Without a history,
// level 0 (Auto) is the one checked.
void ComposerController::BuildThinkingMenu(wxMenu& menu) {
    ChatHistory* history = History();
    const int level = history ? history->m_think : 0;
    const bool requiresReasoning = ModelRequiresReasoning();
    std::array<int, kThinkingItems.size()> ids{};
    for (size_t i = 0; i < kThinkingItems.size(); ++i) {
        const bool offLocked = i == 1 && requiresReasoning;
        wxMenuItem* item = menu.AppendRadioItem(wxID_ANY, offLocked ? "Off (unavailable for this model)"
                                                                    : kThinkingItems[i].label);
        // wxWidgets assigns the ids, so they are kept by index; that index is the handler's only
        // way back from an event to its row in kThinkingItems.
        ids[i] = item->GetId();
        if (offLocked)
            item->Enable(false);
    }
    // If level 2 is already stored for a model that requires reasoning, Off is still the checked
    // entry although it is disabled.
    for (size_t i = 0; i < kThinkingItems.size(); ++i)
        if (kThinkingItems[i].level == level)
            menu.Check(ids[i], true);
    // The handler copies ids, as the array is local to this call. It tests the state again because
    // a turn may have started, or the window begun to close, while the menu was open.
    std::weak_ptr<int> life = m_lifetime;
    menu.Bind(wxEVT_MENU, [this, life, ids](wxCommandEvent& event) {
        if (life.expired() || !History() || Closing() || Busy())
            return;
        // Picking the third entry matches ids[2] and so sets level 1, the level of On.
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == event.GetId())
                SetThinkingLevel(kThinkingItems[i].level);
    });
}

void ComposerController::ShowThinkingMenu() {
    if (!History() || Closing() || Busy() || !m_w.thinkingLabel)
        return;
    wxMenu menu;
    BuildThinkingMenu(menu);
    // PopupMenu returns once the menu is dismissed, so a menu on the stack lives long enough. The
    // label's height as y offset places it directly below the label.
    m_w.thinkingLabel->PopupMenu(&menu, 0, m_w.thinkingLabel->GetSize().y);
    if (!Closing())
        m_w.input->SetFocus();
}

void ComposerController::SetThinkingLevel(int level) {
    ChatHistory* history = History();
    if (!history)
        return;
    // Tested before m_think is written, so a refusal leaves the level, the label and the saved
    // conversation alone. The menu disables Off for such a model, but a direct call can still pass
    // 2.
    if (level == 2 && ModelRequiresReasoning()) {
        Notice("This model requires reasoning. Choose Low for the lowest effort, or Auto to use the model's "
               "default. "
               "The current thinking setting has not changed.");
        return;
    }
    // Choosing the current level again does not mark the history dirty, though the notice and the
    // save below still run.
    if (level != history->m_think) {
        history->m_think = level;
        history->MarkDirty(false);
    }
    UpdateThinkingLabel();
    std::string notice = "Thinking set to " + ThinkingLevelWord(level) +
                         " for this conversation. Applies to the next message.";
    if (level == 0)
        notice += " Using the model's default.";
    Notice(notice);
    StateOf(m_cb.window).SaveConversation();
}

void ComposerController::AppendThinkingSubmenu(wxMenu& menu) {
    ChatHistory* history = History();
    if (!history)
        return;
    // The parent menu takes ownership of an appended submenu, so sub is not deleted here. Its
    // handler is bound to sub itself and lives as long.
    auto* sub = new wxMenu;
    BuildThinkingMenu(*sub);
    menu.AppendSubMenu(sub, "Thinking (" + ThinkingLevelTitle(history->m_think) + ")",
                       "Thinking override for this conversation");
}

void ComposerController::OnAgentToggle() {
    // Ignored during a turn, so the mode does not change under a running request.
    if (Busy())
        return;
    const bool on = !m_cb.agentMode();
    m_cb.setAgentMode(on);
    if (m_w.agentButton)
        ApplyAgentButtonTheme(m_w.agentButton, *m_theme, on);
    Notice(on ? "🤖 Agent mode ON. The model can use read/ls/open/grep/pwd/powershell."
              : "🤖 Agent mode OFF.");
    if (on)
        StateOf(m_cb.window).SchedulePrewarm("agent mode on");
}

// Composer height and its resize handle.

void ComposerController::RestoreInputAreaHeight(int saved) {
    // The raw setting is remembered, not the converted height, because StoreInputAreaHeight
    // compares against what was saved.
    m_savedInputAreaHeight = saved;
    m_inputAreaHeight = InputAreaHeightFromSetting(saved);
    // Each call binds a fresh set of handlers, so this restore belongs at start-up and runs once.
    BindInputResizeHandle();
    // A stored manual height waits for a text of two or more lines; fitting the empty
    // composer now would drop it.
    if (m_inputAreaHeight <= 0)
        OnInputTextChanged();
}

int ComposerController::ComposerAutoHeight() const {
    if (!m_w.input)
        return kComposerMinHeight;
    return ComposerAutoHeightFor(m_w.input->GetCharHeight(), m_w.input->GetNumberOfLines(),
                                 m_w.input->IsEmpty());
}

void ComposerController::StoreInputAreaHeight(int height) {
    m_inputAreaHeight = height;
    // Saved only when it changes: the fit runs on every keystroke.
    if (height == m_savedInputAreaHeight)
        return;
    if (m_cb.saveInputAreaHeight)
        m_cb.saveInputAreaHeight(height);
    // Updated even without a save callback; a repeated height then returns at the test above.
    m_savedInputAreaHeight = height;
}

void ComposerController::OnInputTextChanged() {
    if (Closing() || !m_w.input || !m_w.composerPanel)
        return;
    // Recorded before RelayoutComposer can run. That method calls back here when the character
    // height differs from this value, so an equal value ends the recursion.
    m_fittedCharHeight = m_w.input->GetCharHeight();
    const ComposerFit fit =
        FitComposer(ComposerAutoHeight(), m_w.input->GetNumberOfLines(), m_w.input->IsEmpty(),
                    m_inputAreaHeight, m_w.frame->GetClientSize().y);
    // The fit may change or drop the manual height; storing it now makes the next fit start from
    // the new value.
    if (fit.manualHeight != m_inputAreaHeight)
        StoreInputAreaHeight(fit.manualHeight);
    bool handleChanged = false;
    if (m_w.resizeHandle && m_w.resizeHandle->IsShown() != fit.showHandle) {
        m_w.resizeHandle->Show(fit.showHandle);
        handleChanged = true;
    }
    // The minimum height is what drives the size: CwFollowClip passes it on to the sizers around
    // the input. An equal height skips the relayout unless the handle appeared or went.
    if (m_w.input->GetMinSize().y != fit.height) {
        m_w.input->SetMinSize(wxSize(-1, fit.height));
        RelayoutComposer();
    } else if (handleChanged) {
        RelayoutComposer();
    }
    if (m_cb.refreshContextMeter)
        m_cb.refreshContextMeter();
}

void ComposerController::RelayoutComposer() {
    // A new font changes the height a line needs: the input is fitted to it first. A stored
    // manual height still waits for a draft of two or more lines.
    if (m_w.input && m_w.input->GetCharHeight() != m_fittedCharHeight) {
        // Set here too, because the else branch does not go through OnInputTextChanged and an old
        // value would repeat this block at every relayout.
        m_fittedCharHeight = m_w.input->GetCharHeight();
        if (m_inputAreaHeight <= 0 || m_w.input->GetNumberOfLines() >= 2)
            OnInputTextChanged();
        else
            m_w.input->SetMinSize(wxSize(-1, ComposerAutoHeight()));
    }
    // wxWidgets caches best sizes, so they are dropped before the layouts; otherwise the sizers
    // could work with the old height.
    if (m_w.input)
        m_w.input->InvalidateBestSize();
    if (m_w.composerPanel) {
        m_w.composerPanel->InvalidateBestSize();
        m_w.composerPanel->Layout();
    }
    if (m_w.mainPanel)
        m_w.mainPanel->Layout();
    if (m_cb.updateMinimumSize)
        m_cb.updateMinimumSize(); // chips or a new font change what the composer needs
}

void ComposerController::BindInputResizeHandle() {
    wxPanel* handle = m_w.resizeHandle;
    if (!handle)
        return;
    // Positions are turned into screen coordinates because the handle moves while the composer is
    // resized, which would shift its client coordinates under a resting pointer.
    handle->Bind(wxEVT_LEFT_DOWN, [this, handle](wxMouseEvent& e) {
        OnResizeDragStart(handle->ClientToScreen(e.GetPosition()).y);
    });
    handle->Bind(wxEVT_MOTION, [this, handle](wxMouseEvent& e) {
        if (m_resizeDragging)
            OnResizeDragMove(handle->ClientToScreen(e.GetPosition()).y);
    });
    handle->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OnResizeDragEnd(); });
    // The capture is already gone when this event arrives, so only the flag is cleared and
    // ReleaseMouse is not called.
    handle->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_resizeDragging = false; });
    handle->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) { OnResizeHandleReset(); });
    std::weak_ptr<int> life = m_lifetime;
    m_w.frame->Bind(wxEVT_SIZE, [this, life](wxSizeEvent& e) {
        // Skipped first, so the frame's own size handling runs even when the controller is gone.
        e.Skip();
        if (life.expired())
            return; // the window outlives its controllers
        // Only a text that uses the manual height is refitted; an empty composer keeps the
        // stored height for its next long draft.
        if (m_inputAreaHeight > 0 && m_w.input && m_w.input->GetNumberOfLines() >= 2)
            OnInputTextChanged();
    });
}

// The start values stay fixed for the whole drag. Each move is computed from them and not from the
// previous move, so rounding and limits do not add up.
void ComposerController::OnResizeDragStart(int screenY) {
    m_resizeDragging = true;
    m_dragStartY = screenY;
    m_dragStartHeight = m_w.input->GetSize().y;
    m_dragAutoHeight = ComposerAutoHeight();
    // The capture keeps motion events coming when the pointer leaves the thin handle. wxWidgets
    // wants captures and releases paired, hence the HasCapture tests here and in OnResizeDragEnd.
    if (!m_w.resizeHandle->HasCapture())
        m_w.resizeHandle->CaptureMouse();
}

void ComposerController::OnResizeDragMove(int screenY) {
    const ComposerDrag drag = DragComposer(m_dragStartHeight, m_dragStartY, screenY, m_dragAutoHeight,
                                           m_w.frame->GetClientSize().y);
    if (drag.manualHeight == m_inputAreaHeight && drag.shownHeight == m_w.input->GetMinSize().y)
        return;
    // Written directly and not through StoreInputAreaHeight, so the setting is saved once at the
    // end of the drag and not at every mouse move.
    m_inputAreaHeight = drag.manualHeight;
    if (m_w.input->GetMinSize().y != drag.shownHeight) {
        m_w.input->SetMinSize(wxSize(-1, drag.shownHeight));
        RelayoutComposer();
    }
}

void ComposerController::OnResizeDragEnd() {
    // A button-up can come without a drag, for example after the capture was lost, and must not
    // release or save anything.
    if (!m_resizeDragging)
        return;
    m_resizeDragging = false;
    if (m_w.resizeHandle->HasCapture())
        m_w.resizeHandle->ReleaseMouse();
    StoreInputAreaHeight(m_inputAreaHeight);
}

void ComposerController::OnResizeHandleReset() {
    // 0 stands for no manual height. It has to be stored before the fit, which reads
    // m_inputAreaHeight.
    StoreInputAreaHeight(0);
    OnInputTextChanged();
}

// Focus.

void ComposerController::RestoreComposerFocusDeferred() {
    std::weak_ptr<int> life = m_lifetime;
    m_w.frame->CallAfter([this, life] {
        if (life.expired())
            return;
        FocusComposer();
        // The inner call tests the lifetime again: the controller may go between the two calls
        // while the frame still delivers them.
        m_w.frame->CallAfter([this, life] {
            if (!life.expired())
                FocusComposer();
        });
    });
}

void ComposerController::FocusComposer() {
    // A disabled input is left alone, so a deferred call that lands during a turn neither raises
    // the window nor moves the focus.
    if (Closing() || !m_w.input || !m_w.input->IsEnabled())
        return;
    m_w.frame->Raise();
    m_w.input->SetFocus();
    m_w.input->SetInsertionPointEnd();
    m_w.input->Refresh();
}

// Activity strip.

void ComposerController::OnActivityStarted(int waitSeconds, int limitSeconds, const std::string& title,
                                           const std::string& reason) {
    if (!m_w.activityStrip)
        return;
    ++m_activityGeneration;
    // waitSeconds chooses the mode. With 30 and the reason "queue" the strip shows "Waiting  ·
    // queue" over 30 seconds and limitSeconds is unused; with 0 it shows "Running " and the title
    // over limitSeconds.
    if (waitSeconds < 1)
        m_w.activityStrip->Start("Running " + title, limitSeconds, false);
    else
        m_w.activityStrip->Start(reason.empty() ? std::string("Waiting") : "Waiting  ·  " + reason,
                                 waitSeconds, true);
}

void ComposerController::OnActivityEnded() {
    // The end counts as well, so a timer of the finished run no longer matches even when no new
    // run follows.
    ++m_activityGeneration;
    if (m_w.activityStrip)
        m_w.activityStrip->Stop();
}
