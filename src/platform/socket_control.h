// Stopping a blocking socket from another thread. Nothing here throws.
#pragma once

namespace cw_platform {

// shutdown(2) both directions: a thread blocked in connect, send or receive on the socket
// returns with an error, while the descriptor stays open and owned by that thread, so it
// cannot be reused under it. False when the call failed (for example, not connected yet).
bool ShutdownSocket(int fd);

// Bytes arrived on the socket and not yet read; -1 when that cannot be told.
long SocketBytesWaiting(int fd);

} // namespace cw_platform
