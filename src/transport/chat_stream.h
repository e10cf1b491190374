// Reading of one streamed chat answer (server-sent events) on the worker thread: Chat
// Completions chunks, or Responses events through ResponsesStreamParser; reasoning wrapped in
// <think> tags, text batched into deltas, the repetition guard, tool calls, images, usage and
// server timings, and the final completion or failure. Owned and used by one thread; a timer
// thread of its own posts held text while the read waits.
#pragma once

#include "transport/chat_events.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// Where the reader's results go (the worker posts them to its owner). Called on the thread
// that reads, except PostDelta: text held for a batch is posted by the reader's batch timer
// when nothing more arrives in time. Deltas are never posted at the same time, always in
// order, and none after Read has returned or the final flush.
class ChatStreamSink {
public:
    virtual ~ChatStreamSink() = default;
    // False when the owner is gone; the reader then stops without any further event. The
    // sink may take the text's buffer.
    virtual bool PostDelta(std::string&& text) = 0;
    // The reply's text is what the deltas carried, all of them posted by then: the reader
    // keeps no copy of it (the sink has it whole).
    virtual void PostComplete(std::unique_ptr<AssistantCompletePayload> payload) = 0;
    virtual void PostFailed(const std::string& text) = 0;
    virtual bool IsCancelled() const = 0;
    virtual void SetReceiveTimeout(int seconds) = 0;
    // Bytes of the body arrived from the server.
    virtual void NoteReceived() {}
    // Each piece is to be posted as it comes, none held for a batch (the owner is closing).
    virtual bool PostAtOnce() const { return false; }
};

class ChatStreamReader {
public:
    ChatStreamReader(ChatStreamSink& sink, bool responsesMode, const ChatTurnStats& stats);
    ~ChatStreamReader();
    ChatStreamReader(const ChatStreamReader&) = delete;
    ChatStreamReader& operator=(const ChatStreamReader&) = delete;

    // Marks the moment the request was written; times are measured from it.
    void MarkRequestSent();
    // -1 until the request was sent.
    double ElapsedSinceRequestMs() const;

    // A ChatGPT-plan request: a whole JSON error reply gets the plan's error text.
    void SetChatGptPlan(bool plan);

    // Reads the body to its end and posts the completion or failure (none when cancelled or
    // the owner is gone). A body that is one JSON document is read whole as the completion. A
    // read error before the reply is done propagates to the caller, which reports it through
    // Fail; after it is done it only ends the stream.
    void Read(std::istream& body);

    // Flushes the pending text (final), then posts the failure.
    void Fail(const std::string& text);

    bool Done() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
