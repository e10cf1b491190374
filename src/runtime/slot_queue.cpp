/*
 * Runs save, restore and prewarm actions against the server's slot one after another on a
 * background worker, and names and prunes the slot files. EnqueueSlotActionOn appends an action
 * and starts a worker if none is running; RunSlotWorker takes actions from the front until the
 * queue is empty or stopped. The queue's mutex guards the state shared with other threads, and no
 * network call is made while this code holds it. Each action carries the generation it was made
 * for, checked when it is taken and again just before its request is sent, so work for an earlier
 * server launch is dropped.
 */
#include "runtime/slot_queue.h"

#include "app/app_folders.h"
#include "app/logging.h"
#include "app/post_event.h"
#include "app/text_utils.h"
#include "runtime/prewarm.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr uint64_t kFnvOffset = 0x14650FB0739D0383ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr size_t kKeptSlotFiles = 5;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Paths that differ only in slash direction or ASCII case hash alike: C:\Models\A.gguf becomes
// c:/models/a.gguf. Bytes outside A to Z stay as they are, so UTF-8 sequences are not damaged.
std::string NormaliseForHash(std::string s) {
    for (char& c : s) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// Nobody joins the thread, so the body must own what it uses; EnqueueSlotActionOn captures shared
// pointers for that reason.
void DefaultStartThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

} // namespace

std::shared_ptr<SlotActionQueue> SlotActionQueue::Create() {
    auto queue = std::make_shared<SlotActionQueue>();
    queue->start_thread = DefaultStartThread;
    return queue;
}

std::string HashSlotKeyHex(const std::string& input) {
    uint64_t h = kFnvOffset;
    // unsigned char matters: a signed char of 0x80 or more would be sign-extended and flip the
    // upper bits of h as well. The multiplication wraps modulo 2^64 by design of the hash.
    for (unsigned char c : input) {
        h ^= c;
        h *= kFnvPrime;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Gives the readable part of a slot file name: "/m/My Model.Q4.gguf" becomes "My-Model.Q4". Only
// the last extension goes, and each byte of a non-ASCII character turns into its own '-', so the
// cut at 32 bytes can't split one. A name such as ".gguf" gives an empty stem, which
// MakeSlotFileName refuses.
std::string SlotNameStem(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    for (char& c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) c = '-';
    }
    if (name.size() > 32) name.resize(32);
    return name;
}

std::string MakeSlotFileName(const std::string& modelPath, const std::string& conversationKey) {
    if (modelPath.empty() || conversationKey.empty()) return {};
    // Size and modification time enter the hash, so a model file replaced under the same path gets
    // new slot names and state saved for the old file isn't picked up. If stat fails, the name is
    // built from the path alone.
    std::string identity;
    struct stat st;
    if (::stat(modelPath.c_str(), &st) == 0) {
        identity += "|sz=" + std::to_string(static_cast<long long>(st.st_size));
        identity += "|mt=" + std::to_string(static_cast<long long>(st.st_mtime));
    }
    // The leading tag is part of the hash: changing it gives every conversation a new file name.
    // The 0x1F separators keep the fields apart, so that "ab" with "c" can't produce the same
    // input as "a" with "bc".
    std::string input = "kvslot-v2";
    input += '\x1F';
    input += NormaliseForHash(modelPath) + identity;
    input += '\x1F';
    input += NormaliseForHash(conversationKey);
    const std::string modelStem = SlotNameStem(modelPath);
    const std::string conversationStem = SlotNameStem(conversationKey);
    if (modelStem.empty() || conversationStem.empty()) return {};
    // The stems are there for the reader; the hash tells apart keys whose stems were shortened or
    // cleaned to the same text.
    return modelStem + "__" + conversationStem + "__" + HashSlotKeyHex(input) + ".kvbin";
}

void PruneSlotFilesIn(const std::string& folder, Poco::Logger* logger) {
    struct Entry {
        long long mtime;
        std::string name;
    };
    std::vector<Entry> files;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // A folder that can't be opened gives no entries. An error midway ends the listing, and the
    // files seen so far are still pruned.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test comes first because size() - 6 is unsigned and would wrap for a shorter
        // name.
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".kvbin") != 0) continue;
        struct stat st;
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({static_cast<long long>(st.st_mtime), name});
    }
    if (files.size() <= kKeptSlotFiles) return;
    // Oldest first. Times are whole seconds, so files saved within the same second are ordered by
    // name to keep the choice the same on each run.
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
    });
    // With 7 files, i takes 0 and 1 and the newest five stay. The sum on the left avoids an
    // unsigned subtraction. A file that can't be removed is passed over without a log line.
    for (size_t i = 0; i + kKeptSlotFiles < files.size(); ++i) {
        std::error_code removeError;
        if (std::filesystem::remove(JoinPath(folder, files[i].name), removeError)) {
            LogInfo(logger, "kvslot: pruned " + Quoted(files[i].name));
        }
    }
}

void PruneSlotFiles(Poco::Logger* logger) { PruneSlotFilesIn(GetKvSlotsFolder(), logger); }

void AbortSlotConnection(const std::shared_ptr<Poco::Net::HTTPClientSession>& connection) {
    if (!connection) return;
    try {
        // Shutting the socket down wakes the worker blocked in it; the worker closes it.
        connection->socket().shutdown();
    } catch (...) {
    }
}

// Any thread. The worker_running flag is tested and set under the same lock that adds the action,
// so two callers at once can't start two workers. The thread itself is started after the lock is
// released.
void EnqueueSlotActionOn(const std::shared_ptr<SlotActionQueue>& queue, SlotAction action) {
    bool startWorker = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->actions.push_back(std::move(action));
        if (!queue->worker_running) {
            queue->worker_running = true;
            startWorker = true;
        }
    }
    if (!startWorker) return;
    try {
        // Taken before the thread exists, so the work is registered from the start, and released
        // once the worker has returned. The shared pointer keeps the lambda copyable, which
        // std::function demands.
        auto guard = std::make_shared<InFlightWorkGuard>(InFlightWorkRegistry::Instance().Take());
        auto body = [queue, guard]() mutable {
            RunSlotWorker(queue);
            guard->Release();
        };
        if (queue->start_thread) {
            queue->start_thread(std::move(body));
        } else {
            DefaultStartThread(std::move(body));
        }
    } catch (const std::exception& e) {
        // No worker: the queued action waits for the next one to start a worker.
        std::lock_guard<std::mutex> lock(queue->mutex);
        // Cleared so that the next call tries to start a worker again; left true, the queue would
        // never be served.
        queue->worker_running = false;
        Poco::Logger* logger = queue->actions.empty() ? nullptr : queue->actions.back().logger;
        LogWarning(logger, std::string("kvslot: worker thread could not be started (") + e.what() +
                               ") - full reprocess fallback");
    }
}

void RunSlotWorker(const std::shared_ptr<SlotActionQueue>& queue) {
    for (;;) {
        SlotAction action;
        int live = 0;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            // Finding the queue empty and clearing worker_running happen under one lock. An action
            // is therefore either added before this test and taken by this worker, or added after
            // it and given a new one. With a gap between the two steps it could be left lying.
            if (queue->stopped || queue->actions.empty()) {
                queue->worker_running = false;
                return;
            }
            action = std::move(queue->actions.front());
            queue->actions.pop_front();
            live = queue->live_generation;
            // The prewarm's key is published in the same locked step that takes it off the queue,
            // so other threads find it either queued or in flight. Clearing primed_key here keeps
            // the key of an earlier prewarm from outliving the start of this one.
            if (action.kind == "prewarm" && action.generation == live) {
                queue->in_flight_prewarm_key = action.key;
                queue->primed_key.clear();
            }
        }
        try {
            if (action.generation == live) {
                if (action.kind == "prewarm") {
                    RunPrewarmAction(action, queue);
                } else {
                    RunSlotFileAction(action, queue);
                }
            } else {
                LogInfo(action.logger, "kvslot: dropped stale " + action.kind + " " + Quoted(action.key) +
                                           " (generation " + std::to_string(action.generation) + " != live " +
                                           std::to_string(live) + ")");
            }
        } catch (...) {
            // Every action handles its own failures; nothing may end the worker early.
        }
        // Runs after every action, also a dropped or failed one. Dropping the connection here
        // keeps a later AbandonSlotQueue or StopSlotQueue from shutting down one that is already
        // finished. The lock ends with this pass of the loop, before the next pass takes it again.
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->in_flight_connection.reset();
        queue->in_flight_kind.clear();
        queue->prewarm_cancel_requested = false;
        queue->in_flight_prewarm_key.clear();
    }
}

// Empties the queue but leaves it usable: a later launch can set a new live generation. Generation
// 0 makes an action the worker already holds fail its next check, provided no action is ever given
// generation 0, and the raised epoch does the same for prewarms.
void AbandonSlotQueue(const std::shared_ptr<SlotActionQueue>& queue, Poco::Logger* logger) {
    if (!queue) return;
    size_t pending = 0;
    std::shared_ptr<Poco::Net::HTTPClientSession> inFlight;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        pending = queue->actions.size();
        queue->actions.clear();
        queue->live_generation = 0;
        ++queue->prewarm_epoch;
        queue->primed_key.clear();
        inFlight = queue->in_flight_connection;
    }
    // Done outside the lock, on a shared pointer copied under it, so the session stays alive even
    // if the worker drops its own reference meanwhile.
    AbortSlotConnection(inFlight);
    if (pending > 0 || inFlight) LogInfo(logger, "kvslot: queue abandoned (server stopping)");
}

// Unlike AbandonSlotQueue this is final: nothing here resets stopped, and a worker started
// afterwards leaves at its first check.
void StopSlotQueue(const std::shared_ptr<SlotActionQueue>& queue) {
    if (!queue) return;
    std::shared_ptr<Poco::Net::HTTPClientSession> inFlight;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->stopped = true;
        queue->live_generation = 0;
        queue->actions.clear();
        inFlight = queue->in_flight_connection;
    }
    AbortSlotConnection(inFlight);
}

namespace {

enum class BeginResult { Go, Stale, Superseded };

// The last gate before a request is sent. Checking the generation and publishing the connection
// share one lock: an abandon or stop that comes earlier makes this return Stale, and one that
// comes later finds the connection to shut down. Done separately, a request could go out unseen
// between the two.
BeginResult BeginSlotRequest(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue,
                             const std::shared_ptr<Poco::Net::HTTPClientSession>& connection) {
    std::string reason;
    if (!queue) {
        reason = "queue unavailable";
    } else {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (!queue->stopped && action.generation == queue->live_generation) {
            // A prewarm of the live generation whose epoch has moved on was replaced or cancelled,
            // not orphaned by a restart, so it gets its own result and no log line here.
            if (action.kind == "prewarm" && action.prewarm_epoch != queue->prewarm_epoch) return BeginResult::Superseded;
            queue->in_flight_connection = connection;
            queue->in_flight_kind = action.kind;
            return BeginResult::Go;
        }
        reason = queue->stopped ? std::string("queue stopped")
                                : "generation " + std::to_string(action.generation) + " != live " +
                                      std::to_string(queue->live_generation);
    }
    LogInfo(action.logger,
            "kvslot: dropped stale " + action.kind + " " + Quoted(action.key) + " before send (" + reason + ")");
    return BeginResult::Stale;
}

} // namespace

// Returns 0 for a stale action and -1 for a superseded prewarm, both without sending anything, and
// otherwise what SendLlamaRequest returns. Exceptions pass through to the caller. The session is
// made before the gate because BeginSlotRequest has to publish it.
int PostSlotJson(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue, const std::string& path,
                 const std::string& body, int timeoutSeconds, std::string& responseText) {
    const auto session = MakeLlamaSession(action.server, timeoutSeconds * 1000);
    switch (BeginSlotRequest(action, queue, session)) {
    case BeginResult::Stale:
        return 0;
    case BeginResult::Superseded:
        return -1;
    case BeginResult::Go:
        break;
    }
    return SendLlamaRequest(*session, action.server, "POST", path, body, responseText);
}

// Makes a server reply fit on one log line: line breaks and other control bytes become spaces, and
// 250 bytes come out as the first 200 plus "...".
std::string SanitizeResponseSnippet(const std::string& text) {
    std::string out = text.size() > 200 ? text.substr(0, 200) : text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    if (text.size() > 200) out += "...";
    return out;
}

// For a restore, {"n_restored":512,"timings":{"restore_ms":12}} gives "n_restored=512, 12 ms"; any
// other kind is read with the save names. Missing fields are left out, and a body that can't be
// read gives an empty text, which the caller still logs as ok because the status decides success.
std::string SummarizeSlotResponse(const std::string& kind, const std::string& body) {
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(body);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return {};
        const auto obj = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!obj) return {};
        const bool restore = kind == "restore";
        const std::string countKey = restore ? "n_restored" : "n_saved";
        const std::string timeKey = restore ? "restore_ms" : "save_ms";
        std::string summary;
        if (obj->has(countKey)) summary = countKey + "=" + obj->get(countKey).convert<std::string>();
        const auto timings = obj->getObject("timings");
        if (timings && timings->has(timeKey)) {
            if (!summary.empty()) summary += ", ";
            summary += timings->get(timeKey).convert<std::string>() + " ms";
        }
        return summary;
    } catch (...) {
        return {};
    }
}

void RunSlotFileAction(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue) {
    const std::string label = "kvslot: " + action.kind + " " + Quoted(action.key);
    try {
        // The key goes into the JSON without escaping, so it must contain no quote, backslash or
        // control character. Names from MakeSlotFileName meet this.
        const std::string body = "{\"filename\":\"" + action.key + "\"}";
        std::string response;
        // Slot 0 is the only one, since BuildLlamaServerCommand passes --parallel 1. The timeout
        // is given in seconds, and PostSlotJson turns 120 into 120000 ms.
        const int status = PostSlotJson(action, queue, "/slots/0?action=" + action.kind, body, 120, response);
        // Not sent: a stale action was already logged by BeginSlotRequest, so a second line would
        // only repeat it.
        if (status <= 0) return;
        // A refused save or restore is logged and not tried again.
        if (status < 200 || status > 299) {
            std::string line = label + " failed (HTTP " + std::to_string(status) + ") - full reprocess fallback";
            const std::string snippet = SanitizeResponseSnippet(response);
            if (!snippet.empty()) line += " | " + snippet;
            LogWarning(action.logger, line);
            return;
        }
        const std::string summary = SummarizeSlotResponse(action.kind, response);
        LogInfo(action.logger, label + " ok" + (summary.empty() ? std::string() : " (" + summary + ")"));
    } catch (...) {
        LogWarning(action.logger, label + " failed (connection error/timeout) - full reprocess fallback");
    }
}
