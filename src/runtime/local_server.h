// LocalServerController: runs llama-server as a child process for one local GGUF model at
// a time, watches it until it is ready and while it serves (ServerHealthThread), retries a
// failed start once without multi-token prediction or without --jinja, and stops it. GUI
// thread only, except where noted. The readiness monitor shares only an atomic cancel flag
// with the controller and reports through events posted to the owner while the owner's
// alive token holds. Each launch gets a random key (LLAMA_API_KEY in the child's
// environment) that every request to it carries; a server is ready only when its port's
// listener is our child and it takes that key.
#pragma once

#include "runtime/llama_http.h"
#include "runtime/server_command_line.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class wxEvtHandler;
namespace Poco {
class Logger;
}
namespace cw_platform {
class ChildProcess;
}
struct SlotActionQueue;

// What a ready server said about its context: the n_ctx of its slot (the setting, capped by
// the server at the model's training context) and the training context; 0 while unknown.
// The readiness monitor fills both in before it posts the ready event.
struct ServedContext {
    std::atomic<int> slotTokens{0};
    std::atomic<int> trainingTokens{0};
};
// The n_ctx of the first slot of a /slots answer; 0 when it has none.
int ParseSlotContextTokens(const std::string& slotsBody);
// data[0].meta.n_ctx_train of a /v1/models answer; 0 when it has none.
int ParseTrainingContextTokens(const std::string& modelsBody);

// True when anything accepts a connection on 127.0.0.1 at that port (250 ms); nothing is
// sent to it.
bool ProbeHealthOnPort(int port);
// Who holds a loopback port: nobody, a llama-server another Coralwing started (its command
// line says so, IsCoralwingServerCommandLine), any other llama-server (its /health answers as
// one does: 200 {"status":"ok"}, or 503 with an error object while it loads), or some other
// program (it accepts, but answers otherwise or not within the time-out). Only an
// unauthenticated GET /health is sent.
enum class LoopbackPortHolder { Nobody, CoralwingServer, LlamaServer, OtherProgram };
LoopbackPortHolder FindLoopbackPortHolder(int port, int answerTimeoutMs = 2000);
// Whether a command line is one Coralwing starts llama-server with: its slot folder is a
// Coralwing data folder's ("--slot-save-path" .../Coralwing/cache/kvslots).
bool IsCoralwingServerCommandLine(const std::vector<std::string>& argv);
// Whether a /health answer is a llama-server's.
bool IsLlamaHealthAnswer(int status, const std::string& body);
// A loopback port that nothing listens on now (the system's pick); 0 when none.
int PickFreeLoopbackPort();
// What the user is told when the port was held by another program (a llama-server that
// Coralwing did not start, or something else) and the server was started on another port.
std::string PortMovedNotice(int heldPort, int servedPort, bool heldByLlamaServer = false);
// Checks /slots after ready and logs what it finds ("slotpin: "). Any thread.
void VerifySingleSlot(const LlamaServerAddress& server, Poco::Logger* logger);
// The log line of one /slots answer.
void LogSlotCount(int status, const std::string& body, Poco::Logger* logger);

// Where to get llama.cpp builds, named in the not-found message.
extern const char* const kLlamaCppReleasesUrl;

class LocalServerController {
public:
    LocalServerController(wxEvtHandler* owner, std::weak_ptr<std::atomic<bool>> ownerAlive, Poco::Logger* logger);
    ~LocalServerController();
    LocalServerController(const LocalServerController&) = delete;
    LocalServerController& operator=(const LocalServerController&) = delete;

    // Launches the server; true when it runs and its readiness monitor started. On false
    // an EVT_LOCAL_SERVER_ERROR of the new generation has been posted. The path is taken by
    // value: a caller may pass ModelPath(), which stopping the old server clears.
    bool StartServer(std::string modelPath, const LocalServerOptions& options);
    // Called for every accepted error event; true when it started the one retry.
    bool RetryAfterStartFailure(const std::string& errorText);
    // Ends the current launch: monitor cancelled, process stopped, state cleared.
    void Stop(bool newGeneration);
    // Ends the process only.
    void StopServer();
    bool IsProcessAlive() const;
    // Reaps the server process once it has ended, so that no zombie waits for the next launch.
    void ReapEndedProcess();
    void ClearRetryState();

    const std::string& ModelPath() const { return m_modelPath; }
    const std::string& ProjectorPath() const { return m_projectorPath; }
    // The port of the running launch (or of the last successful one): the requested port, or
    // the free one it moved to when another program held that.
    int Port() const { return m_port; }
    // The model and options of the last launch; they survive a stop.
    const std::string& LastRequestPath() const { return m_lastRequestPath; }
    const LocalServerOptions& LastRequestOptions() const { return m_lastOptions; }
    // Set when the running launch moved off the requested port (PortMovedNotice); else empty.
    const std::string& PortNotice() const { return m_portNotice; }
    // The address of the running launch with its key (for every request made to it).
    LlamaServerAddress Address() const;
    int Generation() const { return m_generation; }
    int64_t StartTime() const { return m_startTime; }
    bool IsJinjaEnabled() const { return m_jinjaEnabled; }
    // The context the running launch has, and the model's training context, as the server
    // reported them once ready; 0 before that and after a stop.
    int ServedContextTokens() const { return m_served ? m_served->slotTokens.load() : 0; }
    int TrainingContextTokens() const { return m_served ? m_served->trainingTokens.load() : 0; }
    bool IsMtpActive() const { return m_mtpActive; }
    int ProcessGroup() const;

    // KV slot of the server, tied to conversations (the conversation key is the path of
    // its conversation file). Best effort; nothing here waits for the server.
    void StampSlotOwner(const std::string& conversationKey);
    void InvalidateSlotOwnership();
    void SaveSlotForConversation(const std::string& conversationKey);
    void RestoreSlotForConversation(const std::string& conversationKey);
    void EnqueueSlotAction(const std::string& kind, const std::string& key, const std::string& requestBody,
                           const std::string& heading);
    void CancelPrewarm(bool abortInFlight);
    void ForgetPrimedPrefix();
    // Queues a prewarm of the stable prompt prefix; false with the reason when skipped.
    bool QueuePrewarm(const std::string& requestBody, const std::string& heading, const std::string& prefixKey,
                      std::string& reasonOut);
    const std::string& SlotOwnerKey() const { return m_slotOwnerKey; }
    bool IsSlotDirty() const { return m_slotDirty; }
    const std::shared_ptr<SlotActionQueue>& SlotQueue() const { return m_slotQueue; }

    // Tuning for tests: how long the monitor waits for readiness (120000 ms), and how long
    // a stop waits after SIGTERM before SIGKILL (10000 ms).
    void SetReadinessTimeoutMs(int ms) { m_readinessTimeoutMs = ms; }
    void SetStopGraceMs(int ms) { m_stopGraceMs = ms; }

private:
    // The port a launch serves on, and the notice when it moved off the requested one.
    struct LaunchPort {
        int port = 0;
        std::string notice;
    };
    // The steps of StartServer, in order. A step that fails has posted the error event of
    // generation gen and returns false (or an empty program).
    void KeepRetryFlagsOnlyForRepeat(const std::string& modelPath, const LocalServerOptions& options);
    bool ChooseLaunchPort(int requestedPort, int gen, LaunchPort& out);
    LlamaServerProgram LocateProgram(int gen);
    bool CheckModelFile(const std::string& modelPath, int gen);
    LlamaServerCommand BuildCommand(const LlamaServerProgram& program, const std::string& modelPath,
                                    const LocalServerOptions& options, int launchPort, int gen);
    std::string OpenServerLog(); // empty when server.log cannot be written
    bool LaunchChild(const LlamaServerCommand& cmd, const std::string& exe, const std::string& logPath, int gen,
                     std::string& keyOut);
    void AdoptLaunch(const std::string& modelPath, const LlamaServerCommand& cmd, const LaunchPort& port,
                     const std::string& key, int gen);
    bool StartHealthMonitor(const std::string& logPath, int generation);
    bool FailMonitor(const std::string& details, int generation);
    void PostError(int generation, const std::string& text);
    int NextGeneration() const;

    std::unique_ptr<cw_platform::ChildProcess> m_process;
    wxEvtHandler* m_owner;
    std::weak_ptr<std::atomic<bool>> m_ownerAlive;
    Poco::Logger* m_logger;
    std::string m_modelPath;
    std::string m_projectorPath;
    std::string m_slotOwnerKey;
    bool m_slotDirty = false;
    std::shared_ptr<SlotActionQueue> m_slotQueue;
    int m_port = 8384;
    // The last successful launch moved from this requested port to that one (0 when it did not).
    int m_movedFrom = 0;
    int m_movedTo = 0;
    std::string m_portNotice;
    std::string m_apiKey; // of the running launch; in memory only, never logged
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<ServedContext> m_served; // of the running launch
    int m_generation = 0;
    int64_t m_startTime = 0;
    std::string m_lastRequestPath;
    LocalServerOptions m_lastOptions;
    bool m_retryWithoutMtp = false;
    bool m_mtpRetryUsed = false;
    bool m_retryWithoutJinja = false;
    bool m_jinjaRetryUsed = false;
    bool m_mtpActive = false;
    bool m_jinjaEnabled = false;
    int m_readinessTimeoutMs = 120000;
    int m_stopGraceMs = 10000;
};
