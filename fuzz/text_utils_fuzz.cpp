// Properties of the text helpers and Base64 that must hold for any input.
#include "fuzz_check.h"
#include "app/sha256.h"
#include "app/text_utils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Takes each input through the helpers one after another and checks round trips, size limits and
// forbidden characters or path parts; no state passes from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string bytes;
    const bool ok = Base64Decode(text, bytes);
    if (ok) {
        std::string again;
        // Compares decoded bytes, not text, because different spellings may decode alike; the
        // decoder must also take the URL alphabet.
        CHECK(Base64Decode(Base64UrlEncode(bytes.data(), bytes.size()), again) && again == bytes);
    }
    std::string back;
    CHECK(Base64Decode(Base64UrlEncode(text.data(), text.size()), back) && back == text);

    // Converting to wide and back yields valid UTF-8 that converts back unchanged.
    const std::string utf8 = WideToUtf8(Utf8ToWide(text));
    CHECK(WideToUtf8(Utf8ToWide(utf8)) == utf8);

    const std::string safe = MakeSafeFileName(text, "fallback");
    // The fallback itself is exempt from the checks below.
    if (safe != "fallback") {
        CHECK(!safe.empty() && safe.size() <= 201);
        CHECK(safe.find_first_of("/\\:*?\"<>|") == std::string::npos);
        CHECK(safe != "." && safe != "..");
        CHECK(safe.back() != '.' && safe.back() != ' ');
    }

    // Decoding may only shrink: %41 is three characters and gives one.
    CHECK(PercentDecode(text).size() <= text.size());
    const std::string key = NormalizePathKey(text);
    CHECK(text.empty() || key.empty() == false);
    CHECK(key.find("/./") == std::string::npos && key.find("/../") == std::string::npos);
    CHECK(TrimAndUnquote(text).size() <= text.size());
    ParentDirectory(text);
    return 0;
}
