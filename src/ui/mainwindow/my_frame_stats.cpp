// The statistics files of the conversation, the header's context meter and the context
// statistics popup. MyFrame methods; GUI thread only. The file formats live in
// mainwindow/stats_files, the meter's numbers and texts in mainwindow/context_meter.
#include "ui/mainwindow/my_frame.h"

#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "mainwindow/context_hud_layout.h"
#include "mainwindow/send_road_logic.h"
#include "mainwindow/stats_files.h"
#include "mainwindow/usage_texts.h"
#include "models/model_switcher.h"
#include "platform/browser.h"
#include "tools/tool_paths.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/context_hud.h"

#include <wx/stattext.h>

namespace {

// Period of the timer behind OnHudTimer, in milliseconds: the popup follows the frame's activation
// up to about a quarter of a second late.
constexpr int kHudTimerMs = 250;

} // namespace

// --- Statistics files ---

// The conversation's folder for its statistics. A new conversation's folder is otherwise
// made by the save after the reply; the first reply's rows would be lost without it.
std::string MyFrame::StatsFolder() {
    // The append methods test m_chatHistory before they call this; it is dereferenced here without
    // a test. A conversation without a file path gives an empty string.
    const std::string& path = m_chatHistory->m_filePath;
    if (path.empty())
        return {};
    const std::string folder = ResolveConversationFolder(path);
    if (!folder.empty() && !DirectoryExists(folder)) {
        // A title that is still the default is swapped for a derived one, so the folder is not
        // made under the placeholder.
        std::string title = m_chatHistory->GetTitle();
        if (m_chatHistory->IsDefaultTitle(title))
            title = m_chatHistory->DeriveTitle();
        EnsureConversationFolder(path, title);
    }
    return folder;
}

// Turns without measurements are dropped before StatsFolder() runs, so they never cause a folder
// to be made.
void MyFrame::AppendTurnStats(const ChatTurnStats& stats) {
    if (!m_chatHistory || !TurnStatsMeasured(stats))
        return;
    AppendTurnStatsFile(StatsFolder(), stats, StatsTimestampNow());
}

// Writes a record only when both halves are there: the prompt tokens passed in and the byte size
// of the request they belong to. Zero or negative tokens, or a size of 0, write nothing.
void MyFrame::AppendCalibrationRecord(int64_t promptTokens) {
    if (!m_chatHistory || promptTokens <= 0 || m_chatHistory->m_lastRequestBytes == 0)
        return;
    CalibrationInputs inputs;
    // The model noted with the request wins, since the current choice may have changed since; the
    // app's model is used only when none was noted.
    inputs.model =
        m_chatHistory->m_lastRequestModel.empty() ? m_app->model : m_chatHistory->m_lastRequestModel;
    inputs.requestBytes = m_chatHistory->m_lastRequestBytes;
    inputs.promptTokens = promptTokens;
    inputs.resultsElided = m_chatHistory->m_resultsElidedThisBuild;
    inputs.argsElided = m_chatHistory->m_argsElidedThisBuild;
    // Points into the history instead of copying; inputs lives only for this call, so the history
    // must stay alive just as long.
    inputs.makeup = &m_chatHistory->m_lastRequestStats;
    AppendCalibrationFile(StatsFolder(), inputs, StatsTimestampNow(), m_calibrationHeaderPath);
}

void MyFrame::ReadTurnStats() {
    if (!m_chatHistory || m_chatHistory->m_filePath.empty())
        return;
    // Reads into a local vector, so a failed read leaves the rows already held untouched.
    std::vector<ChatTurnStats> rows;
    if (!ReadTurnStatsFile(ResolveConversationFolder(m_chatHistory->m_filePath), rows))
        return;
    m_turnStatsRows = std::move(rows);
    // A successful read without rows empties the list but keeps the previous m_lastReplyStats.
    if (!m_turnStatsRows.empty())
        m_lastReplyStats = m_turnStatsRows.back();
}

// --- Context numbers ---

void MyFrame::ResetContextStats() {
    m_lastReplyStats = ChatTurnStats{};
    m_turnStatsRows.clear();
    // -1 means no reported count, which makes ComputeContextOccupancy() work from the estimate. It
    // is set before the call below so that call already takes that path.
    m_reportedPromptTokens = -1;
    m_lastRequestMakeup = RequestStats{};
    m_tokensSinceReport = 0;
    m_reportedExact = false;
    m_reportRevision = 0;
    if (m_chatHistory) {
        // Estimates directly instead of relying on ComputeContextOccupancy() alone, which skips
        // the work when history and revision are unchanged. Storing both afterwards lets the next
        // call reuse this number.
        m_estimatedPromptTokens =
            EstimatePromptTokens(*m_chatHistory, ComputeContextOccupancy().window_tokens, &m_estimateTrimmed);
        m_estimateHistory = m_chatHistory.get();
        m_estimateRevision = static_cast<int64_t>(m_chatHistory->m_revision);
    } else {
        m_estimatedPromptTokens = 0;
        m_estimateTrimmed = false;
        m_estimateHistory = nullptr;
    }
}

int64_t MyFrame::EstimatePromptTokens(const ChatHistory& history, int windowTokens, bool* trimmed) {
    const std::string model = m_modelSwitcher ? m_modelSwitcher->EffectiveModelId() : m_app->model;
    return EstimatePromptTokensFor(history.EstimatePromptBytes(), windowTokens, history.m_calibration, model,
                                   trimmed);
}

// Works from one of two bases: the reported prompt count plus the tokens since, or, with no
// report, an estimate from the history's bytes. The composer's draft goes on top of either. It
// also updates the cached estimate, so it is not a pure query.
ContextOccupancy MyFrame::ComputeContextOccupancy() {
    ContextOccupancy o;
    if (m_modelSwitcher)
        o.window_tokens = m_modelSwitcher->ContextLengthForTarget();
    else
        o.window_tokens = m_app->context_length < 1 ? 8192 : m_app->context_length;
    // 0 counts as a report; only negative values select the estimate.
    if (m_reportedPromptTokens < 0) {
        const ChatHistory* history = m_chatHistory.get();
        if (!history) {
            m_estimatedPromptTokens = 0;
            m_estimateTrimmed = false;
        } else if (history != m_estimateHistory ||
                   static_cast<int64_t>(history->m_revision) != m_estimateRevision) {
            m_estimatedPromptTokens = EstimatePromptTokens(*history, o.window_tokens, &m_estimateTrimmed);
        }
        // The estimate is keyed by history pointer and revision together, so switching
        // conversations or changing the current one recalculates it, while repeated refreshes do
        // not.
        m_estimateHistory = history;
        m_estimateRevision = history ? static_cast<int64_t>(history->m_revision) : 0;
        o.used_tokens = m_estimatedPromptTokens;
        o.exact_without_draft = false;
    } else {
        // For example, 12000 reported and 300 since give 12300 before the draft.
        o.used_tokens = m_reportedPromptTokens + m_tokensSinceReport;
        o.exact_without_draft = m_reportedExact;
    }
    o.exact = o.exact_without_draft;
    // The text's length, not the control's last position: GTK shows the hint of an empty
    // unfocused composer as text in the control.
    if (m_input)
        AddDraftTokens(o, static_cast<int64_t>(m_input->GetValue().length()));
    return o;
}

// Mixes two moments: used and window tokens are computed now, while the byte breakdown describes
// the last recorded request and so need not match them.
ContextSnapshot MyFrame::MakeContextSnapshot() {
    const ContextOccupancy o = ComputeContextOccupancy();
    ContextSnapshot s;
    s.usedTokens = o.used_tokens;
    s.windowTokens = o.window_tokens;
    s.usedIsExact = o.exact;
    s.usedHasEstimatedDraft = o.exact_without_draft;
    s.draftTokens = o.draft_tokens;
    s.trimThreshold = kContextTrimFraction;
    const RequestStats& m = m_lastRequestMakeup;
    s.totalBytes = m.requestBytes;
    s.systemPromptBytes = m.systemBytes;
    s.toolDefinitionBytes = m.toolsBytes;
    s.userMessageBytes = m.userBytes;
    s.modelReplyBytes = m.assistantBytes;
    s.toolResultBytes = m.toolResultBytes;
    s.imageCount = m.imageCount;
    s.trimmedCount = m.resultsElided;
    s.serverPromptTokens = m_lastReplyStats.promptTokens;
    s.lastTurn = m_lastReplyStats;
    s.turns = m_turnStatsRows;
    return s;
}

// --- The meter ---

void MyFrame::RefreshContextMeter() {
    if (!m_contextMeter || !m_app)
        return;
    const bool on = m_app->context_meter_on;
    if (m_contextMeter->IsShown() != on) {
        m_contextMeter->Show(on);
        if (m_headerPanel)
            m_headerPanel->Layout();
        UpdateMinimumSize(); // the header needs the meter's width, or has it to spare

    }
    // The popup does not depend on the meter being shown, so it is refreshed before leaving.
    if (!on) {
        RefreshContextHud();
        return;
    }
    const ContextOccupancy o = ComputeContextOccupancy();
    // The estimate's trim flag counts only while the base number is not exact. Results or
    // arguments elided in the history's latest build mark the label as trimmed in either case.
    bool trimmed = !o.exact_without_draft && m_estimateTrimmed;
    if (m_chatHistory &&
        (m_chatHistory->m_resultsElidedThisBuild > 0 || m_chatHistory->m_argsElidedThisBuild > 0))
        trimmed = true;
    // Without any model there is no context window to fill: the meter shows no numbers.
    const bool noModel = !m_modelSwitcher || m_modelSwitcher->EffectiveModelId().empty();
    const wxString label = noModel ? wxString() : wxString::FromUTF8(MeterLabelText(o, trimmed));

    const ThemeData& theme = Theme();
    wxColour colour = theme.text_muted;
    // The hover accent applies only in the normal tone, so pointing at the meter never hides an
    // amber or red warning.
    switch (MeterToneFor(o)) {
    case MeterTone::Red:
        colour = wxColour(224, 108, 117);
        break;
    case MeterTone::Amber:
        colour = wxColour(224, 175, 104);
        break;
    case MeterTone::Normal:
        if (m_meterHovered)
            colour = HudAccent(theme);
        break;
    }
    if (m_contextMeter->GetBackgroundColour() != theme.header_bg)
        m_contextMeter->SetBackgroundColour(theme.header_bg);
    bool repaint = false;
    // Label, colour and tooltip are touched only when they differ, so frequent calls with the same
    // numbers cause no repaint.
    if (label != m_meterLabelCache) {
        m_meterLabelCache = label;
        m_contextMeter->SetLabel(label);
        repaint = true;
    }
    if (m_contextMeter->GetForegroundColour() != colour) {
        m_contextMeter->SetForegroundColour(colour);
        repaint = true;
    }
    if (repaint)
        m_contextMeter->Refresh();
    const wxString tip = wxString::FromUTF8(MeterTooltipText(m_lastReplyStats));
    if (tip != m_meterTooltipCache) {
        m_meterTooltipCache = tip;
        m_contextMeter->SetToolTip(tip);
    }
    RefreshContextHud();
}

// --- The popup ---

std::function<void()> MyFrame::MakeOpenLogAction() {
    // An empty function means there is no folder to open yet.
    if (!m_chatHistory || m_chatHistory->m_filePath.empty())
        return {};
    const std::string folder = ResolveConversationFolder(m_chatHistory->m_filePath);
    if (folder.empty() || !DirectoryExists(folder))
        return {};
    // Captures the folder by value, so the action keeps opening the conversation it was made for.
    return [folder] {
        std::string error;
        const std::string log = folder + "/turn_stats.tsv";
        // Falls back to the folder when the log does not exist or cannot be opened; the error text
        // is not reported.
        if (FileExists(log) && cw_platform::OpenPathWithDefaultApp(log, error))
            return;
        cw_platform::OpenPathWithDefaultApp(folder, error);
    };
}

void MyFrame::ToggleContextHud() {
    if (!m_app || m_closing)
        return;
    if (m_contextHud) {
        CloseContextHud();
        return;
    }
    ContextHud::Actions actions;
    actions.openLog = MakeOpenLogAction();
    actions.close = [this] { CloseContextHud(); };
    auto* hud = new ContextHud(this, Theme(), BuildHudModel(MakeContextSnapshot()), std::move(actions));
    m_contextHud = hud;
    // The anchor and the size are set before PositionNearAnchor(), which places the window by
    // them, and all of it precedes Show() so the popup does not appear elsewhere first.
    hud->m_anchor = m_chatPanel ? static_cast<wxWindow*>(m_chatPanel) : this;
    hud->SetSize(hud->ComputeSize());
    hud->PositionNearAnchor();
    hud->Show();
    // Settings are saved only when the flag changes, so opening a popup already recorded as open
    // writes nothing.
    if (!m_app->context_hud_open) {
        m_app->context_hud_open = true;
        m_app->SaveSettings();
    }
    m_hudTimer.Start(kHudTimerMs, wxTIMER_CONTINUOUS);
}

void MyFrame::CloseContextHud() {
    if (!m_contextHud)
        return;
    // The timer stops and the member is cleared before the window goes, so OnHudTimer() and
    // RefreshContextHud() find no popup and return early.
    m_hudTimer.Stop();
    ContextHud* hud = m_contextHud;
    m_contextHud = nullptr;
    if (m_app && m_app->context_hud_open) {
        m_app->context_hud_open = false;
        m_app->SaveSettings();
    }
    hud->Hide();
    hud->Destroy();
}

void MyFrame::RefreshContextHud() {
    if (!m_contextHud || m_closing)
        return;
    // Rebuilt on each refresh because the conversation may have changed, or its folder may have
    // been made, since the last one.
    m_contextHud->SetOpenLogAction(MakeOpenLogAction());
    m_contextHud->UpdateModel(BuildHudModel(MakeContextSnapshot()));
}

void MyFrame::OnHudTimer() {
    if (!m_contextHud || m_closing)
        return;
    // X11 has no desktop-wide foreground window to ask: the popup (which never takes the
    // focus) follows the frame's own activation.
    const bool wanted = IsActive() && !IsIconized();
    // Acts only on a change, so most ticks do nothing.
    if (wanted == m_contextHud->IsShown())
        return;
    if (wanted) {
        m_contextHud->Show();
        // The frame may have moved while the popup was hidden, so it is placed again.
        m_contextHud->PositionNearAnchor();
    } else {
        // Hides without destroying: m_contextHud and the saved open flag stay, and the popup
        // returns when the frame is active again.
        m_contextHud->Hide();
    }
}
