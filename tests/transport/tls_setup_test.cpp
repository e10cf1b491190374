/*
 * Runs the client TLS set-up against a real HTTPS server on the loopback address, with
 * certificates made for each fixture test. The fixture points SSL_CERT_FILE at the test CA and
 * then resets the set-up, and Get triggers a new set-up before it connects, so a refused
 * certificate shows up as an exception from Get. The TlsSetup tests need no server and count
 * set-up runs through a hook. The set-up state, logger and hook outlive a single test, so the
 * tests reset or clear what they use.
 */
#include "transport/tls_setup.h"

#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_pki.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class OkHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        response.setContentType("text/plain");
        response.send() << "ok";
    }
};

class OkFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // Poco deletes the handler once the request is done, so each request needs a new one from
        // the heap.
        return new OkHandler;
    }
};

// An HTTPS server on 127.0.0.1 with the given certificate.
class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key) {
        Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, key, cert, "",
                                                                 Poco::Net::Context::VERIFY_NONE);
        // Port 0 lets the system pick a free port, which is read back from the bound socket on the
        // next line for clients to use.
        Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 16, context);
        m_port = socket.address().port();
        // HTTPServer takes over the factory and the parameters, so neither is deleted here.
        m_server = std::make_unique<Poco::Net::HTTPServer>(new OkFactory, socket, new Poco::Net::HTTPServerParams);
        m_server->start();
    }
    ~TlsServer() { m_server->stopAll(true); }
    unsigned short Port() const { return m_port; }

private:
    unsigned short m_port = 0;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

std::string Get(const std::string& host, unsigned short port) {
    // This must come before the session is built: a session made without a context of its own
    // takes Poco's default client context. The host passed in is both the address to connect to
    // and the name the certificate is checked against.
    EnsureTlsInitialized();
    Poco::Net::HTTPSClientSession session(host, port);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::string text;
    Poco::StreamCopier::copyToString(body, text);
    return text;
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cw_test::MakeTestPki(cw_test::CurrentHome() + "/pki", m_pki, error)) << error;
        ::setenv("SSL_CERT_FILE", m_pki.caCert.c_str(), 1);
        cw_tls_testing::Reset(); // the context reads the trust store at set-up
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        // Resetting after the variable is gone keeps the test CA out of later tests.
        cw_tls_testing::Reset();
    }
    cw_test::TestPki m_pki;
};

TEST_F(TlsTest, TestCaFromSslCertFileIsTrusted) {
    cw_test::LogCapture log;
    SetTlsLogger(log.Logger());
    TlsServer server(m_pki.serverCert, m_pki.serverKey);
    EXPECT_FALSE(log.Has("TLS: ")) << "nothing is set up before the first request";
    EXPECT_EQ(Get("localhost", server.Port()), "ok");
    EXPECT_TRUE(TlsVerificationActive());
    EXPECT_EQ(TlsStatusLine(), "TLS: verifying, 1 trust anchors from system store");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"I TLS: verifying, 1 trust anchors from system store"});
    EXPECT_EQ(Get("localhost", server.Port()), "ok");
    EXPECT_EQ(log.Lines().size(), 1u) << "one set-up, one line";
    SetTlsLogger(nullptr);
}

TEST_F(TlsTest, SelfSignedServerIsRefused) {
    TlsServer server(m_pki.selfSignedCert, m_pki.selfSignedKey);
    EXPECT_ANY_THROW(Get("localhost", server.Port()));
}

TEST_F(TlsTest, WrongHostNameIsRefused) {
    TlsServer server(m_pki.otherHostCert, m_pki.otherHostKey);
    EXPECT_ANY_THROW(Get("localhost", server.Port()));
    EXPECT_ANY_THROW(Get("127.0.0.1", server.Port()));
}

TEST(TlsSetup, ConcurrentCallersShareOneSetup) {
    cw_tls_testing::Reset();
    std::atomic<int> runs{0};
    // The 50 ms sleep holds the first set-up open while the other threads arrive, so a missing
    // lock would push the count above 1. The counter is atomic because such runs would overlap.
    cw_tls_testing::SetSetupHook([&] {
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { EnsureTlsInitialized(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(TlsVerificationActive());
    cw_tls_testing::SetSetupHook(nullptr);
}

TEST(TlsSetup, FailedSetupIsRetried) {
    cw_tls_testing::Reset();
    int runs = 0;
    cw_tls_testing::SetSetupHook([&] {
        if (++runs == 1) throw std::runtime_error("first try fails");
    });
    // The first call passes the hook's exception on and must not count as done. The second runs
    // the hook again and succeeds, the third finds the work done, so the count stays at 2.
    EXPECT_THROW(EnsureTlsInitialized(), std::runtime_error);
    EXPECT_NO_THROW(EnsureTlsInitialized());
    EXPECT_NO_THROW(EnsureTlsInitialized());
    EXPECT_EQ(runs, 2);
    cw_tls_testing::SetSetupHook(nullptr);
}

} // namespace
