// The text tool-call parser, the streaming detector and the credential guard on arbitrary
// replies: no crash, the detector releases only a prefix of what it was fed whatever the
// chunking, and the guard's answer does not depend on case or alignment.
#include "fuzz_check.h"
#include "tools/credential_guard.h"
#include "tools/text_tool_call.h"
#include "tools/tool_call_stream_detector.h"
#include "tools/tool_registry.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Two registered tools, so calls also reach the validation step.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cw_tools_testing::SetToolCatalogueForTesting([](std::vector<ToolSpec>& specs) {
        AddToolSpec(specs, "read", "", "", MakeReadOnlySafety(true, false),
                    [](const std::string& args, std::string& error) {
                        if (!args.empty()) return true;
                        error = "read needs a file path.";
                        return false;
                    },
                    nullptr);
        AddToolSpec(specs, "pwd", "", "", MakeReadOnlySafety(false, false), nullptr, nullptr);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size; the rest is the reply.
    const size_t chunk = 1 + data[0] % 32;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    const TextToolCallParse parse = ParseTextToolCall(reply);
    CHECK(parse.rejectedBlocks.size() <= 1);
    CHECK(!(parse.found && !parse.rejectedBlocks.empty()));
    CHECK(parse.remainingText.size() <= reply.size());
    if (parse.found) CHECK(reply.find(parse.call.raw) != std::string::npos);

    ToolCallStreamDetector detector;
    int stops = 0;
    for (size_t i = 0; i < reply.size(); i += chunk) stops += detector.Feed(reply.substr(i, chunk)) ? 1 : 0;
    CHECK(stops <= 1);
    CHECK(reply.compare(0, detector.visible.size(), detector.visible) == 0);
    if (!detector.stopped) CHECK(detector.visible + detector.pending == reply);

    // The guard ignores ASCII case, and a leading blank only shifts its word-at-a-time passes.
    const std::string reason = FindCredentialAccess(reply);
    std::string upper = reply;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    CHECK(FindCredentialAccess(upper) == reason);
    CHECK(FindCredentialAccess(" " + reply) == reason);
    return 0;
}
