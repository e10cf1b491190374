// The KV slot queue of the local server: save, restore and prewarm actions for slot 0,
// run one at a time, in order, on a worker thread. The GUI thread only queues, cancels and
// invalidates; the worker holds its own reference to the queue, so the queue outlives the
// controller while an action runs. The queue's mutex guards every field; no HTTP request
// runs under it, and another thread may abort the request in flight.
#pragma once

#include "runtime/llama_http.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Poco {
class Logger;
namespace Net {
class HTTPClientSession;
}
} // namespace Poco

struct SlotAction {
    int generation = 0;
    LlamaServerAddress server; // of the launch the action belongs to
    std::string kind;     // "save", "restore" or "prewarm"
    std::string key;      // slot file name, or the prefix key of a prewarm
    Poco::Logger* logger = nullptr;
    std::string request_body; // prewarm: the /apply-template body
    std::string heading;      // prewarm: the working-context heading
    uint64_t prewarm_epoch = 0;
};

struct SlotActionQueue {
    std::mutex mutex;
    std::deque<SlotAction> actions;
    bool worker_running = false;
    bool stopped = false;
    int live_generation = 0;
    std::shared_ptr<Poco::Net::HTTPClientSession> in_flight_connection;
    std::string in_flight_kind;
    bool prewarm_cancel_requested = false;
    uint64_t prewarm_epoch = 0;
    std::string in_flight_prewarm_key;
    std::string primed_key;

    // Starts the worker thread running the given body; throws when no thread can be made.
    // Replaceable by tests.
    std::function<void(std::function<void()>)> start_thread;

    static std::shared_ptr<SlotActionQueue> Create();
};

// The slot file of a model and a conversation: model stem, "__", conversation stem, "__",
// 16 hex digits, ".kvbin"; empty when either is empty. The hash covers the normalised paths
// and the model file's size and modification time, so a replaced model never restores.
std::string MakeSlotFileName(const std::string& modelPath, const std::string& conversationKey);
// 64-bit FNV-1a (offset basis 0x14650FB0739D0383) as 16 lower-case hex digits.
std::string HashSlotKeyHex(const std::string& input);
// The file name without folder and last extension, bytes outside [A-Za-z0-9._-] as "-",
// at most 32 bytes.
std::string SlotNameStem(const std::string& path);
// Keeps at most 5 ".kvbin" files in the kvslots folder (the newest), before a save.
void PruneSlotFiles(Poco::Logger* logger);
void PruneSlotFilesIn(const std::string& folder, Poco::Logger* logger);

// Appends the action and starts a worker when none runs. A worker that cannot be started
// leaves the queue ready for the next action (its running flag cleared).
void EnqueueSlotActionOn(const std::shared_ptr<SlotActionQueue>& queue, SlotAction action);
// The worker body: runs actions until the queue is empty or stopped.
void RunSlotWorker(const std::shared_ptr<SlotActionQueue>& queue);
// Drops queued work, marks the queue idle (live generation 0) and aborts the request in
// flight (the server is stopping).
void AbandonSlotQueue(const std::shared_ptr<SlotActionQueue>& queue, Poco::Logger* logger);
// The same, for good (the controller is going away).
void StopSlotQueue(const std::shared_ptr<SlotActionQueue>& queue);

// Sends one POST for an action: the HTTP status, 0 when the action is stale (not sent), -1
// when a prewarm was superseded. Network failures and aborts throw.
int PostSlotJson(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue, const std::string& path,
                 const std::string& body, int timeoutSeconds, std::string& responseText);
// A save or restore.
void RunSlotFileAction(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue);
std::string SummarizeSlotResponse(const std::string& kind, const std::string& body);
std::string SanitizeResponseSnippet(const std::string& text);
// Aborts a connection from another thread; exceptions are swallowed.
void AbortSlotConnection(const std::shared_ptr<Poco::Net::HTTPClientSession>& connection);
