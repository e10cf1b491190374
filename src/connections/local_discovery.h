// Finding the AI servers that already run on this computer: one probe thread per port of a
// fixed table of loopback ports, each asking for an OpenAI-style catalogue (and, for a single
// model of unknown size, a llama.cpp-style /props). No key is ever sent: the servers met here
// are not ours. Blocking: worker threads only.
#pragma once

#include <wx/string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct LocalServerInfo {
    int port = 0; // 0 while nothing usable answered there
    std::string baseUrl;
    std::string kind; // ServerKindLabel; empty when nothing was found
    std::vector<std::string> modelIds;
    std::map<std::string, int> contextLimits;
};

// The servers found, in port-table order. Waits for every probe.
std::vector<LocalServerInfo> ScanLocalServers();
LocalServerInfo ProbeLocalServer(int port);
// The context size a llama.cpp-style server reports at /props; 0 when unknown.
int QueryLlamaCppContext(const std::string& baseUrl);
std::string ServerKindLabel(int port, const std::string& ownedBy);
// How two local server addresses are compared: no trailing "/", lower case, localhost as 127.0.0.1.
std::string LoopbackUrlKey(std::string url);
// format with the ports text ("8080-8090, 1234, 1919, 8000 and 11434") for its one %s.
wxString FormatScannedPortsText(const wxFormatString& format);

// The fifteen ports, in scan order.
const std::vector<int>& DefaultScanPorts();

namespace cw_discovery_testing {
// Replaces the scanned ports (empty: the default table again); the fixed ports may be taken
// on a test machine.
void SetScanPorts(std::vector<int> ports);
// Runs before each probe thread is started; a hook that throws stands for a thread that
// cannot be started.
void SetThreadStartHook(std::function<void(int port)> hook);
} // namespace cw_discovery_testing
