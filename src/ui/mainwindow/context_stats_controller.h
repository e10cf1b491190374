// The context numbers of one main window: the conversation's statistics files, the header's
// context meter and the context statistics popup with its 250 ms follow timer. The file formats
// live in mainwindow/stats_files, the meter's numbers and texts in mainwindow/context_meter.
// GUI thread only; owned by the window.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "conversation/chat_history.h"
#include "mainwindow/context_meter.h"
#include "transport/chat_events.h"

#include <wx/string.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxFrame;
class wxIconizeEvent;
class wxMouseEvent;
class wxMoveEvent;
class wxSizeEvent;
class wxStaticText;
class wxWindow;
class ContextHud;
class ModelSwitcher;
struct AppState;
struct ContextSnapshot;

class ContextStatsController {
public:
    // What the window does for the meter. All must be set.
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing, busy, saving, prewarm
        std::function<int64_t()> draftCharacters; // the composer's unsent text
        // The meter was shown or hidden: the window's minimum size follows the header.
        std::function<void()> meterShownChanged;
        std::function<void()> refreshProjectStrip;
    };

    // Nothing is owned. historySlot is the window's pointer to its current conversation, read
    // on every call. frame owns the popup and its activation shows and hides it.
    struct Services {
        wxFrame* frame = nullptr;
        wxWindow* hudAnchor = nullptr;  // the popup sits at its corner; the frame when null
        wxWindow* transcript = nullptr; // may be null; the popup follows its resizes
        wxStaticText* meter = nullptr;
        wxWindow* header = nullptr; // laid out when the meter comes or goes
        AppState* app = nullptr;
        ModelSwitcher* switcher = nullptr; // may be null
        ChatHistory* const* historySlot = nullptr;
    };

    ContextStatsController(Services services, Callbacks callbacks);
    ~ContextStatsController();
    ContextStatsController(const ContextStatsController&) = delete;
    ContextStatsController& operator=(const ContextStatsController&) = delete;

    // The meter's hover and click, and the popup following the frame's moves and iconizing; the
    // popup reopens when the setting says it was open. The destructor unbinds them.
    void BindMeterAndPopup();

    // --- Statistics files and the reply's numbers ---
    void AppendTurnStats(const ChatTurnStats& stats);
    void AppendCalibrationRecord(int64_t promptTokens);
    void ReadTurnStats();
    void ResetContextStats();
    // The server counted the request's prompt; answerTokens came after it.
    void NoteReportedPromptTokens(int64_t promptTokens, int64_t answerTokens);
    // A reply's statistics: the last reply, its request's makeup, the turn row, its file and the
    // meter.
    void NoteReplyStats(const ChatTurnStats& stats);
    PromptEstimate EstimateNextPrompt(const ChatHistory& history, int windowTokens) const;
    ContextOccupancy ComputeContextOccupancy();
    ContextSnapshot MakeContextSnapshot();

    // After the title changed (a conversation opened, created, retitled or saved): the
    // project strip, the statistics of a conversation seen for the first time, the meter.
    void RefreshConversationStatus();

    // --- The meter and the popup ---
    void RefreshContextMeter();
    void ToggleContextHud();
    void CloseContextHud();
    // The closing window's popup goes without changing the setting, so it reopens at the next start.
    void DestroyContextHud();
    void RefreshContextHud();
    // The popup follows the window's activation (every 250 ms while it is open).
    void OnHudTimer();

    const ChatTurnStats& LastReplyStats() const { return m_lastReplyStats; }
    const std::vector<ChatTurnStats>& TurnStatsRows() const { return m_turnStatsRows; }
    ContextHud* GetContextHud() const { return m_contextHud; }
    wxStaticText* GetContextMeter() const { return m_s.meter; }
    bool IsHudTimerRunning() const { return m_hudTimer.IsRunning(); }

private:
    class HudTimer : public wxTimer {
    public:
        std::function<void()> onTick;
        void Notify() override {
            if (onTick)
                onTick();
        }
    };

    void UnbindMeterAndPopup();
    void OnMeterHover(wxMouseEvent& event);
    void OnMeterClick(wxMouseEvent& event);
    void OnFrameMove(wxMoveEvent& event);
    void OnTranscriptSize(wxSizeEvent& event);
    void OnFrameIconize(wxIconizeEvent& event);
    ChatHistory* History() const { return m_s.historySlot ? *m_s.historySlot : nullptr; }
    bool Closing() const { return StateOf(m_cb.window).Closing(); }
    std::string StatsFolder();
    std::function<void()> MakeOpenLogAction();
    // A queued call on the frame that runs only while this controller lives.
    void Later(std::function<void()> call);

    Services m_s;
    Callbacks m_cb;
    HudTimer m_hudTimer;
    ContextHud* m_contextHud = nullptr;
    bool m_bound = false;
    bool m_meterHovered = false;
    wxString m_meterLabelCache;
    wxString m_meterTooltipCache;
    std::string m_lastConversationKey; // what RefreshConversationStatus saw last
    int64_t m_reportedPromptTokens = -1;
    int64_t m_tokensSinceReport = 0;
    bool m_reportedExact = false;
    int64_t m_reportRevision = 0;
    PromptEstimate m_estimate; // the size-based estimate, cached for m_estimateHistory's revision
    const ChatHistory* m_estimateHistory = nullptr;
    int64_t m_estimateRevision = 0;
    RequestStats m_lastRequestMakeup;
    ChatTurnStats m_lastReplyStats;
    std::vector<ChatTurnStats> m_turnStatsRows;
    std::string m_calibrationHeaderPath; // the ctx_calibration.tsv whose header is confirmed
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // queued calls check it
};
