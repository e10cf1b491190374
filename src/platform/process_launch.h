// Internal to the process layer: what ChildProcess and ProcessJob share to start a program.
// PrepareLaunch does everything that allocates before the fork; ExecInChild runs in the
// forked child and makes only async-signal-safe calls until exec.
#pragma once

#include "platform/process.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace cw_platform {

struct LaunchPlan {
    std::string program; // resolved path
    std::vector<std::string> argvStore;
    std::vector<std::string> envStore;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string workingFolder;
    int childFds[3] = {-1, -1, -1}; // the child's ends of its three streams (-1: inherit)
    int ownFds[3] = {-1, -1, -1};   // our ends of the pipes
    std::vector<int> inheritFds;    // given to the child as 3, 4, ... (not owned)
    unsigned long long dataLimitBytes = 0;

    void CloseChildEnds();
    void CloseAll();
};

void CloseFd(int& fd);
bool IsExecutableFile(const std::string& path);

// False with error filled when the program, the folder or a stream cannot be had.
bool PrepareLaunch(const ChildSpec& spec, LaunchPlan& plan, std::string& error);

// In the forked child: a new process group, SIGKILL when the parent dies (and _exit at
// once when expectedParent is already gone), default signals, the three streams, the
// inherited descriptors, the folder, exec. On failure writes errno to errFd and exits 127.
[[noreturn]] void ExecInChild(const LaunchPlan& plan, pid_t expectedParent, int errFd);

// How a child ended, from its wait status.
ChildExit ChildExitFromStatus(int status);

// The errno a child wrote before exec failed, 0 when exec succeeded (the pipe closed).
int ReadChildErrno(int fd);

} // namespace cw_platform
