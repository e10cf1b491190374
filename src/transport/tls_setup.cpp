#include "transport/tls_setup.h"

#include "app/logging.h"
#include "platform/trust_store.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>

#include <atomic>
#include <mutex>

namespace {

// A plain mutex and flag rather than std::call_once: with GCC 12 a call_once whose function
// throws can leave later callers blocked forever.
std::mutex g_tlsMutex;
bool g_tlsReady = false;
std::string g_statusLine = "TLS: not initialized";
bool g_verificationActive = false;
std::function<void()> g_setupHook;
std::atomic<Poco::Logger*> g_logger{nullptr};

} // namespace

void InitializeTlsClientContext() {
    if (g_setupHook) g_setupHook();
    Poco::Net::initializeSSL();

    Poco::Net::Context::Params params;
    // STRICT, not RELAXED: with RELAXED the network library skips the host-name check for
    // loopback names, and a client always gets a certificate anyway.
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.verificationDepth = 9;
    params.loadDefaultCAs = false; // loaded below, so they can be counted
    // Anonymous and null suites are excluded too: with those a server presents no certificate.
    params.cipherList = "ALL:!ADH:!aNULL:!eNULL:!LOW:!EXP:!MD5:@STRENGTH";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    try {
        context->enableExtendedCertificateVerification(true);
    } catch (...) {
    }

    size_t count = 0;
    try {
        count = cw_platform::LoadSystemRootCertificates(context->sslContext());
    } catch (...) {
        count = 0;
    }

    Poco::Net::SSLManager::InvalidCertificateHandlerPtr reject(new Poco::Net::RejectCertificateHandler(false));
    Poco::Net::SSLManager::instance().initializeClient(nullptr, reject, context);

    g_verificationActive = true;
    g_statusLine = "TLS: verifying, " + std::to_string(count) + " trust anchors from system store";
    if (count == 0)
        g_statusLine += " (none were loaded from the system store file; OpenSSL's default certificate "
                        "locations are used instead)";
}

void EnsureTlsInitialized() {
    std::lock_guard<std::mutex> lock(g_tlsMutex);
    if (g_tlsReady) return;
    InitializeTlsClientContext();
    g_tlsReady = true;
    Poco::Logger* logger = g_logger.load();
    if (g_verificationActive)
        LogInfo(logger, g_statusLine);
    else
        LogWarning(logger, g_statusLine);
}

void SetTlsLogger(Poco::Logger* logger) { g_logger.store(logger); }

std::string TlsStatusLine() {
    std::lock_guard<std::mutex> lock(g_tlsMutex);
    return g_statusLine;
}

bool TlsVerificationActive() {
    std::lock_guard<std::mutex> lock(g_tlsMutex);
    return g_verificationActive;
}

namespace cw_tls_testing {
void SetSetupHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_tlsMutex);
    g_setupHook = std::move(hook);
}
void Reset() {
    std::lock_guard<std::mutex> lock(g_tlsMutex);
    g_tlsReady = false;
}
} // namespace cw_tls_testing
