// The stream road of one window: the reply's text from the launcher (its only gatherer) to
// the conversation and the transcript, at most once per flush interval however many batches
// arrive. A backlog larger than a tick is shown in steps within a time budget, with the
// window's own events and a paint between them, and the reply's end waits for its last step.
// A drain (a save, Stop, a close) hands all that was gathered to the conversation at once
// and leaves its layout to the ticks. A long reply is saved in the background every few
// seconds of streaming. GUI thread only.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "tools/tool_call_stream_detector.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class AgentLoop;
class AssistantCompletePayload;
class ChatDisplay;
class ChatHistory;
class ChatRequestLauncher;

class ReplyStreamController : public wxEvtHandler {
public:
    static constexpr int kFlushIntervalMs = 16;
    // A backlog reaches the transcript in steps of at most this much work (a byte of prose's
    // worth a unit, cw_stream::WorkOf), as many per tick as its time budget allows,
    static constexpr size_t kFlushStepBytes = 256 * 1024;
    // and at least this much, as much as fits the budget at the pace the last step showed.
    static constexpr size_t kMinFlushStepBytes = 16 * 1024;
    // A streaming reply is saved at least this often, so that a crash loses only its tail.
    static constexpr int kStreamSaveIntervalMs = 10000;

    struct Services {
        ChatRequestLauncher* launcher = nullptr;
        ChatHistory** history = nullptr; // the window's slot of its current conversation
        ChatDisplay* display = nullptr;
        AgentLoop* agentLoop = nullptr;
    };
    struct Callbacks {
        std::function<int()> currentRequestId;
        const ChatWindowState* window = nullptr; // closing, busy, saving, prewarm
        // True while streamed text is not the conversation's (a Skill draft): it is dropped.
        std::function<bool()> dropsStreamedText;
        // After a tick that showed text, in the frame that paints it (the scroll rail).
        std::function<void()> shown;
        // Runs a held end of the reply through the window's handlers.
        std::function<void(wxCommandEvent&)> runHeldEnd;
        // A background save of the conversation while the reply streams.
        std::function<void()> saveDuringStream;
    };

    ReplyStreamController(Services services, Callbacks callbacks);
    ~ReplyStreamController() override;

    // The worker's wake-up: the text is taken at the next tick.
    void OnStreamDelta(wxCommandEvent& event);
    // One tick's worth of the gathered text (the rest follows on later ticks).
    void Flush();
    // All that was gathered into the conversation at once (a save, Stop, a close), without
    // laying it out: the transcript goes on showing it in ticks. A held end of the reply is
    // dropped or runs once all is shown.
    void Drain(bool dropHeldEnd);
    // Runs action once the transcript shows all that was drained (at once when it does).
    void WhenShown(std::function<void()> action);
    // Lays out at once what the transcript still owes (before the transcript takes other
    // text: a new turn), and runs what waited for it.
    void FinishShowing();
    // At the reply's end: true when the event was taken to run after the last streamed text
    // is shown.
    bool HoldUntilShown(wxCommandEvent& event);
    // When the reply has arrived whole and its end waits for the transcript (IsEndHeld): all
    // of it goes to the conversation, what is still to show is not laid out (the window is
    // leaving the transcript), and the end runs now. False when no end is held.
    bool EndHeldReplyNow();
    // Forgets the gathered text and a held end (a new request, Stop, a Skill draft); what a
    // drain left to show is shown first.
    void Reset();
    // Forgets what a drain left to show (the transcript was cleared for another conversation).
    void ForgetUnshown();
    void SetStreamSaveIntervalForTesting(int ms) { m_saveIntervalMs = ms; }
    void StopTimer();

    // What an agent turn's stream shows: the text outside its tool-call markup.
    void ResetDetector();
    const ToolCallStreamDetector& Detector() const { return m_detector; }
    size_t ShownVisibleLength() const { return m_shownVisibleLength; }

    bool IsTimerRunning() const { return m_timer.IsRunning(); }
    // Text not yet in the transcript: gathered by the launcher, or drained and not yet shown.
    size_t PendingBytes() const;
    size_t UnshownBytes() const;
    // The room the text not yet shown holds, shown or not.
    size_t UnshownRoom() const { return m_unshown.capacity(); }
    // Counts transcript writes of streamed text (one per flush that shows something).
    int FlushCount() const { return m_flushes; }
    // Counts the ticks that showed streamed text (a tick may write several steps).
    int TickCount() const { return m_ticks; }
    // The most streamed text one transcript write has shown, in bytes.
    size_t LargestFlush() const { return m_largestFlush; }
    // The reply ended while streamed text was still to be shown; its end runs after it.
    bool IsEndHeld() const { return m_heldEnd.event != nullptr; }

private:
    void OnTimer(wxTimerEvent& event);
    void RunQueuedCalls();
    void FlushSteps();
    // The conversation keeps all of the streamed text as it is (a plain turn's reply): takes
    // are handed over, and the request keeps no copy.
    bool HandsOver() const;
    std::string TakeText(size_t maxBytes = std::string::npos);
    // The conversation's part of streamed text; what the transcript is to show of it waits
    // in m_unshown, or, for a take handed over, in the conversation itself.
    void Absorb(std::string text);
    // The conversation's reply text still to show from m_historyShownAt (empty when none is).
    std::string_view UnshownInHistory() const;
    // The text to show is read from this conversation.
    bool ShowsFrom(const ChatHistory* history) const;
    void DropUnshownText();
    // Shows the start of the backlog worth at most maxWork (its first character at least);
    // work gets what it was worth.
    bool ShowUnshown(size_t maxWork, size_t* work = nullptr);
    void RunWhenShown();
    void MaybeSaveDuringStream();
    // Drops unshown text when the transcript was cleared since it was drained.
    void DropStaleUnshown();

    Services m_s;
    Callbacks m_cb;
    wxTimer m_timer;
    ToolCallStreamDetector m_detector;
    size_t m_shownVisibleLength = 0;
    bool m_runningQueuedCalls = false;
    int m_flushes = 0;
    int m_ticks = 0;
    size_t m_largestFlush = 0;
    double m_workPerMs = 0; // the pace of the last step (cw_stream::WorkOf), 0 before the first
    struct HeldEnd {
        std::unique_ptr<wxCommandEvent> event;
        std::unique_ptr<AssistantCompletePayload> payload;
    } m_heldEnd;
    std::string m_unshown; // in the conversation, not yet in the transcript, from m_unshownAt
    size_t m_unshownAt = 0;
    uint64_t m_unshownClearCount = 0; // the transcript's clear count when m_unshown began
    // A plain reply's text is shown from the conversation's copy (the only one): from this
    // offset into its trailing message, while that conversation holds as many messages.
    const ChatHistory* m_unshownHistory = nullptr;
    size_t m_unshownMessages = 0;
    size_t m_historyShownAt = 0;
    std::vector<std::function<void()>> m_whenShown;
    int m_saveIntervalMs = kStreamSaveIntervalMs;
    std::chrono::steady_clock::time_point m_lastSave = std::chrono::steady_clock::now();
};
