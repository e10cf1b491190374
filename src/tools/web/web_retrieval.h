// The HTTP GET of one web_fetch_url call: browser-like headers, time-outs from the call's
// time-out, an overall time budget, redirects followed by hand so every target passes the
// guard rails before it is contacted, a 10 MB cap on the decoded body, and cancellation
// through the abort registry. Worker thread; blocking.
#pragma once

#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_fetch_result.h"

#include <cstdint>
#include <string>

inline constexpr uint64_t kWebFetchBodyCap = 10485760;
inline constexpr int kWebFetchMaxRedirects = 5;

// The body bytes. On entry status is 0 and the strings are cleared. On success error stays
// empty, status is the last response's code, contentType its Content-Type as sent and
// finalUrl FormatFetchUrl of the last hop. When error is set the body is to be ignored; the
// other outputs hold what was known when the fetch stopped. start has passed the guard
// rails in the caller; every hop, the first included, resolves its host once, is checked
// again and connects only to the addresses that passed.
std::string FetchUrlBody(const FetchUrl& start, uint32_t timeoutMs, uint32_t& status,
                         std::string& contentType, std::string& finalUrl, std::string& error,
                         const WebFetchCancelFlag& cancelFlag);

// An absolute URL text for a reference (a Location header, a link) found in a response of
// base; empty when the reference is blank.
std::string ResolveFetchUrl(const FetchUrl& base, const std::string& reference);

// The text without a leading EF BB BF (only when it is longer than 2 bytes).
std::string StripUtf8Bom(const std::string& text);

// "512 B", "1.5 KB", "10.0 MB".
std::string FormatFetchSize(uint64_t bytes);
