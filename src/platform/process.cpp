#include "platform/process.h"

#include "platform/process_launch.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cw_platform {

namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = idtype_t(3);
#endif

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    (void)pid;
    return -1;
}

// Looks at the child without reaping it. Returns 1 ended, 0 running, -1 not observable.
int PeekChild(pid_t pid, int pidfd, ChildExit* how) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int rc;
    do {
        rc = pidfd >= 0 ? ::waitid(P_PIDFD, id_t(pidfd), &info, WEXITED | WNOHANG | WNOWAIT)
                        : ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return -1;
    if (info.si_pid == 0) return 0;
    if (how) {
        how->exited = true;
        if (info.si_code == CLD_EXITED) {
            how->code = info.si_status;
            how->signal = 0;
        } else {
            how->signal = info.si_status;
            how->code = 128 + info.si_status;
        }
    }
    return 1;
}

// One request handed to the spawner thread.
struct SpawnJob {
    const ChildSpec* spec = nullptr;
    std::string error;
    pid_t pid = -1;
    int pidfd = -1;
    int parentFds[3] = {-1, -1, -1};
    bool done = false;
};

// Runs in the spawner thread.
void Spawn(SpawnJob& job) {
    LaunchPlan plan;
    if (!PrepareLaunch(*job.spec, plan, job.error))
        return;

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        job.error = std::string("pipe failed: ") + std::strerror(errno);
        plan.CloseAll();
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(errPipe[0]);
        ExecInChild(plan, parent, errPipe[1]);
    }
    ::close(errPipe[1]);
    if (pid < 0) {
        job.error = std::string("fork failed: ") + std::strerror(errno);
        ::close(errPipe[0]);
        plan.CloseAll();
        return;
    }
    ::setpgid(pid, pid); // also from this side, so the group exists before we return
    plan.CloseChildEnds();

    const int childErrno = ReadChildErrno(errPipe[0]);
    ::close(errPipe[0]);
    if (childErrno != 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        job.error = "cannot start " + plan.program + ": " + std::strerror(childErrno);
        plan.CloseAll();
        return;
    }
    job.pid = pid;
    job.pidfd = OpenPidFd(pid);
    for (int i = 0; i < 3; ++i)
        job.parentFds[i] = plan.ownFds[i];
}

// The thread that forks every child. It lives as long as the process, so a child's
// parent-death signal fires when the application dies, not when some worker thread ends.
class Spawner {
public:
    static Spawner& Get() {
        static Spawner* instance = new Spawner; // never destroyed: children may start late
        return *instance;
    }

    void Run(SpawnJob& job) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_jobs.push_back(&job);
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return job.done; });
    }

private:
    Spawner() {
        std::thread([this] { Loop(); }).detach();
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return !m_jobs.empty(); });
            SpawnJob* job = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            Spawn(*job);
            lock.lock();
            job->done = true;
            m_cv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<SpawnJob*> m_jobs;
};

bool WaitEnded(pid_t pid, int pidfd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int state = PeekChild(pid, pidfd, nullptr);
        if (state != 0) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (timeoutMs >= 0 && left <= 0) return false;
        const int slice = timeoutMs < 0 ? 1000 : int(left < 1000 ? left : 1000);
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice < 10 ? slice : 10));
        }
    }
}

} // namespace

ProcessWatch::ProcessWatch(int pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}

ProcessWatch::~ProcessWatch() { CloseFd(m_pidfd); }

ProcessWatch::ProcessWatch(const ProcessWatch& other)
    : m_pid(other.m_pid), m_pidfd(other.m_pidfd >= 0 ? ::fcntl(other.m_pidfd, F_DUPFD_CLOEXEC, 3) : -1) {}

ProcessWatch& ProcessWatch::operator=(const ProcessWatch& other) {
    if (this != &other) {
        CloseFd(m_pidfd);
        m_pid = other.m_pid;
        m_pidfd = other.m_pidfd >= 0 ? ::fcntl(other.m_pidfd, F_DUPFD_CLOEXEC, 3) : -1;
    }
    return *this;
}

bool ProcessWatch::HasEnded(ChildExit* how) const {
    if (m_pid <= 0) return true;
    return PeekChild(m_pid, m_pidfd, how) != 0;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const ChildSpec& spec, std::string& error) {
    SpawnJob job;
    job.spec = &spec;
    Spawner::Get().Run(job);
    if (job.pid <= 0) {
        error = job.error.empty() ? "cannot start the program" : job.error;
        return nullptr;
    }
    error.clear();
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->m_pid = job.pid;
    child->m_pidfd = job.pidfd;
    child->m_stdin = job.parentFds[0];
    child->m_stdout = job.parentFds[1];
    child->m_stderr = job.parentFds[2];
    return child;
}

ChildProcess::~ChildProcess() {
    if (!m_reaped) Stop(0);
    CloseFd(m_stdin);
    CloseFd(m_stdout);
    CloseFd(m_stderr);
    CloseFd(m_pidfd);
}

void ChildProcess::CloseStdin() { CloseFd(m_stdin); }

ProcessWatch ChildProcess::Watch() const {
    if (m_reaped) return ProcessWatch();
    return ProcessWatch(m_pid, m_pidfd >= 0 ? ::fcntl(m_pidfd, F_DUPFD_CLOEXEC, 3) : -1);
}

bool ChildProcess::IsRunning() const {
    if (m_reaped) return false;
    return PeekChild(m_pid, m_pidfd, nullptr) == 0;
}

void ChildProcess::Reaped(int status) {
    m_reaped = true;
    m_exit = ChildExitFromStatus(status);
}

bool ChildProcess::TryWait(ChildExit& how) {
    if (!m_reaped) {
        if (PeekChild(m_pid, m_pidfd, nullptr) == 0) return false;
        // The leader has ended: whatever it left in its group goes with it, while the group
        // id cannot yet belong to anyone else.
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(m_pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == m_pid) {
            Reaped(status);
        } else {
            m_reaped = true; // reaped elsewhere; nothing more to learn
            m_exit.exited = true;
        }
    }
    how = m_exit;
    return true;
}

bool ChildProcess::WaitFor(int timeoutMs, ChildExit& how) {
    if (!m_reaped && !WaitEnded(m_pid, m_pidfd, timeoutMs)) return false;
    return TryWait(how);
}

void ChildProcess::SignalGroup(int signal) {
    if (!m_reaped) ::kill(-m_pid, signal);
}

bool ChildProcess::Stop(int graceMs, int killWaitMs) {
    if (m_reaped) return true;
    ::kill(-m_pid, SIGTERM);
    if (graceMs > 0) WaitEnded(m_pid, m_pidfd, graceMs);
    ::kill(-m_pid, SIGKILL);
    ChildExit how;
    return WaitFor(killWaitMs, how);
}

std::string FindProgramOnPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

std::string ExecutableFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool CudaDriverAvailable() {
    void* lib = ::dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return false;
    ::dlclose(lib);
    return true;
}

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

bool IsLiveProcessOfOurs(uint64_t pid) {
    if (pid == 0 || pid > uint64_t(INT32_MAX))
        return false;
    if (pid == uint64_t(::getpid()))
        return true;
    // EPERM: a live process of another user, which never writes into our folders.
    return ::kill(pid_t(pid), 0) == 0;
}

void ReturnLargeBlocksToTheSystem() {
    // Both bounds: raising the first raised the second too (free memory at the heap's top
    // is returned only above it).
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // And no pad kept above a trimmed top: a thread's heap gives its top back only when that
    // thread frees into it (malloc_trim leaves every heap's top but the main one's alone), so
    // a request's reader kept the pad and its parse buffers, 100-250 KB, resident after each
    // reply.
    ::mallopt(M_TOP_PAD, 0);
}

void ReturnFreeMemory() { ::malloc_trim(0); }

int SpawnDetached(std::vector<std::string> argv) {
    if (argv.empty() || argv[0].empty()) return ENOENT;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Nothing else of ours: the sockets of a request or of the health thread are not
    // close-on-exec, and the launcher and whatever it starts would hold them for good. A
    // sweep that cannot be made fails the start.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The application ignores SIGPIPE; the program gets the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

} // namespace cw_platform
