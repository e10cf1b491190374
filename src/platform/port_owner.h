// Who holds a listening TCP port of this machine's loopback: the owning process of a
// listener, as a TCP table with owner ids tells it. Here: the kernel's socket tables
// (/proc/net/tcp and tcp6) and the descriptors of the processes in one process group.
// Any thread; reads only /proc.
#pragma once

namespace cw_platform {

enum class PortListener {
    Group,   // a listener on the port belongs to a process of the group
    Other,   // every listener on the port belongs to someone else
    Nobody,  // nothing listens on the port
    Unknown, // the tables could not be read (no /proc, descriptors not readable)
};

// Listeners on 127.0.0.1, ::1, ::ffff:127.0.0.1 or a wildcard address at port, checked
// against the processes whose process group is processGroup.
PortListener FindPortListener(int port, int processGroup);

} // namespace cw_platform
