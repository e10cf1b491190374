/*
 * Accepts connections on one thread and serves each on a worker thread of its own, which reads the
 * request head, records it and lets the handler write the answer. Both constructors prepare the
 * handler and the listener and only then call Start, since the accepting thread uses them at once.
 * One mutex guards the heads, sockets and workers; the stop flag and the connection count are
 * atomic. The destructor ends the accepting thread before the workers, so no worker can appear
 * while it joins them.
 */
#include "tools/web/raw_http_server.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <mutex>
#include <thread>

namespace cw_test {

struct RawHttpServer::Impl {
    // Runs on several workers at once and outside the mutex, so a handler must guard whatever
    // state it shares.
    Handler handler;
    std::unique_ptr<Poco::Net::ServerSocket> listener;
    bool tls = false;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    mutable std::mutex mutex;
    std::vector<std::string> heads;
    // Kept until the workers are joined: every socket closes on the destroying thread, after
    // the threads that used it.
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets;
    std::vector<std::thread> workers;
    std::thread acceptor;

    // No exception may leave this function, because one that escapes a thread ends the whole
    // process.
    void Serve(Poco::Net::StreamSocket& socket) {
        try {
            // A client that connects and stays silent would otherwise hold its worker, and with it
            // the destructor's join, for good.
            socket.setReceiveTimeout(Poco::Timespan(5, 0));
            std::string head;
            char c;
            // Reading byte by byte stops right after the blank line, so a request body stays in
            // the socket for the handler. At 65536 bytes the head is passed on as it is.
            while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
                if (socket.receiveBytes(&c, 1) != 1)
                    return;
                head += c;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Recorded before the handler runs, so a client that has its answer can already
                // find its request in Heads().
                heads.push_back(head);
            }
            // A handler that sends without end has to watch stop, or the destructor waits for it
            // forever.
            handler(socket, head, stop);
            socket.shutdown(); // the end of a body that runs to the close
        } catch (...) {
            // The client went away or refused the handshake.
        }
    }

    void Accept() {
        while (!stop) {
            try {
                // Waiting at most 50 ms at a time lets the loop notice stop without a new
                // connection.
                if (!listener->poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                    continue;
                auto socket = std::make_unique<Poco::Net::StreamSocket>(listener->acceptConnection());
                ++connections;
                std::lock_guard<std::mutex> lock(mutex);
                // The plain pointer stays valid when the vector grows, because only the owning
                // pointers move.
                Poco::Net::StreamSocket* accepted = socket.get();
                sockets.push_back(std::move(socket));
                workers.emplace_back([this, accepted] { Serve(*accepted); });
            } catch (...) {
            }
        }
    }

    void Start() {
        // The listener was bound to port 0, so the real number is known only now. It is stored
        // before the thread starts and never changes afterwards.
        port = listener->address().port();
        acceptor = std::thread([this] { Accept(); });
    }
};

RawHttpServer::RawHttpServer(Handler handler) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->listener = std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0));
    m_impl->Start();
}

RawHttpServer::RawHttpServer(Handler handler, const std::string& certFile, const std::string& keyFile)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->tls = true;
    // The key file comes before the certificate here, the reverse of this constructor's own
    // parameters. Clients are not asked for a certificate.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, keyFile,
                                                             certFile, "", Poco::Net::Context::VERIFY_NONE);
    m_impl->listener = std::make_unique<Poco::Net::SecureServerSocket>(
        Poco::Net::SocketAddress("127.0.0.1", 0), 64, context);
    m_impl->Start();
}

RawHttpServer::~RawHttpServer() {
    m_impl->stop = true;
    m_impl->acceptor.join();
    // The workers are joined without the mutex: one that is about to record its head needs that
    // mutex, and joining it under the lock would hang.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        workers.swap(m_impl->workers);
    }
    for (auto& worker : workers)
        worker.join();
}

int RawHttpServer::Port() const {
    return m_impl->port;
}

std::string RawHttpServer::BaseUrl() const {
    return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_impl->port);
}

int RawHttpServer::Connections() const {
    return m_impl->connections;
}

std::vector<std::string> RawHttpServer::Heads() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->heads;
}

// One send may take only part of the text, so the loop goes on from the first unsent byte. Errors
// come back as false, and empty text succeeds without a send.
bool SendAll(Poco::Net::StreamSocket& socket, const std::string& text) {
    try {
        size_t sent = 0;
        while (sent < text.size()) {
            const int n = socket.sendBytes(text.data() + sent, static_cast<int>(text.size() - sent));
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::string RequestPath(const std::string& head) {
    const size_t first = head.find(' ');
    if (first == std::string::npos)
        return {};
    const size_t second = head.find(' ', first + 1);
    // In "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so 8 - 3 - 1 = 4 characters are taken.
    // Without a second space the rest of the head is returned.
    return head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string HttpAnswer(int status, const std::string& contentType, const std::string& body,
                       const std::string& extraHeaders) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    if (!contentType.empty())
        answer += "Content-Type: " + contentType + "\r\n";
    // extraHeaders goes in as it is, so each of its lines must bring its own "\r\n".
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
              "Connection: close\r\n\r\n";
    return answer + body;
}

} // namespace cw_test
