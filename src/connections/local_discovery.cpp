/*
 * Finds AI servers on this computer by probing a list of loopback ports in parallel.
 * ScanLocalServers copies the port list and the hook under the lock, starts the probe threads,
 * joins them and gathers the slots that were filled. Each probe reads the model catalogue, may ask
 * /props for a missing context size, and picks a label from the port and the reported owner. The
 * state shared between calls is the pair of test settings, guarded by its own mutex.
 */
#include "connections/local_discovery.h"

#include "app/base_url.h"
#include "connections/model_catalog.h"
#include "connections/provider_http.h"
#include "connections/provider_presets.h"
#include "app/text_utils.h"

#include <Poco/JSON/Object.h>

#include <mutex>
#include <set>
#include <thread>

namespace {

// Owner names that say nothing about which program serves.
const std::set<std::string>& GenericOwners() {
    // Entries must be lower case, because ServerKindLabel lowercases the owner before looking it
    // up here.
    static const std::set<std::string> owners = {
        "",      "openai",  "system", "user", "organization", "organization_owner",
        "owner", "library", "local",  "me"};
    return owners;
}

struct ScanSeams {
    std::mutex mutex;
    std::vector<int> ports;
    std::function<void(int)> threadStartHook;
};

ScanSeams& Seams() {
    static ScanSeams seams;
    return seams;
}

} // namespace

const std::vector<int>& DefaultScanPorts() {
    static const std::vector<int> ports = {8080, 8081, 8082, 8083, 8084, 8085, 8086, 8087,
                                           8088, 8089, 8090, 1234, 1919, 8000, 11434};
    return ports;
}

namespace cw_discovery_testing {
void SetScanPorts(std::vector<int> ports) {
    std::lock_guard<std::mutex> lock(Seams().mutex);
    Seams().ports = std::move(ports);
}
void SetThreadStartHook(std::function<void(int port)> hook) {
    std::lock_guard<std::mutex> lock(Seams().mutex);
    Seams().threadStartHook = std::move(hook);
}
} // namespace cw_discovery_testing

// The order of the tests decides. A known owner beats the port, so "vllm" on 1234 is "vLLM"; the
// port beats the generic owners, so "library" on 11434 is "Ollama".
std::string ServerKindLabel(int port, const std::string& ownedBy) {
    const std::string owner = ToLowerAscii(ownedBy);
    if (owner == "llamacpp" || owner == "llama.cpp")
        return "llama.cpp server";
    if (owner == "vllm")
        return "vLLM";
    if (port == 1234)
        return "LM Studio";
    if (port == 11434)
        return "Ollama";
    if (port == 1919)
        return "FreeToken";
    if (GenericOwners().count(owner))
        return "Local server";
    return DisplayNameFromModelId(ownedBy);
}

std::string LoopbackUrlKey(std::string url) {
    while (url.size() > 8 && url.back() == '/')
        url.pop_back();
    url = ToLowerAscii(url);
    const size_t at = url.find("://localhost");
    if (at != std::string::npos)
        url.replace(at, 12, "://127.0.0.1");
    return url;
}

wxString FormatScannedPortsText(const wxFormatString& format) {
    // This text is not built from DefaultScanPorts, so a change to that table must be repeated
    // here.
    return wxString::Format(format, "8080-8090, 1234, 1919, 8000 and 11434");
}

// An unreachable server, a status other than 200 and a malformed body all end as 0, so the caller
// needs no error handling.
int QueryLlamaCppContext(const std::string& baseUrl) {
    try {
        ProviderHttpRequest request;
        request.url = JoinServerRootUrl(baseUrl, "/props");
        request.plainHttpOnly = true;
        request.timeoutSeconds = 3;
        request.readPiece = 4096;
        request.bodyLimit = 524288;
        request.headers = {{"Accept", "application/json"}};
        ProviderHttpReply reply;
        SendProviderRequest(request, reply);
        if (reply.status != 200)
            return 0;
        const Poco::JSON::Object::Ptr root = ParseReplyObject(reply.body);
        if (root.isNull())
            return 0;
        // The generation settings win over the root object. A reply without them passes a null
        // object, for which ContextLimitFromJson returns 0.
        const int settings = ContextLimitFromJson(root->getObject("default_generation_settings"));
        return settings != 0 ? settings : ContextLimitFromJson(root);
    } catch (...) {
        return 0;
    }
}

LocalServerInfo ProbeLocalServer(int port) {
    LocalServerInfo info;
    info.baseUrl = "http://127.0.0.1:" + std::to_string(port);
    const FetchModelsResult catalog = FetchModelCatalog(info.baseUrl + "/v1/models", "", "", {}, false, 3);
    if (!catalog.ok || catalog.modelIds.empty())
        return info;
    // Setting the port marks the result as found. The early return above leaves it 0 although
    // baseUrl is already filled, so test port, not baseUrl.
    info.port = port;
    info.modelIds = catalog.modelIds;
    info.contextLimits = catalog.contextLimits;
    // The /props answer names no model here, so it is used only when the catalogue lists exactly
    // one and gave no limit for it.
    if (info.modelIds.size() == 1 && !info.contextLimits.count(info.modelIds[0])) {
        const int limit = QueryLlamaCppContext(info.baseUrl);
        if (limit != 0)
            info.contextLimits[info.modelIds[0]] = limit;
    }
    info.kind = ServerKindLabel(port, catalog.ownedBy);
    return info;
}

std::vector<LocalServerInfo> ScanLocalServers() {
    std::vector<int> ports;
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(Seams().mutex);
        // Both settings are copied, so the lock is free again before the hook runs or a probe
        // blocks.
        ports = Seams().ports.empty() ? DefaultScanPorts() : Seams().ports;
        hook = Seams().threadStartHook;
    }
    // Sized before the first thread starts: each probe writes only its own slot.
    std::vector<LocalServerInfo> slots(ports.size());
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        // A probe whose thread cannot start leaves its slot empty; the scan goes on, and the
        // threads already running are still joined below.
        try {
            if (hook)
                hook(ports[i]);
            // slots and ports are captured by reference and outlive the threads, which are joined
            // before this function returns. The index is copied because the loop goes on changing
            // it.
            threads.emplace_back([&slots, &ports, i] { slots[i] = ProbeLocalServer(ports[i]); });
        } catch (const std::exception&) {
        }
    }
    // Joining also makes each thread's writes visible here, so slots must not be read earlier.
    for (auto& t : threads)
        t.join();
    std::vector<LocalServerInfo> found;
    for (auto& s : slots)
        if (s.port != 0)
            found.push_back(std::move(s));
    return found;
}
