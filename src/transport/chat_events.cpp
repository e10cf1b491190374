/*
 * Builds the events a chat request sends to its owner and unpacks them on the other side. Short
 * texts travel as the event's string, while a completed reply travels in a payload object that the
 * handler detaches and then empties with TakeText. The request id goes into every event built
 * here.
 */
#include "transport/chat_events.h"

#include "transport/chat_request.h"

#include <utility>

wxDEFINE_EVENT(EVT_STREAM_DELTA, wxCommandEvent);
wxDEFINE_EVENT(EVT_ASSISTANT_COMPLETE, wxCommandEvent);
wxDEFINE_EVENT(EVT_REQUEST_FAILED, wxCommandEvent);

wxCommandEvent* MakeChatEvent(wxEventType type, const std::string& text, int requestId) {
    auto* event = new wxCommandEvent(type);
    event->SetString(wxString::FromUTF8(text.data(), text.size()));
    event->SetExtraLong(requestId);
    return event;
}

std::string AssistantCompletePayload::TakeText() {
    // A source takes precedence over text already set here. HandedOver is read before the reset,
    // which may free the request.
    if (textSource) {
        text = textSource->TakeReplyText();
        textInConversation = textSource->HandedOver();
        textSource.reset();
    }
    return std::exchange(text, std::string());
}

wxCommandEvent* MakeAssistantCompleteEvent(std::string text,
                                           std::unique_ptr<AssistantCompletePayload> payload, int requestId) {
    if (!payload) payload = std::make_unique<AssistantCompletePayload>();
    payload->text = std::move(text);
    return MakeAssistantCompleteEvent(std::move(payload), requestId);
}

wxCommandEvent* MakeAssistantCompleteEvent(std::unique_ptr<AssistantCompletePayload> payload, int requestId) {
    if (!payload) payload = std::make_unique<AssistantCompletePayload>();
    auto* event = new wxCommandEvent(EVT_ASSISTANT_COMPLETE);
    event->SetExtraLong(requestId);
    // The event holds only a raw pointer from here on, so a handler has to take the payload for it
    // to be freed.
    event->SetClientObject(payload.release());
    return event;
}

std::string ChatEventText(const wxCommandEvent& event) {
    const wxString text = event.GetString(); // the buffer below may point into it
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // The explicit length keeps text after an embedded NUL.
    return std::string(utf8.data(), utf8.length());
}

AssistantCompletePayload* TakeAssistantCompletePayload(wxCommandEvent& event) {
    auto* payload = dynamic_cast<AssistantCompletePayload*>(event.GetClientObject());
    if (payload) event.SetClientObject(nullptr); // the event never frees it; the caller does
    return payload;
}
