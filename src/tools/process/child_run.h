// One run of a child program as the runners start them: the program in a job that takes
// its whole process tree down, one reader thread per output pipe with a capture cap, a
// polling wait with cancel, time-out and a hook for progress, the leftover grace after a
// clean exit, and a bounded drain of the pipes. Blocking; the runner's worker thread.
#pragma once

#include "platform/process.h"
#include "tools/process/leftover_processes.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

// The last complete non-blank output line of a run, fed by both pipe readers.
class LiveLineTracker {
public:
    void Feed(const char* data, size_t size);
    // The latest line when one came since the last call.
    bool TakeNew(std::string& line);

private:
    std::mutex m_mutex;
    std::string m_partial;
    std::string m_last;
    bool m_hasNew = false;
};

struct ChildRunKnobs {
    int timeoutMs = 300000; // from the start of the wait
    int waitStepMs = 200;
    int killWaitMs = 2000;
    int leftoverGraceMs = 1500; // negative: no grace and no check, the job closes at once
    int leftoverStepMs = 25;
    int drainMs = 2000;
    size_t captureCap = 4194304; // per stream
    size_t readChunk = 4096;
};

struct ChildRunOutcome {
    bool launched = false;
    std::string launchError;
    int exitCode = -1;
    bool timedOut = false;
    bool cancelled = false;
    bool killed = false;
    bool waitFailed = false;   // the wait could not tell whether the program ended
    bool stillRunning = false; // the program had not ended after the kill wait
    bool pipeStuck = false;
    bool stdoutCapped = false;
    bool stderrCapped = false;
    LeftoverCheck leftover; // only after a clean exit
    std::string stdoutBytes;
    std::string stderrBytes;
};

// Runs spec (its stdout and stderr are piped here; stdin as given). onWaitStep runs after
// each wait step that finds the program still running. cancel may be null.
void RunChildInJob(cw_platform::ChildSpec spec, const ChildRunKnobs& knobs, const std::atomic<bool>* cancel,
                   LiveLineTracker* tracker, const std::function<void()>& onWaitStep, ChildRunOutcome& out);

// A capped stream cut back to its last whole UTF-8 character.
void TrimPartialUtf8Tail(std::string& text);
