// What the web fetch tests share: the per-run CA (through SSL_CERT_FILE) and one call of the
// retrieval with its outputs.
#pragma once

#include "support/temp_home.h"
#include "support/test_pki.h"
#include "tools/web/raw_http_server.h"
#include "tools/web/web_retrieval.h"
#include "transport/tls_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cw_test {

struct FetchOutcome {
    std::string body;
    uint32_t status = 0;
    std::string contentType;
    std::string finalUrl;
    std::string error;
};

inline FetchOutcome FetchForTest(const std::string& text, uint32_t timeoutMs = 15000,
                                 const WebFetchCancelFlag& cancel = nullptr) {
    FetchOutcome outcome;
    FetchUrl url;
    if (!ParseAndGuardFetchUrl(text, url, outcome.error))
        return outcome;
    outcome.body = FetchUrlBody(url, timeoutMs, outcome.status, outcome.contentType, outcome.finalUrl,
                                outcome.error, cancel);
    return outcome;
}

class WebFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(MakeTestPki(CurrentHome() + "/pki", m_pki, error)) << error;
        ::setenv("SSL_CERT_FILE", m_pki.caCert.c_str(), 1);
        cw_tls_testing::Reset();
    }
    void TearDown() override {
        cw_webfetch_testing::SetExemptLoopbackPort(0);
        cw_webfetch_testing::SetResolverHook({});
        ::unsetenv("SSL_CERT_FILE");
        cw_tls_testing::Reset();
    }
    // The stand-in, its port exempted from the guard rails.
    std::unique_ptr<RawHttpServer> StandIn(RawHttpServer::Handler handler, bool tls = false) {
        auto server =
            tls ? std::make_unique<RawHttpServer>(std::move(handler), m_pki.serverCert, m_pki.serverKey)
                : std::make_unique<RawHttpServer>(std::move(handler));
        cw_webfetch_testing::SetExemptLoopbackPort(static_cast<uint16_t>(server->Port()));
        return server;
    }

    TestPki m_pki;
};

} // namespace cw_test
