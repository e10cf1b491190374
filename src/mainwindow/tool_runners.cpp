/*
 * Creates the runners of one window and ties them to the same event handler and alive token, so
 * their results go to one place. Deps lends some of them to the tool dispatch, and CancelRuns
 * signals running work to stop.
 */
#include "mainwindow/tool_runners.h"

#include "connections/secrets_store.h"
#include "tools/files/grep_tool.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_runner.h"
#include "tools/process/python_session_manager.h"
#include "tools/process/wait_executor.h"
#include "tools/tool_worker.h"
#include "tools/web/web_fetch_tool.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

// Each call makes a new flag, so cancelling one runner leaves the others alone.
std::shared_ptr<std::atomic<bool>> Flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

} // namespace

ToolRunners::ToolRunners(wxEvtHandler* owner, const WeakAliveToken& alive, const SecretsStore* secrets) {
    m_toolWorker = std::make_unique<ToolWorkerRunner>();
    m_toolWorker->owner = owner;
    m_toolWorker->aliveToken = alive;
    m_cmdRunner = std::make_unique<CmdRunner>(owner, alive, Flag(), Flag(), secrets);
    m_pythonRunner = std::make_unique<PythonRunner>(owner, alive, Flag(), Flag(), secrets);
    PySessionManagerOptions sessions;
    // The kernel gets the environment the runners give: none of the variables a key refers to.
    sessions.hiddenEnvironment = [secrets] {
        // Evaluated when the session manager calls it, through a plain pointer, so the secrets
        // store must still exist then.
        return secrets ? secrets->EnvReferenceNames() : std::vector<std::string>();
    };
    m_pySessions = std::make_unique<PythonSessionManager>(owner, alive, std::move(sessions));
    m_grepRunner = std::make_unique<GrepRunner>();
    m_grepRunner->owner = owner;
    m_grepRunner->alive = alive;
    m_waitExecutor = std::make_unique<WaitExecutor>(owner, alive);
    m_webFetch = std::make_unique<WebFetchRunner>(owner, alive);
}

// Defined here because destroying the unique_ptr members needs the complete runner types, which
// the header just declares.
ToolRunners::~ToolRunners() = default;

DispatchDeps ToolRunners::Deps() const {
    // The pointers are borrowed and stay valid only while this object lives.
    return DispatchDeps{m_grepRunner.get(), m_cmdRunner.get(), m_pythonRunner.get(), m_pySessions.get(),
                        m_webFetch.get()};
}

void ToolRunners::CancelRuns() {
    m_cmdRunner->cancel->store(true);
    m_pythonRunner->cancel->store(true);
    m_grepRunner->cancel->store(true);
    m_toolWorker->cancel->store(true);
    m_pySessions->Shutdown();
    m_webFetch->CancelFetch();
}
