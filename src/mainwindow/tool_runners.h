// ToolRunners: the background runners of one window's tools (the generic worker, PowerShell,
// Python and its sessions, grep, wait, web fetch). Each posts its result to the owner through
// the alive token; the window's agent loop and its typed tool commands run on these.
// GUI thread only; owned by the window, created before the loop that holds the runners and
// destroyed after it.
#pragma once

#include "app/post_event.h"
#include "tools/tool_result.h"

#include <memory>

class wxEvtHandler;
class CmdRunner;
class GrepRunner;
class PythonRunner;
class PythonSessionManager;
class SecretsStore;
class WaitExecutor;
class WebFetchRunner;
struct ToolWorkerRunner;

class ToolRunners {
public:
    // secrets (may be null): the runners keep the variables its keys refer to out of their
    // children's environment.
    ToolRunners(wxEvtHandler* owner, const WeakAliveToken& alive, const SecretsStore* secrets);
    ~ToolRunners();
    ToolRunners(const ToolRunners&) = delete;
    ToolRunners& operator=(const ToolRunners&) = delete;

    ToolWorkerRunner* GetToolWorker() const { return m_toolWorker.get(); }
    CmdRunner* GetCmdRunner() const { return m_cmdRunner.get(); }
    PythonRunner* GetPythonRunner() const { return m_pythonRunner.get(); }
    PythonSessionManager* GetPySessions() const { return m_pySessions.get(); }
    GrepRunner* GetGrepRunner() const { return m_grepRunner.get(); }
    WaitExecutor* GetWaitExecutor() const { return m_waitExecutor.get(); }
    WebFetchRunner* GetWebFetchRunner() const { return m_webFetch.get(); }
    // The runners a dispatched tool call may start.
    DispatchDeps Deps() const;

    // For a closing window, whose runs have no one to report to: each run's cancel flag is
    // set (a command's process tree ends with it), the Python sessions shut down and a
    // fetch's socket is closed. Safe to call more than once.
    void CancelRuns();

private:
    // In this order: destroyed in reverse.
    std::unique_ptr<ToolWorkerRunner> m_toolWorker;
    std::unique_ptr<CmdRunner> m_cmdRunner;
    std::unique_ptr<PythonRunner> m_pythonRunner;
    std::unique_ptr<PythonSessionManager> m_pySessions;
    std::unique_ptr<GrepRunner> m_grepRunner;
    std::unique_ptr<WaitExecutor> m_waitExecutor;
    std::unique_ptr<WebFetchRunner> m_webFetch;
};
