// A program run as a job: every process it starts, however it detaches (a new group, a new
// session, a double fork), ends when the job is closed or when the application dies,
// killed with SIGKILL included.
//
// Each job has a keeper: a small process of ours, forked from the spawner thread without
// exec, that is a child subreaper (PR_SET_CHILD_SUBREAPER). The keeper starts the program
// in a new process group and reaps it; descendants that lose their parent are re-parented
// to the keeper, so the whole tree stays below it. The keeper holds the read end of a pipe
// whose only write end is ours: when the job is closed, or when the application dies and
// the kernel closes that end, the keeper kills every descendant until it has no child left,
// then exits. The program also gets PR_SET_PDEATHSIG, for the case of a keeper killed on
// its own.
//
// A ProcessJob belongs to one thread at a time. Its pipe ends are owned by the object.
#pragma once

#include "platform/process.h"

#include <memory>
#include <string>
#include <vector>

namespace cw_platform {

// One live process of a job other than its program.
struct JobProcess {
    int pid = 0;
    std::string executable; // the path of its program image; empty when unreadable
};

class ProcessJob {
public:
    // Starts the keeper and, through it, the program of spec (stdin, stdout and stderr as
    // for ChildProcess::Start). Null with error filled when either cannot be started.
    static std::unique_ptr<ProcessJob> Start(const ChildSpec& spec, std::string& error);
    ~ProcessJob(); // Close(): nothing of the job outlives the object

    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;

    int Pid() const { return m_pid; } // the program
    int KeeperPid() const { return m_keeperPid; }
    int StdinFd() const { return m_stdin; }
    int StdoutFd() const { return m_stdout; }
    int StderrFd() const { return m_stderr; }
    void CloseStdin();

    enum class WaitResult { Exited, Running, Failed };
    // Waits at most timeoutMs (0: a look) for the program itself to end. Failed when the
    // keeper can no longer tell (it died, or the job was closed before the program ended).
    WaitResult WaitProgram(int timeoutMs, ChildExit& how);
    bool ProgramEnded() const { return m_programEnded; }

    // The processes of the job still alive, the program excluded: the keeper's descendants
    // read from /proc (zombies count as ended). False when /proc could not be read.
    bool LiveProcesses(std::vector<JobProcess>& out, bool withNames) const;

    // Kills every process of the job and waits at most waitMs for the keeper to report
    // that none is left. True when it did. Later calls do nothing and answer the same.
    bool Close(int waitMs = 5000);
    bool Closed() const { return m_closed; }

private:
    ProcessJob() = default;
    // Reads what the keeper reported, waiting at most timeoutMs; false on a time-out.
    bool ReadReport(int timeoutMs);

    int m_keeperPid = 0;
    int m_pid = 0;
    int m_control = -1; // write end: closing it, or a byte, closes the job
    int m_report = -1;  // read end of the keeper's reports
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    bool m_programEnded = false;
    bool m_keeperGone = false;
    bool m_closed = false;
    bool m_closeConfirmed = false;
    ChildExit m_exit;
};

} // namespace cw_platform
