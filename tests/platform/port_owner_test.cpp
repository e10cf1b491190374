#include "platform/port_owner.h"

#include "support/fake_llama.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using cw_platform::FindPortListener;
using cw_platform::PortListener;

namespace {

// A listening socket of this process on the loopback address of one family, port 0.
struct OwnListener {
    explicit OwnListener(bool v6) {
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t len = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd, 1) != 0) return;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return;
        port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~OwnListener() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

} // namespace

TEST(PortListener, TellsOurGroupFromOthersAndFromNobody) {
    for (bool v6 : {false, true}) {
        OwnListener own(v6);
        ASSERT_GT(own.port, 0) << v6;
        EXPECT_EQ(FindPortListener(own.port, ::getpgrp()), PortListener::Group) << v6;
        // A group with no process in it holds nothing.
        EXPECT_EQ(FindPortListener(own.port, 0x7ffffff0), PortListener::Other) << v6;
    }
    EXPECT_EQ(FindPortListener(cw_test::FreeLoopbackPort(), ::getpgrp()), PortListener::Nobody);

    cw_test::PortSquatter other(0);
    ASSERT_TRUE(other.Started());
    EXPECT_EQ(FindPortListener(other.Port(), ::getpgrp()), PortListener::Other);
}

// The processes behind a listener and their command lines: ours is found with the argument
// vector it was started with; a free port has none, and another user's process is not read.
TEST(PortListener, ListsTheHoldersOfAPortWithTheirCommandLines) {
    OwnListener own(false);
    ASSERT_GT(own.port, 0);
    EXPECT_EQ(cw_platform::FindPortListenerProcesses(own.port), std::vector<int>{int(::getpid())});
    std::vector<std::string> argv;
    ASSERT_TRUE(cw_platform::ReadProcessCommandLine(::getpid(), argv));
    ASSERT_FALSE(argv.empty());
    EXPECT_NE(argv[0].find("cw_test_"), std::string::npos) << argv[0];
    EXPECT_FALSE(cw_platform::ReadProcessCommandLine(0, argv));
    EXPECT_TRUE(argv.empty());

    EXPECT_TRUE(cw_platform::FindPortListenerProcesses(cw_test::FreeLoopbackPort()).empty());
    if (::geteuid() == 0) { // the squatter then runs as nobody
        cw_test::PortSquatter other(0);
        ASSERT_TRUE(other.Started());
        EXPECT_TRUE(cw_platform::FindPortListenerProcesses(other.Port()).empty());
    }
}
