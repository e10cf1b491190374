// Child processes for every program the application starts (llama-server, PowerShell,
// Python). A child is started from an argument vector, never through a shell; it leads its
// own process group, which is what Stop ends, and it is killed when the application dies
// (PR_SET_PDEATHSIG, armed from a spawner thread that lives as long as the process, so the
// death of the thread that asked for the child does not take the child with it).
// Only the child's standard streams and the descriptors a spec names are inherited; every
// other descriptor of ours is close-on-exec. A ChildProcess object belongs to one thread at a
// time; a ProcessWatch may be handed to another thread to notice the exit without reaping
// the child.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cw_platform {

enum class ChildStream {
    Null,    // /dev/null
    Pipe,    // a pipe whose parent end the ChildProcess owns
    File,    // a file, created or truncated (stdout and stderr only)
    Inherit, // the parent's own stream
};

struct ChildSpec {
    // argv[0] is the program: a path (with a "/") is run as is, a bare name is looked up
    // on PATH.
    std::vector<std::string> argv;
    std::string workingFolder;                                 // empty: the parent's
    std::vector<std::pair<std::string, std::string>> setEnv;   // added or replaced
    std::vector<std::string> unsetEnv;
    ChildStream stdinMode = ChildStream::Null;
    ChildStream stdoutMode = ChildStream::Null;
    ChildStream stderrMode = ChildStream::Null;
    std::string stdoutFile;       // for ChildStream::File
    bool stderrToStdout = false;  // stderr shares stdout's target (stderrMode ignored)
    // Open descriptors of ours the child inherits as 3, 4, ... in this order (a file checked
    // here and read there, so that what was checked is what the child reads). The caller
    // keeps them open until the start returned.
    std::vector<int> inheritFds;
    // RLIMIT_DATA of the program, inherited by everything it starts; 0 leaves it as ours.
    // The data limit, not the address-space one, which counts reserved space and breaks
    // threaded programs.
    unsigned long long dataLimitBytes = 0;
};

// How a child ended. A child killed by a signal reports code 128 + signal, as shells do.
struct ChildExit {
    bool exited = false;
    int code = 0;
    int signal = 0; // 0 when it exited normally
};

// A second handle on a child: it can see the child end but never reaps it, so the pid
// cannot be reused while a ChildProcess still holds it. Copyable; any thread.
class ProcessWatch {
public:
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch& other);
    ProcessWatch& operator=(const ProcessWatch& other);

    bool Valid() const { return m_pid > 0; }
    int Pid() const { return m_pid; }
    // True once the child has ended (or can no longer be observed); fills how it ended
    // when known.
    bool HasEnded(ChildExit* how = nullptr) const;

private:
    friend class ChildProcess;
    ProcessWatch(int pid, int pidfd);
    int m_pid = 0;
    int m_pidfd = -1;
};

class ChildProcess {
public:
    // Starts the child; null with error filled when it cannot be started (program missing,
    // not executable, working folder missing, output file not creatable).
    static std::unique_ptr<ChildProcess> Start(const ChildSpec& spec, std::string& error);
    ~ChildProcess(); // Stop(0) when still running: no child outlives its owner

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return m_pid; }
    int ProcessGroup() const { return m_pid; }
    // Parent ends of the pipes, -1 when that stream is not a pipe. Owned by this object.
    int StdinFd() const { return m_stdin; }
    int StdoutFd() const { return m_stdout; }
    int StderrFd() const { return m_stderr; }
    void CloseStdin();

    ProcessWatch Watch() const;
    bool IsRunning() const;
    // Reaps the child if it has ended; false while it runs.
    bool TryWait(ChildExit& how);
    // Waits at most timeoutMs (negative: for ever); false when it still runs.
    bool WaitFor(int timeoutMs, ChildExit& how);
    // SIGTERM to the group, at most graceMs for the child to end, then SIGKILL to the group
    // and at most killWaitMs more. Returns true when the child has been reaped. Sends
    // SIGKILL to the group in the end whatever happened, so stragglers the child started
    // do not survive it.
    bool Stop(int graceMs, int killWaitMs = 5000);
    // Sends a signal to the child's whole process group (nothing once it is reaped).
    void SignalGroup(int signal);
    const ChildExit& Exit() const { return m_exit; }

private:
    ChildProcess() = default;
    void Reaped(int status);

    int m_pid = 0;
    int m_pidfd = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    bool m_reaped = false;
    ChildExit m_exit;
};

// Finds a program on PATH the way exec would; empty when none is executable.
std::string FindProgramOnPath(const std::string& name);
// The folder of the running executable (from /proc/self/exe).
std::string ExecutableFolder();
// True when a CUDA driver library can be loaded (the library is unloaded again).
bool CudaDriverAvailable();

// Starts a program detached from us: its own session, standard streams on /dev/null and no
// other descriptor of ours, default SIGPIPE, no death signal, reaped on a thread of its own,
// so it may outlive the application. argv[0] is looked up on PATH unless it holds a "/".
// Returns 0 or the errno value of the failed start (a descriptor sweep that cannot be made
// fails it too).
int SpawnDetached(std::vector<std::string> argv);

// Makes a write to a closed pipe or socket fail with EPIPE instead of ending the process
// (OpenSSL writes to its socket without MSG_NOSIGNAL). Call once at start-up.
void IgnoreBrokenPipeSignal();
// Whether pid names a running process this user may signal (our own included); a leftover
// named after a pid that is not is an orphan of a process that died.
bool IsLiveProcessOfOurs(uint64_t pid);

// Blocks of 128 KiB and more are taken from the system and given back to it whole when freed.
// By default the allocator raises that bound to the largest block freed so far; from then on
// the large transient blocks of a long reply (a step of it widened to wide characters, a
// megabyte each) are carved from the heap and stay resident after they are freed. Free
// memory at the top of the heap goes back above the same bound. Call once at start-up.
void ReturnLargeBlocksToTheSystem();
// Gives the allocator's free pages back to the system, those of every thread's own arena
// too: a thread that read a long stream leaves its buffers' pages resident in an arena that
// no other thread allocates from. Any thread; it holds each arena's lock while it walks it.
void ReturnFreeMemory();

} // namespace cw_platform
