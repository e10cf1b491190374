// The stand-in update server of the tests: HTTPS on 127.0.0.1 (port 0) with a certificate of
// a CA made for the run and trusted through SSL_CERT_FILE, and the update hosts pointed at it
// ("127.0.0.1" is the web host and the download host; "localhost", which the certificate also
// names, is off the allow-list). Restores the hosts and the trust set-up when it goes.
#pragma once

#include "support/stub_http_server.h"
#include "support/test_pki.h"

#include <memory>
#include <string>

namespace cw_test {

class UpdateServer {
public:
    explicit UpdateServer(StubHttpServer::Handler handler);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    bool Ok() const { return m_server != nullptr; }
    const std::string& Error() const { return m_error; }
    StubHttpServer& Server() { return *m_server; }
    // "https://127.0.0.1:<port>" + path (on the allow-list).
    std::string Url(const std::string& path) const;
    // The same server under a name off the allow-list.
    std::string OffListUrl(const std::string& path) const;

private:
    TestPki m_pki;
    std::string m_error;
    std::unique_ptr<StubHttpServer> m_server;
};

// Points TMPDIR at a fresh folder of the test's home; the update folder is made inside it.
std::string UseTestTempFolder();

// Writes the UpdateHost and UpdateDownloadHost settings as a user would.
void WriteUpdateHostSettings(const std::string& webHost, const std::string& downloadHost);

} // namespace cw_test
