#include "tools/files/python_syntax_check.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tools/files/python_source_coding.h"
#include "tools/files/python_source_reading.h"
#include "tools/process/python_launch.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// The source is compiled under the name of its own descriptor: a SyntaxError without text
// of its own has its line read back from the file it names, and that must be these bytes,
// not whatever the staged name holds by then. The report then names the file as given.
const char kPythonSyntaxCheckProgram[] =
    "import sys,traceback as t\n"
    "def h(c,e,b):\n"
    " if isinstance(e,SyntaxError):e.filename=sys.argv[1]\n"
    " sys.stderr.write(''.join(t.format_exception_only(c,e)))\n"
    "sys.excepthook=h\n"
    "compile(open(3,'rb').read(),'/proc/self/fd/3','exec',dont_inherit=True)";

namespace {

constexpr size_t kMaxCapturedBytes = 65535;
constexpr int kKillWaitMs = 2000;

// Reads everything the child writes until the pipe closes or the deadline passes; beyond
// the cap the pipe is still drained so the child never blocks on it. True at the pipe's end.
bool DrainUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& text, bool& truncated) {
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0 ? false : true;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        if (truncated)
            continue;
        text.append(buffer, size_t(got));
        if (text.size() > kMaxCapturedBytes) {
            text += "\n[... syntax-check output truncated ...]\n";
            truncated = true;
        }
    }
}

} // namespace

PythonSyntaxCheckResult RunPythonSyntaxCheck(const std::string& source, const std::string& path,
                                             int timeoutMs) {
    PythonSyntaxCheckResult result;
    if (path.empty() || path.find('\0') != std::string::npos) {
        result.passed = false;
        result.conclusive = true;
        result.message = "Path conversion failed during Python syntax check.";
        return result;
    }
    // Python would compile other text than the one shown: refused whether Python is there or not.
    const char* chip = nullptr;
    if (std::string refusal = PythonShownSourceRefusal(source, chip); !refusal.empty()) {
        result.passed = false;
        result.conclusive = true;
        result.codingRefused = true;
        result.refusalChip = chip;
        result.message = std::move(refusal);
        return result;
    }
    int error = 0;
    const int sourceFd = cw_platform::CreateMemoryFileWith(source, error);
    if (sourceFd < 0) {
        result.message = "Could not hand the source to the syntax check (" + std::string(std::strerror(error)) +
                         ").";
        return result;
    }
    std::string notes;
    std::unique_ptr<cw_platform::ChildProcess> child;
    for (const PythonLaunchCandidate& candidate :
         BuildPythonCandidates({"-I", "-B", "-X", "utf8", "-c", kPythonSyntaxCheckProgram, path})) {
        cw_platform::ChildSpec spec;
        spec.argv = candidate.argv;
        spec.stdoutMode = cw_platform::ChildStream::Pipe;
        spec.stderrToStdout = true;
        spec.inheritFds = {sourceFd};
        std::string startError;
        child = cw_platform::ChildProcess::Start(spec, startError);
        if (child)
            break;
        notes += "Could not start syntax check (" + startError + ").\n";
    }
    cw_platform::CloseDescriptor(sourceFd);
    if (!child) {
        result.message = notes;
        return result;
    }

    std::string output;
    bool truncated = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool drained = DrainUntil(child->StdoutFd(), deadline, output, truncated);
    cw_platform::ChildExit how;
    bool finished = false;
    if (drained) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        finished = child->WaitFor(left > 0 ? static_cast<int>(left) : 0, how);
    }
    if (!finished) {
        child->Stop(0, kKillWaitMs);
        result.message = "Python syntax check timed out; not treated as a syntax failure.";
        return result;
    }
    output = SanitizeUtf8(output);
    if (how.exited && how.code == 0 && how.signal == 0) {
        result.conclusive = true;
        return result;
    }
    for (const char* name : {"SyntaxError", "IndentationError", "TabError"}) {
        if (output.find(name) != std::string::npos) {
            result.passed = false;
            result.conclusive = true;
            result.message = output;
            return result;
        }
    }
    result.message = !output.empty() ? output
                                     : "Python syntax check could not run (exit " +
                                           std::to_string(static_cast<unsigned>(how.code)) + ").";
    return result;
}
