/*
 * Sends the program's update traffic to a local TLS server by changing process-wide state: the CA
 * file variable and the service hosts. The constructor makes the certificates, starts the server
 * and then publishes its port; the destructor undoes this. Two instances alive together would
 * overwrite each other's hosts.
 */
#include "support/update_server.h"

#include "app/app_folders.h"
#include "connections/service_hosts.h"
#include "support/temp_home.h"
#include "transport/tls_setup.h"

#include <wx/fileconf.h>

#include <cstdlib>
#include <filesystem>

namespace cw_test {

UpdateServer::UpdateServer(StubHttpServer::Handler handler) {
    // On failure m_server stays null and Ok() is false, so Url() and OffListUrl(), which
    // dereference it, must not be called.
    if (!MakeTestPki(CurrentHome() + "/update-pki", m_pki, m_error))
        return;
    setenv("SSL_CERT_FILE", m_pki.caCert.c_str(), 1);
    cw_tls_testing::Reset();
    m_server = std::make_unique<StubHttpServer>(std::move(handler), m_pki.serverCert, m_pki.serverKey);
    ServiceHosts hosts;
    hosts.update_host = "127.0.0.1";
    hosts.update_www_host = "www.update.invalid";
    hosts.update_download_host = "127.0.0.1";
    // Known only once the server above has been constructed.
    hosts.update_port = (unsigned short)m_server->Port();
    SetServiceHostsForTesting(hosts);
}

UpdateServer::~UpdateServer() {
    m_server.reset();
    // Default-constructed hosts replace the test ones, even after a failed construction.
    SetServiceHostsForTesting(ServiceHosts{});
    unsetenv("SSL_CERT_FILE");
    cw_tls_testing::Reset();
}

std::string UpdateServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_server->Port()) + path;
}

std::string UpdateServer::OffListUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(m_server->Port()) + path;
}

std::string UseTestTempFolder() {
    const std::string tmp = CurrentHome() + "/tmp";
    std::filesystem::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    return tmp;
}

void WriteUpdateHostSettings(const std::string& webHost, const std::string& downloadHost) {
    SettingsConfig config = OpenSettingsConfig();
    config->Write("UpdateHost", wxString::FromUTF8(webHost));
    config->Write("UpdateDownloadHost", wxString::FromUTF8(downloadHost));
    config.Flush();
}

} // namespace cw_test
