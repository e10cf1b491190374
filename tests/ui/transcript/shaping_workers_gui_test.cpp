// The threads that shape a very long paragraph beside the GUI thread follow the program's
// planned shutdown: they count as in-flight work while they run and end when their
// transcript goes, within the exit's bound, rather than living on to the static teardown.
#include "ui/mainwindow/my_frame.h"

#include "app/post_event.h"
#include "conversation/chat_history.h"
#include "platform/text_shaping.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using cw_test::PumpWindowsUntil;

size_t ThreadsOfThisProcess() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Words of many lengths, over a million characters on one line, in deltas of 64 KiB.
cw_test::StandInReply HugeParagraph(std::string& text) {
    static const char* const kWords[] = {"harbour",
                                         "lantern",
                                         "quiet",
                                         "orbit",
                                         "meadow",
                                         "copper",
                                         "signal",
                                         "drift",
                                         "falcon",
                                         "granite",
                                         "na\xC3\xAFve",
                                         "fa\xC3\xA7"
                                         "ade"};
    uint32_t seed = 99;
    while (text.size() < (size_t(1) << 20) + 200000) {
        seed = seed * 1664525u + 1013904223u;
        text += kWords[(seed >> 20) % 12];
        text += ' ';
    }
    text += "END";
    std::vector<std::string> chunks;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + 65536);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        chunks.push_back(cw_test::ChatContentChunk(text.substr(at, end - at)));
        at = end;
    }
    return cw_test::Stream(std::move(chunks), "stop");
}

class ShapingWorkersTest : public cw_test::ScriptedAgentTest {};

TEST_F(ShapingWorkersTest, WorkersOfAClosedTranscriptEndWithinTheExitBound) {
    std::string text;
    script = {cw_test::Answer("warm up"), HugeParagraph(text)};
    UseRemote(server);
    MyFrame* frame = SendFromNewFrame("first");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 20000));
    // The window's own threads and the toolkit's are running by now.
    const size_t before = ThreadsOfThisProcess();
    SendFrom(frame, "a long one");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 60000)) << "the reply never ended";
    ASSERT_EQ(frame->GetChatHistory()->LastAssistantText(), text);
    // Workers shaped the paragraph: more threads run than before.
    EXPECT_GT(ThreadsOfThisProcess(), before);
    // Each worker holds font data of its own: a paragraph of a million characters takes two.
    EXPECT_LE(frame->GetChatCtrl()->ShapingWorkers().Running(), 2u);
    EXPECT_GE(InFlightWorkRegistry::Instance().Count(), 1) << "the shaping threads are not counted";

    frames.clear();
    frame->Destroy();
    PumpWindowsUntil([] { return false; }, 50);
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(3)), 0);
    EXPECT_TRUE(PumpWindowsUntil([&] { return ThreadsOfThisProcess() <= before; }, 3000))
        << ThreadsOfThisProcess() << " threads run after the window closed, " << before << " before";
}

} // namespace
