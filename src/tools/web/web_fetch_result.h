// The outcome record of one web_fetch_url call, and cancelling a fetch in flight: each hop
// registers its socket under the address of its runner's cancel flag, and
// CancelAllWebFetches shuts that socket down, so a worker blocked on the network returns at
// once. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using WebFetchCancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr const char* kWebFetchCancelledText = "Web fetch cancelled by user.";

// Plain value; moved into the result event.
struct WebFetchResult {
    std::string commandEcho;
    std::vector<std::string> chips; // status chips, in display order
    std::string output;             // the report for the model
    std::string error;              // empty when the fetch succeeded
    std::string outputLanguage;     // "markdown"
    std::string rawArtifactPath;    // the saved response; empty when nothing was saved
    std::string rawArtifactName;
    std::string textArtifactPath; // the extracted text (HTML pages only)
    std::string textArtifactName;
    uint64_t rawArtifactSize = 0;
    uint64_t textArtifactSize = 0;
    int32_t textArtifactLines = 0;
    bool cancelled = false;
};

struct RequestAbortState;

// The registration of one hop's socket; its end (destruction) shuts the socket down unless a
// cancel already did, and removes the registry entry when it is still this one. Move-only.
class RequestAbortRegistration {
public:
    RequestAbortRegistration() = default;
    RequestAbortRegistration(WebFetchCancelFlag flag, std::shared_ptr<RequestAbortState> state);
    RequestAbortRegistration(RequestAbortRegistration&& other) noexcept;
    RequestAbortRegistration& operator=(RequestAbortRegistration&& other) noexcept;
    RequestAbortRegistration(const RequestAbortRegistration&) = delete;
    RequestAbortRegistration& operator=(const RequestAbortRegistration&) = delete;
    ~RequestAbortRegistration();

    // Ends the registration now (what the destructor does).
    void Release();

private:
    WebFetchCancelFlag m_flag;
    std::shared_ptr<RequestAbortState> m_state;
};

// Worker thread, once per hop, right after the socket is made and before it connects. The
// descriptor stays the worker's: a cancel only shuts it down, the worker closes it.
RequestAbortRegistration RegisterRequestAbort(const WebFetchCancelFlag& cancelFlag, int socketFd);

// Shuts down the socket registered under this flag, if any. Callers set the flag first.
// Safe with nothing registered and with a null flag.
void CancelAllWebFetches(const WebFetchCancelFlag& cancelFlag);

// True when the flag exists and is set.
bool IsCancelRequested(const WebFetchCancelFlag& flag);
bool IsCancelRequested(const std::atomic<bool>* flag);
