/*
 * Keeps one live Python session per working folder, so variables last from one call to the next.
 * ExecAsync sets the busy flag and hands a task to a detached thread, which finds or starts the
 * folder's session, exchanges one JSON request and reply with it and posts the result. A time-out,
 * a cancel or a broken exchange kills the session, salvages its captured output and leaves a note
 * that the folder's next fresh session reports. The session map, notes, active key and closing
 * flag share one mutex, and tear-downs that may wait for a kernel are done outside it.
 */
#include "tools/process/python_session_manager.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_args.h"

#include <Poco/JSON/Parser.h>
#include <wx/event.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Shared by the manager and each running task, so a detached execution can finish after the
// manager is gone. The guard thread holds only a plain pointer to it and is therefore joined in
// the manager's destructor.
struct PythonSessionManager::Impl {
    wxEvtHandler* owner = nullptr;
    WeakAliveToken aliveToken;
    std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> busyFlag = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<PySession>> sessions;
    // Set by Shutdown and never cleared: from then on no session may enter the map.
    bool closing = false;
    // Why a folder's last session ended, by session key. The next session started for that folder
    // takes the entry out and reports it.
    std::map<std::string, std::string> notes;
    // The folder whose session is executing now, empty when none is. CloseIdleSessions passes it
    // over.
    std::string activeKey;
    std::thread guardThread;
    std::mutex guardMutex;
    std::condition_variable guardCv;
    bool guardStop = false;
    PySessionStartConfig start;
    // Replaces the clock for idle times only; deadlines and durations read MonotonicSeconds
    // directly.
    std::function<double()> clock;
    std::function<std::vector<std::string>()> hiddenEnvironment;
    int wake[2] = {-1, -1}; // a byte ends the reader's wait when a cancel is asked for

    // Non-blocking, so DrainWake can read until the pipe is empty and Cancel cannot hang on a full
    // one; close-on-exec keeps both ends out of the kernels. If the pipe cannot be made, a cancel
    // works through the flag alone.
    Impl() {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            wake[0] = wake[1] = -1;
    }
    ~Impl() {
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }
    double Now() const { return clock ? clock() : MonotonicSeconds(); }
    void Cancel() {
        // The flag is set before the byte is written, so a reader woken by the byte already sees
        // the cancel.
        cancelFlag->store(true);
        if (wake[1] >= 0) {
            const char byte = 'c';
            // A failed write needs no handling: when the pipe is full, the bytes in it already
            // wake the reader.
            const ssize_t ignored = ::write(wake[1], &byte, 1);
            (void)ignored;
        }
    }
    void DrainWake() {
        char drop[64];
        // Ends when read finds the pipe empty and returns -1: 70 waiting bytes take reads of 64
        // and 6, then the failing one.
        if (wake[0] >= 0)
            while (::read(wake[0], drop, sizeof drop) > 0) {
            }
    }
    void RunGuard();
};

namespace {

struct PyExecTask {
    InFlightWorkGuard inFlight;
    std::shared_ptr<PythonSessionManager::Impl> impl;
    std::string code;
    std::string cwd;
    int timeoutMs = 30000;
    std::vector<std::string> hiddenEnvironment;
};

// Whether a kernel started without the variables in started lacks none of those in wanted.
bool HidesAll(const std::vector<std::string>& started, const std::vector<std::string>& wanted) {
    // Extra names in started do no harm: {A, B} covers {A}, while {A} does not cover {A, B}. An
    // empty wanted list is always covered.
    for (const std::string& name : wanted)
        if (std::find(started.begin(), started.end(), name) == started.end())
            return false;
    return true;
}

// Ends in the closing bracket, so the text it is appended to must have opened one.
const char kLostTail[] =
    " \xE2\x80\x94 all session variables are lost. The next py call starts a fresh session.]";

// One execution: the road from the session look-up to the posted result.
class PyExecution {
public:
    explicit PyExecution(PyExecTask& task) : m_task(task), m_impl(*task.impl) {}
    void Run();
    // After a throw out of Run: the result says so, unless one was already posted.
    void Fail(const std::string& reason);

private:
    void Exchange();
    void KillSessionAndSalvage(const std::string& closingLine, const std::string& reason);
    void Finish();

    PyExecTask& m_task;
    PythonSessionManager::Impl& m_impl;
    // Set in Finish; it keeps Fail from posting a second result for the same call.
    bool m_posted = false;
    PySessionResult m_result;
    std::shared_ptr<PySession> m_session;
    std::string m_key;
    double m_start = 0;
};

// Settles which session to use, then leaves the request itself to Exchange. Each way through it
// calls Finish once; a throw goes to RunPyExec, which calls Fail.
void PyExecution::Run() {
    m_result.code = m_task.code;
    m_result.title = PyCommandEcho(m_task.code);
    m_start = MonotonicSeconds();
    m_key = NormalizeSessionKey(m_task.cwd);
    std::shared_ptr<PySession> stale;
    {
        std::lock_guard<std::mutex> lock(m_impl.mutex);
        auto it = m_impl.sessions.find(m_key);
        if (it != m_impl.sessions.end()) {
            unsigned code = 0;
            const bool alive = it->second && !it->second->HasExited(&code);
            // A live session is reused only if it was started without all the variables that must
            // be hidden now. Marking it active under the same lock keeps an idle sweep from
            // closing it before the request is sent.
            if (alive && HidesAll(it->second->unsetEnv, m_task.hiddenEnvironment)) {
                m_session = it->second;
                m_impl.activeKey = m_key;
            } else if (alive) {
                // Started before a stored key referred to one of its variables: it holds it.
                stale = std::move(it->second);
                m_impl.sessions.erase(it);
                // Finish puts this into a sentence: "[fresh session, the previous Python session
                // was closed because ...". Notes are therefore worded to follow "session".
                m_result.note = "was closed because a stored key now refers to one of its environment "
                                "variables";
            } else {
                // The kernel ended between two calls. Its exit code is kept so that Exchange can
                // tell the user that the variables are gone.
                m_result.restarted = true;
                m_result.previousExitCode = it->second ? int(code) : 0;
                m_impl.sessions.erase(it); // its process is gone: the tear-down does not wait
            }
        }
    }
    stale.reset(); // its tear-down waits for the kernel, outside the lock
    if (m_session) {
        m_result.launcherName = m_session->launcherName;
        m_result.pythonVersion = m_session->pythonVersion;
    } else {
        std::string error;
        PySessionStartConfig start = m_impl.start;
        // Added to a copy, so the names hidden for this call do not pile up in the shared start
        // settings.
        start.unsetEnv.insert(start.unsetEnv.end(), m_task.hiddenEnvironment.begin(),
                              m_task.hiddenEnvironment.end());
        // The start gets the cancel flag and the wake descriptor too, so a cancel can reach a
        // kernel that is still coming up.
        m_session = StartPySession(m_task.cwd, m_key, m_impl.cancelFlag, error, start, m_impl.wake[0]);
        if (!m_session) {
            m_result.error = error;
            m_result.cancelled = m_impl.cancelFlag->load();
            Finish();
            return;
        }
        m_result.newSession = true;
        m_result.launcherName = m_session->launcherName;
        m_result.pythonVersion = m_session->pythonVersion;
        // Stamped before the session enters the map, so an idle sweep never sees it without a time
        // of last use.
        m_session->lastUse.store(m_impl.Now());
        {
            // Taken only after the start has succeeded; a failed start leaves the note for the
            // next call.
            std::lock_guard<std::mutex> lock(m_impl.mutex);
            auto note = m_impl.notes.find(m_key);
            if (note != m_impl.notes.end()) {
                m_result.note = note->second;
                m_impl.notes.erase(note);
            }
        }
        bool closing;
        {
            // The flag is read under the same lock that guards the insertion. Shutdown sets it and
            // empties the map in one step, so a session added afterwards would be missed by that
            // tear-down.
            std::lock_guard<std::mutex> lock(m_impl.mutex);
            closing = m_impl.closing;
            if (!closing) {
                m_impl.sessions[m_key] = m_session;
                m_impl.activeKey = m_key;
            }
        }
        if (closing) {
            m_result.cancelled = true;
            m_result.error = "[cancelled \xE2\x80\x94 Coralwing is closing]";
            Finish();
            return;
        }
    }
    Exchange();
    Finish();
}

// Sends one request and waits for its one reply. On the failing paths KillSessionAndSalvage comes
// before any further text, because it replaces output and error with what the capture files hold.
void PyExecution::Exchange() {
    // The reply has to carry this id back; it is checked after parsing.
    const int requestId = m_session->nextRequestId++;
    m_result.execNumber = ++m_session->execCount;

    // Invalid UTF-8 would make the kernel's decoder fail, and with it the session.
    std::string request = "{\"id\":" + std::to_string(requestId) + ",\"op\":\"exec\",\"code\":";
    cw_json::AppendJsonString(request, MakeValidUtf8(m_task.code));
    request += "}";
    std::string writeError;
    if (!m_session->WriteFrame(request, writeError)) {
        unsigned code = 0;
        const bool ended = m_session->HasExited(&code, 500);
        const std::string stderrText = m_session->StderrText(200);
        // No closing line is passed, since the message is put together below, where the exit code
        // is named only if the kernel is known to have ended: "[the Python session died (exit 1)"
        // and then the shared tail.
        KillSessionAndSalvage("", ended ? "crashed (exit " + std::to_string(code) + ")" : "died mid-request");
        m_result.error += "\n[the Python session died";
        if (ended)
            m_result.error += " (exit " + std::to_string(code) + ")";
        m_result.error += kLostTail;
        if (!stderrText.empty())
            m_result.error += "\n[kernel stderr] " + stderrText;
        if (!writeError.empty())
            m_result.error += "\n" + writeError;
        return;
    }

    std::string payload, readError;
    // Counted from after the request was written, so the time a new kernel needs to start is not
    // taken from the limit. 30000 ms puts the deadline 30.0 seconds ahead.
    const double deadline = MonotonicSeconds() + m_task.timeoutMs / 1000.0;
    const FrameReadStatus status =
        m_session->ReadFrame(m_impl.cancelFlag, deadline, payload, readError, m_impl.wake[0]);
    if (status == FrameReadStatus::TimedOut) {
        // Whole seconds, for the messages only: 30000 gives "30s". The deadline above keeps the
        // fraction.
        const std::string s = std::to_string(m_task.timeoutMs / 1000);
        m_result.timedOut = true;
        KillSessionAndSalvage("[timed out after " + s +
                                  "s \xE2\x80\x94 the Python session was killed; all session "
                                  "variables are lost. The next py call starts a fresh session.]",
                              "timed out after " + s + "s and was killed");
        return;
    }
    if (status == FrameReadStatus::Cancelled) {
        m_result.cancelled = true;
        KillSessionAndSalvage(
            "[cancelled \xE2\x80\x94 the Python session was killed; all session variables are "
            "lost. The next py call starts a fresh session.]",
            "was cancelled and killed");
        return;
    }
    // Both mean the stream can no longer be used. After Failed the kernel is given time to report
    // its end; after Desync it may well still be running, so there is no wait.
    if (status == FrameReadStatus::Failed || status == FrameReadStatus::Desync) {
        unsigned code = 0;
        // A closed pipe comes a moment before the kernel's end is known.
        m_session->HasExited(&code, status == FrameReadStatus::Failed ? 500 : 0);
        const std::string stderrText = m_session->StderrText(status == FrameReadStatus::Failed ? 200 : 0);
        if (status == FrameReadStatus::Failed)
            KillSessionAndSalvage("[the Python session died (exit " + std::to_string(code) + ")" + kLostTail,
                                  "crashed (exit " + std::to_string(code) + ")");
        else
            KillSessionAndSalvage(
                "[the session's frame protocol desynced \xE2\x80\x94 the session was killed "
                "rather than resynced; all session variables are lost. The next py call "
                "starts a fresh session.]",
                "hit the protocol desync guard and was killed");
        if (!stderrText.empty())
            m_result.error += "\n[kernel stderr] " + stderrText;
        if (!readError.empty())
            m_result.error += "\n" + readError;
        return;
    }

    Poco::JSON::Object::Ptr reply;
    std::string failure;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(payload);
        // An array or a bare value also parses, so the type is checked; it and a parse error both
        // leave reply null and end in the same failure.
        if (parsed.type() == typeid(Poco::JSON::Object::Ptr))
            reply = parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (const std::exception&) {
    }
    if (!reply) {
        failure = "response is not a JSON object";
    } else {
        // An id that is absent, not a number or too large stays 0 and goes through the same
        // comparison.
        long long id = 0;
        const auto idValue = reply->get("id");
        if (idValue.isNumeric()) {
            try {
                id = idValue.convert<long long>();
            } catch (const std::exception&) {
            }
        }
        // A reply with another id belongs to another request, so the stream is out of step. With
        // request 7 and reply 6 the text reads "response id 6 does not match request id 7", and
        // the session is given up.
        if (id != requestId)
            failure = "response id " + std::to_string(id) + " does not match request id " +
                      std::to_string(requestId);
    }
    if (!failure.empty()) {
        const std::string stderrText = m_session->StderrText();
        KillSessionAndSalvage(
            "[the session sent an unreadable response \xE2\x80\x94 the session was killed; all "
            "session variables are lost. The next py call starts a fresh session.]",
            "sent an unreadable response and was killed");
        m_result.error += "\nparse error: " + failure;
        if (!stderrText.empty())
            m_result.error += "\n[kernel stderr] " + stderrText;
        return;
    }
    const auto flag = [&](const char* key) {
        const auto v = reply->get(key);
        // A missing key or a value of another type counts as false, so a reply without "ok" is a
        // failed one. The type test comes first because extract throws on a mismatch.
        return v.isBoolean() && v.extract<bool>();
    };
    m_result.ok = flag("ok");
    m_result.output = JsonGetString(reply, "stdout");
    m_result.error = JsonGetString(reply, "stderr");
    m_result.excType = JsonGetString(reply, "exc_type");
    m_result.excMessage = JsonGetString(reply, "exc_message");
    m_result.traceback = JsonGetString(reply, "traceback");
    m_result.truncated = flag("stdout_truncated") || flag("stderr_truncated");
    // Put in front only now, because the assignment of "stderr" above would have overwritten it.
    if (m_result.restarted)
        m_result.error =
            "[the previous Python session had exited (code " + std::to_string(m_result.previousExitCode) +
            ") \xE2\x80\x94 a fresh session was started; variables from earlier py calls are gone.]\n" +
            m_result.error;
}

// Ends the session and rebuilds the result from its capture files. m_session keeps the object
// alive after it leaves the map, so its folder can still be asked for below.
void PyExecution::KillSessionAndSalvage(const std::string& closingLine, const std::string& reason) {
    m_session->Kill();
    {
        std::lock_guard<std::mutex> lock(m_impl.mutex);
        auto it = m_impl.sessions.find(m_key);
        // A reset, an idle sweep or a shutdown may have taken the entry out meanwhile, so it is
        // erased only if it is still this very session.
        if (it != m_impl.sessions.end() && it->second == m_session)
            m_impl.sessions.erase(it);
        // With the reason "crashed (exit 1)" in the fourth execution this stores "crashed (exit 1)
        // at exec #4", which the folder's next fresh session shows after "the previous Python
        // session".
        if (!reason.empty())
            m_impl.notes[m_key] = reason + " at exec #" + std::to_string(m_result.execNumber);
    }
    // Tells Finish not to stamp the dead session and Fail not to kill it a second time.
    m_result.stateLost = true;
    bool outCut = false, errCut = false;
    m_result.output = ReadCaptureFile(m_session->Folder() + "/out.log", outCut);
    m_result.error = ReadCaptureFile(m_session->Folder() + "/err.log", errCut);
    m_result.truncated = outCut || errCut;
    if (!m_result.output.empty() || !m_result.error.empty())
        m_result.error +=
            "\n[partial output above was salvaged from the capture files after the kill \xE2\x80\x94 it "
            "may be incomplete]";
    if (!closingLine.empty())
        m_result.error += "\n" + closingLine;
}

// Closes the call in a fixed order: stamp the session, give up the active key, clear the busy
// flag, post the event.
void PyExecution::Finish() {
    if (!m_result.note.empty())
        m_result.error = "[fresh session \xE2\x80\x94 the previous Python session " + m_result.note +
                         "; variables from earlier py calls are lost]\n" + m_result.error;
    // Stamped while the key is still marked active, so a session that ran for a long time does not
    // look idle as soon as that protection ends.
    if (m_session && !m_result.stateLost)
        m_session->lastUse.store(m_impl.Now());
    {
        std::lock_guard<std::mutex> lock(m_impl.mutex);
        // Cleared before the busy flag drops, since after that another call may set its own key.
        // After a failed start the key was never this one.
        if (m_impl.activeKey == m_key)
            m_impl.activeKey.clear();
    }
    m_result.durationSeconds = MonotonicSeconds() - m_start;
    // Dropped before the event is posted, so a handler can start the next execution as soon as it
    // gets this result.
    m_impl.busyFlag->store(false);
    m_posted = true;
    auto* event = new wxCommandEvent(EVT_PY_SESSION_RESULT, 0);
    event->SetClientObject(new PySessionResultClientData(m_result));
    PostEventIfAlive(m_impl.owner, m_impl.aliveToken, event);
}

void PyExecution::Fail(const std::string& reason) {
    if (m_posted)
        return;
    // Skipped when the exchange had already killed the session, so the output salvaged then is
    // kept.
    if (m_session && !m_result.stateLost) {
        // What the kernel holds after a half-done exchange is unknown: it goes.
        KillSessionAndSalvage("", "failed (" + reason + ")");
    }
    m_result.error +=
        (m_result.error.empty() ? "" : "\n") + std::string("[the py execution failed: ") + reason + "]";
    Finish();
}

void RunPyExec(PyExecTask& task) {
    // Nothing in Run throws on purpose; whatever did, the busy flag is cleared and the
    // turn waiting for this call gets a result.
    PyExecution execution(task);
    try {
        try {
            execution.Run();
        } catch (const std::exception& e) {
            execution.Fail(e.what());
        } catch (...) {
            execution.Fail("unexpected failure");
        }
    } catch (...) {
        // Reached when Fail itself throws; clearing the flag lets later calls start.
        task.impl->busyFlag->store(false);
    }
}

} // namespace

// Trims the capture files of all sessions about every 100 ms. The wait ends early when the
// destructor sets guardStop, so closing does not have to sit out the interval.
void PythonSessionManager::Impl::RunGuard() {
    std::unique_lock<std::mutex> lock(guardMutex);
    while (!guardStop) {
        guardCv.wait_for(lock, std::chrono::milliseconds(100), [this] { return guardStop; });
        if (guardStop)
            break;
        // Released during the file work, so the destructor can set guardStop without waiting for
        // it.
        lock.unlock();
        std::vector<std::string> folders;
        {
            // Only the folder names are copied under the session lock; trimming files under it
            // would hold up look-ups and closing.
            std::lock_guard<std::mutex> sessionsLock(mutex);
            for (const auto& [key, session] : sessions)
                if (session && !session->Folder().empty())
                    folders.push_back(session->Folder());
        }
        for (const auto& folder : folders) {
            TrimCaptureFile(folder + "/out.log");
            TrimCaptureFile(folder + "/err.log");
        }
        // Taken again before the loop test, because guardStop may be read and waited on only under
        // this lock.
        lock.lock();
    }
}

std::string NormalizeSessionKey(const std::string& path) {
    // Calls without a folder all share the session stored under the empty key.
    if (path.empty())
        return {};
    std::string slashed = path;
    // Makes "a\b" and "a/b" the same session.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return NormalizePathKey(slashed);
}

PythonSessionManager::PythonSessionManager(wxEvtHandler* owner, WeakAliveToken alive,
                                           PySessionManagerOptions options)
    : m_impl(std::make_shared<Impl>()) {
    m_impl->owner = owner;
    m_impl->aliveToken = std::move(alive);
    m_impl->start = std::move(options.start);
    m_impl->clock = std::move(options.clock);
    m_impl->hiddenEnvironment = std::move(options.hiddenEnvironment);
    Impl* impl = m_impl.get();
    // Started last, when the fields above are set. The plain pointer stays valid because the
    // destructor joins the thread before it lets go of Impl.
    m_impl->guardThread = std::thread([impl] { impl->RunGuard(); });
}

PythonSessionManager::~PythonSessionManager() {
    // Sessions go first, then the guard. The stop flag is set under guardMutex, so the guard
    // cannot miss it between testing the flag and going to sleep.
    Shutdown();
    {
        std::lock_guard<std::mutex> lock(m_impl->guardMutex);
        m_impl->guardStop = true;
    }
    m_impl->guardCv.notify_all();
    if (m_impl->guardThread.joinable())
        m_impl->guardThread.join();
}

void PythonSessionManager::Shutdown() {
    // The cancel comes first, so a running execution stops waiting for its reply. It holds its own
    // reference to its session, which therefore goes only when that execution lets go of it.
    m_impl->Cancel();
    std::map<std::string, std::shared_ptr<PySession>> doomed;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->closing = true;
        doomed.swap(m_impl->sessions);
    }
    // Outside the lock, because a tear-down may wait for its kernel. A second call, such as the
    // one from the destructor, finds the map empty.
    doomed.clear();
}

bool PythonSessionManager::ResetSession(const std::string& path) {
    const std::string key = NormalizeSessionKey(path);
    std::shared_ptr<PySession> doomed;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto it = m_impl->sessions.find(key);
        if (it == m_impl->sessions.end())
            return false;
        // Moved out under the lock and torn down after it. The note makes the next call in this
        // folder say that the previous session "was reset"; with no session there is no note and
        // the answer is false.
        doomed = std::move(it->second);
        m_impl->sessions.erase(it);
        m_impl->notes[key] = "was reset";
    }
    doomed.reset();
    return true;
}

size_t PythonSessionManager::CloseIdleSessions() {
    const double now = m_impl->Now();
    std::vector<std::shared_ptr<PySession>> doomed;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        for (auto it = m_impl->sessions.begin(); it != m_impl->sessions.end();) {
            // The active session is passed over, because its time of last use is stamped only at
            // the start and end of an execution. The comparison is strict: a session idle for
            // exactly the limit stays.
            if (it->first != m_impl->activeKey && it->second &&
                it->second->lastUse.load() < now - kPySessionIdleSeconds) {
                m_impl->notes[it->first] = "was closed after 30 minutes idle";
                // The session is moved out before its entry is erased; the loop goes on from the
                // iterator erase returns, as the old one is no longer valid.
                doomed.push_back(std::move(it->second));
                it = m_impl->sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    const size_t closed = doomed.size();
    doomed.clear();
    return closed;
}

void PythonSessionManager::RequestCancel() {
    m_impl->Cancel();
}

// True means the thread was started and will report through an event. False means that nothing
// runs and no event comes: busy, too much code, closing, or no thread to be had.
bool PythonSessionManager::ExecAsync(const std::string& code, const std::string& cwd, int timeoutMs) {
    if (m_impl->busyFlag->load() || code.size() > kMaxPyCodeBytes)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        if (m_impl->closing)
            return false;
    }
    m_impl->busyFlag->store(true);
    // A cancel sent while nothing was reading leaves its byte in the pipe, and that byte would end
    // the wait of this new execution.
    m_impl->DrainWake();
    m_impl->cancelFlag->store(false);
    auto task = std::make_unique<PyExecTask>();
    task->inFlight = InFlightWorkRegistry::Instance().Take();
    task->impl = m_impl;
    task->code = code;
    task->cwd = cwd;
    task->timeoutMs = timeoutMs == 0 ? 30000 : timeoutMs;
    // Asked anew for each call, so a key stored since the session started can make Run replace
    // that session.
    if (m_impl->hiddenEnvironment)
        task->hiddenEnvironment = m_impl->hiddenEnvironment();
    try {
        std::thread([task = std::move(task)]() mutable {
            ReleaseInFlightAtThreadExit(std::move(task->inFlight));
            RunPyExec(*task);
            // Drops the task's hold on Impl while still on this thread. If the manager is already
            // gone, this may be the last one, and Impl is destroyed here.
            task.reset();
        }).detach();
    } catch (const std::system_error&) {
        // The task (and with it the in-flight count) went with the failed start.
        m_impl->busyFlag->store(false);
        return false;
    }
    return true;
}

bool PythonSessionManager::IsBusy() const {
    return m_impl->busyFlag->load();
}

int PythonSessionManager::SessionProcessId(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->sessions.find(NormalizeSessionKey(path));
    // Gives 0 when the folder has no session. A listed session is not tested for being alive.
    return it == m_impl->sessions.end() || !it->second ? 0 : it->second->ProcessId();
}

size_t PythonSessionManager::SessionCount() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Counts entries, including a kernel that has ended but whose folder has not been used since.
    return m_impl->sessions.size();
}
