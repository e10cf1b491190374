// The process-wide TLS client context: server certificate and host name always verified,
// trust anchors from the system store. Any thread.
#pragma once

#include <functional>
#include <string>

// Sets the context up once per process. Concurrent callers wait for the one set-up; a set-up
// that throws passes the exception on and is tried again by the next call.
void EnsureTlsInitialized();

// The set-up itself (EnsureTlsInitialized calls it once).
void InitializeTlsClientContext();

// "TLS: not initialized" until the set-up succeeded, then a one-line status for the log.
std::string TlsStatusLine();
bool TlsVerificationActive();

namespace cw_tls_testing {
// Runs at the start of every set-up attempt (it may throw to simulate a failure).
void SetSetupHook(std::function<void()> hook);
// Forgets a finished set-up so the next EnsureTlsInitialized builds the context again.
void Reset();
} // namespace cw_tls_testing
