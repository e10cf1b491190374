#include "tools/web/web_fetch_fixture.h"

#include <Poco/Net/StreamSocket.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using cw_test::SendAll;
using cw_test::WebFetchTest;

namespace {

// A latch the server's connection thread opens once it has sent what the test waits for.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, limit, [this] { return open; });
    }
};

// True when the peer of fd sees the end of the stream (its socket was shut down).
bool PeerSeesEnd(int fd) {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

class WebFetchCancel : public cw_test::WebFetchTest, public ::testing::WithParamInterface<bool> {};

} // namespace

TEST(WebFetchAbort, CancelWithoutRegistrationDoesNothing) {
    CancelAllWebFetches(nullptr);
    auto flag = std::make_shared<std::atomic<bool>>(true);
    CancelAllWebFetches(flag);
    EXPECT_FALSE(IsCancelRequested(WebFetchCancelFlag()));
    EXPECT_TRUE(IsCancelRequested(flag));
    RegisterRequestAbort(nullptr, -1); // nothing to register under, nothing to close
}

TEST(WebFetchAbort, AnOlderRegistrationEndingLeavesTheNewerOne) {
    int first[2], second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        RequestAbortRegistration older = RegisterRequestAbort(flag, first[0]);
        RequestAbortRegistration newer = RegisterRequestAbort(flag, second[0]);
        older.Release();
        EXPECT_TRUE(PeerSeesEnd(first[1])); // its end shut its own socket
        EXPECT_FALSE(PeerSeesEnd(second[1]));
        flag->store(true);
        CancelAllWebFetches(flag);
        EXPECT_TRUE(PeerSeesEnd(second[1]));
    }
    // Both are gone: a late cancel finds nothing.
    CancelAllWebFetches(flag);
    for (int fd : {first[0], first[1], second[0], second[1]})
        ::close(fd);
}

// Stop from another thread during a slow body: the retrieval ends at once with the
// cancellation text, over plain HTTP and TLS alike.
TEST_P(WebFetchCancel, StopDuringASlowBodyEndsTheFetchAtOnce) {
    Latch bodyStarted;
    auto server = StandIn(
        [&bodyStarted](Poco::Net::StreamSocket& socket, const std::string&, const std::atomic<bool>& stop) {
            if (!SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst bytes"))
                return;
            bodyStarted.Open();
            while (!stop && SendAll(socket, "x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        },
        GetParam());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto fetch = std::async(std::launch::async,
                            [&] { return cw_test::FetchForTest(server->BaseUrl() + "/", 15000, cancel); });
    ASSERT_TRUE(bodyStarted.Wait(std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // let the worker block in a read

    const auto stopped = std::chrono::steady_clock::now();
    cancel->store(true);
    CancelAllWebFetches(cancel);
    ASSERT_EQ(fetch.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto elapsed = std::chrono::steady_clock::now() - stopped;
    const auto outcome = fetch.get();
    EXPECT_EQ(outcome.error, "Web fetch cancelled by user.");
    EXPECT_EQ(outcome.body, "");
    EXPECT_LT(elapsed, std::chrono::milliseconds(100));
}

// Stop while the server has not answered yet.
TEST_P(WebFetchCancel, StopBeforeTheAnswerEndsTheFetch) {
    Latch requested;
    auto server = StandIn(
        [&requested](Poco::Net::StreamSocket&, const std::string&, const std::atomic<bool>& stop) {
            requested.Open();
            for (int i = 0; i < 200 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        GetParam());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto fetch = std::async(std::launch::async,
                            [&] { return cw_test::FetchForTest(server->BaseUrl() + "/", 15000, cancel); });
    ASSERT_TRUE(requested.Wait(std::chrono::seconds(10)));
    cancel->store(true);
    CancelAllWebFetches(cancel);
    ASSERT_EQ(fetch.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(fetch.get().error, "Web fetch cancelled by user.");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebFetchCancel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_F(WebFetchTest, AFlagSetBeforeTheStartFetchesNothing) {
    auto server = StandIn([](Poco::Net::StreamSocket&, const std::string&, const std::atomic<bool>&) {});
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(cw_test::FetchForTest(server->BaseUrl() + "/", 15000, cancel).error,
              "Web fetch cancelled by user.");
    EXPECT_EQ(server->Connections(), 0);
}
