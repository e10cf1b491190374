// Throughput of the Responses stream parser over a recorded-style event stream: answer
// deltas, reasoning deltas and a function call with streamed arguments, then the completion.
// Bytes are the events' JSON text (what arrives as "data:" values).
#include "app/json_helpers.h"
#include "transport/responses_stream.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Strings the events together by plain concatenation with no JSON escaping, so each piece must
// hold only characters a JSON string takes as they are, or text already escaped. The order is that
// of one reply: created, 400 reasoning deltas, 3000 answer deltas, one function call with 600
// argument deltas, then completed.
std::vector<std::string> RecordedEvents() {
    std::vector<std::string> events;
    events.push_back(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","status":"in_progress"}})");
    std::string reasoning, answer, args;
    int seq = 1;
    // Each call uses up a number, so call it exactly once per event. The reasoning deltas get 1 to
    // 400, the answer deltas 401 to 3400 and the argument deltas 3401 to 4000.
    auto s = [&] { return std::to_string(seq++); };
    for (int i = 0; i < 400; ++i) {
        const std::string piece = "step " + std::to_string(i) + " of the plan, ";
        reasoning += piece;
        events.push_back(R"({"type":"response.reasoning_summary_text.delta","sequence_number":)" + s() +
                         R"(,"item_id":"rs_1","output_index":0,"summary_index":0,"delta":")" + piece + "\"}");
    }
    for (int i = 0; i < 3000; ++i) {
        // Pieces 0, 7, 14 and so on carry a backslash and an n, the JSON escape for a line feed. A
        // raw line feed there would make the event invalid JSON.
        const std::string piece = (i % 7 == 0) ? "word\\n" : " token" + std::to_string(i % 97);
        answer += (i % 7 == 0) ? "word\n" : " token" + std::to_string(i % 97);
        events.push_back(R"({"type":"response.output_text.delta","sequence_number":)" + s() +
                         R"(,"item_id":"msg_1","output_index":1,"content_index":0,"delta":")" + piece +
                         R"(","logprobs":[]})");
    }
    events.push_back(R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"write","arguments":""}})");
    for (int i = 0; i < 600; ++i) {
        const std::string piece = "line " + std::to_string(i * 31) + " text";
        // Collects exactly what the deltas carry, so the full arguments in the two done events
        // below equal the deltas joined in order.
        args += piece;
        events.push_back(R"({"type":"response.function_call_arguments.delta","sequence_number":)" + s() +
                         R"(,"item_id":"fc_1","output_index":2,"delta":")" + piece + "\"}");
    }
    events.push_back(R"({"type":"response.function_call_arguments.done","item_id":"fc_1","output_index":2,"arguments":")" +
                     args + "\"}");
    // The argument text is now in the stream three times: in pieces, in the arguments' done event
    // and in this finished item. All three count towards the bytes reported.
    events.push_back(R"({"type":"response.output_item.done","output_index":2,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"write","status":"completed","arguments":")" +
                     args + "\"}}");
    events.push_back(R"({"type":"response.completed","response":{"status":"completed","output":[],"usage":{"input_tokens":10,"output_tokens":3000}}})");
    return events;
}

// The JSON is parsed before the timed loop, so only the handling of ready objects is measured. The
// rate still uses the length of the texts, which keeps it comparable with the two benchmarks
// below.
void BM_ProcessParsedEvents(benchmark::State& state) {
    const std::vector<std::string> texts = RecordedEvents();
    std::vector<Poco::JSON::Object::Ptr> events;
    size_t bytes = 0;
    for (const std::string& t : texts) {
        // These objects are shared by all iterations, so the passes are equal only as long as
        // ProcessEvent leaves them unchanged.
        events.push_back(ParseJsonObject(t));
        bytes += t.size();
    }
    for (auto _ : state) {
        // A fresh parser for each pass, since the events form one whole stream from created to
        // completed; reusing it would carry state from one reply into the next. Its construction
        // and destruction are timed too.
        cw_responses::ResponsesStreamParser parser;
        for (const auto& e : events) benchmark::DoNotOptimize(parser.ProcessEvent(e));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ProcessParsedEvents)->Unit(benchmark::kMillisecond);

// What the chat worker does with each event's data: the text road.
void BM_ProcessEventText(benchmark::State& state) {
    const std::vector<std::string> texts = RecordedEvents();
    size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    for (auto _ : state) {
        cw_responses::ResponsesStreamParser parser;
        for (const auto& t : texts) benchmark::DoNotOptimize(parser.ProcessEventText(t));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ProcessEventText)->Unit(benchmark::kMillisecond);

// Every event through the JSON library, for comparison.
void BM_ParseAndProcessEvents(benchmark::State& state) {
    const std::vector<std::string> texts = RecordedEvents();
    size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    for (auto _ : state) {
        cw_responses::ResponsesStreamParser parser;
        // Parsing, and freeing the temporary object, happen inside the timed loop here, so the gap
        // to BM_ProcessParsedEvents is mostly the cost of the JSON library.
        for (const auto& t : texts) benchmark::DoNotOptimize(parser.ProcessEvent(ParseJsonObject(t)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseAndProcessEvents)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
