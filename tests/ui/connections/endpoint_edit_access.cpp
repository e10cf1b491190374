#include "ui/connections/endpoint_edit_access.h"

#include "support/fake_llama.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cw_test {

// Listens and never accepts: a client's connection completes in the backlog and then waits
// for an answer that never comes, until the socket closes.
struct QuietProviders::Impl {
    int fd = -1;
    int port = 0;
};

QuietProviders::QuietProviders() : m_impl(std::make_unique<Impl>()) {
    m_impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_impl->fd >= 0 && ::bind(m_impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(m_impl->fd, 16) == 0 &&
        ::getsockname(m_impl->fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_impl->port = ntohs(addr.sin_port);
    cw_discovery_testing::SetScanPorts({FreeLoopbackPort()});
}

QuietProviders::~QuietProviders() {
    cw_discovery_testing::SetScanPorts({});
    if (m_impl->fd >= 0)
        ::close(m_impl->fd);
}

std::string QuietProviders::SilentBaseUrl() const {
    return "https://127.0.0.1:" + std::to_string(m_impl->port);
}

} // namespace cw_test
