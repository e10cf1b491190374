// Fuzzes the Responses event parser (one JSON event per line), the request conversion and
// SanitizeUtf8 with the same input.
#include "transport/json_helpers.h"
#include "transport/responses_request.h"
#include "transport/responses_stream.h"
#include "transport/transport_text.h"

#include <cstdint>
#include <cstdlib>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string clean = SanitizeUtf8(input);
    if (!WellFormed(clean) || SanitizeUtf8(clean) != clean) std::abort();
    if (WellFormed(input) && clean != input) std::abort();

    cw_responses::ResponsesStreamParser parser;
    size_t start = 0;
    while (start <= clean.size()) {
        size_t end = clean.find('\n', start);
        if (end == std::string::npos) end = clean.size();
        Poco::JSON::Object::Ptr event = ParseJsonObject(clean.substr(start, end - start));
        if (event) {
            try {
                cw_responses::ResponsesEventResult r = parser.ProcessEvent(event);
                if (r.completed && r.toolCallsJson.empty() != r.outputItemsJson.empty()) std::abort();
            } catch (const std::exception&) {
                break; // the request would end here
            }
        }
        start = end + 1;
    }

    try {
        (void)cw_responses::BuildResponsesRequest(input, (size & 1) != 0);
    } catch (const std::exception&) {
        // refusals and JSON errors are expected results
    }
    return 0;
}
