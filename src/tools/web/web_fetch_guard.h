// The address guard rails of web_fetch_url: the URL is parsed into a FetchUrl, its host
// resolved once, and refused when the name is "localhost" or any address it resolves to lies
// in a loopback, private, link-local, shared, documentation, multicast or otherwise special
// range. The addresses that passed are the only ones a fetch may connect to, so a name that
// answers differently on a second lookup cannot slip past the check.
// Any thread; the only shared state is the test seam below, under its own mutex.
#pragma once

#include "platform/name_resolution.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One parsed URL. Text members are UTF-8.
struct FetchUrl {
    std::string url;    // the trimmed URL text
    std::string scheme; // as written, in any letter case
    std::string host;   // name or address literal, without the brackets of an IPv6 literal
    std::string path;   // "/" when the URL has none
    std::string extra;  // the query with its "?", fragment removed; empty without a query
    uint16_t port = 0;  // as given, else the scheme's default
    bool https = false;
};

// The text without leading and trailing spaces and the control characters 9 to 13.
std::string TrimAsciiSpace(std::string_view text);
// True when every byte belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(const std::string& text);
// The text when it is valid UTF-8, else the text read as CP1252, converted to UTF-8.
std::string Utf8OrAnsiToUtf8(const std::string& text);
// "0" for 0; else the errno value with its text: "111 (Connection refused)".
std::string FormatSystemError(int code);
// "[" + host + "]" for a host with a ":" not bracketed yet; any other host unchanged.
std::string BracketIpv6Host(const std::string& host);
// The canonical URL text: lower-case scheme, bracketed IPv6 host, the port unless it is the
// scheme's default (or 0), then the path ("/" when empty) and the extra.
std::string FormatFetchUrl(const FetchUrl& url);

// True when the text is one http or https URL; else false with the refusal in error.
bool ParseFetchUrl(const std::string& text, FetchUrl& url, std::string& error);
// True (with the refusal in error) when the host is refused; false when it resolved and every
// address passed.
bool IsFetchHostBlocked(const std::string& host, std::string& error);
// address in host byte order (first octet in the top 8 bits). True when refused.
bool IsBlockedIpv4(uint32_t address, std::string& error);
// the 16 bytes in network order. True when refused.
bool IsBlockedIpv6(const std::array<uint8_t, 16>& address, std::string& error);
// ParseFetchUrl, then the host check; true only when both pass.
bool ParseAndGuardFetchUrl(const std::string& text, FetchUrl& url, std::string& error);

// Resolves the URL's host once (bounded by timeoutMs and the cancel flag) and checks every
// address. True with the addresses to connect to, in resolver order; false with the refusal
// in error. A cancel gives "Web fetch cancelled by user.".
bool ResolveGuardedAddresses(const FetchUrl& url, int timeoutMs,
                             const std::shared_ptr<std::atomic<bool>>& cancel,
                             std::vector<cw_platform::ResolvedAddress>& addresses, std::string& error);

// Test seams that no run-time input reaches.
namespace cw_webfetch_testing {
// Answers every host name that is not an address literal (address texts out; false: no such
// host); nothing is looked up while it is set. While set, a fetch also refuses to connect to
// anything but 127.0.0.1. An empty function removes it.
using ResolverHook = std::function<bool(const std::string& host, std::vector<std::string>& addresses)>;
void SetResolverHook(ResolverHook hook);
bool ResolverHookActive();
// 127.0.0.1 on exactly this port passes the guard (a test's stand-in server); 0 for none.
void SetExemptLoopbackPort(uint16_t port);
} // namespace cw_webfetch_testing
