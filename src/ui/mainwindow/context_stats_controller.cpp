/*
 * Keeps the running token count of the current conversation and shows it in the header's meter and
 * a popup. A count comes either from the server's report or from an estimate of the history's
 * size; ComputeContextOccupancy picks one, and both the meter and the popup's snapshot are built
 * from its answer. RefreshContextMeter also refreshes the popup, so a change of numbers needs just
 * that one call. A non-null m_contextHud means the popup exists, though it may be hidden while the
 * frame is inactive or iconized. Event handlers are attached by BindMeterAndPopup, not by the
 * constructor.
 */
#include "ui/mainwindow/context_stats_controller.h"

#include "app/app_state.h"
#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/conversation_ids.h"
#include "mainwindow/context_hud_layout.h"
#include "mainwindow/send_road_logic.h"
#include "mainwindow/stats_files.h"
#include "mainwindow/usage_texts.h"
#include "models/model_switcher.h"
#include "platform/browser.h"
#include "tools/tool_paths.h"
#include "ui/mainwindow/context_hud.h"

#include <wx/frame.h>
#include <wx/stattext.h>

namespace {

constexpr int kHudTimerMs = 250;

} // namespace

ContextStatsController::ContextStatsController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)) {
    // Checked up front because the callbacks are called later without a test, and calling an empty
    // std::function throws.
    wxASSERT_MSG(m_cb.window && m_cb.draftCharacters && m_cb.meterShownChanged && m_cb.refreshProjectStrip,
                 "ContextStatsController: a callback is missing");
    m_hudTimer.onTick = [this] { OnHudTimer(); };
}

// The frame and the meter must still exist here, since unbinding reaches into both.
ContextStatsController::~ContextStatsController() {
    m_hudTimer.Stop();
    UnbindMeterAndPopup();
}

// The lambda holds a weak_ptr, so the queue does not keep m_lifetime alive: once the controller is
// gone the token has expired and the call, which usually captured this, is dropped.
void ContextStatsController::Later(std::function<void()> call) {
    std::weak_ptr<int> life = m_lifetime;
    m_s.frame->CallAfter([life, call = std::move(call)] {
        if (!life.expired())
            call();
    });
}

// Call it once, with frame and meter set. A second call would attach every handler twice, while
// UnbindMeterAndPopup removes one set.
void ContextStatsController::BindMeterAndPopup() {
    wxFrame* frame = m_s.frame;
    m_s.meter->Bind(wxEVT_ENTER_WINDOW, &ContextStatsController::OnMeterHover, this);
    m_s.meter->Bind(wxEVT_LEAVE_WINDOW, &ContextStatsController::OnMeterHover, this);
    m_s.meter->Bind(wxEVT_LEFT_UP, &ContextStatsController::OnMeterClick, this);
    // Reopening is queued, so it runs after the current event, and the frame's state is tested
    // then. The m_contextHud test matters because ToggleContextHud would close a popup opened in
    // the meantime.
    if (m_s.app->context_hud_open && m_s.app->context_meter_on) {
        Later([this, frame] {
            if (!Closing() && !m_contextHud && frame->IsShown() && !frame->IsIconized())
                ToggleContextHud();
        });
    }
    // The popup follows the window; queued calls check that it still exists.
    frame->Bind(wxEVT_MOVE, &ContextStatsController::OnFrameMove, this);
    frame->Bind(wxEVT_ICONIZE, &ContextStatsController::OnFrameIconize, this);
    if (m_s.transcript)
        m_s.transcript->Bind(wxEVT_SIZE, &ContextStatsController::OnTranscriptSize, this);
    m_bound = true;
}

// m_bound lets the destructor run this even when BindMeterAndPopup was never called. Each Unbind
// must name the same event, method and object as its Bind, or it finds nothing to remove.
void ContextStatsController::UnbindMeterAndPopup() {
    if (!m_bound)
        return;
    m_bound = false;
    m_s.meter->Unbind(wxEVT_ENTER_WINDOW, &ContextStatsController::OnMeterHover, this);
    m_s.meter->Unbind(wxEVT_LEAVE_WINDOW, &ContextStatsController::OnMeterHover, this);
    m_s.meter->Unbind(wxEVT_LEFT_UP, &ContextStatsController::OnMeterClick, this);
    m_s.frame->Unbind(wxEVT_MOVE, &ContextStatsController::OnFrameMove, this);
    m_s.frame->Unbind(wxEVT_ICONIZE, &ContextStatsController::OnFrameIconize, this);
    if (m_s.transcript)
        m_s.transcript->Unbind(wxEVT_SIZE, &ContextStatsController::OnTranscriptSize, this);
}

// One handler serves both events; the event type tells entering from leaving. The refresh then
// picks the hover colour or drops it.
void ContextStatsController::OnMeterHover(wxMouseEvent& event) {
    m_meterHovered = event.GetEventType() == wxEVT_ENTER_WINDOW;
    RefreshContextMeter();
    event.Skip();
}

void ContextStatsController::OnMeterClick(wxMouseEvent&) {
    ToggleContextHud();
}

void ContextStatsController::OnFrameMove(wxMoveEvent& event) {
    if (m_contextHud)
        m_contextHud->PositionNearAnchor();
    event.Skip();
}

// The move is queued so that the popup is placed after the resize in progress has been handled,
// not from positions in the middle of it.
void ContextStatsController::OnTranscriptSize(wxSizeEvent& event) {
    if (m_contextHud)
        Later([this] {
            // Tested again, as the popup may have been closed between queueing and running.
            if (m_contextHud)
                m_contextHud->PositionNearAnchor();
        });
    event.Skip();
}

// Iconizing just hides the popup: m_contextHud, the timer and the saved setting stay, so restoring
// the frame can show the same popup again.
void ContextStatsController::OnFrameIconize(wxIconizeEvent& event) {
    if (m_contextHud) {
        if (event.IsIconized()) {
            m_contextHud->Hide();
        } else {
            Later([this] {
                if (!m_contextHud)
                    return;
                m_contextHud->Show();
                m_contextHud->PositionNearAnchor();
            });
        }
    }
    event.Skip();
}

// --- Statistics files ---

// The conversation's folder for its statistics. A new conversation's folder is otherwise
// made by the save after the reply; the first reply's rows would be lost without it.
std::string ContextStatsController::StatsFolder() {
    // Callers check History() first; it is dereferenced here without a test.
    const ChatHistory* history = History();
    const std::string& path = history->m_filePath;
    if (path.empty())
        return {};
    const std::string folder = ResolveConversationFolder(path);
    if (!folder.empty() && !DirectoryExists(folder)) {
        std::string title = history->GetTitle();
        // A conversation that still has its default title gets its folder made under a title
        // derived from the history instead.
        if (history->IsDefaultTitle(title))
            title = history->DeriveTitle();
        EnsureConversationFolder(path, title);
    }
    return folder;
}

void ContextStatsController::AppendTurnStats(const ChatTurnStats& stats) {
    if (!History() || !TurnStatsMeasured(stats))
        return;
    AppendTurnStatsFile(StatsFolder(), stats, StatsTimestampNow());
}

// Pairs the byte size of the last request with the server's token count for it. If either is zero
// there is no ratio to learn from, so nothing is written.
void ContextStatsController::AppendCalibrationRecord(int64_t promptTokens) {
    const ChatHistory* history = History();
    if (!history || promptTokens <= 0 || history->m_lastRequestBytes == 0)
        return;
    CalibrationInputs inputs;
    inputs.model = history->m_lastRequestModel.empty() ? m_s.app->model : history->m_lastRequestModel;
    inputs.requestBytes = history->m_lastRequestBytes;
    inputs.promptTokens = promptTokens;
    inputs.resultsElided = history->m_resultsElidedThisBuild;
    inputs.argsElided = history->m_argsElidedThisBuild;
    // Points into the history rather than copying, so inputs must not outlive this call.
    inputs.makeup = &history->m_lastRequestStats;
    AppendCalibrationFile(StatsFolder(), inputs, StatsTimestampNow(), m_calibrationHeaderPath);
}

// Resolves the folder without creating it, unlike StatsFolder, so just opening a conversation
// makes nothing on disk. If the file can't be read, the rows in memory stay as they were.
void ContextStatsController::ReadTurnStats() {
    const ChatHistory* history = History();
    if (!history || history->m_filePath.empty())
        return;
    std::vector<ChatTurnStats> rows;
    if (!ReadTurnStatsFile(ResolveConversationFolder(history->m_filePath), rows))
        return;
    m_turnStatsRows = std::move(rows);
    // The newest row stands in for the last reply, which gives the tooltip and popup numbers
    // before a new reply arrives.
    if (!m_turnStatsRows.empty())
        m_lastReplyStats = m_turnStatsRows.back();
}

// --- Context numbers ---

void ContextStatsController::ResetContextStats() {
    const ChatHistory* history = History();
    m_lastReplyStats = ChatTurnStats{};
    m_turnStatsRows.clear();
    // Must precede the ComputeContextOccupancy call below: a negative count sends it to the
    // estimate instead of the old report.
    m_reportedPromptTokens = -1;
    m_lastRequestMakeup = RequestStats{};
    m_tokensSinceReport = 0;
    m_reportedExact = false;
    m_reportRevision = 0;
    if (history) {
        // Estimated unconditionally, even if the history pointer and revision match the cached
        // ones.
        m_estimate = EstimateNextPrompt(*history, ComputeContextOccupancy().window_tokens);
        m_estimateHistory = history;
        m_estimateRevision = static_cast<int64_t>(history->m_revision);
    } else {
        m_estimate = PromptEstimate{};
        // The stored revision can stay: a null pointer matches no history, so the next one is
        // estimated afresh.
        m_estimateHistory = nullptr;
    }
}

// From here until ResetContextStats the estimate is bypassed. A prompt of 12000 tokens with an
// answer of 800 shows as 12800 used, before any draft.
void ContextStatsController::NoteReportedPromptTokens(int64_t promptTokens, int64_t answerTokens) {
    m_reportedPromptTokens = promptTokens;
    m_tokensSinceReport = answerTokens;
    m_reportedExact = true;
    const ChatHistory* history = History();
    m_reportRevision = history ? static_cast<int64_t>(history->m_revision) : 0;
}

void ContextStatsController::NoteReplyStats(const ChatTurnStats& stats) {
    m_lastReplyStats = stats;
    if (const ChatHistory* history = History())
        m_lastRequestMakeup = history->m_lastRequestStats;
    // An unmeasured reply still replaces the last reply's numbers but adds no row. The rows are
    // updated before the refresh at the end, so the popup's snapshot includes this reply.
    if (TurnStatsMeasured(stats))
        PushTurnStatsRow(m_turnStatsRows, stats);
    AppendTurnStats(m_lastReplyStats);
    RefreshContextMeter();
}

void ContextStatsController::RefreshConversationStatus() {
    m_cb.refreshProjectStrip();
    const ChatHistory* history = History();
    const std::string key = history ? history->GetConversationKey() : std::string();
    if (key != m_lastConversationKey) {
        m_lastConversationKey = key;
        // A changed key need not mean other content, so a report that still fits the history is
        // kept. With a report noted at revision 4, a history at revision 5 keeps it; one at
        // revision 2 or 0 is reset and its rows are read from disk.
        const bool current = m_reportedExact && history && history->m_revision > 0 &&
                             static_cast<int64_t>(history->m_revision) >= m_reportRevision;
        if (!current) {
            ResetContextStats();
            ReadTurnStats();
        }
    }
    RefreshContextMeter();
}

PromptEstimate ContextStatsController::EstimateNextPrompt(const ChatHistory& history,
                                                          int windowTokens) const {
    const std::string model = m_s.switcher ? m_s.switcher->EffectiveModelId() : m_s.app->model;
    const uint64_t bytes = history.EstimatePromptBytes();
    // Only a history past the trim point has its tool results looked at.
    const uint64_t trimPoint = TrimPointBytes(windowTokens, history.m_calibration, model);
    // A trim point of 0 also skips the scan and passes an empty list.
    const std::vector<uint64_t> savings =
        trimPoint > 0 && bytes > trimPoint ? ToolResultTrimSavings(history) : std::vector<uint64_t>();
    // The leading :: selects the free function; without it the name would find this member, which
    // takes other arguments.
    return ::EstimateNextPrompt(bytes, savings, windowTokens, history.m_calibration, model);
}

// Not const, because it refreshes the cached estimate as a side effect.
ContextOccupancy ContextStatsController::ComputeContextOccupancy() {
    ContextOccupancy o;
    if (m_s.switcher)
        o.window_tokens = m_s.switcher->ContextLengthForTarget();
    else
        o.window_tokens = m_s.app->context_length < 1 ? 8192 : m_s.app->context_length;
    if (m_reportedPromptTokens < 0) {
        const ChatHistory* history = History();
        if (!history) {
            // The estimate is redone only when the history object or its revision differs from the
            // cached pair, so repeated meter refreshes don't measure an unchanged history again.
            m_estimate = PromptEstimate{};
        } else if (history != m_estimateHistory ||
                   static_cast<int64_t>(history->m_revision) != m_estimateRevision) {
            m_estimate = EstimateNextPrompt(*history, o.window_tokens);
        }
        m_estimateHistory = history;
        m_estimateRevision = history ? static_cast<int64_t>(history->m_revision) : 0;
        o.used_tokens = m_estimate.tokens;
        o.exact_without_draft = false;
    } else {
        o.used_tokens = m_reportedPromptTokens + m_tokensSinceReport;
        o.exact_without_draft = m_reportedExact;
    }
    // Copied before AddDraftTokens gets the struct, so the draft is accounted for on top of the
    // count chosen above.
    o.exact = o.exact_without_draft;
    AddDraftTokens(o, m_cb.draftCharacters());
    return o;
}

ContextSnapshot ContextStatsController::MakeContextSnapshot() {
    const ContextOccupancy o = ComputeContextOccupancy();
    ContextSnapshot s;
    s.usedTokens = o.used_tokens;
    s.windowTokens = o.window_tokens;
    s.usedIsExact = o.exact;
    s.usedHasEstimatedDraft = o.exact_without_draft;
    s.draftTokens = o.draft_tokens;
    s.trimThreshold = kContextTrimFraction;
    // The byte makeup describes the last request that got a reply, while the used tokens above
    // describe the present, so the two need not agree. After a reset the makeup is empty until
    // NoteReplyStats.
    const RequestStats& m = m_lastRequestMakeup;
    s.totalBytes = m.requestBytes;
    s.systemPromptBytes = m.systemBytes;
    s.toolDefinitionBytes = m.toolsBytes;
    s.userMessageBytes = m.userBytes;
    s.modelReplyBytes = m.assistantBytes;
    s.toolResultBytes = m.toolResultBytes;
    s.imageCount = m.imageCount;
    s.trimmedCount = m.resultsElided;
    // While a server count is in use, m_estimate is not kept up to date, so its trim count is left
    // out.
    s.pendingTrimCount = o.exact_without_draft ? 0 : m_estimate.trimmedResults;
    s.serverPromptTokens = m_lastReplyStats.promptTokens;
    s.lastTurn = m_lastReplyStats;
    s.turns = m_turnStatsRows;
    return s;
}

// --- The meter ---

void ContextStatsController::RefreshContextMeter() {
    wxStaticText* meter = m_s.meter;
    if (!meter || !m_s.app)
        return;
    const bool on = m_s.app->context_meter_on;
    // Layout and the callback run just when the visibility really changes, not on every refresh.
    if (meter->IsShown() != on) {
        meter->Show(on);
        if (m_s.header)
            m_s.header->Layout();
        m_cb.meterShownChanged(); // the header needs the meter's width, or has it to spare
    }
    if (!on) {
        RefreshContextHud();
        return;
    }
    const ContextOccupancy o = ComputeContextOccupancy();
    // Marked as trimmed if the estimate expects trimming or if the history's current build already
    // left out results or arguments.
    bool trimmed = !o.exact_without_draft && m_estimate.trimmedResults > 0;
    if (History() && (History()->m_resultsElidedThisBuild > 0 || History()->m_argsElidedThisBuild > 0))
        trimmed = true;
    // Without any model there is no context window to fill: the meter shows no numbers.
    const bool noModel = !m_s.switcher || m_s.switcher->EffectiveModelId().empty();
    const wxString label = noModel ? wxString() : wxString::FromUTF8(MeterLabelText(o, trimmed));

    const ThemeData& theme = m_s.app->theme;
    wxColour colour = theme.text_muted;
    switch (MeterToneFor(o)) {
    case MeterTone::Red:
        colour = wxColour(224, 108, 117);
        break;
    case MeterTone::Amber:
        colour = wxColour(224, 175, 104);
        break;
    case MeterTone::Normal:
        // Hovering changes the colour in the normal tone alone, so it never hides a red or amber
        // meter.
        if (m_meterHovered)
            colour = HudAccent(theme);
        break;
    }
    if (meter->GetBackgroundColour() != theme.header_bg)
        meter->SetBackgroundColour(theme.header_bg);
    bool repaint = false;
    // Label, colour and tooltip are compared with what is already set, so a refresh that changes
    // nothing causes no repaint.
    if (label != m_meterLabelCache) {
        m_meterLabelCache = label;
        meter->SetLabel(label);
        repaint = true;
    }
    if (meter->GetForegroundColour() != colour) {
        meter->SetForegroundColour(colour);
        repaint = true;
    }
    if (repaint)
        meter->Refresh();
    const wxString tip = wxString::FromUTF8(MeterTooltipText(m_lastReplyStats));
    if (tip != m_meterTooltipCache) {
        m_meterTooltipCache = tip;
        meter->SetToolTip(tip);
    }
    RefreshContextHud();
}

// --- The popup ---

std::function<void()> ContextStatsController::MakeOpenLogAction() {
    const ChatHistory* history = History();
    if (!history || history->m_filePath.empty())
        return {};
    const std::string folder = ResolveConversationFolder(history->m_filePath);
    if (folder.empty() || !DirectoryExists(folder))
        return {};
    // The folder is captured by value, so the action does not depend on the conversation still
    // being current. The log is looked for at click time; if it is missing or won't open, the
    // folder is opened instead.
    return [folder] {
        std::string error;
        const std::string log = folder + "/turn_stats.tsv";
        if (FileExists(log) && cw_platform::OpenPathWithDefaultApp(log, error))
            return;
        cw_platform::OpenPathWithDefaultApp(folder, error);
    };
}

void ContextStatsController::ToggleContextHud() {
    if (!m_s.app || Closing())
        return;
    if (m_contextHud) {
        CloseContextHud();
        return;
    }
    ContextHud::Actions actions;
    actions.openLog = MakeOpenLogAction();
    actions.close = [this] { CloseContextHud(); };
    auto* hud =
        new ContextHud(m_s.frame, m_s.app->theme, BuildHudModel(MakeContextSnapshot()), std::move(actions));
    m_contextHud = hud;
    hud->m_anchor = m_s.hudAnchor ? m_s.hudAnchor : m_s.frame;
    // Sized before it is placed, because a bottom-right position depends on the size.
    hud->SetSize(hud->ComputeSize());
    hud->PositionNearAnchor();
    hud->Show();
    // Saved only on a change, so reopening the popup at startup writes no settings.
    if (!m_s.app->context_hud_open) {
        m_s.app->context_hud_open = true;
        m_s.app->SaveSettings();
    }
    m_hudTimer.Start(kHudTimerMs, wxTIMER_CONTINUOUS);
}

void ContextStatsController::CloseContextHud() {
    if (!m_contextHud)
        return;
    m_hudTimer.Stop();
    ContextHud* hud = m_contextHud;
    // Cleared before the settings are saved and the window goes, so anything called from here on
    // sees no popup.
    m_contextHud = nullptr;
    if (m_s.app && m_s.app->context_hud_open) {
        m_s.app->context_hud_open = false;
        m_s.app->SaveSettings();
    }
    hud->Hide();
    hud->Destroy();
}

void ContextStatsController::DestroyContextHud() {
    m_hudTimer.Stop();
    if (!m_contextHud)
        return;
    m_contextHud->Destroy();
    m_contextHud = nullptr;
}

void ContextStatsController::RefreshContextHud() {
    if (!m_contextHud || Closing())
        return;
    // Renewed each time, since the statistics folder may have appeared after the popup opened, for
    // instance with the first reply.
    m_contextHud->SetOpenLogAction(MakeOpenLogAction());
    m_contextHud->UpdateModel(BuildHudModel(MakeContextSnapshot()));
}

void ContextStatsController::OnHudTimer() {
    if (!m_contextHud || Closing())
        return;
    // X11 has no desktop-wide foreground window to ask: the popup (which never takes the
    // focus) follows the frame's own activation.
    const bool wanted = m_s.frame->IsActive() && !m_s.frame->IsIconized();
    // Acts only when the state differs, so most ticks do nothing and a visible popup is not shown
    // again.
    if (wanted == m_contextHud->IsShown())
        return;
    if (wanted) {
        m_contextHud->Show();
        m_contextHud->PositionNearAnchor();
    } else {
        m_contextHud->Hide();
    }
}
