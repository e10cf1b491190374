// Fuzzes the Responses event parser (one JSON event per line), the request conversion and
// SanitizeUtf8 with the same input; the streamed reply's measures against the same measures
// taken of the whole text; the reply taken from its request in steps, handed over into a
// conversation, against the whole.
#include "conversation/chat_history.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "transport/chat_stream.h"
#include "transport/reply_measures.h"
#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "transport/responses_request.h"
#include "transport/responses_stream.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

bool WellFormed(const std::string& text) {
    size_t skip = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = Utf8SequenceLength(text, pos, skip);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

// Checks what the stream reader posts: well-formed UTF-8, at most one final event.
class CheckingSink : public ChatStreamSink {
public:
    bool PostDelta(std::string&& text) override {
        if (finals > 0 || !WellFormed(text)) std::abort();
        return true;
    }
    // The reply's text is what the deltas carried, each checked as it came.
    void PostComplete(std::unique_ptr<AssistantCompletePayload> payload) override {
        if (++finals > 1 || !payload) std::abort();
    }
    void PostFailed(const std::string&) override {
        if (++finals > 1) std::abort();
    }
    bool IsCancelled() const override { return false; }
    void SetReceiveTimeout(int) override {}
    int finals = 0;
};

// The measures of a whole reply, read at once: what ReplyMeasures must give however the
// reply streams in.
struct WholeMeasures {
    size_t think = 0, reply = 0;
    int toolCalls = 0;
};
WholeMeasures MeasureWhole(const std::string& reply) {
    WholeMeasures m;
    std::string outside;
    size_t pos = 0;
    for (;;) {
        const size_t open = reply.find("<think>", pos);
        if (open == std::string::npos) {
            outside.append(reply, pos, std::string::npos);
            break;
        }
        outside.append(reply, pos, open - pos);
        const size_t close = reply.find("</think>", open + 7);
        if (close == std::string::npos) {
            m.think += reply.size() - (open + 7);
            break;
        }
        m.think += close - (open + 7);
        pos = close + 8;
    }
    const size_t lead = outside.find_first_not_of(" \t\r\n");
    m.reply = lead == std::string::npos ? 0 : outside.size() - lead;
    for (const char* tag : {"<tool_call>", "<|tool_call>"})
        for (size_t at = outside.find(tag); at != std::string::npos; at = outside.find(tag, at + 1)) {
            size_t b = at;
            while (b > 0 && (outside[b - 1] == ' ' || outside[b - 1] == '\t')) --b;
            if (b == 0 || outside[b - 1] == '\n') ++m.toolCalls;
        }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string clean = SanitizeUtf8(input);
    if (!WellFormed(clean) || SanitizeUtf8(clean) != clean) std::abort();
    if (WellFormed(input) && clean != input) std::abort();

    // Two parsers fed the same lines, one through parsed objects and one through the text road
    // (which reads frequent deltas itself): they must agree on every result and refusal.
    cw_responses::ResponsesStreamParser viaObjects, viaText;
    size_t start = 0;
    while (start <= clean.size()) {
        size_t end = clean.find('\n', start);
        if (end == std::string::npos) end = clean.size();
        const std::string line = clean.substr(start, end - start);
        start = end + 1;
        // The text road mends lone surrogate escapes before it reads; the object road is
        // given the same mended text.
        static constexpr std::string_view kDeltaKey[] = {"delta"};
        std::string mended = line;
        const bool marked = MendSurrogateEscapes(mended, kDeltaKey);
        Poco::JSON::Object::Ptr event = ParseJsonObject(mended);
        std::string a, b;
        bool aThrew = false, bThrew = false;
        cw_responses::ResponsesEventResult ra, rb;
        if (event) {
            try {
                ra = viaObjects.ProcessEvent(event, marked);
                if (ra.completed && ra.toolCallsJson.empty() != ra.outputItemsJson.empty()) std::abort();
            } catch (const std::exception& e) {
                aThrew = true;
                a = e.what();
            }
        }
        try {
            rb = viaText.ProcessEventText(line);
        } catch (const Poco::Exception& e) {
            if (!event) continue; // not an object: neither road takes it
            bThrew = true;
            b = e.what();
        } catch (const std::exception& e) {
            bThrew = true;
            b = e.what();
        }
        if (!event) std::abort(); // the text road took a line the library refuses
        if (aThrew != bThrew || a != b) std::abort();
        if (ra.text != rb.text || ra.reasoning != rb.reasoning || ra.error != rb.error ||
            ra.completed != rb.completed || ra.toolActivity != rb.toolActivity ||
            ra.toolCallsJson != rb.toolCallsJson || ra.outputItemsJson != rb.outputItemsJson)
            std::abort();
        if (aThrew) break; // the request would end here
    }

    // The same bytes as a streamed body, on both roads.
    for (bool responses : {false, true}) {
        CheckingSink sink;
        ChatStreamReader reader(sink, responses, ChatTurnStats());
        reader.MarkRequestSent();
        std::istringstream body(input);
        try {
            reader.Read(body);
        } catch (const std::exception&) {
            reader.Fail("refused"); // what the worker's handlers do
        }
        if (sink.finals != 1) std::abort();
    }

    // The input as a reply streamed in three pieces, cut where its first bytes say.
    {
        const WholeMeasures expected = MeasureWhole(input);
        const size_t a = size > 0 ? data[0] % (size + 1) : 0;
        const size_t b = size > 1 ? a + data[1] % (size - a + 1) : a;
        ReplyMeasures streamed;
        streamed.Add(std::string_view(input).substr(0, a));
        streamed.Add(std::string_view(input).substr(a, b - a));
        streamed.Add(std::string_view(input).substr(b));
        if (streamed.ThinkBytes() != expected.think || streamed.ReplyBytes() != expected.reply ||
            streamed.LineStartToolCalls() != expected.toolCalls)
            std::abort();
    }

    // The input as a reply arriving in three pieces and taken in steps of sizes its bytes give,
    // handed over into a conversation: the conversation and the completion's rest hold it whole,
    // each step ends on a character of well-formed text, and the request keeps nothing taken.
    {
        // The reader adds whole characters (its deltas are decoded JSON strings).
        auto onCharacter = [&](size_t at) {
            while (at > 0 && at < size && (data[at] & 0xC0) == 0x80) --at;
            return at;
        };
        const size_t a = onCharacter(size > 2 ? data[2] % (size + 1) : 0);
        const size_t b = std::max(a, onCharacter(size > 3 ? a + data[3] % (size - a + 1) : a));
        const size_t cuts[] = {a, b, size};
        auto control = std::make_shared<ChatRequestControl>(1);
        ChatHistory history;
        history.AddAssistantMessage("", "fuzz-model");
        const bool wellFormed = WellFormed(input);
        size_t added = 0, taken = 0, k = 0;
        for (const size_t cut : cuts) {
            control->AddStreamText(std::string_view(input).substr(added, cut - added));
            added = cut;
            for (int i = 0; i < 2; ++i, ++k) {
                const size_t step = size > 0 ? 1 + data[k % size] * 7 : std::string::npos;
                std::string got = control->TakeStreamText(1, step, ChatRequestControl::Take::HandOver);
                if (wellFormed && !WellFormed(got)) std::abort();
                taken += got.size();
                history.TakeAssistantDelta(std::move(got));
                if (control->PendingStreamBytes() != added - taken) std::abort();
            }
        }
        AssistantCompletePayload payload;
        payload.textSource = control;
        std::string rest = payload.TakeText();
        if (taken > 0 && !payload.textInConversation) std::abort();
        history.TakeAssistantDelta(std::move(rest));
        const std::string* kept = history.LastAssistantContent();
        if (!kept || *kept != input) std::abort();
    }

    try {
        (void)cw_responses::BuildResponsesRequest(input, (size & 1) != 0);
    } catch (const std::exception&) {
        // refusals and JSON errors are expected results
    }
    return 0;
}
