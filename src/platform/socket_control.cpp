#include "platform/socket_control.h"

#include <sys/socket.h>

namespace cw_platform {

bool ShutdownSocket(int fd) {
    if (fd < 0) return false;
    return ::shutdown(fd, SHUT_RDWR) == 0;
}

} // namespace cw_platform
