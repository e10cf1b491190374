/*
 * Runs a program under a keeper, a process forked from ours that adopts the program's orphaned
 * descendants, so the whole tree can be found and killed. ProcessJob::Start forks the keeper,
 * which forks the program and answers with fixed-size records on a report pipe; a byte on the
 * control pipe, or its closing, tells the keeper to kill everything. On our side WaitProgram and
 * Close both take records through ReadReport, which keeps the flags they share. The first record
 * must be read before the job is handed out, and Close comes last because it gives up both pipes
 * and reaps the keeper.
 */
#include "platform/process_job.h"

#include "platform/process_launch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace cw_platform {

namespace {

// What the keeper tells us, one fixed-size record at a time.
struct KeeperRecord {
    // Two 32-bit fields make 8 bytes without padding, far below PIPE_BUF, so the pipe never
    // interleaves or splits a record on writing.
    int32_t kind;
    int32_t value;
};
// kStarted or kStartFailed is the first record. After kStartFailed the keeper exits; after
// kStarted, kProgramExited comes when the program is reaped, and kClosed is the last one.
enum : int32_t {
    kStarted = 1,       // value: the program's pid
    kStartFailed = 2,   // value: errno of the failed start
    kProgramExited = 3, // value: the program's wait status
    kClosed = 4,        // no process of the job is left
};

// ---- The keeper. It runs in a child forked from a threaded process and does not exec,
// so it makes only async-signal-safe calls: raw system calls on stack buffers.

void KeeperWrite(int fd, int32_t kind, int32_t value) {
    // Only EINTR is retried. Any other failure is dropped, so a keeper whose owner is gone still
    // goes on to kill the tree.
    const KeeperRecord record{kind, value};
    ssize_t n;
    do {
        n = ::write(fd, &record, sizeof record);
    } while (n < 0 && errno == EINTR);
}

// Accepts digits only, so ".", "self" and "12a" are refused, and leaves pid untouched on false.
// The bound is checked after each digit, before v could overflow: 2147483647 passes, 2147483648
// does not.
bool ParsePid(const char* name, int& pid) {
    if (*name < '0' || *name > '9')
        return false;
    long v = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        if (v > 0x7fffffff)
            return false;
    }
    pid = int(v);
    return true;
}

// The record layout the getdents64 system call fills in. The name runs on past its declared single
// byte up to a NUL, so the next record is found through d_reclen, not sizeof.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Calls visit(number) for every numeric entry of an open directory.
template <typename Visit> void ForEachNumericEntry(int dirFd, Visit visit) {
    // On the stack because the keeper must not allocate, and aligned to 8 because the records are
    // read in place through a struct with 64-bit fields.
    alignas(8) char buf[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dirFd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (long off = 0; off < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buf + off);
            int number;
            if (ParsePid(entry->d_name, number))
                visit(number);
            off += entry->d_reclen;
        }
    }
}

// Closes every descriptor above 2 that is not in keep.
void KeeperCloseAllBut(const int* keep, int count) {
    // The keeper never execs, so close-on-exec does nothing for it: without this sweep it would
    // hold copies of our sockets and of other jobs' pipe ends for its whole life. The directory's
    // own descriptor shows up in the listing and is skipped, or the walk would cut itself off.
    // Entries of -1 in keep match nothing.
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    ForEachNumericEntry(dir, [&](int fd) {
        if (fd <= 2 || fd == dir)
            return;
        for (int i = 0; i < count; ++i)
            if (keep[i] == fd)
                return;
        ::close(fd);
    });
    ::close(dir);
}

// The parent pid from the text of /proc/<pid>/stat, -1 when unreadable.
int ParentFromStat(const char* text, long length) {
    // The line reads "pid (name) state ppid ...", and the name may itself hold blanks and
    // brackets, so the last ")" counts. In "42 (a) b) S 7 1" it is at index 8, the state at 10 and
    // the parent pid 7 at 12.
    long close = -1;
    for (long i = 0; i < length; ++i)
        if (text[i] == ')')
            close = i;
    if (close < 0 || close + 4 >= length)
        return -1;
    long i = close + 2; // the state letter
    i += 2;             // and its blank
    long v = 0;
    // Tells a parent pid of 0, which is a valid answer, from a field without digits, which gives
    // -1.
    bool any = false;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        any = true;
    }
    return any ? int(v) : -1;
}

// SIGKILL to every process whose parent is the keeper.
void KeeperKillChildren(pid_t self) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    ForEachNumericEntry(proc, [&](int pid) {
        // The path is put together by hand because the printf family is not async-signal-safe. For
        // 1234 the digits come out as 4, 3, 2, 1 and are copied back in reverse; the 6 bytes of
        // "/stat" include the NUL. The longest pid needs 22 of the 32 bytes.
        char path[32] = "/proc/";
        int len = 6;
        char digits[12];
        int d = 0;
        for (int v = pid; v > 0; v /= 10)
            digits[d++] = char('0' + v % 10);
        while (d > 0)
            path[len++] = digits[--d];
        std::memcpy(path + len, "/stat", 6);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char text[512];
        const ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        // The pid cannot have passed to another process since the read: a child of the keeper
        // stays at least a zombie until the keeper itself waits for it.
        if (n > 0 && ParentFromStat(text, n) == self)
            ::kill(pid, SIGKILL);
    });
    ::close(proc);
}

// ms must stay below 1000, since tv_nsec may not reach a full second. An interrupted sleep goes on
// with the remainder that nanosleep wrote back into ts.
void KeeperSleepMs(long ms) {
    struct timespec ts = {0, ms * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Kills the whole tree below the keeper. A killed process's children are re-parented to
// the keeper before its parent hears of its death, so each pass reaches one level deeper,
// and the keeper is done when it has no child at all.
void KeeperKillAll(pid_t self, pid_t program, int reportFd) {
    // If the program has one child, the first pass kills the program and the child moves up to the
    // keeper; the second pass kills that child, and the next waitpid that finds nobody fails with
    // ECHILD. A result of 0 means children are still there, so another pass follows.
    for (;;) {
        KeeperKillChildren(self);
        int status;
        pid_t r;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
            // A program that is still running at the close is reaped here, so its status goes out
            // ahead of kClosed.
            if (r == program)
                KeeperWrite(reportFd, kProgramExited, status);
        }
        if (r < 0 && errno == ECHILD)
            return;
        KeeperSleepMs(2);
    }
}

// Every path ends in _exit, never in a return or exit, which would run the application's exit
// handlers and flush its copied stdio buffers a second time.
[[noreturn]] void RunKeeper(const LaunchPlan& plan, int controlFd, int reportFd) {
    const pid_t self = ::getpid();
    ::setpgid(0, 0);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    // The fork copied the application's handlers, which must not run in here. The calls for
    // SIGKILL and SIGSTOP fail, without consequence.
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &dfl, nullptr);
    // SIGPIPE is ignored after the general reset, so that reporting to a dead owner returns EPIPE
    // instead of ending the keeper before it has killed the tree.
    struct sigaction ign;
    std::memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, nullptr);
    // SIGCHLD must be blocked to be read from the signalfd, and blocked before the fork so that an
    // early exit stays pending. SIG_SETMASK also drops whatever mask the forking thread had. The
    // subreaper flag has to be set before the program exists, or its first orphans would go to
    // init.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &chld, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    int errPipe[2] = {-1, -1};
    const int sigFd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigFd < 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        KeeperWrite(reportFd, kStartFailed, errno ? errno : EIO);
        ::_exit(1);
    }
    // The descriptors the program inherits stay open until its exec (ExecInChild refuses more
    // than 16).
    int keep[8 + 16] = {controlFd,        reportFd,         sigFd,           errPipe[0], errPipe[1],
                        plan.childFds[0], plan.childFds[1], plan.childFds[2]};
    int kept = 8;
    for (size_t k = 0; k < plan.inheritFds.size() && kept < 8 + 16; ++k)
        keep[kept++] = plan.inheritFds[k];
    KeeperCloseAllBut(keep, kept);

    const pid_t program = ::fork();
    if (program == 0) {
        ::close(errPipe[0]);
        ExecInChild(plan, self, errPipe[1]);
    }
    ::close(errPipe[1]);
    if (program < 0) {
        KeeperWrite(reportFd, kStartFailed, errno);
        ::_exit(1);
    }
    ::setpgid(program, program);
    // With the keeper holding copies of these ends, a reader of the program's output would see no
    // end of file after the program and its children have closed theirs.
    for (int fd : plan.childFds)
        if (fd >= 0)
            ::close(fd);
    const int childErrno = ReadChildErrno(errPipe[0]);
    ::close(errPipe[0]);
    if (childErrno != 0) {
        int status;
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        KeeperWrite(reportFd, kStartFailed, childErrno);
        ::_exit(1);
    }
    KeeperWrite(reportFd, kStarted, program);

    for (;;) {
        // There is no time-out: the keeper sleeps until a child ends or the control pipe has a
        // byte or is hung up. It stays after the program's own exit, so descendants left behind
        // still belong to the job.
        struct pollfd fds[2] = {{controlFd, POLLIN, 0}, {sigFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Handled before the close request, so a program that has already ended is reported with
        // its own status, not killed first. Several deaths can merge into one SIGCHLD, hence the
        // waitpid loop until nothing is left; adopted orphans are reaped there without a report.
        if (fds[1].revents) {
            struct signalfd_siginfo info;
            while (::read(sigFd, &info, sizeof info) > 0) {
            }
            int status;
            pid_t r;
            while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
                if (r == program)
                    KeeperWrite(reportFd, kProgramExited, status);
            }
        }
        if (fds[0].revents)
            break; // a close request, or our owner is gone
    }
    KeeperKillAll(self, program, reportFd);
    KeeperWrite(reportFd, kClosed, 0);
    ::_exit(0);
}

// ---- Our side.

long long NowMs() {
    // The steady clock keeps deadlines right when the wall clock is set.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One record, waiting at most timeoutMs (negative: for ever). 1 read, 0 time-out,
// -1 the keeper's end is closed.
int ReadRecord(int fd, KeeperRecord& record, int timeoutMs) {
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        return 0;
    if (n < 0)
        return -1;
    // A read may return part of a record, so the bytes are gathered until all 8 are there. Records
    // still in the pipe after the keeper's exit are delivered first; only then does read return 0,
    // which becomes -1.
    size_t got = 0;
    while (got < sizeof record) {
        const ssize_t r = ::read(fd, reinterpret_cast<char*>(&record) + got, sizeof record - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        got += size_t(r);
    }
    return 1;
}

struct ProcEntry {
    int ppid = 0;
    char state = '?';
};

// False only when /proc cannot be opened. A process that ends during the scan, or whose line
// cannot be parsed, is left out of the table.
bool ReadProcTable(std::map<int, ProcEntry>& table) {
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return false;
    while (dirent* e = ::readdir(dir)) {
        int pid;
        if (!ParsePid(e->d_name, pid))
            continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
        std::string text;
        if (!std::getline(in, text))
            continue;
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size())
            continue;
        ProcEntry entry;
        entry.state = text[close + 2];
        const int ppid = ParentFromStat(text.data(), long(text.size()));
        if (ppid < 0)
            continue;
        entry.ppid = ppid;
        table[pid] = entry;
    }
    ::closedir(dir);
    return true;
}

} // namespace

std::unique_ptr<ProcessJob> ProcessJob::Start(const ChildSpec& spec, std::string& error) {
    LaunchPlan plan;
    if (!PrepareLaunch(spec, plan, error))
        return nullptr;
    // We write to control and the keeper reads it; report runs the other way. Both are
    // close-on-exec because a copy of control's write end in some other program would hide our
    // death from the keeper.
    int control[2], report[2];
    if (::pipe2(control, O_CLOEXEC) != 0) {
        error = std::string("pipe failed: ") + std::strerror(errno);
        plan.CloseAll();
        return nullptr;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe failed: ") + std::strerror(errno);
        ::close(control[0]);
        ::close(control[1]);
        plan.CloseAll();
        return nullptr;
    }
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        // Our ends must not stay open in the keeper, or it would never see them close.
        ::close(control[1]);
        ::close(report[0]);
        RunKeeper(plan, control[0], report[1]);
    }
    ::close(control[0]);
    ::close(report[1]);
    plan.CloseChildEnds();
    if (keeper < 0) {
        error = std::string("fork failed: ") + std::strerror(errno);
        ::close(control[1]);
        ::close(report[0]);
        plan.CloseAll();
        return nullptr;
    }
    // The object takes the descriptors and the keeper's pid before the first record is read, so a
    // failed start is cleaned up by Close and the destructor.
    std::unique_ptr<ProcessJob> job(new ProcessJob);
    job->m_keeperPid = keeper;
    job->m_control = control[1];
    job->m_report = report[0];
    job->m_stdin = plan.ownFds[0];
    job->m_stdout = plan.ownFds[1];
    job->m_stderr = plan.ownFds[2];
    // Zeroed because kind 0 matches no record: after a time-out or a closed pipe the general
    // message is chosen, not an errno text.
    KeeperRecord record{};
    if (ReadRecord(job->m_report, record, 10000) != 1 || record.kind != kStarted) {
        error = record.kind == kStartFailed
                    ? "cannot start " + plan.program + ": " + std::strerror(record.value)
                    : "cannot start the process keeper";
        job->Close(2000);
        return nullptr;
    }
    job->m_pid = record.value;
    error.clear();
    return job;
}

ProcessJob::~ProcessJob() {
    Close();
    CloseFd(m_stdin);
    CloseFd(m_stdout);
    CloseFd(m_stderr);
}

void ProcessJob::CloseStdin() {
    CloseFd(m_stdin);
}

// True means that something was learnt and the caller should look at the flags again, which
// includes the first notice that the keeper is gone. False means a time-out, or a keeper already
// known to be gone.
bool ProcessJob::ReadReport(int timeoutMs) {
    if (m_keeperGone)
        return false;
    KeeperRecord record{};
    const int r = ReadRecord(m_report, record, timeoutMs);
    if (r == 0)
        return false;
    if (r < 0) {
        m_keeperGone = true;
        return true;
    }
    if (record.kind == kProgramExited) {
        m_programEnded = true;
        m_exit = ChildExitFromStatus(record.value);
    } else if (record.kind == kClosed) {
        m_closeConfirmed = true;
    }
    return true;
}

ProcessJob::WaitResult ProcessJob::WaitProgram(int timeoutMs, ChildExit& how) {
    // A zero or negative timeoutMs only takes in what is already queued. Time left is held at 0 or
    // more below, because a negative value would make poll wait for ever.
    const long long deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    while (!m_programEnded && !m_keeperGone && !m_closed) {
        const long long left = deadline - NowMs();
        if (!ReadReport(int(left > 0 ? left : 0)))
            break;
    }
    // Checked before the failure flags, so the exit status stays available after Close or the
    // keeper's end. In the other cases how is not touched.
    if (m_programEnded) {
        how = m_exit;
        return WaitResult::Exited;
    }
    return m_keeperGone || m_closed ? WaitResult::Failed : WaitResult::Running;
}

bool ProcessJob::LiveProcesses(std::vector<JobProcess>& out, bool withNames) const {
    out.clear();
    if (m_keeperPid <= 0)
        return true;
    std::map<int, ProcEntry> table;
    if (!ReadProcTable(table))
        return false;
    // Indexes the table by parent, so the tree below the keeper can be walked without searching
    // the whole table for each process.
    std::multimap<int, int> children;
    for (const auto& [pid, entry] : table)
        children.emplace(entry.ppid, pid);
    std::vector<int> stack = {m_keeperPid};
    while (!stack.empty()) {
        const int parent = stack.back();
        stack.pop_back();
        auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            const int pid = it->second;
            // Pushed before the filter, so the program is left out of the result but its children
            // are not. With keeper 10, program 11, its child 12 and a zombie 13 below that, only
            // 12 is listed.
            stack.push_back(pid);
            if (pid == m_pid || table[pid].state == 'Z' || table[pid].state == 'X')
                continue;
            JobProcess p;
            p.pid = pid;
            if (withNames) {
                char buf[4096];
                // readlink adds no NUL, so the length comes from n. When the link cannot be read
                // the process is still listed, with an empty executable.
                const ssize_t n =
                    ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
                if (n > 0)
                    p.executable.assign(buf, size_t(n));
            }
            out.push_back(std::move(p));
        }
    }
    return true;
}

bool ProcessJob::Close(int waitMs) {
    // A later call neither waits nor signals; it repeats the first call's result.
    if (m_closed)
        return m_closeConfirmed;
    m_closed = true;
    if (m_control >= 0) {
        const char k = 'K';
        // The result can be ignored because closing the pipe right after wakes the keeper just as
        // well.
        ssize_t ignored = ::write(m_control, &k, 1);
        (void)ignored;
        CloseFd(m_control);
    }
    // One deadline covers both the wait for kClosed and the reaping of the keeper. The program's
    // exit record, if still queued, is taken in on the way, so WaitProgram can report it
    // afterwards.
    const long long deadline = NowMs() + waitMs;
    while (!m_closeConfirmed && !m_keeperGone) {
        const long long left = deadline - NowMs();
        if (left <= 0 || !ReadReport(int(left)))
            break;
    }
    CloseFd(m_report);
    if (m_keeperPid > 0) {
        int status;
        pid_t r;
        for (;;) {
            // Tried at least once even when the deadline has passed. 0 means the keeper still
            // runs; its pid or an error ends the loop.
            r = ::waitpid(m_keeperPid, &status, WNOHANG);
            if (r != 0 || NowMs() >= deadline)
                break;
            ::usleep(2000);
        }
        if (r == 0) {
            // A keeper that does not finish is killed; its tree then falls to init, so
            // the close is not confirmed.
            ::kill(m_keeperPid, SIGKILL);
            while (::waitpid(m_keeperPid, &status, 0) < 0 && errno == EINTR) {
            }
            m_closeConfirmed = false;
        }
    }
    return m_closeConfirmed;
}

} // namespace cw_platform
