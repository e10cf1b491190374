// Test helper: starts a probe through each launch road of the platform layer (a child, a job,
// a detached program) while a seccomp filter refuses close_range, as older kernels and
// container sandboxes do; with "fail" it refuses the walk of /proc/self/fd (getdents64) too.
// It holds a descriptor that is not close-on-exec, as a Poco socket is. It prints one line per
// road: the descriptors the probe saw, or "failed" when the road refused to start it.
//   cw_sweep_helper walk|fail <folder>
#include "platform/process.h"
#include "platform/process_job.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool RefuseSweeps(bool walkToo) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getdents64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, walkToo ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The probe writes the descriptors it holds to out, using builtins only.
std::vector<std::string> Probe(const std::string& out) {
    return {"/bin/sh", "-c",
            "exec > \"$0.part\"; for n in $(seq 0 40); do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; "
            "exec >&-; mv \"$0.part\" \"$0\"",
            out};
}

std::string WaitFor(const std::string& path) {
    for (int i = 0; i < 1000 && ::access(path.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string folder = argv[2];
    // As the program does: a keeper that could not start closes its pipe before a write to it.
    cw_platform::IgnoreBrokenPipeSignal();
    if (!RefuseSweeps(std::string(argv[1]) == "fail")) {
        std::printf("no seccomp\n");
        return 3;
    }
    if (::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 30) < 0) // not close-on-exec
        return 4;

    cw_platform::ChildSpec spec;
    std::string error;
    spec.argv = Probe(folder + "/child");
    if (auto child = cw_platform::ChildProcess::Start(spec, error)) {
        cw_platform::ChildExit how;
        child->WaitFor(10000, how);
        std::printf("child: %s\n", WaitFor(folder + "/child").c_str());
    } else {
        std::printf("child: failed\n");
    }
    spec.argv = Probe(folder + "/job");
    if (auto job = cw_platform::ProcessJob::Start(spec, error))
        std::printf("job: %s\n", WaitFor(folder + "/job").c_str());
    else
        std::printf("job: failed\n");
    if (cw_platform::SpawnDetached(Probe(folder + "/detached")) == 0)
        std::printf("detached: %s\n", WaitFor(folder + "/detached").c_str());
    else
        std::printf("detached: failed\n");
    return 0;
}
