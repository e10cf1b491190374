// Runs a test step in a forked child, for steps that must not touch the test process (a
// writer killed midway) or must run without root's privileges (permission checks).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace cw_test {

// True when the child exited with status 0, that is when fn answered true. With
// dropPrivileges a root test process runs fn as uid and gid 65534, which file permission
// bits bind.
inline bool InChild(const std::function<bool()>& fn, bool dropPrivileges = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (dropPrivileges && ::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        }
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace cw_test
