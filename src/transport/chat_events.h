// The events a chat request posts to its owner, and the completion payload with the turn's
// statistics. All three are wxCommandEvents; the request id travels in the extra long
// (SetExtraLong / GetExtraLong). Owners drop events whose id is not their current request.
//
//   EVT_STREAM_DELTA        no text: it wakes the owner, who takes the streamed text from its
//                           launcher (ChatRequestLauncher::TakeStreamText)
//   EVT_ASSISTANT_COMPLETE  string: empty; client object: an AssistantCompletePayload (the
//                           handler takes it) whose TakeText is the whole reply as streamed,
//                           <think> blocks included (or its untaken rest, when the owner kept
//                           the streamed text as it took it). A reply may be tens of megabytes: as a
//                           wxString it would take four bytes a character, and be converted
//                           back on the GUI thread.
//   EVT_REQUEST_FAILED      string: the user-readable failure text; int: for a prompt longer
//                           than the server's context (llama-server says so), the prompt's
//                           tokens as the server counted them, else 0
#pragma once

#include <wx/clntdata.h>
#include <wx/event.h>

#include <memory>
#include <string>
#include <vector>

class ChatRequestControl;

wxDECLARE_EVENT(EVT_STREAM_DELTA, wxCommandEvent);
wxDECLARE_EVENT(EVT_ASSISTANT_COMPLETE, wxCommandEvent);
wxDECLARE_EVENT(EVT_REQUEST_FAILED, wxCommandEvent);

// Statistics of one chat request. -1 (or -1.0) marks an unknown value. Times are
// milliseconds from sending the request, on a monotonic clock.
struct ChatTurnStats {
    std::string model;
    int isRemote = -1;
    double firstByteMs = -1.0;
    double firstTokenMs = -1.0;
    double firstAnswerTokenMs = -1.0;
    double lastTokenMs = -1.0;
    double totalMs = -1.0;
    int promptTokens = -1;
    int completionTokens = -1;
    int cachedTokens = -1;
    int reasoningTokens = -1;
    int cacheWriteTokens = -1;
    double costUsd = -1.0;
    std::string finishReason;
    int thinkBytes = -1;
    int replyBytes = -1;
    int toolCallCount = -1;
    bool hasServerTimings = false;
    int serverPromptN = -1;
    int serverCacheN = -1;
    int serverPredictedN = -1;
    double serverPromptMs = -1.0;
    double serverPredictedMs = -1.0;
    double serverPromptPerSecond = -1.0;
    double serverPredictedPerSecond = -1.0;
    bool stoppedByRepetition = false;
    double storedGenTokensPerSecond = -1.0; // read back from a statistics row; never set by the worker
};

// The client object of EVT_ASSISTANT_COMPLETE.
class AssistantCompletePayload : public wxClientData {
public:
    ChatTurnStats stats;
    std::string toolCallsJson;          // [{id, type, function{name, arguments}}]; empty when none
    int promptTokens = -1;
    int completionTokens = -1;
    std::vector<std::string> images;    // image URLs in arrival order, no duplicates
    std::string responsesOutputJson;    // Responses output items to store with the message
    std::string text;                   // the whole reply (UTF-8) when no request holds it
    // The request that holds the reply's text while its owner may still be taking the
    // streamed steps of it: the completion then needs no copy of its own.
    std::shared_ptr<ChatRequestControl> textSource;
    // Set by TakeText: the request handed its streamed text over as it was taken, so the
    // conversation holds the reply and TakeText gave only what followed it.
    bool textInConversation = false;

    // The whole reply, moved out (once; later calls give ""). Any thread.
    std::string TakeText();
};

// Builds a chat event: the text (UTF-8) and the request id in the extra long.
wxCommandEvent* MakeChatEvent(wxEventType type, const std::string& text, int requestId);

// Builds the completion event: the reply's text moves into the payload (made when null).
wxCommandEvent* MakeAssistantCompleteEvent(std::string text,
                                           std::unique_ptr<AssistantCompletePayload> payload, int requestId);
// The same for a reply whose text the request holds (the payload's textSource).
wxCommandEvent* MakeAssistantCompleteEvent(std::unique_ptr<AssistantCompletePayload> payload, int requestId);

// The event's string as UTF-8 (a delta's or a failure's text; a completion's is in its payload).
std::string ChatEventText(const wxCommandEvent& event);

// Detaches the payload of an EVT_ASSISTANT_COMPLETE event; the caller owns it. Null when the
// event carries none.
AssistantCompletePayload* TakeAssistantCompletePayload(wxCommandEvent& event);
