// Properties of the conversation name helpers and the URL password mask for any input.
#include "fuzz_check.h"
#include "app/logging.h"
#include "conversation/conversation_ids.h"
#include "tools/process/workspace_paths.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool IsSlug(const std::string& s) {
    if (s.size() > 40) return false;
    // An empty slug is allowed, and must be accepted before front() and back(), which are
    // undefined on an empty string.
    if (s.empty()) return true;
    if (s.front() == '-' || s.back() == '-') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Reading s[i - 1] cannot underflow: a leading hyphen was refused above, so a hyphen here
        // has i of at least 1. "a-b" passes, "a--b" fails at its second hyphen.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && s[i - 1] != '-');
        if (!ok) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    CHECK(IsSlug(SlugifyTitle(text)));
    const std::string id = ConversationIdFromKey(text);
    CHECK(id.size() == 8 || id.size() == 36);
    for (char c : id) CHECK(!(c >= 'A' && c <= 'Z'));
    // A folder named from any title gives its id back.
    CHECK(ConversationIdFromFolderName(BuildConversationFolderName("2024-05-01", text, id)) == id);

    const std::string masked = MaskUrlCredentials(text);
    // Masking must be idempotent: text that is already masked comes back unchanged.
    CHECK(MaskUrlCredentials(masked) == masked);

    const std::string folder = ConversationFolderFromWorkspace(text);
    // A folder that is found must be a literal prefix of the input; one longer than the input
    // fails the comparison too.
    CHECK(folder.empty() || text.compare(0, folder.size(), folder) == 0);

    const auto quotes = FindDataImageQuotes(text);
    // Either position may equal size, one past the last byte, but not exceed it.
    CHECK(quotes.first <= size && quotes.second <= size);
    return 0;
}
