// Host name resolution with a time limit, for callers that must not hang on a slow DNS
// answer. Any thread; nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cw_platform {

struct ResolvedAddress {
    int family = 0;                  // AF_INET or AF_INET6
    std::array<uint8_t, 16> bytes{}; // network order; the first 4 for AF_INET
};

// Codes of ResolveHostAddresses besides 0 and the resolver's EAI_* codes.
constexpr int kResolveTimedOut = -1000;
constexpr int kResolveCancelled = -1001;

// getaddrinfo (any family, stream sockets, TCP, no service) on a helper thread, waited for at
// most timeoutMs and polled against cancelled (may be empty). A numeric host (every form
// inet_aton and inet_pton take) is answered at once, without any lookup. 0 with the
// addresses in resolver order, or a code; an abandoned lookup finishes on its own.
int ResolveHostAddresses(const std::string& host, int timeoutMs, const std::function<bool()>& cancelled,
                         std::vector<ResolvedAddress>& out);

// The address of a numeric host (the forms inet_aton and inet_pton take: "127.1", "0x7f000001",
// "::1"); false for a name. Never looks anything up.
bool ParseNumericHost(const std::string& host, std::vector<ResolvedAddress>& out);

// "code (text)" for a code of ResolveHostAddresses.
std::string ResolverErrorText(int code);

// "code (text)" for an errno value; "0" for 0.
std::string SystemErrorText(int code);

} // namespace cw_platform
