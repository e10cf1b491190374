/*
 * Splits a program start between the parent and the forked child. PrepareLaunch resolves the
 * program, builds the argument and environment arrays and opens the streams into a LaunchPlan;
 * ExecInChild only reads that plan, because allocating after a fork could hang on a lock another
 * thread held. An error after the fork travels as an errno value through a pipe that exec closes:
 * WriteErrno sends it and ReadChildErrno receives it.
 */
#include "platform/process_launch.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cw_platform {

// Resetting the variable to -1 makes a second call harmless; otherwise CloseAll after
// CloseChildEnds could close a number the process has since reused.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    // The regular-file test matters because a folder that can be entered also passes X_OK.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void LaunchPlan::CloseChildEnds() {
    for (int& fd : childFds)
        CloseFd(fd);
}

void LaunchPlan::CloseAll() {
    CloseChildEnds();
    for (int& fd : ownFds)
        CloseFd(fd);
}

// Expects a fresh plan, since argv and envp are appended to. Only the stream loop opens anything,
// so earlier failures need no CloseAll. On success the caller owns childFds and ownFds and must
// close its childFds after the fork: while a write end stays open here, reading the matching
// ownFds entry never reaches end of file.
bool PrepareLaunch(const ChildSpec& spec, LaunchPlan& plan, std::string& error) {
    if (spec.argv.empty() || spec.argv[0].empty()) {
        error = "no program given";
        return false;
    }
    plan.program = spec.argv[0];
    plan.dataLimitBytes = spec.dataLimitBytes;
    if (plan.program.find('/') == std::string::npos) {
        plan.program = FindProgramOnPath(plan.program);
        if (plan.program.empty()) {
            error = "program not found on PATH: " + spec.argv[0];
            return false;
        }
    } else if (!IsExecutableFile(plan.program)) {
        error = "program not found or not executable: " + plan.program;
        return false;
    }
    if (!spec.workingFolder.empty()) {
        struct stat st;
        if (::stat(spec.workingFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = "working folder not found: " + spec.workingFolder;
            return false;
        }
    }
    plan.workingFolder = spec.workingFolder;
    for (int fd : spec.inheritFds) {
        if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
            error = "a descriptor to hand the child is not open";
            return false;
        }
    }
    plan.inheritFds = spec.inheritFds;

    // argv points into argvStore, so the store is complete before the first pointer is taken and
    // must not change afterwards. A copied plan would still point into the original's strings.
    plan.argvStore = spec.argv;
    for (auto& a : plan.argvStore)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);

    // Inherited entries named in unsetEnv or setEnv are dropped before the setEnv values are
    // added, so setEnv wins when a name is in both. The name ends at the first '=': A=1=2 is A.
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : spec.unsetEnv)
            drop = drop || u == name;
        for (const auto& kv : spec.setEnv)
            drop = drop || kv.first == name;
        if (!drop)
            plan.envStore.push_back(std::move(entry));
    }
    for (const auto& kv : spec.setEnv)
        plan.envStore.push_back(kv.first + "=" + kv.second);
    // Pointers are taken only after the last push_back, which may move the strings.
    for (auto& e : plan.envStore)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);

    const ChildStream modes[3] = {spec.stdinMode, spec.stdoutMode,
                                  spec.stderrToStdout ? ChildStream::Inherit : spec.stderrMode};
    for (int i = 0; i < 3; ++i) {
        // Stdout was set up in the previous pass, so stderr can duplicate its target. ownFds[2]
        // stays -1: with a pipe, both streams arrive through ownFds[1].
        if (i == 2 && spec.stderrToStdout) {
            plan.childFds[2] = plan.childFds[1] >= 0 ? ::fcntl(plan.childFds[1], F_DUPFD_CLOEXEC, 3) : -1;
            if (plan.childFds[1] >= 0 && plan.childFds[2] < 0) {
                error = std::string("dup failed: ") + std::strerror(errno);
                plan.CloseAll();
                return false;
            }
            continue;
        }
        switch (modes[i]) {
        case ChildStream::Inherit:
            break;
        case ChildStream::Null:
            plan.childFds[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            break;
        case ChildStream::File:
            if (i == 0) {
                plan.childFds[i] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            } else {
                // O_NOFOLLOW refuses a link as the last path component, so O_TRUNC cannot empty
                // the file it points to.
                plan.childFds[i] = ::open(spec.stdoutFile.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
                if (plan.childFds[i] < 0) {
                    error = "cannot create " + spec.stdoutFile + ": " + std::strerror(errno);
                    plan.CloseAll();
                    return false;
                }
            }
            break;
        case ChildStream::Pipe: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) {
                error = std::string("pipe failed: ") + std::strerror(errno);
                plan.CloseAll();
                return false;
            }
            plan.childFds[i] = i == 0 ? p[0] : p[1];
            plan.ownFds[i] = i == 0 ? p[1] : p[0];
            break;
        }
        }
    }
    return true;
}

namespace {

void WriteErrno(int fd, int code) {
    ssize_t ignored = ::write(fd, &code, sizeof code);
    (void)ignored;
}

// Mirrors the record getdents64 writes, so field order and sizes must match the kernel's. d_name
// runs past its one declared byte, within d_reclen.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Marks every descriptor from first on close-on-exec, without allocating; 0 or the errno
// value of the failure. close_range does it in one call; where the kernel or a sandbox
// refuses that, the process's descriptor folder is walked instead.
int SweepDescriptorsFrom(int first) {
    // Marking instead of closing keeps the error pipe usable until exec, so a later chdir or
    // execve failure can still be reported.
    if (::syscall(SYS_close_range, unsigned(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return 0;
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno ? errno : EBADF;
    alignas(8) char buf[4096];
    int failure = 0;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            failure = errno ? errno : EIO;
            break;
        }
        for (long off = 0; off < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buf + off);
            // Advanced before the tests, because each continue below must already stand at the
            // next record.
            off += entry->d_reclen;
            long fd = 0;
            const char* c = entry->d_name;
            if (*c < '0' || *c > '9')
                continue;
            // The bound stops an oversized number early; the leftover digits or the range test
            // then reject it.
            for (; *c >= '0' && *c <= '9' && fd <= 0x7fffffff; ++c)
                fd = fd * 10 + (*c - '0');
            if (*c != '\0' || fd < first || fd > 0x7fffffff || fd == dir)
                continue;
            const int flags = ::fcntl(int(fd), F_GETFD);
            // EBADF means the descriptor closed after its flags were read, so nothing is left to
            // mark.
            if (flags >= 0 && !(flags & FD_CLOEXEC) && ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC) != 0 &&
                errno != EBADF)
                failure = errno;
        }
    }
    ::close(dir);
    return failure;
}

} // namespace

void ExecInChild(const LaunchPlan& plan, pid_t expectedParent, int errFd) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != expectedParent)
        ::_exit(127); // the parent died before the prctl
    // The signal mask and ignored signals survive execve; without both resets the program would
    // start with the application's settings.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP refuse a new action, so failures here are ignored.
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &dfl, nullptr);
    // Move every source above the numbers the child gets first, so a source that happens to
    // be one of them is not overwritten by an earlier dup2. No allocation here: the passed
    // descriptors are few, and more than fit are refused.
    const unsigned passed = unsigned(plan.inheritFds.size());
    // With two passed descriptors firstFree is 5: the child gets them as 3 and 4, and the sources
    // move to 5 or above. Sixteen give 19, the size of src; a seventeenth is refused.
    const int firstFree = 3 + int(passed);
    if (firstFree > 3 + 16 || errFd < 0) {
        WriteErrno(errFd, EMFILE);
        ::_exit(127);
    }
    int src[3 + 16];
    for (int i = 0; i < 3; ++i)
        src[i] = plan.childFds[i] >= 0 ? ::fcntl(plan.childFds[i], F_DUPFD_CLOEXEC, firstFree) : -1;
    for (unsigned k = 0; k < passed; ++k)
        src[3 + k] = ::fcntl(plan.inheritFds[k], F_DUPFD_CLOEXEC, firstFree);
    // The error pipe must survive the moves as well.
    const int err = ::fcntl(errFd, F_DUPFD_CLOEXEC, firstFree);
    errFd = err >= 0 ? err : errFd;
    // dup2 clears close-on-exec on its target, so these numbers survive exec while the copies
    // above them do not. A stream whose source is -1 keeps what the child inherited.
    for (int i = 0; i < firstFree; ++i) {
        if (i >= 3 && src[i] < 0) {
            WriteErrno(errFd, EBADF);
            ::_exit(127);
        }
        if (src[i] >= 0 && ::dup2(src[i], i) < 0) {
            WriteErrno(errFd, errno);
            ::_exit(127);
        }
    }
    // Whatever a library left inheritable (Poco's sockets among it) is closed at exec; a
    // child that would keep some of it is not started.
    if (const int failure = SweepDescriptorsFrom(firstFree); failure != 0) {
        WriteErrno(errFd, failure);
        ::_exit(127);
    }
    if (!plan.workingFolder.empty() && ::chdir(plan.workingFolder.c_str()) != 0) {
        WriteErrno(errFd, errno);
        ::_exit(127);
    }
    if (plan.dataLimitBytes) {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_DATA, &limit) != 0)
            limit.rlim_max = RLIM_INFINITY;
        // The hard limit is only ever lowered. Asking for 512 MiB under a hard limit of 256 MiB
        // leaves 256; under 1 GiB it gives 512.
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > plan.dataLimitBytes)
            limit.rlim_max = plan.dataLimitBytes;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_DATA, &limit) != 0) {
            WriteErrno(errFd, errno);
            ::_exit(127);
        }
    }
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    WriteErrno(errFd, errno);
    ::_exit(127);
}

ChildExit ChildExitFromStatus(int status) {
    ChildExit e;
    e.exited = true;
    if (WIFEXITED(status)) {
        e.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
        // Follows the shell's convention: SIGKILL, number 9, gives 137.
        e.code = 128 + e.signal;
    }
    return e;
}

// Blocks until the child writes or every write end is closed, so the parent must close its own
// write end first. A short read also gives 0.
int ReadChildErrno(int fd) {
    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(fd, &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof childErrno) ? childErrno : 0;
}

} // namespace cw_platform
