/*
 * Wraps shutdown and the FIONREAD query; a negative descriptor is answered without a system call.
 */
#include "platform/socket_control.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace cw_platform {

bool ShutdownSocket(int fd) {
    if (fd < 0) return false;
    return ::shutdown(fd, SHUT_RDWR) == 0;
}

long SocketBytesWaiting(int fd) {
    if (fd < 0) return -1;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) return -1;
    return waiting;
}

} // namespace cw_platform
