// The agent trace: one JSON-lines file per turn, its line format and escaping, the timing
// of a dispatched call, and what happens when the file cannot be made.
#include "agent/agent_trace.h"

#include "app/app_folders.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

AgentEvent Event(AgentEventKind kind) {
    AgentEvent e;
    e.kind = kind;
    return e;
}

// Signature and echo are derived from the name: "read" gives "read|sig" and "/read x", which the
// expected trace lines repeat.
AgentEvent Call(const std::string& tool, const std::string& id) {
    AgentEvent e = Event(AgentEventKind::ToolCall);
    e.tool = tool;
    e.toolCallId = id;
    e.signature = tool + "|sig";
    e.commandEcho = "/" + tool + " x";
    return e;
}

// The sizes are chosen to be told apart in the trace: five bytes of output, two of error, and two
// empty presented files that appear only as a count.
AgentEvent Result(AgentEventKind kind, const std::string& title) {
    AgentEvent e = Event(kind);
    e.block.title = title;
    e.block.commandEcho = "/" + title;
    e.block.output = "12345";
    e.block.error = "ab";
    e.block.chips = {"exit 0", "ok"};
    e.block.presentedFiles.resize(2);
    e.startExpanded = true;
    return e;
}

// Gives one entry per record: a final newline adds no empty entry, and a last line without one
// still counts. The file is read anew on each call, so a test can look at it while a turn is
// running.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = cw_test::Slurp(path);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The line without its time stamp.
std::string NoTime(const std::string& line) {
    // Only a stamp of exactly this shape, in whole seconds and ending in Z, is removed. A line
    // with another stamp stays as it is and fails the comparison that follows, so the format is
    // tested along the way.
    return std::regex_replace(line, std::regex("^\\{\"ts\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\","),
                              "{");
}

std::string TraceFolder() {
    return GetLogsFolder() + "/agent_traces";
}

std::vector<std::string> TraceFiles() {
    std::vector<std::string> files;
    // Without this check the iterator would throw when no folder has been made yet. A plain file
    // in its place also counts as no traces.
    if (!fs::is_directory(TraceFolder()))
        return files;
    for (const auto& entry : fs::directory_iterator(TraceFolder()))
        files.push_back(entry.path().string());
    // A directory is listed in no particular order, so sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(AgentTrace, OneFilePerTurnWithTimedResults) {
    AgentTraceWriter trace;
    trace.Write(Event(AgentEventKind::IterationBegin)); // no turn yet: nothing written
    EXPECT_TRUE(TraceFiles().empty());

    trace.Write(Event(AgentEventKind::LoopBegin));
    // Kept now because the writer's path is empty again once the turn has ended.
    const std::string path = trace.Path();
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex("agent_\\d{8}_\\d{6}_p\\d+_1\\.jsonl")))
        << path;
    trace.Write(Call("read", "call_1"));
    // A status event between a call and its result must not use up the timing: it gets no
    // duration, and the tool output after it still does.
    trace.Write(Result(AgentEventKind::AgentStatus, "status"));
    // The check below accepts 25 ms or more, so a little rounding of the 30 ms does not fail the
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    trace.Write(Result(AgentEventKind::ToolOutput, "Read"));
    trace.Write(Result(AgentEventKind::ToolOutput, "Late"));
    AgentEvent approval = Result(AgentEventKind::ApprovalRequired, "Approval Required");
    approval.block.requiresApproval = true;
    approval.startExpanded = false;
    trace.Write(approval);
    AgentEvent done = Event(AgentEventKind::TurnComplete);
    // Sizes are counted in bytes: five letters, a space and a two-byte character make the 8
    // expected below.
    done.message = "final \xC3\xA9";
    trace.Write(done);
    // A kind outside the enum is still written, as "unknown", and takes a sequence number like the
    // others.
    trace.Write(Event(static_cast<AgentEventKind>(99)));
    AgentEvent end = Event(AgentEventKind::LoopEnd);
    end.reason = AgentEndReason::Cancelled;
    end.message = "Stopped.";
    trace.Write(end);
    EXPECT_TRUE(trace.Path().empty());
    trace.Write(Result(AgentEventKind::ToolOutput, "after the end")); // no file open: dropped

    const std::vector<std::string> lines = Lines(path);
    // Nine events fall between the start and the end of the turn, both included; the one before
    // and the one after leave no line. The assertion stops the test here because the checks below
    // index up to 8.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(NoTime(lines[0]), "{\"seq\":1,\"event\":\"loop_begin\"}");
    EXPECT_EQ(
        NoTime(lines[1]),
        "{\"seq\":2,\"event\":\"tool_call\",\"tool\":\"read\",\"tool_call_id\":\"call_1\",\"signature\":"
        "\"read|sig\",\"command_echo\":\"/read x\"}");
    EXPECT_EQ(NoTime(lines[2]),
              "{\"seq\":3,\"event\":\"agent_status\",\"tool\":\"status\",\"command_echo\":"
              "\"/status\",\"body_bytes\":5,\"error_bytes\":2,\"presented_files\":2,"
              "\"requires_approval\":false,\"start_expanded\":true,\"chips\":[\"exit 0\",\"ok\"]}");
    // The duration differs from run to run, so this line is matched by a pattern that captures the
    // digits. The braces, brackets and the bar in the signature are escaped to stand for
    // themselves.
    const std::regex timed(
        "\\{\"seq\":4,\"event\":\"tool_output\",\"tool\":\"Read\",\"command_echo\":\"/Read\","
        "\"body_bytes\":5,\"error_bytes\":2,\"presented_files\":2,\"requires_approval\":false,"
        "\"start_expanded\":true,\"chips\":\\[\"exit 0\",\"ok\"\\],\"duration_ms\":(\\d+),"
        "\"dispatch_tool\":\"read\",\"dispatch_signature\":\"read\\|sig\","
        "\"dispatch_tool_call_id\":\"call_1\"\\}");
    std::smatch match;
    // The match holds iterators into this string, so it has to stay alive until match[1] has been
    // read.
    const std::string timedLine = NoTime(lines[3]);
    ASSERT_TRUE(std::regex_match(timedLine, match, timed)) << lines[3];
    EXPECT_GE(std::stoi(match[1]), 25);
    EXPECT_EQ(lines[4].find("duration_ms"), std::string::npos) << "a result without a new call has no timing";
    EXPECT_NE(lines[5].find("\"event\":\"approval_required\""), std::string::npos);
    EXPECT_NE(lines[5].find("\"requires_approval\":true,\"start_expanded\":false"), std::string::npos);
    EXPECT_EQ(NoTime(lines[6]), "{\"seq\":7,\"event\":\"turn_complete\",\"message_bytes\":8}");
    EXPECT_EQ(NoTime(lines[7]), "{\"seq\":8,\"event\":\"unknown\"}");
    EXPECT_EQ(NoTime(lines[8]),
              "{\"seq\":9,\"event\":\"loop_end\",\"reason\":\"cancelled\",\"message_bytes\":8}");

    // The same writer begins a second turn, with a new file and a sequence that starts again at 1.
    trace.Write(Event(AgentEventKind::LoopBegin));
    EXPECT_NE(trace.Path().find("_2.jsonl"), std::string::npos) << trace.Path();
    EXPECT_EQ(trace.Seq(), 1u);
}

TEST(AgentTrace, EscapingAndTheEchoCap) {
    EXPECT_EQ(JsonEscapeForTrace("a\tb\x01\"\\\b\f\r\n\x7f\xC3\xA9"),
              "a\\tb\\u0001\\\"\\\\\\b\\f\\r\\n\x7f\xC3\xA9");
    EXPECT_EQ(JsonEscapeForTrace(std::string("\x1f", 1)), "\\u001f");

    // The cap is inclusive: 4096 bytes stay untouched, and one more brings the note, which is
    // added on top of the cap.
    const std::string exact(4096, 'e');
    EXPECT_EQ(TruncateTracePreview(exact), exact);
    EXPECT_EQ(TruncateTracePreview(exact + "f"),
              exact + "\n...[trace preview truncated, original bytes=4097]");
    // A two-byte character across the cap is not split: the line stays valid UTF-8.
    const std::string across = std::string(4095, 'e') + "\xC3\xA9" + "tail";
    // The input has 4095 + 2 + 4 = 4101 bytes. The cap would fall inside the two-byte character,
    // so the cut moves back to 4095, while the note still gives the full length.
    EXPECT_EQ(TruncateTracePreview(across),
              std::string(4095, 'e') + "\n...[trace preview truncated, original bytes=4101]");

    AgentTraceWriter trace;
    trace.Write(Event(AgentEventKind::LoopBegin));
    AgentEvent status = Event(AgentEventKind::AgentStatus);
    status.block.chips = {"tab\there", std::string("ctl\x01", 4)};
    trace.Write(status);
    // The turn is still open, so this works only if a record reaches the file as soon as it is
    // written.
    const std::vector<std::string> lines = Lines(trace.Path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"chips\":[\"tab\\there\",\"ctl\\u0001\"]"), std::string::npos) << lines[1];
}

TEST(AgentTrace, TwoWritersInOneSecondWriteTwoFiles) {
    // Both writers begin their first turn at nearly the same moment, so time and turn number alone
    // may not keep their file names apart.
    AgentTraceWriter first, second;
    first.Write(Event(AgentEventKind::LoopBegin));
    second.Write(Event(AgentEventKind::LoopBegin));
    ASSERT_FALSE(first.Path().empty());
    ASSERT_FALSE(second.Path().empty());
    EXPECT_NE(first.Path(), second.Path());
    first.Write(Event(AgentEventKind::IterationBegin));
    second.Write(Event(AgentEventKind::LoopEnd));
    first.Write(Event(AgentEventKind::LoopEnd));
    const std::vector<std::string> files = TraceFiles();
    // The exact count needs a trace folder without files from other tests.
    ASSERT_EQ(files.size(), 2u);
    size_t lines = 0;
    for (const std::string& file : files)
        lines += Lines(file).size();
    // Three records come from the first writer and two from the second, so the interleaved writes
    // lost none.
    EXPECT_EQ(lines, 5u);
}

TEST(AgentTrace, AFolderThatCannotBeMadeSwitchesTheTraceOffUntilTheNextTurn) {
    // The parent folder must exist before a plain file can take the trace folder's place, which
    // then makes creating that folder fail.
    fs::create_directories(GetLogsFolder());
    cw_test::Spit(TraceFolder(), "a file where the folder goes");
    AgentTraceWriter trace;
    trace.Write(Event(AgentEventKind::LoopBegin));
    EXPECT_TRUE(trace.Path().empty());
    // With no file open, these two events are dropped without an error.
    trace.Write(Call("read", "c"));
    trace.Write(Event(AgentEventKind::LoopEnd));

    fs::remove(TraceFolder());
    trace.Write(Event(AgentEventKind::LoopBegin));
    ASSERT_FALSE(trace.Path().empty());
    // One line only: the events of the failed turn were not kept back and written later.
    EXPECT_EQ(Lines(trace.Path()).size(), 1u);
}
