// The conversation model's parsers of outside bytes: EXIF and image headers, titles,
// think blocks, elision texts, the calibration file, the conversation file, the list's head
// scan and the tool-result texts shown again as tool cards.
#include "fuzz_check.h"
#include "conversation/chat_history.h"
#include "app/text_utils.h"
#include "conversation/context_calibration.h"
#include "conversation/conversation_title.h"
#include "conversation/image_data_url.h"
#include "conversation/request_messages.h"
#include "conversation/tool_call_elision.h"
#include "sidebar/conversation_scan.h"
#include "sidebar/sidebar_utils.h"
#include "sidebar/transcript_replay.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Input counts as valid UTF-8 when sanitizing changes nothing. The output checks below depend
    // on it, because broken input may give broken output.
    const bool validUtf8 = SanitizeUtf8(bytes) == bytes;

    const int orientation = ReadJpegExifOrientation(bytes);
    CHECK(orientation >= 1 && orientation <= 8);
    // FF D8 is the JPEG start marker; putting it in front lets input without one get past a check
    // for it.
    CHECK(ReadJpegExifOrientation(std::string("\xFF\xD8", 2) + bytes) >= 1);
    uint64_t w = 0, h = 0;
    ReadImageHeaderSize(bytes, w, h);

    const std::string title = TitleFromUserText(bytes);
    // Titles starting with "YouTube " are exempt from the 64-byte limit.
    CHECK(title.size() <= 64 || title.rfind("YouTube ", 0) == 0);
    if (validUtf8) CHECK(SanitizeUtf8(title) == title);

    StripThinkBlocks(bytes);
    HasElidedToolCallMarker(bytes);
    FindLargeOutputPath(bytes);
    const std::string notice = ElideToolResultText(bytes, "Vars/x.txt");
    if (validUtf8) CHECK(SanitizeUtf8(notice) == notice);
    const std::string args = ElideToolArguments(bytes, nullptr);
    CHECK(args.size() <= bytes.size());
    if (validUtf8) CHECK(SanitizeUtf8(args) == args);

    ContextCalibration calibration;
    const int fed = ParseCalibrationTsv(calibration, bytes);
    CHECK(fed >= 0 && fed <= 64);

    // The process id keeps fuzzers running side by side from overwriting each other's file. The
    // path is built once, and each input replaces the file's contents.
    static const std::string path = "/tmp/cw-fuzz-conversation-" + std::to_string(getpid()) + ".json";
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before LoadFromFile opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ChatHistory history;
    std::vector<std::string> models;
    // A refused file is a normal outcome; the request and the replay are built only from a history
    // that loaded.
    if (history.LoadFromFile(path, models)) {
        history.BuildChatRequestJson("m", "", 100, "", {.nativeTools = true, .agentMode = true});
        ReplayContext context;
        context.chatFolder = "/tmp";
        BuildReplayItems(history, context);
    }

    ConversationEntry entry;
    // Runs on the same file even when the full load refused it, so the head scan has to cope with
    // malformed conversations by itself.
    ReadConversationHead(path, entry);
    CHECK(DecodeJsonEscapes(bytes).size() <= bytes.size());
    CHECK(NormalizeListText(bytes).size() <= bytes.size());
    wxDateTime when;
    ParseIsoTimestamp(bytes, when);
    ToolBlock block;
    // The output may outgrow the input, but at most twofold: 100 bytes may give up to 200.
    if (ParseToolResultText(bytes, block)) CHECK(block.output.size() <= 2 * bytes.size());
    // The fixed header takes arbitrary bytes into the body of a tool result, which random input
    // would seldom reach. The block still holds whatever the call above left in it.
    ParseToolResultText("[tool: x]\n> y\n" + bytes, block);
    return 0;
}
