/*
 * Keeps one process-wide set of service addresses behind a mutex and hands out copies, so readers
 * never see a half-made replacement.
 */
#include "connections/service_hosts.h"

#include <mutex>

namespace {
std::mutex& HostsMutex() {
    static std::mutex m;
    return m;
}
ServiceHosts& Hosts() {
    static ServiceHosts hosts;
    return hosts;
}
} // namespace

ServiceHosts GetServiceHosts() {
    std::lock_guard<std::mutex> lock(HostsMutex());
    return Hosts();
}

void SetServiceHostsForTesting(const ServiceHosts& hosts) {
    std::lock_guard<std::mutex> lock(HostsMutex());
    Hosts() = hosts;
}
