/*
 * Finds which processes hold a listening TCP port by joining two views of /proc. The socket tables
 * give the inode and user of each listener on the port, and the links in a process's fd folder
 * show which socket inodes it has open. One search answers for a single process group, the other
 * collects every process of this user that holds such a socket; a separate reader splits a
 * process's command line into arguments. Processes can come and go during a scan, so an entry that
 * vanishes is passed over or counted as unreadable.
 */
#include "platform/port_owner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

namespace cw_platform {

namespace {

// One row of a socket table. The inode links it to a descriptor, the uid tells whose socket it is.
struct Listener {
    unsigned long long inode = 0;
    unsigned uid = 0;
};

// Reads exactly eight hex digits at the given offset; the end check refuses a piece that strtoul
// stops in early.
bool ParseHexWord(const std::string& text, size_t at, uint32_t& value) {
    if (at + 8 > text.size()) return false;
    char* end = nullptr;
    const std::string piece = text.substr(at, 8);
    value = uint32_t(std::strtoul(piece.c_str(), &end, 16));
    return end == piece.c_str() + 8;
}

// The kernel prints each 32-bit word of an address as the native value of its network
// bytes, so copying the parsed words back gives the address in network order.
bool Reachable(const std::string& address, bool v6) {
    if (!v6) {
        uint32_t word = 0;
        if (address.size() != 8 || !ParseHexWord(address, 0, word)) return false;
        in_addr a{};
        std::memcpy(&a.s_addr, &word, sizeof word);
        return a.s_addr == htonl(INADDR_LOOPBACK) || a.s_addr == htonl(INADDR_ANY);
    }
    if (address.size() != 32) return false;
    in6_addr a{};
    for (int i = 0; i < 4; ++i) {
        uint32_t word = 0;
        if (!ParseHexWord(address, size_t(i) * 8, word)) return false;
        std::memcpy(a.s6_addr + 4 * i, &word, sizeof word);
    }
    // The mapped form appears when an IPv6 socket is bound to an IPv4 loopback address; the IN6
    // loopback test covers only ::1.
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
    static const unsigned char kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return std::memcmp(a.s6_addr, kMappedLoopback, 16) == 0;
}

// Listening sockets at the port in one table; false when the table cannot be read.
bool ReadListeners(const char* table, bool v6, int port, std::vector<Listener>& out) {
    std::ifstream in(table);
    if (!in.is_open()) return false;
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        long timeout = 0;
        unsigned long long inode = 0;
        // The fields must be read in this order to reach uid and inode; columns after the inode
        // are ignored. A row that does not parse is skipped and does not fail the table.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != "0A") continue; // TCP_LISTEN
        const size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        char* end = nullptr;
        // The port follows the colon in hex, most significant digit first: "0100007F:1F90" is port
        // 8080.
        const long p = std::strtol(local.c_str() + colon + 1, &end, 16);
        if (p != port || !Reachable(local.substr(0, colon), v6)) continue;
        out.push_back({inode, uid});
    }
    return true;
}

// Picks process folders out of /proc and descriptors out of an fd folder, leaving out ".", ".."
// and names such as "self".
bool IsNumber(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

int ProcessGroupOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The program name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one. "42 (a) b) S 1 40" leaves "S 1 40" and gives group 40.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int ppid = 0, group = -1;
    rest >> state >> ppid >> group;
    return group;
}

// Unreadable is kept apart from No so that a caller does not take a closed door for proof that the
// process lacks the socket.
enum class Holds { Yes, No, Unreadable };

Holds HoldsSocket(const std::string& pid, const std::set<unsigned long long>& inodes) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Holds::Unreadable;
    Holds result = Holds::No;
    while (dirent* entry = ::readdir(dir)) {
        if (!IsNumber(entry->d_name)) continue;
        char target[64];
        const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        // readlink writes no terminator, hence the byte kept free above. A longer target is cut,
        // which does no harm: "socket:[...]" with the longest inode number fits easily.
        target[n] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1 && inodes.count(inode)) {
            result = Holds::Yes;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

} // namespace

PortListener FindPortListener(int port, int processGroup) {
    std::vector<Listener> listeners;
    const bool v4 = ReadListeners("/proc/net/tcp", false, port, listeners);
    const bool v6 = ReadListeners("/proc/net/tcp6", true, port, listeners);
    // One readable table is enough, as on a system without IPv6, where tcp6 is absent.
    if (!v4 && !v6) return PortListener::Unknown;
    if (listeners.empty()) return PortListener::Nobody;

    // Our children run as we do: a listener of another user is never theirs.
    std::set<unsigned long long> ours;
    for (const Listener& l : listeners) {
        if (l.uid == unsigned(::geteuid())) ours.insert(l.inode);
    }
    // A group of 0 or less matches no process here, which also keeps the -1 of ProcessGroupOf from
    // ever comparing equal below.
    if (ours.empty() || processGroup <= 0) return PortListener::Other;

    DIR* proc = ::opendir("/proc");
    if (!proc) return PortListener::Unknown;
    bool unreadable = false;
    PortListener result = PortListener::Other;
    while (dirent* entry = ::readdir(proc)) {
        if (!IsNumber(entry->d_name) || ProcessGroupOf(entry->d_name) != processGroup) continue;
        const Holds holds = HoldsSocket(entry->d_name, ours);
        if (holds == Holds::Yes) {
            result = PortListener::Group;
            break;
        }
        // The scan goes on after an unreadable process, because a later member of the group may
        // still give a definite Group.
        unreadable = unreadable || holds == Holds::Unreadable;
    }
    ::closedir(proc);
    // A group member whose descriptors stayed hidden might be the holder, so Other would claim too
    // much.
    if (result == PortListener::Other && unreadable) return PortListener::Unknown;
    return result;
}

std::vector<int> FindPortListenerProcesses(int port) {
    std::vector<Listener> listeners;
    ReadListeners("/proc/net/tcp", false, port, listeners);
    ReadListeners("/proc/net/tcp6", true, port, listeners);
    std::set<unsigned long long> ours;
    for (const Listener& l : listeners) {
        if (l.uid == unsigned(::geteuid()))
            ours.insert(l.inode);
    }
    std::vector<int> pids;
    if (ours.empty())
        return pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* entry = ::readdir(proc)) {
        // A socket inherited across fork is open in several processes, so one listener can yield
        // more than one pid. They come in the order /proc lists them.
        if (IsNumber(entry->d_name) && HoldsSocket(entry->d_name, ours) == Holds::Yes)
            pids.push_back(std::atoi(entry->d_name));
    }
    ::closedir(proc);
    return pids;
}

bool ReadProcessCommandLine(int pid, std::vector<std::string>& argv) {
    argv.clear();
    if (pid <= 0)
        return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!in.is_open())
        return false;
    // Bounded: a command line is at most a few pages; what lies beyond is not needed.
    std::string text(size_t(256) * 1024, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // A file shorter than the buffer leaves the stream in a failed state, so the byte count is
    // what tells how much was read.
    text.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
    if (text.empty())
        return false;
    size_t from = 0;
    // Each argument ends with a NUL: "a", NUL, "b", NUL gives two entries and no empty third.
    // Empty arguments in the middle are kept, and a last piece without its NUL is still taken.
    while (from < text.size()) {
        const size_t nul = text.find('\0', from);
        const size_t end = nul == std::string::npos ? text.size() : nul;
        argv.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return true;
}

} // namespace cw_platform
