// Properties of the web fetch guard rails that must hold for any input. The first line is a
// URL, the rest a reference found in its response; the bytes also feed the address rules.
// No name is ever looked up: the resolver hook answers every name "no such host".
#include "fuzz_check.h"
#include "app/text_utils.h"
#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_retrieval.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Blocked4(uint32_t address) {
    std::string error;
    const bool blocked = IsBlockedIpv4(address, error);
    CHECK(!blocked || !error.empty());
    return blocked;
}

bool Blocked6(const std::array<uint8_t, 16>& bytes) {
    std::string error;
    const bool blocked = IsBlockedIpv6(bytes, error);
    CHECK(!blocked || !error.empty());
    return blocked;
}

void CheckAddressRules(const uint8_t* data, size_t size) {
    if (size < 4)
        return;
    uint32_t v4 = 0;
    for (int i = 0; i < 4; ++i)
        v4 = (v4 << 8) | data[i];
    const bool blocked = Blocked4(v4);
    const uint8_t top = data[0];
    if (top == 127 || top == 10 || top == 0 || top >= 224)
        CHECK(blocked);

    // Every IPv6 form that embeds the address is judged by it.
    std::array<uint8_t, 16> mapped{};
    mapped[10] = mapped[11] = 0xFF;
    std::memcpy(&mapped[12], data, 4);
    CHECK(Blocked6(mapped) == blocked);
    std::array<uint8_t, 16> nat64{0x00, 0x64, 0xFF, 0x9B};
    std::memcpy(&nat64[12], data, 4);
    CHECK(Blocked6(nat64) == blocked);
    std::array<uint8_t, 16> sixToFour{0x20, 0x02};
    std::memcpy(&sixToFour[2], data, 4);
    if (blocked)
        CHECK(Blocked6(sixToFour));

    if (size >= 16) {
        std::array<uint8_t, 16> v6{};
        std::memcpy(v6.data(), data, 16);
        Blocked6(v6);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool hooked = [] {
        cw_webfetch_testing::SetResolverHook(
            [](const std::string&, std::vector<std::string>&) { return false; });
        return true;
    }();
    (void)hooked;

    CheckAddressRules(data, size);

    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string text = input.substr(0, newline);
    const std::string reference = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    FetchUrl url;
    std::string error;
    if (!ParseFetchUrl(text, url, error)) {
        CHECK(!error.empty());
        return 0;
    }
    CHECK(!url.path.empty() && url.path[0] == '/');
    CHECK(url.extra.empty() || url.extra[0] == '?');
    CHECK(url.extra.find('#') == std::string::npos);
    CHECK(url.host.find_first_of("/?#@\\ ") == std::string::npos);
    CHECK(url.port != 0);

    // The canonical text parses back to the same target (and, unless trimming eats its end,
    // to the same path).
    const std::string formatted = FormatFetchUrl(url);
    FetchUrl again;
    CHECK(ParseFetchUrl(formatted, again, error));
    CHECK(again.host == url.host && again.port == url.port && again.https == url.https);
    if (TrimAsciiSpace(formatted) == formatted)
        CHECK(again.path == url.path && again.extra == url.extra);

    std::string hostError;
    IsFetchHostBlocked(url.host, hostError);
    ParseAndGuardFetchUrl(text, again, hostError);

    // A reference that is neither absolute nor "//" stays on the base's host and port.
    const std::string resolved = ResolveFetchUrl(url, reference);
    const std::string trimmed = TrimAsciiSpace(reference);
    const bool absolute = trimmed.rfind("//", 0) == 0 || StartsWithAsciiNoCase(trimmed, "http://") ||
                          StartsWithAsciiNoCase(trimmed, "https://");
    FetchUrl target;
    std::string targetError;
    if (!absolute && !resolved.empty() && ParseFetchUrl(resolved, target, targetError))
        CHECK(target.host == url.host && target.port == url.port);
    return 0;
}
