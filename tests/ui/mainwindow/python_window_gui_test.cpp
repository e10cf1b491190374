// The window's own Python runner: a job started on it reports to the window, and a result
// that no turn takes is reported late.
#include "ui/mainwindow/my_frame.h"

#include "mainwindow/tool_runners.h"
#include "resources/embedded_resources.h"
#include "support/window_fixture.h"
#include "tools/process/python_runner.h"

#include <gtest/gtest.h>

namespace {

using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

const std::string kHealth = "print('ok')\n";
const EmbeddedResource kHelpers[] = {
    {"PYTHON_HEALTH", reinterpret_cast<const unsigned char*>(kHealth.data()), kHealth.size()},
    {nullptr, nullptr, 0}};

class PythonWindowTest : public cw_test::WindowTest {};

TEST_F(PythonWindowTest, AJobNoTurnTakesIsReportedLate) {
    AddEmbeddedResources(kHelpers);
    MyFrame* frame = NewFrame();
    PythonRunner* runner = frame->GetToolRunners()->GetPythonRunner();
    ASSERT_NE(runner, nullptr);
    ASSERT_TRUE(runner->StartTool("python_health", "", "", 0, 0, ""));
    ASSERT_TRUE(PumpWindowsUntil(
        [&] {
            return TranscriptText(frame).find(
                       "Python Health finished after its agent turn ended; the result was "
                       "not added to the chat.") != std::string::npos;
        },
        15000))
        << TranscriptText(frame);
    EXPECT_FALSE(runner->busy->load());
}

} // namespace
