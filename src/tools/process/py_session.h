// One persistent Python kernel process of the py tool: the kernel script running in a
// private session folder of its own, fed requests on its stdin and answering on its stdout
// in frames of "CWPY1 ", a decimal length, "\n" and that many bytes of UTF-8 JSON. Its
// captured stdout and stderr go to out.log and err.log in the folder; what it writes to
// its crash channel (the stderr pipe) is kept, up to 64 KiB, by a reader thread.
//
// The kernel runs as a job (platform/process_job): killing the session, or the
// application dying, ends the kernel and everything it started.
//
// A session is used by one thread at a time (the execution that holds it); HasExited,
// Kill and StderrText may be called from any thread.
#pragma once

#include "tools/process/python_launch.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cw_platform {
class ProcessJob;
}

constexpr size_t kPyFrameMaxHeaderBytes = 64;   // the header must be complete within these
constexpr size_t kPyFrameMaxHeaderLine = 32;    // header line without its "\n"
constexpr size_t kPyFrameMaxPayload = 33554432; // 32 MiB
constexpr size_t kPySessionStderrKeep = 65536;  // crash channel bytes kept
constexpr size_t kPyCaptureReadLimit = 262144;  // salvaged from a capture file
constexpr size_t kPyCaptureTrimSize = 4194305;  // a capture file is cut back to this
constexpr unsigned long long kPySessionDataLimit = 2147483648ULL;

// The ways to start the kernel: each candidate's argv, then the kernel path and the session
// folder. python3, then python, each with "-P -X utf8 -B -u" (the kernel needs nothing of its
// folder on sys.path, and the code it runs finds the standard library first).
const std::vector<PythonLaunchCandidate>& DefaultSessionLaunchers();

// What a session start may differ in (tests give a stand-in kernel or launcher).
struct PySessionStartConfig {
    std::vector<PythonLaunchCandidate> launchers; // empty: DefaultSessionLaunchers()
    std::string kernelText;                       // empty: the embedded kernel
    // Variables kept out of the kernel's environment, as the runners keep them from theirs:
    // those a stored key refers to.
    std::vector<std::string> unsetEnv;
    double handshakeSeconds = 10;
};

enum class FrameReadStatus { Ok = 0, TimedOut = 1, Cancelled = 2, Failed = 3, Desync = 4 };

class PySession {
public:
    ~PySession(); // the tear-down: kill, wait, reader joined, folder removed
    PySession(const PySession&) = delete;
    PySession& operator=(const PySession&) = delete;

    // One frame of payload in one write; false with error set when it cannot be written.
    bool WriteFrame(const std::string& payload, std::string& error);
    // Waits for one reply frame, polling at most 50 ms at a time and looking at cancel
    // (may be null) and deadline (a MonotonicSeconds() time) between waits. A byte on
    // wakeFd (when not -1) ends a wait at once, so a cancel is seen without delay.
    FrameReadStatus ReadFrame(const std::shared_ptr<std::atomic<bool>>& cancel, double deadline,
                              std::string& payload, std::string& error, int wakeFd = -1);
    // False while the kernel runs; true when it has ended (exitCode, when not null, gets
    // its code, or 4294967295 when that cannot be had) or there is no kernel. Waits at
    // most waitMs for the end.
    bool HasExited(unsigned* exitCode, int waitMs = 0);
    // The kept crash-channel text (valid UTF-8). After the kernel has ended it waits at
    // most waitMs for the reader to take what is still in the pipe.
    std::string StderrText(int waitMs = 0) const;
    // Ends the kernel and everything it started; once (later calls do nothing).
    void Kill();
    bool Killed() const { return killed.load(); }

    int ProcessId() const { return processId; }
    const std::string& Folder() const { return folder; }

    std::string launcherName;
    std::string pythonVersion;
    std::string key;
    std::vector<std::string> unsetEnv; // what the kernel was started without
    int nextRequestId = 1; // the handshake uses 0
    std::atomic<int> execCount{0};
    std::atomic<double> lastUse{0};
    std::atomic<bool> killed{false};

private:
    friend std::shared_ptr<PySession> StartPySession(const std::string& cwd, const std::string& key,
                                                     const std::shared_ptr<std::atomic<bool>>& cancelFlag,
                                                     std::string& error, const PySessionStartConfig& config,
                                                     int wakeFd);
    PySession() = default;
    void DrainStderr();
    void TrimCaptures() const;

    std::unique_ptr<cw_platform::ProcessJob> m_job;
    mutable std::mutex m_jobMutex; // the job's waits and its close
    int processId = 0;
    int m_stdin = -1;  // owned by the job
    int m_stdout = -1; // owned by the job
    int m_stderr = -1; // owned by the job
    int m_wake[2] = {-1, -1};
    std::thread m_stderrThread;
    std::atomic<bool> m_stderrDone{false};
    mutable std::mutex m_stderrMutex;
    std::string m_stderrText;
    std::string folder;
};

// A live, handshaken session in a new session folder, started with the first launcher
// that works, in cwd (the current folder when empty); null with error set otherwise.
std::shared_ptr<PySession> StartPySession(const std::string& cwd, const std::string& key,
                                          const std::shared_ptr<std::atomic<bool>>& cancelFlag,
                                          std::string& error, const PySessionStartConfig& config = {},
                                          int wakeFd = -1);

// A new 0700 session folder in the private runtime folder; empty with error set.
std::string CreateSessionFolder(std::string& error);
// Removes the kernel script, the capture files and the folder itself (nothing else).
void RemoveSessionFolder(const std::string& folder);
// At most 262144 bytes of a capture file as valid UTF-8; truncated when more were there.
std::string ReadCaptureFile(const std::string& path, bool& truncated);
// Cuts a capture file longer than 4194305 bytes back to that size; failures are ignored.
void TrimCaptureFile(const std::string& path);
// Copies valid 1-4 byte sequences; every other byte becomes "?".
std::string MakeValidUtf8(const std::string& bytes);
// "CWPY1 <length>\n" + payload.
std::string EncodePyFrame(const std::string& payload);

// How a reply's header decides; used by ReadFrame on the bytes gathered so far.
enum class FrameHeaderState { NeedMore, Ready, Desync };
FrameHeaderState ParsePyFrameHeader(const std::string& buffer, size_t& payloadStart, size_t& length,
                                    std::string& error);
