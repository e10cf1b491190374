#include "tools/process/py_session.h"

#include "app/json_helpers.h"
#include "platform/process.h"
#include "tools/process/cmd_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kStandIn = CW_TEST_SOURCE_DIR "/tests/support/py_standin_kernel.py";

// A single launcher is configured, so a failed start cannot fall back to another Python and hide
// the failure.
PySessionStartConfig StandIn(const std::string& mode) {
    PySessionStartConfig config;
    config.launchers = {{"standin", {"python3", kStandIn, mode}}};
    config.kernelText = "# the stand-in is started in its place\n";
    return config;
}

// The kernel the program carries.
PySessionStartConfig RealKernel() {
    // Leaves the launchers at their defaults; the start tests below see python3 tried first and
    // python second.
    return {};
}

// No working folder and no cancel flag are given. errorOut is written whether or not a session
// comes back, so a test can read the log of a failed start.
std::shared_ptr<PySession> Start(const PySessionStartConfig& config, std::string* errorOut = nullptr) {
    std::string error;
    auto session = StartPySession("", "key", nullptr, error, config);
    if (errorOut)
        *errorOut = error;
    return session;
}

// What one ReadFrame call left behind; seconds measures the read alone, without the write before
// it.
struct Reply {
    FrameReadStatus status;
    std::string payload;
    std::string error;
    double seconds;
};

// Does one write and one read. The timeout is relative, but ReadFrame takes a point on the
// monotonic clock, so the current time is added. A failed write is recorded and the read still
// runs, which then ends by its own status or deadline.
Reply Exchange(PySession& session, const std::string& request, double timeout = 10,
               std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    std::string error;
    EXPECT_TRUE(session.WriteFrame(request, error)) << error;
    Reply r;
    const double start = MonotonicSeconds();
    r.status = session.ReadFrame(cancel, MonotonicSeconds() + timeout, r.payload, r.error);
    r.seconds = MonotonicSeconds() - start;
    return r;
}

const char kExec[] = "{\"id\":1,\"op\":\"exec\",\"code\":\"\"}";

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is gone would still count as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(PyFrameHeader, LimitsOfTheHeader) {
    // The prefix with its blank takes 6 bytes. Without a newline, 58 zeros make 64 bytes and the
    // parser still waits; 59 make 65 and it gives up. With a newline the line may have 32 bytes: 6
    // + 25 zeros + 1 digit is accepted, one more zero is not. Lengths up to 33554432, which is 32
    // MiB, are valid.
    struct Case {
        std::string bytes;
        FrameHeaderState state;
        std::string error;
        size_t length;
    } cases[] = {
        {"CWPY1 5\n{}", FrameHeaderState::Ready, "", 5},
        {"CWPY1 33554432\n", FrameHeaderState::Ready, "", 33554432},
        {"CWPY1 12", FrameHeaderState::NeedMore, "", 0},
        {"CWPY1 " + std::string(58, '0'), FrameHeaderState::NeedMore, "", 0},
        {"CWPY1 " + std::string(59, '0'), FrameHeaderState::Desync,
         "protocol desync: no frame header in first 64 bytes", 0},
        {"CWPY1 33554433\n", FrameHeaderState::Desync, "protocol desync: bad frame length '33554433'", 0},
        {"CWPY1 \n", FrameHeaderState::Desync, "protocol desync: bad frame length ''", 0},
        {"CWPY1 12x\n", FrameHeaderState::Desync, "protocol desync: bad frame length '12x'", 0},
        {"CWPY1 -1\n", FrameHeaderState::Desync, "protocol desync: bad frame length '-1'", 0},
        {"CWPY1 " + std::string(25, '0') + "1\n", FrameHeaderState::Ready, "", 1}, // a 32-byte line
        {"CWPY1 " + std::string(26, '0') + "1\n", FrameHeaderState::Desync,
         "protocol desync: bad frame header", 0},
        {"CWPY2 5\n", FrameHeaderState::Desync, "protocol desync: bad frame header", 0},
        {"CW\n", FrameHeaderState::Desync, "protocol desync: bad frame header", 0},
    };
    for (const auto& c : cases) {
        size_t start = 0, length = 0;
        std::string error;
        EXPECT_EQ(ParsePyFrameHeader(c.bytes, start, length, error), c.state) << c.bytes;
        EXPECT_EQ(error, c.error) << c.bytes;
        if (c.state == FrameHeaderState::Ready) {
            EXPECT_EQ(length, c.length) << c.bytes;
            // The payload starts right behind the newline. The first case is Ready with two of its
            // five payload bytes present, since the header alone is judged.
            EXPECT_EQ(start, c.bytes.find('\n') + 1);
        }
    }
}

TEST(PySessionText, MakeValidUtf8ReplacesBrokenBytes) {
    // A broken byte becomes one question mark, so the cut-off sequence E2 82 gives two. In E2 ( x
    // the bracket is no continuation byte: E2 is replaced and the bracket kept.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x90\x8D!", "\xF0\x9F\x90\x8D!"},
        {"a\x80"
         "b",
         "a?b"},
        {"\xE2\x82", "??"},
        {"\xE2(x", "?(x"},
        {"\xFF\xF8", "??"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MakeValidUtf8(in), out) << in;
}

TEST(PySessionFiles, CaptureFilesAreReadAndTrimmedAtTheirLimits) {
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/capture.log";
    // The limit is inclusive: 262144 bytes come back whole and unflagged, one byte more is cut to
    // 262144 and flagged.
    for (size_t size : {size_t(262144), size_t(262145)}) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
        // Starts as true so that the false expected at the exact limit has to be written by the
        // call.
        bool truncated = true;
        const std::string text = ReadCaptureFile(path, truncated);
        EXPECT_EQ(text.size(), 262144u);
        EXPECT_EQ(truncated, size == 262145);
    }
    bool truncated = true;
    // A missing file reads as empty text, and the flag is still reset.
    EXPECT_EQ(ReadCaptureFile(dir + "/missing.log", truncated), "");
    EXPECT_FALSE(truncated);

    // A file of exactly the trim size keeps its length; the one ten bytes longer is cut back to
    // it.
    for (size_t size : {kPyCaptureTrimSize, kPyCaptureTrimSize + 10}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'b');
        TrimCaptureFile(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(size_t(st.st_size), kPyCaptureTrimSize);
    }
    ::unlink(path.c_str());
}

TEST(PySessionFrames, ReaderAgainstAStandInKernel) {
    // A header of 64 bytes without a newline waits; the 65th byte desyncs.
    {
        auto session = Start(StandIn("header64"));
        ASSERT_TRUE(session);
        EXPECT_EQ(session->pythonVersion, "3.standin");
        const Reply r = Exchange(*session, kExec);
        EXPECT_EQ(r.status, FrameReadStatus::Desync);
        EXPECT_EQ(r.error, "protocol desync: no frame header in first 64 bytes");
        // A reader that gave up at 64 bytes would return sooner; the 0.3 seconds show that it went
        // on waiting for another byte.
        EXPECT_GE(r.seconds, 0.3);
    }
    {
        auto session = Start(StandIn("too_long"));
        ASSERT_TRUE(session);
        const Reply r = Exchange(*session, kExec);
        EXPECT_EQ(r.status, FrameReadStatus::Desync);
        EXPECT_EQ(r.error, "protocol desync: bad frame length '33554433'");
    }
    {
        auto session = Start(StandIn("max_length"));
        ASSERT_TRUE(session);
        // The largest allowed payload gets 60 seconds instead of the default 10, as 32 MiB have to
        // pass through a pipe.
        const Reply r = Exchange(*session, kExec, 60);
        EXPECT_EQ(r.status, FrameReadStatus::Ok);
        EXPECT_EQ(r.payload.size(), 33554432u);
    }
    // Bytes after the payload are dropped; a frame arriving in pieces is put together.
    for (const char* mode : {"trailing", "split"}) {
        auto session = Start(StandIn(mode));
        ASSERT_TRUE(session);
        const Reply r = Exchange(*session, kExec);
        EXPECT_EQ(r.status, FrameReadStatus::Ok) << mode;
        EXPECT_EQ(r.payload, std::string("trailing") == mode
                                 ? "{\"id\": 1, \"ok\": true, \"stdout\": \"kept\"}"
                                 : "{\"id\": 1, \"ok\": true, \"stdout\": \"slow\"}");
    }
    // A kernel that leaves part of a frame and exits: read to the end, then Failed.
    {
        auto session = Start(StandIn("partial_exit"));
        ASSERT_TRUE(session);
        const Reply r = Exchange(*session, kExec);
        EXPECT_EQ(r.status, FrameReadStatus::Failed);
        EXPECT_EQ(r.error, "kernel process exited mid-request");
        unsigned code = 0;
        // The closed pipe can be noticed before the process has fully ended, so the exit check is
        // given time to wait.
        EXPECT_TRUE(session->HasExited(&code, 2000));
        EXPECT_EQ(code, 7u);
    }
}

TEST(PySessionFrames, DeadlineAndCancelEndTheWait) {
    auto session = Start(StandIn("silent"));
    ASSERT_TRUE(session);
    Reply r = Exchange(*session, kExec, 0.3);
    EXPECT_EQ(r.status, FrameReadStatus::TimedOut);
    EXPECT_LT(r.seconds, 1.0);

    // The flag is shared between the stopper thread and the reader, so it lives until the last of
    // them lets go.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel->store(true);
    });
    const double before = MonotonicSeconds();
    // The session is used again after the timeout. That works because the silent kernel sends
    // nothing: no late answer to the first request can be taken for one to the second.
    r = Exchange(*session, kExec, 30, cancel);
    // Subtracts the 0.3 seconds the stopper sleeps, leaving the time from setting the flag to the
    // return. A reader that looked at the flag only at its deadline would need 30 seconds.
    const double noticed = MonotonicSeconds() - before - 0.3;
    // The thread must be joined before it goes out of scope, or its destructor would end the
    // program.
    stopper.join();
    EXPECT_EQ(r.status, FrameReadStatus::Cancelled);
    EXPECT_LT(noticed, 0.2);
}

TEST(PySessionStart, FailedLaunchersAreLoggedInOrder) {
    std::string error;
    PySessionStartConfig config = StandIn("stderr_exit");
    config.launchers.insert(config.launchers.begin(), {"nowhere", {"cw-no-such-python-here"}});
    config.launchers.push_back({"rejecting", {"python3", kStandIn, "reject"}});
    EXPECT_FALSE(Start(config, &error));
    const std::string head = "Could not start a Python session. Tried nowhere, standin, and rejecting.\n";
    ASSERT_EQ(error.substr(0, head.size()), head);
    const std::string log = error.substr(head.size());
    // The log has one line per launcher; first and second are the ends of the first two lines, and
    // the middle entry is what lies between them.
    const size_t first = log.find('\n');
    const size_t second = log.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    // Only the launcher's name is compared, since the rest of the line describes the system's own
    // error.
    EXPECT_EQ(log.substr(0, 9), "nowhere: ");
    EXPECT_EQ(log.substr(first + 1, second - first - 1),
              "standin: kernel process exited mid-request | stderr: boom before the handshake");
    EXPECT_EQ(log.substr(second + 1), "rejecting: handshake ping was rejected by the kernel\n");

    // A working folder that does not exist fails every launcher at the start.
    EXPECT_FALSE(StartPySession("/nonexistent/cw-folder", "k", nullptr, error, RealKernel()));
    EXPECT_NE(error.find("Tried python3 and python.\npython3: "), std::string::npos) << error;
    EXPECT_NE(error.find("\npython: "), std::string::npos) << error;

    // The flag is already set before the call, so the start must end with the cancel message
    // instead of a list of tried launchers.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(StartPySession("", "k", cancel, error, RealKernel()));
    EXPECT_EQ(error, "cancelled before the session could start");
}

TEST(PySessionStart, TearDownEndsTheKernelAndRemovesOnlyItsFolder) {
    auto session = Start(RealKernel());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->launcherName, "python3");
    EXPECT_FALSE(session->pythonVersion.empty());
    // Folder and, further down, process id are copied out now because the session is gone when
    // they are checked.
    const std::string folder = session->Folder();
    const std::string parent = folder.substr(0, folder.rfind('/'));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Exists(folder + "/cw_kernel.py"));
    const int pid = session->ProcessId();
    EXPECT_FALSE(session->HasExited(nullptr));
    // Drops the test's reference, which must stop the kernel and delete its folder before the
    // checks below.
    session.reset();
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(Exists(parent));
    // Signal 0 delivers nothing and just asks whether the process exists. It would still succeed
    // for a child that has ended but was not reaped, so failure here means the session collected
    // it as well.
    EXPECT_NE(::kill(pid, 0), 0);
}

namespace {

// One exec request to the real kernel, its reply parsed.
Poco::JSON::Object::Ptr ExecReply(PySession& session, const std::string& code, int id) {
    std::string request = "{\"id\":" + std::to_string(id) + ",\"op\":\"exec\",\"code\":";
    // Appending the code as a JSON string escapes its quotes and line breaks, so multi-line Python
    // stays one valid value.
    cw_json::AppendJsonString(request, code);
    request += "}";
    const Reply r = Exchange(session, request, 60);
    EXPECT_EQ(r.status, FrameReadStatus::Ok) << r.error;
    return ParseJsonObject(r.payload);
}

std::string Str(const Poco::JSON::Object::Ptr& o, const char* key) {
    return JsonGetString(o, key);
}

// A null object, a missing key and a value that is not boolean count as false too, so an expected
// false also passes when the reply lacks the key.
bool Flag(const Poco::JSON::Object::Ptr& o, const char* key) {
    return o && o->has(key) && o->get(key).isBoolean() && o->getValue<bool>(key);
}

const std::string kTruncNote = "\n[... truncated to fit the response size limit]";

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(PySessionKernel, RepliesToExecRequests) {
    auto session = Start(RealKernel());
    ASSERT_TRUE(session);
    // The cases share one session and their order matters: _ * 10 yields 20 because _ still holds
    // the 2 from 1 + 1. Indented code runs as if it were not indented, and reading stdin yields an
    // empty string, so user code cannot swallow request frames. An exit or interrupt becomes an
    // error reply, and the kernel goes on to the next request.
    const struct {
        std::string code;
        bool ok;
        std::string stdoutText;
        std::string excType;
    } cases[] = {
        {"1 + 1", true, "2\n", ""},
        {"_ * 10", true, "20\n", ""},
        {"None", true, "", ""},
        {"", true, "", ""},
        {"    a = 3\n    a * 2\n", true, "6\n", ""},
        {"print('x'); import sys; print('e', file=sys.stderr); sys.stdin.read()", true, "x\n''\n", ""},
        {"peek({'k': 1})\npeek([1, 2])", true, "dict: 1 keys\n  k: 1\nlist: 2 items\n  [0] 1\n  [1] 2\n", ""},
        {"def f(:", false, "", "SyntaxError"},
        {"raise KeyboardInterrupt", false, "", "KeyboardInterrupt"},
        {"exit(3)", false, "", "SystemExit"},
    };
    int id = 1;
    for (const auto& c : cases) {
        const auto reply = ExecReply(*session, c.code, id);
        // Stops here on a reply that could not be parsed, because the next check dereferences it.
        ASSERT_TRUE(reply) << c.code;
        // The id must come back unchanged, which ties the reply to its request. EXPECT_EQ
        // evaluates its arguments once, so id rises by one per case.
        EXPECT_EQ(reply->getValue<int>("id"), id++);
        EXPECT_EQ(Flag(reply, "ok"), c.ok) << c.code;
        EXPECT_EQ(Str(reply, "stdout"), c.stdoutText) << c.code;
        EXPECT_EQ(Str(reply, "exc_type"), c.excType) << c.code;
    }
    auto reply = ExecReply(*session, "print('partial')\n1 / 0", id++);
    // Output printed before the exception is kept, and the traceback names the code <py> without
    // listing frames of the kernel.
    EXPECT_EQ(Str(reply, "stdout"), "partial\n");
    EXPECT_EQ(Str(reply, "traceback"),
              "Traceback (most recent call last):\n  File \"<py>\", line 2, in <module>\n"
              "ZeroDivisionError: division by zero\n");
    reply = ExecReply(*session, "exit(3)", id++);
    EXPECT_EQ(Str(reply, "exc_message"), "3");

    // Other ops are answered, not fatal.
    const Reply r = Exchange(*session, "{\"id\":77,\"op\":\"status\"}");
    reply = ParseJsonObject(r.payload);
    // An unknown op produces an ordinary error reply that names it, so the caller still has a
    // frame to read.
    EXPECT_EQ(Str(reply, "exc_type"), "ProtocolError");
    EXPECT_EQ(Str(reply, "exc_message"), "unknown op: 'status'");
}

TEST(PySessionKernel, LargeOutputIsCappedAndFitted) {
    auto session = Start(RealKernel());
    ASSERT_TRUE(session);
    // Plain output over the capture cap: its first 4 MiB and the flag.
    auto reply = ExecReply(*session, "import sys\nsys.stdout.write('a' * 4194400)", 1);
    // 4194400 letters were written, 96 more than 4 MiB; those 96 are lost and the flag reports it.
    EXPECT_EQ(Str(reply, "stdout"), std::string(4194304, 'a'));
    EXPECT_TRUE(Flag(reply, "stdout_truncated"));
    // Control characters escape six-fold: the field is cut to its budget.
    reply = ExecReply(*session, "sys.stdout.write('\\x01' * 2000000)", 2);
    // 2000000 characters are below the capture cap, so the cut is made while fitting the reply: at
    // six bytes each they would take 12000000 bytes of JSON. Between 1300000 and 2000000 of them
    // must remain, counted after decoding.
    const std::string cut = Str(reply, "stdout");
    EXPECT_TRUE(EndsWith(cut, kTruncNote));
    EXPECT_LT(cut.size(), 2000000u);
    EXPECT_GT(cut.size(), 1300000u);
    EXPECT_TRUE(Flag(reply, "stdout_truncated"));
    reply = ExecReply(*session, "raise ValueError('\\x02' * 300000)", 3);
    EXPECT_TRUE(EndsWith(Str(reply, "exc_message"), kTruncNote));
    // The exception text takes 300000 * 6 = 1800000 bytes when escaped and is cut, but the flags
    // speak for the two streams alone and stay unset.
    EXPECT_FALSE(Flag(reply, "stdout_truncated"));
    EXPECT_FALSE(Flag(reply, "stderr_truncated"));
}

// The kernel run by hand on pipes: a bad header is fatal, a closed request pipe ends it.
TEST(PySessionKernel, ExitCodes) {
    // The process id in the name keeps test runs that happen at the same time in separate folders.
    const std::string folder = ::testing::TempDir() + "/cw-kernel-exit-" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string kernel = CW_TEST_SOURCE_DIR "/src/resources/cw_kernel.py";
    // A malformed header ends the kernel with 3 and a message. A pipe closed before a header, or
    // after 6 of 100 promised payload bytes, is a normal end with 0 and no message.
    const struct {
        std::string input;
        int code;
        std::string crash;
    } cases[] = {
        {"CWPY1 -1\n", 3, "cw_kernel fatal: bad frame length: -1\n"},
        {"CWPX1 2\n{}", 3, "cw_kernel fatal: bad frame header: b'CWPX1 2\\n'\n"},
        {"", 0, ""},
        {"CWPY1 100\n{\"id\":", 0, ""},
    };
    for (const auto& c : cases) {
        cw_platform::ChildSpec spec;
        spec.argv = {"python3", "-X", "utf8", "-B", "-u", kernel, folder};
        spec.stdinMode = cw_platform::ChildStream::Pipe;
        spec.stdoutMode = cw_platform::ChildStream::Pipe;
        spec.stderrMode = cw_platform::ChildStream::Pipe;
        std::string error;
        auto child = cw_platform::ChildProcess::Start(spec, error);
        ASSERT_TRUE(child) << error;
        // The inputs are a few bytes long and fit into the pipe, so a single write is expected to
        // take them whole.
        ASSERT_EQ(::write(child->StdinFd(), c.input.data(), c.input.size()), ssize_t(c.input.size()));
        // Gives the kernel its end of input; with the pipe left open, the last two cases would
        // wait for more bytes.
        child->CloseStdin();
        std::string crash;
        char buf[256];
        ssize_t n;
        // Runs until the kernel closes stderr, so the message is complete before the exit code is
        // collected.
        while ((n = ::read(child->StderrFd(), buf, sizeof buf)) > 0)
            crash.append(buf, size_t(n));
        cw_platform::ChildExit how;
        ASSERT_TRUE(child->WaitFor(10000, how));
        EXPECT_EQ(how.code, c.code) << c.input;
        EXPECT_EQ(crash, c.crash) << c.input;
    }
    RemoveSessionFolder(folder);
}
