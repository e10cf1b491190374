/*
 * Lets a second launch ask the running one for a new window over a Unix-domain socket. Both sides
 * derive the same path from the event name; the sender connects, writes one byte and closes. The
 * listener's thread sleeps in poll on the socket and on a pipe, checks the user of each peer it
 * accepts and then runs the callback. Stop writes to that pipe, joins the thread and only then
 * closes the descriptors, so the thread never polls a closed one.
 */
#include "platform/new_window_signal.h"

#include "platform/runtime_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace cw_platform {

namespace {

// False for an empty path or one that leaves no room for the terminating NUL, which the memset
// supplies. With the 108-byte sun_path of Linux the longest accepted path has 107 bytes.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

std::string NewWindowSocketPath(const std::string& eventName) {
    std::string name = eventName;
    const size_t slash = name.rfind('\\');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // A '/' would point into a subfolder and a NUL would cut the path short, so both become '_'.
    // For user 1000, "Local\Coralwing.OpenNewWindow" ends as "Coralwing.OpenNewWindow-1000.sock"
    // in the private folder.
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty()) return {};
    const std::string folder = PrivateRuntimeFolder();
    if (folder.empty()) return {};
    std::string path = folder + "/" + name + "-" + std::to_string(geteuid()) + ".sock";
    sockaddr_un addr;
    return FillAddress(path, addr) ? path : std::string();
}

bool SignalNewWindow(const std::string& eventName) {
    sockaddr_un addr;
    if (!FillAddress(NewWindowSocketPath(eventName), addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (ok) {
        const char request = 'N';
        // MSG_NOSIGNAL turns a listener that has already closed into a failed send; otherwise
        // SIGPIPE could end this process.
        ok = send(fd, &request, 1, MSG_NOSIGNAL) == 1;
    }
    close(fd);
    return ok;
}

NewWindowListener::~NewWindowListener() { Stop(); }

bool NewWindowListener::Start(const std::string& eventName, std::function<void()> onSignal,
                              std::string* error) {
    auto fail = [&](const std::string& why) {
        // The message is built before the descriptors are closed, since close may change errno.
        // Start clears errno first, so a failure without a system error gets no stale reason.
        if (error) *error = why + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        CloseFd(m_listenFd);
        CloseFd(m_wakeFds[0]);
        CloseFd(m_wakeFds[1]);
        return false;
    };
    if (IsRunning()) return true;
    errno = 0;
    m_path = NewWindowSocketPath(eventName);
    sockaddr_un addr;
    if (!FillAddress(m_path, addr)) return fail("no private folder for the new-window socket");
    // A socket left by a process that died; only a socket of ours is removed.
    struct stat st {};
    // bind fails on a path that exists, so an old socket has to go first. lstat looks at the entry
    // itself, so a symbolic link counts as an unexpected file.
    if (lstat(m_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return fail("unexpected file at " + m_path);
        unlink(m_path.c_str());
    }
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0) return fail("socket");
    // The umask decides the mode of the socket file bind creates; 077 leaves nothing for group and
    // others. It belongs to the whole process, so it is put back right after.
    const mode_t oldMask = umask(077);
    const int bound = bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    umask(oldMask);
    if (bound != 0) return fail("bind " + m_path);
    if (listen(m_listenFd, 8) != 0) return fail("listen");
    // Remembered so that Stop can tell this socket from one that another process has since bound
    // at the same path.
    if (lstat(m_path.c_str(), &st) == 0) m_inode = st.st_ino;
    if (pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    m_onSignal = std::move(onSignal);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void NewWindowListener::Run() {
    for (;;) {
        pollfd fds[2] = {{m_wakeFds[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop request goes ahead of connections still waiting.
        if (fds[0].revents) return;
        if (!(fds[1].revents & POLLIN)) {
            if (fds[1].revents) return;
            continue;
        }
        int conn = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // The peer may have gone between poll and accept; the socket is non-blocking, so this
        // fails rather than hangs.
        if (conn < 0) continue;
        ucred cred {};
        socklen_t len = sizeof(cred);
        const bool sameUser = getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                              len == sizeof(cred) && cred.uid == geteuid();
        // Take the request byte before closing: closing first races the sender's send(),
        // which then fails with EPIPE and the second launch reports no answer.
        if (sameUser) {
            pollfd in = {conn, POLLIN, 0};
            char request = 0;
            // Waits at most a second, so a peer that connects and stays silent cannot hold the
            // thread for good. The byte's value is not examined: the connection itself is the
            // request.
            if (poll(&in, 1, 1000) > 0) {
                ssize_t got = recv(conn, &request, 1, 0);
                (void)got;
            }
        }
        close(conn);
        if (!sameUser) {
            m_refused.fetch_add(1);
            continue;
        }
        if (m_onSignal) m_onSignal();
    }
}

// Must not be called from onSignal: that runs on the very thread joined here. A later call finds
// no thread and descriptors of -1, and does nothing.
void NewWindowListener::Stop() {
    if (m_thread.joinable()) {
        const char wake = 'x';
        ssize_t ignored = write(m_wakeFds[1], &wake, 1);
        (void)ignored;
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        // Remove the socket only while it is still the one we bound.
        struct stat st {};
        if (!m_path.empty() && lstat(m_path.c_str(), &st) == 0 && st.st_ino == m_inode) unlink(m_path.c_str());
    }
    CloseFd(m_listenFd);
    CloseFd(m_wakeFds[0]);
    CloseFd(m_wakeFds[1]);
}

} // namespace cw_platform
