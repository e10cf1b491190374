#include "transport/chat_stream.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "transport/reply_measures.h"
#include "transport/responses_stream.h"
#include "transport/transport_text.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <streambuf>
#include <system_error>
#include <thread>

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

constexpr size_t kMaxLineBytes = 67108864;
constexpr uint64_t kMaxStreamBytes = 536870912;
constexpr size_t kMaxEventBytes = 67108864;
constexpr size_t kMaxArgumentBytes = 4194304;
constexpr size_t kMaxImageBytes = 50331648;
constexpr size_t kMaxAllImageBytes = 201326592;
constexpr size_t kMaxToolCalls = 128;
constexpr size_t kFlushBytes = 4096;
constexpr int64_t kFlushNs = 12'000'000;
// The batch timer posts held text only once the read has also been quiet this long: while
// pieces keep coming the next one posts it, and a timer post then only splits the window's
// flushes into more.
constexpr int64_t kQuietNs = 4'000'000;
constexpr size_t kCheckStep = 512;
// The reply's end kept for the repetition check: twice the longest tail one check reads, so
// the check answers as it would on the whole reply.
constexpr size_t kReplyTailBytes = 65536;

const char* const kNotJson = "The server's reply is not valid JSON.";
const char* const kNoCompletion = "The server's JSON reply holds no chat completion.";
const char* const kTooLarge = "Stream aborted: response exceeded the maximum size this client will accept.";

const char* const kArgumentsTooLong =
    "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is stuck in a loop. "
    "The tool call was not run.";

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Present(const Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    return value && !value->isEmpty();
}

// A string field read leniently: numbers and booleans in their text form, else empty.
std::string LenientText(const Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    if (!value || value->isEmpty()) return {};
    try {
        if (value->isString()) return value->extract<std::string>();
        return value->convert<std::string>();
    } catch (...) {
        return {};
    }
}

// An integer field read leniently: unchanged when missing or not an integer.
void LenientInt(const Object::Ptr& object, const char* key, int& field) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    if (!value || value->isEmpty()) return;
    try {
        field = value->convert<int>();
    } catch (...) {
    }
}

double JsonNumberOrMinusOne(const Object::Ptr& object, const char* key) {
    const Poco::Dynamic::Var* value = JsonFind(object, key);
    if (!value || value->isEmpty()) return -1.0;
    try {
        return value->convert<double>();
    } catch (...) {
        return -1.0;
    }
}

// One piece of a chunk's answer or reasoning, in the order the server sent them.
struct TextPiece {
    bool reasoning;
    std::string text;
};

constexpr int kMaxPartDepth = 16;

void AppendPieces(const Poco::Dynamic::Var& value, bool reasoning, int depth, std::vector<TextPiece>& out);

// A typed content part: "text" parts are answer text, "thinking" and "reasoning" parts are
// reasoning; the text sits under the part's own type name or under "text", as a string or as
// nested parts. Parts of other types (images, references, tool use) carry no text to show.
void AppendPart(const Object::Ptr& part, bool reasoning, int depth, std::vector<TextPiece>& out) {
    const Poco::Dynamic::Var* type = JsonFind(part, "type");
    if (!type || !type->isString()) return;
    const std::string& kind = type->extract<std::string>();
    const bool thinking = kind == "thinking" || kind == "reasoning";
    if (kind != "text" && !thinking) return;
    const Poco::Dynamic::Var* inner = thinking ? JsonFind(part, kind.c_str()) : nullptr;
    if (!inner || inner->isEmpty()) inner = JsonFind(part, "text");
    if (inner) AppendPieces(*inner, reasoning || thinking, depth + 1, out);
}

void AppendPieces(const Poco::Dynamic::Var& value, bool reasoning, int depth, std::vector<TextPiece>& out) {
    if (value.isString()) {
        const std::string& text = value.extract<std::string>();
        if (text.empty()) return;
        if (!out.empty() && out.back().reasoning == reasoning)
            out.back().text += text;
        else
            out.push_back({reasoning, text});
        return;
    }
    if (depth >= kMaxPartDepth || value.type() != typeid(Array::Ptr)) return;
    const Array::Ptr parts = value.extract<Array::Ptr>();
    for (size_t i = 0; parts && i < parts->size(); ++i) {
        const Object::Ptr part = parts->getObject(static_cast<unsigned>(i));
        if (part) AppendPart(part, reasoning, depth, out);
    }
}

// The answer text of "content" or "refusal": a string, or an array of typed parts that may
// interleave reasoning with the answer. Numbers and booleans keep their text form; any other
// value (an object) has no text.
std::vector<TextPiece> AnswerPieces(const Object::Ptr& delta, const char* key) {
    std::vector<TextPiece> pieces;
    const Poco::Dynamic::Var* value = JsonFind(delta, key);
    if (!value || value->isEmpty()) return pieces;
    if (value->isString() || value->type() == typeid(Array::Ptr)) {
        AppendPieces(*value, false, 0, pieces);
    } else if (value->isNumeric() || value->isBoolean()) {
        const std::string text = LenientText(delta, key);
        if (!text.empty()) pieces.push_back({false, text});
    }
    return pieces;
}

struct StreamToolCall {
    std::string id;
    std::string type;
    std::string name;
    std::string arguments;
    size_t checkedSize = 0;
    SurrogateJoin join;
};

// The keys of a chunk whose string values are text streamed in pieces.
constexpr std::string_view kStreamedTextKeys[] = {"content", "reasoning_content", "reasoning", "refusal",
                                                  "text",    "thinking",          "arguments"};

enum class Step { Continue, EndStream, Stop };

} // namespace

struct ChatStreamReader::State {
    ChatStreamSink& sink;
    bool responses;
    ChatTurnStats stats;

    int64_t sentNs = 0;
    bool sent = false;

    std::string line;
    uint64_t totalBytes = 0;
    std::string eventBuffer;
    bool done = false;
    bool gotData = false;
    bool lowered = false;

    // The reply itself is in the deltas (the sink has it whole); kept here are its end, for the
    // repetition check, and its measures.
    std::string replyTail;
    size_t replyChecked = 0;
    ReplyMeasures measures;
    bool inThink = false;
    // The event being handled held surrogate markers (MendSurrogateEscapes).
    bool marked = false;
    SurrogateJoin answerJoin;
    SurrogateJoin reasoningJoin;
    bool plan = false; // a ChatGPT-plan request
    // Text delivered but not yet posted, shared with the batch timer (under textMutex).
    std::string pending;
    int64_t lastFlushNs = 0;
    int64_t lastDeliveryNs = 0;
    std::mutex textMutex;
    std::condition_variable textChanged;
    std::thread batchTimer;
    bool timerStopped = false;
    uint64_t deliveries = 0;      // pieces delivered so far
    uint64_t nothingToPostAt = 0; // the timer found only a partial character at this count
    std::atomic<bool> ownerGone{false};

    std::vector<StreamToolCall> toolCalls;
    bool argumentsOverflow = false;
    std::vector<std::string> images;
    size_t imageBytes = 0;
    int promptTokens = -1;
    int completionTokens = -1;

    cw_responses::ResponsesStreamParser parser;
    std::string responsesToolCalls;
    std::string responsesOutputItems;

    State(ChatStreamSink& s, bool r, const ChatTurnStats& st) : sink(s), responses(r), stats(st), lastFlushNs(NowNs()) {}
    ~State() { StopBatchTimer(); }

    double Elapsed() const { return sent ? static_cast<double>(NowNs() - sentNs) / 1e6 : -1.0; }

    void MarkTokenTime(bool answer) {
        const double t = Elapsed();
        if (t < 0) return;
        if (stats.firstTokenMs < 0) stats.firstTokenMs = t;
        if (answer && stats.firstAnswerTokenMs < 0) stats.firstAnswerTokenMs = t;
        stats.lastTokenMs = t;
    }

    // Posts the pending text (textMutex held).
    bool PostPending(bool final) {
        if (pending.empty()) return true;
        size_t end = pending.size();
        if (!final) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(pending.data());
            size_t k = end;
            size_t continuation = 0;
            while (k > 0 && continuation < 4 && (p[k - 1] & 0xC0) == 0x80) {
                --k;
                ++continuation;
            }
            if (k > 0) {
                const unsigned char lead = p[k - 1];
                const size_t need = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
                if (need > continuation + 1) end = k - 1;
            }
            if (end == 0) return true;
        }
        std::string text;
        if (end == pending.size()) {
            text.swap(pending);
        } else {
            text = pending.substr(0, end);
            pending.erase(0, end);
        }
        lastFlushNs = NowNs();
        if (sink.PostDelta(std::move(text))) return true;
        ownerGone = true;
        return false;
    }

    // Text held for the batch waits at most until the batch is due and the read has gone
    // quiet, not until the next piece arrives: the read of the next piece blocks for as long
    // as the model pauses, and below it HTTP and TLS buffer bytes that may or may not be more
    // text, so a timer posts it.
    void RunBatchTimer() {
        std::unique_lock<std::mutex> lock(textMutex);
        while (!timerStopped) {
            if (pending.empty() || deliveries == nothingToPostAt) {
                textChanged.wait(lock);
                continue;
            }
            const int64_t wait = std::max(lastFlushNs + kFlushNs, lastDeliveryNs + kQuietNs) - NowNs();
            if (wait > 0) {
                textChanged.wait_for(lock, std::chrono::nanoseconds(wait));
                continue;
            }
            if (!PostPending(false)) return;
            if (!pending.empty()) nothingToPostAt = deliveries; // the start of a character
        }
    }

    void StopBatchTimer() {
        {
            std::lock_guard<std::mutex> lock(textMutex);
            timerStopped = true;
        }
        textChanged.notify_all();
        if (batchTimer.joinable()) batchTimer.join();
    }

    // A piece of a hostile endpoint's stream can be megabytes: it is moved into an empty batch
    // rather than copied, as the batch is moved out whole when posted.
    bool Deliver(std::string piece) {
        std::lock_guard<std::mutex> lock(textMutex);
        if (ownerGone) return false;
        const bool waking = pending.empty() || deliveries == nothingToPostAt;
        if (pending.empty())
            pending = std::move(piece);
        else
            pending += piece;
        ++deliveries;
        lastDeliveryNs = NowNs();
        if (pending.size() >= kFlushBytes || lastDeliveryNs - lastFlushNs >= kFlushNs || sink.PostAtOnce())
            return PostPending(false);
        if (timerStopped) return true;
        if (!batchTimer.joinable()) {
            try {
                batchTimer = std::thread([this] { RunBatchTimer(); });
            } catch (const std::system_error&) {
                timerStopped = true; // no thread: the text goes with the next piece
            }
        } else if (waking) {
            textChanged.notify_one();
        }
        return true;
    }

    // Posts everything still pending; the timer is stopped first, so nothing follows it.
    bool FinalFlush() {
        StopBatchTimer();
        std::lock_guard<std::mutex> lock(textMutex);
        return !ownerGone && PostPending(true);
    }

    void Fail(const std::string& text) {
        FinalFlush();
        sink.PostFailed(text);
    }

    // Appends piece to target, checking for a loop every kCheckStep bytes. With keep set, only
    // about the last keep bytes of target stay.
    void AppendChecked(std::string& target, size_t& checked, const std::string& piece, size_t minTail,
                       size_t keep = 0) {
        size_t pos = 0;
        while (pos < piece.size()) {
            if (keep > 0 && target.size() >= 2 * keep) {
                const size_t drop = target.size() - keep;
                target.erase(0, drop);
                checked = checked > drop ? checked - drop : 0;
            }
            if (stats.stoppedByRepetition) {
                if (keep == 0) // a kept tail serves only the check
                    target.append(piece, pos, std::string::npos);
                return;
            }
            const size_t next = checked + kCheckStep;
            const size_t room = next > target.size() ? next - target.size() : piece.size() - pos;
            const size_t take = std::min(room, piece.size() - pos);
            target.append(piece, pos, take);
            pos += take;
            if (target.size() >= checked + kCheckStep) {
                checked = target.size();
                RepetitionLoopLimits limits;
                limits.minTailBytes = minTail;
                if (DetectRepetitionLoop(target, limits)) stats.stoppedByRepetition = true;
            }
        }
    }

    void AppendReplyChecked(const std::string& piece) {
        measures.Add(piece);
        AppendChecked(replyTail, replyChecked, piece, inThink ? 1000 : 32768, kReplyTailBytes);
    }

    void AddStreamImage(const std::string& url) {
        if (url.empty() || url.size() > kMaxImageBytes) return;
        if (std::find(images.begin(), images.end(), url) != images.end()) return;
        if (imageBytes + url.size() > kMaxAllImageBytes) return;
        images.push_back(url);
        imageBytes += url.size();
    }

    StreamToolCall* ToolCallSlot(int index) {
        if (index < 0 || index >= static_cast<int>(kMaxToolCalls)) return nullptr;
        if (toolCalls.size() < static_cast<size_t>(index) + 1) toolCalls.resize(static_cast<size_t>(index) + 1);
        return &toolCalls[static_cast<size_t>(index)];
    }

    // Delivers reasoning text, opening a think block when none is open.
    Step DeliverReasoning(std::string text) {
        std::string piece = reasoningJoin.Take(std::move(text), marked);
        if (!inThink)
            piece = answerJoin.Flush() + "<think>" + piece;
        inThink = true;
        if (piece.empty())
            return Step::Continue; // half of a pair, held for the next piece
        AppendReplyChecked(piece);
        return Deliver(std::move(piece)) ? Step::Continue : Step::Stop;
    }

    Step DeliverAnswer(std::string text, const char* closeTag) {
        std::string piece = answerJoin.Take(std::move(text), marked);
        if (inThink) {
            inThink = false;
            piece = reasoningJoin.Flush() + closeTag + piece;
        }
        if (piece.empty())
            return Step::Continue;
        AppendReplyChecked(piece);
        return Deliver(std::move(piece)) ? Step::Continue : Step::Stop;
    }

    // A streamed chunk, or with whole set the completion of a reply sent as one JSON document
    // (its choice holds a "message" in place of the "delta").
    Step HandleChatChunk(const Object::Ptr& chunk, bool whole = false) {
        if (!whole && chunk->has("error")) {
            std::string message;
            try {
                Object::Ptr error = chunk->getObject("error");
                if (!error) throw Poco::BadCastException();
                message = LenientText(error, "message");
            } catch (...) {
                message = LenientText(chunk, "error");
            }
            if (message.empty()) message = "Server returned an error mid-stream";
            Fail("Stream error: " + message);
            return Step::Stop;
        }
        try {
            Object::Ptr timings = chunk->getObject("timings");
            if (timings) {
                stats.hasServerTimings = true;
                stats.serverPromptN = static_cast<int>(JsonNumberOrMinusOne(timings, "prompt_n"));
                stats.serverCacheN = static_cast<int>(JsonNumberOrMinusOne(timings, "cache_n"));
                stats.serverPredictedN = static_cast<int>(JsonNumberOrMinusOne(timings, "predicted_n"));
                stats.serverPromptMs = JsonNumberOrMinusOne(timings, "prompt_ms");
                stats.serverPredictedMs = JsonNumberOrMinusOne(timings, "predicted_ms");
                stats.serverPromptPerSecond = JsonNumberOrMinusOne(timings, "prompt_per_second");
                stats.serverPredictedPerSecond = JsonNumberOrMinusOne(timings, "predicted_per_second");
            }
        } catch (...) {
        }
        Object::Ptr usage;
        try {
            usage = chunk->getObject("usage");
        } catch (...) {
        }
        if (usage) {
            try {
                LenientInt(usage, "prompt_tokens", promptTokens);
                LenientInt(usage, "completion_tokens", completionTokens);
                Object::Ptr promptDetails = usage->getObject("prompt_tokens_details");
                if (promptDetails) {
                    const double cached = JsonNumberOrMinusOne(promptDetails, "cached_tokens");
                    if (cached >= 0) stats.cachedTokens = static_cast<int>(cached);
                    const double written = JsonNumberOrMinusOne(promptDetails, "cache_write_tokens");
                    if (written >= 0) stats.cacheWriteTokens = static_cast<int>(written);
                }
                const double cost = JsonNumberOrMinusOne(usage, "cost");
                if (cost >= 0) stats.costUsd = cost;
                Object::Ptr completionDetails = usage->getObject("completion_tokens_details");
                if (completionDetails) {
                    const double reasoning = JsonNumberOrMinusOne(completionDetails, "reasoning_tokens");
                    if (reasoning >= 0) stats.reasoningTokens = static_cast<int>(reasoning);
                }
            } catch (...) {
            }
            if (done && promptTokens >= 0) return Step::EndStream;
        }

        Array::Ptr choices = chunk->getArray("choices");
        if (!choices || choices->size() == 0) return Step::Continue;
        Object::Ptr choice = choices->getObject(0);
        if (!choice) return Step::Continue;
        Object::Ptr delta = choice->getObject("delta");
        if (!delta && whole)
            delta = choice->getObject("message");
        if (delta) {
            std::string reasoning;
            if (Present(delta, "reasoning_content"))
                reasoning = LenientText(delta, "reasoning_content");
            else if (Present(delta, "reasoning"))
                reasoning = LenientText(delta, "reasoning");
            if (!reasoning.empty()) {
                MarkTokenTime(false);
                if (DeliverReasoning(std::move(reasoning)) == Step::Stop) return Step::Stop;
            }
            // A refusal is what a declining model says instead of content: answer text too.
            for (const char* key : {"content", "refusal"}) {
                for (TextPiece& piece : AnswerPieces(delta, key)) {
                    MarkTokenTime(!piece.reasoning);
                    const Step step = piece.reasoning ? DeliverReasoning(std::move(piece.text))
                                                      : DeliverAnswer(std::move(piece.text), "</think>\n");
                    if (step == Step::Stop) return Step::Stop;
                }
            }
            if (Present(delta, "images")) {
                MarkTokenTime(true);
                try {
                    Array::Ptr list = delta->getArray("images");
                    for (size_t i = 0; list && i < list->size(); ++i) {
                        Object::Ptr image = list->getObject(static_cast<unsigned>(i));
                        if (image) {
                            std::string url = LenientText(image->getObject("image_url"), "url");
                            if (url.empty()) url = LenientText(image, "url");
                            AddStreamImage(url);
                        } else {
                            AddStreamImage(list->get(static_cast<unsigned>(i)).convert<std::string>());
                        }
                    }
                } catch (...) {
                }
            }
            if (Present(delta, "tool_calls")) {
                MarkTokenTime(true);
                try {
                    Array::Ptr list = delta->getArray("tool_calls");
                    for (size_t i = 0; list && i < list->size(); ++i) {
                        Object::Ptr entry = list->getObject(static_cast<unsigned>(i));
                        if (!entry) continue;
                        // A whole message's calls go by their place in the list.
                        int index = whole ? static_cast<int>(i) : -1;
                        LenientInt(entry, "index", index);
                        StreamToolCall* slot = ToolCallSlot(index);
                        if (!slot) continue;
                        const std::string id = LenientText(entry, "id");
                        if (!id.empty()) slot->id = id;
                        const std::string type = LenientText(entry, "type");
                        if (!type.empty()) slot->type = type;
                        Object::Ptr function = entry->getObject("function");
                        if (function) {
                            const std::string name = LenientText(function, "name");
                            if (!name.empty()) slot->name = name;
                            const std::string piece =
                                slot->join.Take(LenientText(function, "arguments"), marked);
                            if (slot->arguments.size() + piece.size() > kMaxArgumentBytes)
                                argumentsOverflow = true;
                            else if (!piece.empty())
                                AppendChecked(slot->arguments, slot->checkedSize, piece, 32768);
                        }
                    }
                } catch (...) {
                }
                if (argumentsOverflow) {
                    Fail(kArgumentsTooLong);
                    return Step::Stop;
                }
            }
        }
        const std::string finish = LenientText(choice, "finish_reason");
        if (!finish.empty()) {
            stats.finishReason = finish;
            done = true;
            if (promptTokens >= 0) return Step::EndStream;
        }
        return Step::Continue;
    }

    // An event's JSON text, or a whole response wrapped as its completion event.
    Step HandleResponsesEvent(std::string data, const Object::Ptr& event = Object::Ptr()) {
        cw_responses::ResponsesEventResult r;
        try {
            r = event ? parser.ProcessEvent(event) : parser.ProcessEventText(std::move(data));
        } catch (const cw_responses::ToolArgumentRepetition&) {
            stats.stoppedByRepetition = true;
            done = true;
            return Step::EndStream;
        } catch (const Poco::JSON::JSONException&) {
            if (done) return Step::EndStream;
            Fail("Invalid JSON in the Responses stream.");
            return Step::Stop;
        } catch (const Poco::Exception&) {
            // A value of the wrong kind, or an event that is not an object.
            if (done) return Step::EndStream;
            Fail("Malformed event in the Responses stream.");
            return Step::Stop;
        } catch (...) {
            if (done) return Step::EndStream;
            throw; // a refusal of the parser: the worker reports it
        }
        if (!r.error.empty()) {
            Fail(r.error);
            return Step::Stop;
        }
        if (!r.reasoning.empty()) MarkTokenTime(false);
        if (!r.text.empty()) MarkTokenTime(true);
        if (r.toolActivity) MarkTokenTime(true);
        if (!r.reasoning.empty() && DeliverReasoning(r.reasoning) == Step::Stop) return Step::Stop;
        if (!r.text.empty() && DeliverAnswer(r.text, "</think>") == Step::Stop) return Step::Stop;
        if (r.completed) {
            promptTokens = r.promptTokens;
            completionTokens = r.completionTokens;
            stats.cachedTokens = r.cachedTokens;
            stats.reasoningTokens = r.reasoningTokens;
            responsesToolCalls = r.toolCallsJson;
            responsesOutputItems = r.outputItemsJson;
            stats.finishReason = responsesToolCalls.empty() ? "stop" : "tool_calls";
            done = true;
            return Step::EndStream;
        }
        return Step::Continue;
    }

    // data may be changed (made well-formed UTF-8): it is the reader's own buffer.
    Step HandleEventData(std::string& data) {
        if (data == "[DONE]") {
            if (!responses) done = true;
            return Step::EndStream;
        }
        if (!responses && !lowered) {
            lowered = true;
            sink.SetReceiveTimeout(120);
        }
        gotData = true;
        if (stats.firstByteMs < 0) stats.firstByteMs = Elapsed();

        SanitizeUtf8InPlace(data);
        if (responses)
            return HandleResponsesEvent(std::move(data));
        marked = MendSurrogateEscapes(data, kStreamedTextKeys);
        // Chat Completions: a chunk the JSON library cannot read is skipped.
        try {
            Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
            const Poco::Dynamic::Var value = parser.parse(data);
            if (value.type() != typeid(Object::Ptr)) return Step::Continue;
            const Object::Ptr object = value.extract<Object::Ptr>();
            if (!object) return Step::Continue;
            return HandleChatChunk(object);
        } catch (const Poco::Exception&) {
            return Step::Continue;
        }
    }

    Step HandleLine() {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (responses) {
            if (line.empty()) {
                if (eventBuffer.empty()) return Step::Continue;
                std::string data;
                data.swap(eventBuffer);
                return HandleEventData(data);
            }
            if (line.compare(0, 5, "data:") != 0) return Step::Continue;
            const size_t start = (line.size() > 5 && line[5] == ' ') ? 6 : 5;
            const size_t valueSize = line.size() - start;
            const size_t joined = eventBuffer.empty() ? valueSize : eventBuffer.size() + 1 + valueSize;
            if (joined > kMaxEventBytes) {
                Fail("Responses event exceeded the maximum buffered size.");
                return Step::Stop;
            }
            if (!eventBuffer.empty()) eventBuffer += '\n';
            eventBuffer.append(line, start, std::string::npos);
            return Step::Continue;
        }
        if (line.size() < 5 || line.compare(0, 5, "data:") != 0) return Step::Continue;
        const size_t start = (line.size() > 5 && line[5] == ' ') ? 6 : 5;
        line.erase(0, start); // the line is read afresh next time
        return HandleEventData(line);
    }

    // The text of a JSON reply that is an error: its error's message, else its text form.
    static std::string ErrorOfReply(const Object::Ptr& reply) {
        std::string message;
        try {
            message = LenientText(reply->getObject("error"), "message");
        } catch (...) {
        }
        if (message.empty())
            message = LenientText(reply, "error");
        if (message.empty())
            message = cw_json::CompactJson(*JsonFind(reply, "error"));
        return "The server answered with an error: " + message;
    }

    Step HandleWholeCompletion(const Object::Ptr& reply) {
        const Poco::Dynamic::Var* error = JsonFind(reply, "error");
        if (error && !error->isEmpty()) {
            Fail(ErrorOfReply(reply));
            return Step::Stop;
        }
        Object::Ptr choice;
        try {
            const Array::Ptr choices = reply->getArray("choices");
            if (choices && choices->size() > 0)
                choice = choices->getObject(0);
        } catch (...) {
        }
        if (!choice) {
            Fail(kNoCompletion);
            return Step::Stop;
        }
        if (HandleChatChunk(reply, true) == Step::Stop)
            return Step::Stop;
        done = true;
        return Step::Continue;
    }

    Step HandleWholeResponse(const Object::Ptr& reply, const std::string& text) {
        const Poco::Dynamic::Var* error = JsonFind(reply, "error");
        if (error && !error->isEmpty() && !JsonFind(reply, "output")) {
            Fail(plan ? FormatChatGptPlanHttpError(200, text)
                      : "The server answered with an error: " +
                            cw_responses::FormatResponsesStreamError(reply));
            return Step::Stop;
        }
        // The response is what a stream's completion event carries.
        const std::string status = JsonGetString(reply, "status");
        const bool ended = status == "failed" || status == "incomplete" || status == "cancelled";
        Object::Ptr event = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
        event->set("type", ended ? "response." + status : std::string("response.completed"));
        event->set("response", reply);
        const Step step = HandleResponsesEvent(std::string(), event);
        if (step == Step::Stop)
            return step;
        if (!done) {
            Fail(kNoCompletion);
            return Step::Stop;
        }
        return step;
    }

    // The body as one JSON document (a server that ignored "stream": true): read whole,
    // within the limit of one streamed line, and handled as the completion.
    void ReadJsonBody(std::streambuf* buffer) {
        std::string text;
        char chunk[65536];
        while (buffer) {
            const std::streamsize got = buffer->sgetn(chunk, sizeof chunk);
            if (got <= 0)
                break;
            if (sink.IsCancelled())
                break;
            if (text.size() + static_cast<size_t>(got) > kMaxLineBytes) {
                Fail(kTooLarge);
                return;
            }
            text.append(chunk, static_cast<size_t>(got));
        }
        totalBytes += text.size();
        if (sink.IsCancelled() || text.find_first_not_of(" \t\r\n") == std::string::npos) {
            EndOfStream(); // nothing came: the stream's own end says so
            return;
        }
        gotData = true;
        if (stats.firstByteMs < 0)
            stats.firstByteMs = Elapsed();
        SanitizeUtf8InPlace(text);
        std::string clean = std::move(text); // a body of megabytes is not held twice
        MendSurrogateEscapes(clean);
        marked = false;
        Object::Ptr reply;
        try {
            Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
            const Poco::Dynamic::Var value = parser.parse(clean);
            if (value.type() == typeid(Object::Ptr))
                reply = value.extract<Object::Ptr>();
        } catch (const Poco::Exception&) {
        }
        if (!reply) {
            Fail(kNotJson);
            return;
        }
        Step step = Step::Stop;
        try {
            step = responses ? HandleWholeResponse(reply, clean) : HandleWholeCompletion(reply);
        } catch (const Poco::Exception&) {
            Fail(kNoCompletion); // a value of the wrong kind
            return;
        }
        if (step != Step::Stop)
            EndOfStream();
    }

    // Whether the body is one JSON document: it starts with "{", which no line of an event
    // stream does (a content type is no proof: some servers label their streams JSON).
    // Leading blanks are consumed.
    bool BodyIsJson(std::streambuf* buffer) {
        if (!buffer)
            return false;
        int c = buffer->sgetc();
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++totalBytes;
            buffer->sbumpc();
            c = buffer->sgetc();
        }
        return c == '{';
    }

    void EndOfStream() {
        if (sink.IsCancelled()) return;
        if (!done) {
            Fail(gotData ? "Stream ended unexpectedly before the server sent a terminal event."
                         : "Stream ended before the server sent any response data.");
            return;
        }
        if (inThink) {
            inThink = false;
            const std::string close = reasoningJoin.Flush() + "</think>";
            AppendReplyChecked(close);
            if (!Deliver(close))
                return;
        } else if (answerJoin.Holding()) {
            const std::string rest = answerJoin.Flush();
            AppendReplyChecked(rest);
            if (!Deliver(rest))
                return;
        }
        for (StreamToolCall& call : toolCalls)
            call.arguments += call.join.Flush();
        if (stats.stoppedByRepetition) {
            toolCalls.clear();
            responsesToolCalls.clear();
            responsesOutputItems.clear();
        }
        std::string toolCallsJson;
        if (responses) {
            toolCallsJson = responsesToolCalls;
        } else {
            Array::Ptr list = new Array;
            for (size_t n = 0; n < toolCalls.size(); ++n) {
                const StreamToolCall& call = toolCalls[n];
                if (call.id.empty() && call.name.empty() && call.arguments.empty()) continue;
                Object::Ptr function = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
                function->set("name", call.name);
                function->set("arguments", call.arguments);
                Object::Ptr entry = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
                entry->set("id", call.id.empty() ? "call_" + std::to_string(n) : call.id);
                entry->set("type", call.type.empty() ? std::string("function") : call.type);
                entry->set("function", function);
                list->add(entry);
            }
            if (list->size() > 0) toolCallsJson = cw_json::CompactJson(list);
        }
        if (!FinalFlush()) return;

        stats.thinkBytes = static_cast<int>(measures.ThinkBytes());
        stats.replyBytes = static_cast<int>(measures.ReplyBytes());
        if (!toolCallsJson.empty()) {
            Object::Ptr wrapper = ParseJsonObject("{\"a\":" + toolCallsJson + "}");
            Array::Ptr parsed = wrapper ? wrapper->getArray("a") : Array::Ptr();
            stats.toolCallCount = parsed ? static_cast<int>(parsed->size()) : 0;
        } else {
            stats.toolCallCount = measures.LineStartToolCalls();
        }
        stats.totalMs = Elapsed();
        stats.promptTokens = promptTokens;
        stats.completionTokens = completionTokens;

        auto payload = std::make_unique<AssistantCompletePayload>();
        payload->stats = stats;
        payload->toolCallsJson = toolCallsJson;
        payload->promptTokens = promptTokens;
        payload->completionTokens = completionTokens;
        payload->images = images;
        payload->responsesOutputJson = responses ? responsesOutputItems : std::string();
        sink.PostComplete(std::move(payload));
    }

    void Read(std::istream& body) {
        // Nothing of the reader runs on once it returns, or throws (the caller then fails it).
        struct StopTimer {
            State& state;
            ~StopTimer() { state.StopBatchTimer(); }
        } stopTimer{*this};
        std::streambuf* buffer = body.rdbuf();
        if (BodyIsJson(buffer)) {
            ReadJsonBody(buffer);
            return;
        }
        while (true) {
            if (ownerGone) return;
            if (stats.stoppedByRepetition) {
                done = true;
                EndOfStream();
                return;
            }
            line.clear();
            // Lines still buffered were received: the reader is not through what came yet.
            if (buffer && buffer->in_avail() > 0)
                sink.NoteReceived();
            bool ended = false;
            while (true) {
                int c;
                // An empty buffer is filled from the socket: whatever comes is a sign of life.
                const bool refill = buffer && buffer->in_avail() <= 0;
                try {
                    c = buffer ? buffer->sbumpc() : std::char_traits<char>::eof();
                } catch (...) {
                    if (!done) throw;
                    c = std::char_traits<char>::eof(); // the reply is complete; a late error only ends it
                }
                if (refill && c != std::char_traits<char>::eof())
                    sink.NoteReceived();
                if (c == std::char_traits<char>::eof()) {
                    ended = true;
                    break;
                }
                if (c == '\n') break;
                if (line.size() >= kMaxLineBytes) {
                    if (sink.IsCancelled()) {
                        EndOfStream();
                        return;
                    }
                    Fail("Stream aborted: the server sent a single line larger than this client will buffer.");
                    return;
                }
                line.push_back(static_cast<char>(c));
            }
            if (ended && line.empty()) {
                EndOfStream();
                return;
            }
            if (sink.IsCancelled()) {
                EndOfStream();
                return;
            }
            totalBytes += line.size() + 1;
            if (totalBytes > kMaxStreamBytes) {
                Fail("Stream aborted: response exceeded the maximum size this client will accept.");
                return;
            }
            const Step step = HandleLine();
            if (step == Step::Stop) return;
            if (step == Step::EndStream || ended) {
                EndOfStream();
                return;
            }
        }
    }
};

ChatStreamReader::ChatStreamReader(ChatStreamSink& sink, bool responsesMode, const ChatTurnStats& stats)
    : m_state(std::make_unique<State>(sink, responsesMode, stats)) {}

ChatStreamReader::~ChatStreamReader() = default;

void ChatStreamReader::MarkRequestSent() {
    m_state->sentNs = NowNs();
    m_state->sent = true;
}

double ChatStreamReader::ElapsedSinceRequestMs() const { return m_state->Elapsed(); }

void ChatStreamReader::Read(std::istream& body) { m_state->Read(body); }

void ChatStreamReader::Fail(const std::string& text) { m_state->Fail(text); }

void ChatStreamReader::SetChatGptPlan(bool plan) {
    m_state->plan = plan;
}

bool ChatStreamReader::Done() const { return m_state->done; }
