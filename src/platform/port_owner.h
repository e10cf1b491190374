// Who holds a listening TCP port of this machine's loopback: the owning process of a
// listener, as a TCP table with owner ids tells it. Here: the kernel's socket tables
// (/proc/net/tcp and tcp6) and the descriptors of the processes in one process group.
// Any thread; reads only /proc.
#pragma once

#include <string>
#include <vector>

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

// The processes of this user holding a listener on the port at those addresses, as far as
// their descriptors can be read (another user's are not); empty when none is found.
std::vector<int> FindPortListenerProcesses(int port);

// The command line a process was started with (its argument vector); false when it cannot
// be read (the process ended, or it is a kernel thread).
bool ReadProcessCommandLine(int pid, std::vector<std::string>& argv);

} // namespace cw_platform
