// The window's tool runners: each reports to the owner through the window's token, the
// dispatch table names the held runners, and a closing window's cancel reaches every run.
#include "mainwindow/tool_runners.h"

#include "tools/files/grep_tool.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_runner.h"
#include "tools/tool_worker.h"
#include "tools/web/web_fetch_tool.h"

#include <gtest/gtest.h>
#include <wx/event.h>

TEST(ToolRunners, EveryRunnerReportsToTheOwnerAndEveryRunIsCancelled) {
    wxEvtHandler owner;
    const AliveToken alive = MakeAliveToken();
    ToolRunners runners(&owner, alive, nullptr);

    EXPECT_EQ(runners.GetToolWorker()->owner, &owner);
    EXPECT_EQ(runners.GetCmdRunner()->owner, &owner);
    EXPECT_EQ(runners.GetPythonRunner()->owner, &owner);
    EXPECT_EQ(runners.GetGrepRunner()->owner, &owner);
    EXPECT_EQ(runners.GetWebFetchRunner()->owner, &owner);
    EXPECT_EQ(runners.GetToolWorker()->aliveToken.lock(), alive);
    EXPECT_EQ(runners.GetGrepRunner()->alive.lock(), alive);
    EXPECT_EQ(runners.GetCmdRunner()->alive.lock(), alive);

    const DispatchDeps deps = runners.Deps();
    EXPECT_EQ(deps.grep, runners.GetGrepRunner());
    EXPECT_EQ(deps.powershell, runners.GetCmdRunner());
    EXPECT_EQ(deps.python, runners.GetPythonRunner());
    EXPECT_EQ(deps.pySessions, runners.GetPySessions());
    EXPECT_EQ(deps.webFetch, runners.GetWebFetchRunner());

    runners.CancelRuns();
    EXPECT_TRUE(runners.GetToolWorker()->cancel->load());
    EXPECT_TRUE(runners.GetCmdRunner()->cancel->load());
    EXPECT_TRUE(runners.GetPythonRunner()->cancel->load());
    EXPECT_TRUE(runners.GetGrepRunner()->cancel->load());
    runners.CancelRuns(); // a close after the destructor's cancel
    ClearAliveToken(alive);
}
