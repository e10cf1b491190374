#include "tools/process/py_session.h"

#include "platform/process_job.h"
#include "platform/runtime_folder.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/session_kernel.h"

#include <Poco/JSON/Parser.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "CWPY1 ";
constexpr size_t kMagicLength = 6;
constexpr size_t kReadChunk = 8192;
constexpr int kWaitStepMs = 50;
constexpr int kKillWaitMs = 2000;

std::string ErrnoText(const char* call, int code) {
    return std::string(call) + " failed, error=" + std::to_string(code);
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool WriteAll(int fd, const char* data, size_t size, int& code) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteKernelScript(const std::string& path, const std::string& text, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = ErrnoText("open(cw_kernel.py)", errno);
        return false;
    }
    int code = 0;
    const bool ok = WriteAll(fd, text.data(), text.size(), code);
    ::close(fd);
    if (!ok)
        error = ErrnoText("write(cw_kernel.py)", code);
    return ok;
}

std::string TriedLaunchers(const std::vector<PythonLaunchCandidate>& launchers) {
    std::string text;
    for (size_t i = 0; i < launchers.size(); ++i) {
        if (i > 0)
            text += launchers.size() == 2 ? " and " : (i + 1 == launchers.size() ? ", and " : ", ");
        text += launchers[i].name;
    }
    return text;
}

} // namespace

const std::vector<PythonLaunchCandidate>& DefaultSessionLaunchers() {
    static const std::vector<PythonLaunchCandidate> launchers =
        BuildPythonCandidates({"-P", "-X", "utf8", "-B", "-u"});
    return launchers;
}

std::string MakeValidUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        if (c < 0x80)
            length = 1;
        else if ((c & 0xE0) == 0xC0)
            length = 2;
        else if ((c & 0xF0) == 0xE0)
            length = 3;
        else if ((c & 0xF8) == 0xF0)
            length = 4;
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string EncodePyFrame(const std::string& payload) {
    std::string frame = kMagic + std::to_string(payload.size()) + "\n";
    frame += payload;
    return frame;
}

FrameHeaderState ParsePyFrameHeader(const std::string& buffer, size_t& payloadStart, size_t& length,
                                    std::string& error) {
    const size_t p = buffer.find('\n');
    if (p == std::string::npos) {
        if (buffer.size() <= kPyFrameMaxHeaderBytes)
            return FrameHeaderState::NeedMore;
        error = "protocol desync: no frame header in first 64 bytes";
        return FrameHeaderState::Desync;
    }
    if (p > kPyFrameMaxHeaderLine || buffer.compare(0, kMagicLength, kMagic) != 0 || p < kMagicLength) {
        error = "protocol desync: bad frame header";
        return FrameHeaderState::Desync;
    }
    const std::string digits = buffer.substr(kMagicLength, p - kMagicLength);
    bool ok = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long value = 0;
    for (size_t i = 0; ok && i < digits.size(); ++i) {
        value = value * 10 + unsigned(digits[i] - '0');
        ok = value <= kPyFrameMaxPayload;
    }
    if (!ok) {
        error = "protocol desync: bad frame length '" + digits + "'";
        return FrameHeaderState::Desync;
    }
    payloadStart = p + 1;
    length = size_t(value);
    return FrameHeaderState::Ready;
}

std::string CreateSessionFolder(std::string& error) {
    std::string why;
    const std::string parent = cw_platform::PrivateRuntimeSubfolder("Coralwing/PySessions", why);
    if (parent.empty()) {
        error = "could not create session temp dir (" + why + ")";
        return {};
    }
    static std::atomic<unsigned> counter{0};
    const std::string prefix =
        "s" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) + "_";
    const std::string folder = cw_platform::CreateUniquePrivateFolder(parent, prefix, why);
    if (folder.empty())
        error = "could not create session temp dir " + parent + "/" + prefix + "XXXXXX (" + why + ")";
    return folder;
}

void RemoveSessionFolder(const std::string& folder) {
    if (folder.empty())
        return;
    for (const char* name : {"cw_kernel.py", "out.log", "err.log"})
        ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

void TrimCaptureFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= off_t(kPyCaptureTrimSize))
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > off_t(kPyCaptureTrimSize)) {
        const int ignored = ::ftruncate(fd, off_t(kPyCaptureTrimSize));
        (void)ignored;
    }
    ::close(fd);
}

std::string ReadCaptureFile(const std::string& path, bool& truncated) {
    truncated = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes;
    char buf[8192];
    while (bytes.size() < kPyCaptureReadLimit) {
        const size_t want = std::min(sizeof buf, kPyCaptureReadLimit - bytes.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buf, size_t(n));
    }
    if (bytes.size() >= kPyCaptureReadLimit) {
        char extra;
        ssize_t n;
        do {
            n = ::read(fd, &extra, 1);
        } while (n < 0 && errno == EINTR);
        truncated = n == 1;
    }
    ::close(fd);
    return MakeValidUtf8(bytes);
}

// ---- PySession

PySession::~PySession() {
    Kill();
    if (m_job) {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_job->CloseStdin();
    }
    if (m_stderrThread.joinable()) {
        const char wake = 'x';
        const ssize_t ignored = ::write(m_wake[1], &wake, 1);
        (void)ignored;
        m_stderrThread.join();
    }
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
    m_job.reset();
    RemoveSessionFolder(folder);
}

void PySession::Kill() {
    bool expected = false;
    if (!killed.compare_exchange_strong(expected, true))
        return;
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (m_job)
        m_job->Close(kKillWaitMs);
}

bool PySession::HasExited(unsigned* exitCode, int waitMs) {
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (!m_job)
        return true;
    cw_platform::ChildExit how;
    const auto r = m_job->WaitProgram(waitMs, how);
    if (r == cw_platform::ProcessJob::WaitResult::Running)
        return false;
    if (exitCode)
        *exitCode = r == cw_platform::ProcessJob::WaitResult::Exited ? unsigned(how.code) : 4294967295u;
    return true;
}

std::string PySession::StderrText(int waitMs) const {
    if (waitMs > 0 && m_stderrThread.joinable()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!m_stderrDone.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(m_stderrMutex);
    return MakeValidUtf8(m_stderrText);
}

void PySession::DrainStderr() {
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{m_stderr, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (!fds[0].revents)
            continue;
        const ssize_t n = ::read(m_stderr, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_stderrMutex);
        if (m_stderrText.size() < kPySessionStderrKeep)
            m_stderrText.append(buf, std::min(size_t(n), kPySessionStderrKeep - m_stderrText.size()));
    }
    m_stderrDone.store(true);
}

void PySession::TrimCaptures() const {
    TrimCaptureFile(folder + "/out.log");
    TrimCaptureFile(folder + "/err.log");
}

bool PySession::WriteFrame(const std::string& payload, std::string& error) {
    const std::string frame = EncodePyFrame(payload);
    int code = 0;
    if (m_stdin < 0 || !WriteAll(m_stdin, frame.data(), frame.size(), code)) {
        error = ErrnoText("write(frame)", m_stdin < 0 ? EBADF : code);
        return false;
    }
    return true;
}

FrameReadStatus PySession::ReadFrame(const std::shared_ptr<std::atomic<bool>>& cancel, double deadline,
                                     std::string& payload, std::string& error, int wakeFd) {
    std::string buffer;
    size_t payloadStart = 0;
    size_t length = 0;
    bool headerParsed = false;
    bool ended = false; // the pipe reached its end: every writer is gone
    bool exitSeen = false;
    char chunk[kReadChunk];
    int waitMs = 0;
    for (;;) {
        // Drain what the pipe holds before parsing; wait only when it is empty.
        pollfd p[2] = {{m_stdout, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            error = ErrnoText("poll(frame)", errno);
            return FrameReadStatus::Failed;
        }
        if (ready > 0 && wakeFd >= 0 && p[1].revents && !p[0].revents) {
            if (cancel && cancel->load())
                return FrameReadStatus::Cancelled;
            char drop[64];
            while (::read(wakeFd, drop, sizeof drop) > 0) {
            } // a wake without a cancel: nothing to do
            ready = 0;
        }
        if (ready > 0 && p[0].revents) {
            const ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                error = ErrnoText("read(frame)", errno);
                return FrameReadStatus::Failed;
            }
            if (n > 0) {
                buffer.append(chunk, size_t(n));
                waitMs = 0;
                continue;
            }
            ended = true;
        }
        if (!headerParsed) {
            switch (ParsePyFrameHeader(buffer, payloadStart, length, error)) {
            case FrameHeaderState::Desync:
                return FrameReadStatus::Desync;
            case FrameHeaderState::Ready:
                headerParsed = true;
                break;
            case FrameHeaderState::NeedMore:
                break;
            }
        }
        if (headerParsed && buffer.size() - payloadStart >= length) {
            payload.assign(buffer, payloadStart, length);
            TrimCaptures();
            return FrameReadStatus::Ok;
        }
        if (cancel && cancel->load())
            return FrameReadStatus::Cancelled;
        if (MonotonicSeconds() >= deadline)
            return FrameReadStatus::TimedOut;
        if (!ended && HasExited(nullptr) && !exitSeen) {
            // What the kernel wrote before it ended is still read to the end.
            exitSeen = true;
            waitMs = 0;
            continue;
        }
        if (ended || exitSeen) {
            error = "kernel process exited mid-request";
            return FrameReadStatus::Failed;
        }
        TrimCaptures();
        waitMs = kWaitStepMs;
    }
}

std::shared_ptr<PySession> StartPySession(const std::string& cwd, const std::string& key,
                                          const std::shared_ptr<std::atomic<bool>>& cancelFlag,
                                          std::string& error, const PySessionStartConfig& config,
                                          int wakeFd) {
    const auto& launchers = config.launchers.empty() ? DefaultSessionLaunchers() : config.launchers;
    std::string kernelText = config.kernelText;
    if (kernelText.empty() && !LoadSessionKernelScript(kernelText, error))
        return nullptr;
    std::string startLog;
    for (const auto& launcher : launchers) {
        if (cancelFlag && cancelFlag->load()) {
            error = "cancelled before the session could start";
            return nullptr;
        }
        std::string folderPath = CreateSessionFolder(error);
        if (folderPath.empty())
            return nullptr;
        const std::string kernelPath = folderPath + "/cw_kernel.py";
        if (!WriteKernelScript(kernelPath, kernelText, error)) {
            RemoveSessionFolder(folderPath);
            return nullptr;
        }
        cw_platform::ChildSpec spec;
        spec.argv = launcher.argv;
        spec.argv.push_back(kernelPath);
        spec.argv.push_back(folderPath);
        spec.workingFolder = cwd;
        spec.stdinMode = cw_platform::ChildStream::Pipe;
        spec.stdoutMode = cw_platform::ChildStream::Pipe;
        spec.stderrMode = cw_platform::ChildStream::Pipe;
        spec.dataLimitBytes = kPySessionDataLimit;
        spec.unsetEnv = config.unsetEnv;
        std::string startError;
        auto job = cw_platform::ProcessJob::Start(spec, startError);
        if (!job) {
            startLog += launcher.name + ": " + startError + "\n";
            RemoveSessionFolder(folderPath);
            continue;
        }
        std::shared_ptr<PySession> session(new PySession);
        session->m_stdin = job->StdinFd();
        session->m_stdout = job->StdoutFd();
        session->m_stderr = job->StderrFd();
        session->processId = job->Pid();
        session->m_job = std::move(job);
        session->folder = folderPath;
        session->launcherName = launcher.name;
        session->key = key;
        session->unsetEnv = config.unsetEnv;
        session->lastUse.store(MonotonicSeconds());
        if (::pipe2(session->m_wake, O_CLOEXEC) != 0) {
            error = ErrnoText("pipe", errno);
            return nullptr; // the session's destructor tears it down
        }
        session->m_stderrThread = std::thread([raw = session.get()] { raw->DrainStderr(); });

        std::string reason;
        std::string payload;
        FrameReadStatus status = FrameReadStatus::Failed;
        if (session->WriteFrame("{\"id\":0,\"op\":\"ping\"}", reason))
            status = session->ReadFrame(cancelFlag, MonotonicSeconds() + config.handshakeSeconds, payload,
                                        reason, wakeFd);
        if (status == FrameReadStatus::Cancelled) {
            error = "cancelled during session startup";
            return nullptr;
        }
        if (status == FrameReadStatus::Ok) {
            try {
                Poco::JSON::Parser parser;
                const auto reply = parser.parse(payload).extract<Poco::JSON::Object::Ptr>();
                if (reply && reply->has("ok") && reply->get("ok").isBoolean() &&
                    reply->getValue<bool>("ok")) {
                    const auto python = reply->get("python");
                    session->pythonVersion =
                        python.isString() ? python.extract<std::string>() : std::string();
                    error.clear();
                    return session;
                }
                reason = "handshake ping was rejected by the kernel";
            } catch (const std::exception& e) {
                reason = std::string("handshake parse error: ") + e.what();
            }
        } else if (reason.empty()) {
            reason = status == FrameReadStatus::TimedOut ? "handshake timed out" : "handshake failed";
        }
        const std::string stderrText = session->StderrText(200);
        startLog += launcher.name + ": " + reason;
        if (!stderrText.empty())
            startLog += " | stderr: " + stderrText;
        startLog += "\n";
    }
    error = "Could not start a Python session. Tried " + TriedLaunchers(launchers) + ".\n" + startLog;
    return nullptr;
}
