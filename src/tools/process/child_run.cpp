/*
 * Starts a child in a job, captures both output pipes on reader threads and waits for exit, cancel
 * or time-out. The job is closed before the pipes are drained, and the readers are joined before
 * the outcome is finished, so the byte strings have a single user when they are trimmed. Readers
 * and waiter share only atomics and the locked LiveLineTracker while the threads run.
 */
#include "tools/process/child_run.h"

#include "platform/process_job.h"

#include <chrono>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One per reader: done is the reader's last store and lets the drain end early; capped records
// that bytes were discarded.
struct ReaderState {
    std::atomic<bool> done{false};
    std::atomic<bool> capped{false};
};

// Polls instead of blocking in read, so the stop flag ends a read that would never return.
void PipeReaderLoop(int fd, std::string& target, ReaderState& state, const std::atomic<bool>& stop,
                    LiveLineTracker* tracker, const ChildRunKnobs& knobs) {
    std::string buf(knobs.readChunk, '\0');
    while (!stop.load()) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        // Fed before the cap is applied, so live progress goes on after the capture is full.
        if (tracker)
            tracker->Feed(buf.data(), size_t(n));
        // Reading goes on past the cap, as a child writing to a full pipe would block. With a cap
        // of 10 and 8 bytes held, a read of 5 appends 2 and sets capped; filling the cap exactly
        // does not set it.
        if (target.size() >= knobs.captureCap) {
            state.capped.store(true);
        } else {
            const size_t room = knobs.captureCap - target.size();
            target.append(buf.data(), size_t(n) < room ? size_t(n) : room);
            if (size_t(n) > room)
                state.capped.store(true);
        }
    }
    state.done.store(true);
}

} // namespace

void LiveLineTracker::Feed(const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // A carriage return ends a line too, so progress redrawn in place is seen. In "\r\n" the
        // second character finds an empty partial and changes nothing.
        if (c == '\n' || c == '\r') {
            if (m_partial.find_first_not_of(" \t") != std::string::npos) {
                size_t end = m_partial.size();
                while (end > 0 && (m_partial[end - 1] == ' ' || m_partial[end - 1] == '\t'))
                    --end;
                m_last = m_partial.substr(0, end);
                m_hasNew = true;
            }
            m_partial.clear();
            continue;
        }
        m_partial += c;
        // Keeps about the last 512 bytes of an endless line. The cut moves past UTF-8 continuation
        // bytes, so the kept text does not begin inside a character.
        if (m_partial.size() > 512) {
            size_t cut = m_partial.size() - 512;
            while (cut < m_partial.size() && (static_cast<unsigned char>(m_partial[cut]) & 0xC0) == 0x80)
                ++cut;
            m_partial.erase(0, cut);
        }
    }
}

bool LiveLineTracker::TakeNew(std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hasNew)
        return false;
    m_hasNew = false;
    line = m_last;
    return true;
}

void TrimPartialUtf8Tail(std::string& text) {
    if (text.empty())
        return;
    // Steps back to the last lead byte and compares the length it announces with the bytes
    // present. For "a" followed by E2 82, the lead E2 calls for 3 bytes but 2 remain, so the text
    // is cut to "a".
    size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        --i;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return;
    size_t length = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    if (length == 0 || text.size() - i < length)
        text.resize(i);
}

void RunChildInJob(cw_platform::ChildSpec spec, const ChildRunKnobs& knobs, const std::atomic<bool>* cancel,
                   LiveLineTracker* tracker, const std::function<void()>& onWaitStep, ChildRunOutcome& out) {
    spec.stdoutMode = cw_platform::ChildStream::Pipe;
    spec.stderrMode = cw_platform::ChildStream::Pipe;
    spec.stderrToStdout = false;
    std::string error;
    auto job = cw_platform::ProcessJob::Start(spec, error);
    if (!job) {
        out.launchError = error;
        out.exitCode = -1;
        return;
    }
    out.launched = true;

    // The readers hold references to these locals and to out, so every path from here must reach
    // the joins.
    std::atomic<bool> stop{false};
    ReaderState outState, errState;
    std::thread outReader(PipeReaderLoop, job->StdoutFd(), std::ref(out.stdoutBytes), std::ref(outState),
                          std::cref(stop), tracker, std::cref(knobs));
    std::thread errReader(PipeReaderLoop, job->StderrFd(), std::ref(out.stderrBytes), std::ref(errState),
                          std::cref(stop), tracker, std::cref(knobs));

    // Tested only between wait steps, so a run can pass its time-out by about one waitStepMs plus
    // the time onWaitStep takes.
    const double deadline = NowSeconds() + knobs.timeoutMs / 1000.0;
    cw_platform::ChildExit how;
    for (;;) {
        const auto r = job->WaitProgram(knobs.waitStepMs, how);
        if (r == cw_platform::ProcessJob::WaitResult::Exited)
            break;
        if (r == cw_platform::ProcessJob::WaitResult::Failed) {
            out.waitFailed = true;
            out.killed = true;
            break;
        }
        if (onWaitStep)
            onWaitStep();
        // Tested before the deadline: when both apply in the same step, the run counts as
        // cancelled and not as timed out.
        if (cancel && cancel->load()) {
            out.cancelled = true;
            out.killed = true;
            break;
        }
        if (NowSeconds() >= deadline) {
            out.timedOut = true;
            out.killed = true;
            break;
        }
    }
    if (out.killed) {
        job->Close(knobs.killWaitMs);
        // A zero wait asks whether the program has ended since the close and fills how with its
        // exit code.
        if (!out.waitFailed && job->WaitProgram(0, how) != cw_platform::ProcessJob::WaitResult::Exited)
            out.stillRunning = true;
    } else {
        // The grace must come before Close, which takes down the processes it looks at.
        if (knobs.leftoverGraceMs >= 0)
            out.leftover = RunLeftoverGrace(*job, knobs.leftoverGraceMs, knobs.leftoverStepMs);
        job->Close(knobs.killWaitMs);
    }

    const auto drainStart = std::chrono::steady_clock::now();
    while (!(outState.done.load() && errState.done.load()) &&
           std::chrono::steady_clock::now() - drainStart < std::chrono::milliseconds(knobs.drainMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must be read before stop is set, since stopping makes both readers report done as well.
    out.pipeStuck = !(outState.done.load() && errState.done.load());
    stop.store(true);
    outReader.join();
    errReader.join();

    // A code is only ever one the program really ended with.
    out.exitCode = !out.waitFailed && !out.stillRunning && job->ProgramEnded() ? how.code : -1;
    out.stdoutCapped = outState.capped.load();
    out.stderrCapped = errState.capped.load();
    // Only the cap can cut a character here, so an uncapped stream keeps its bytes as they came.
    if (out.stdoutCapped)
        TrimPartialUtf8Tail(out.stdoutBytes);
    if (out.stderrCapped)
        TrimPartialUtf8Tail(out.stderrBytes);
}
