// The process-wide TLS client context: server certificate and host name always verified,
// trust anchors from the system store. Set up by the first request that needs it, not at
// start: reading the trust store costs tens of milliseconds and a few megabytes. Any thread.
#pragma once

#include <functional>
#include <string>

namespace Poco {
class Logger;
}

// Sets the context up once per process. Concurrent callers wait for the one set-up; a set-up
// that throws passes the exception on and is tried again by the next call. A set-up that
// succeeds writes TlsStatusLine to the log given to SetTlsLogger.
void EnsureTlsInitialized();
// Where the status line of the set-up goes (the application log); null: nowhere.
void SetTlsLogger(Poco::Logger* logger);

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
