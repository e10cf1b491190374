#include "tools/tool_standins.h"

namespace {

ToolRunOutput NotAvailable(const char* tool) {
    ToolRunOutput out;
    out.chips = {"error"};
    out.error = std::string(tool) + " is not available yet.";
    return out;
}

bool LookupNotAvailable(const char* what, std::string& error) {
    error = std::string(what) + " is not available yet.";
    return false;
}

} // namespace

ToolRunOutput RunReadTool(const std::string&, const ToolContext&) {
    return NotAvailable("read");
}

ToolRunOutput RunReadHeadTool(const std::string&, const ToolContext&, unsigned) {
    return NotAvailable("read_head");
}

ToolRunOutput RunReadRangeTool(const std::string&, const ToolContext&,
                               const std::vector<std::pair<unsigned, unsigned>>&) {
    return NotAvailable("read_range");
}

ToolRunOutput RunLsTool(const std::string&, const ToolContext&) {
    return NotAvailable("ls");
}

bool StartGrepTool(GrepRunner&, const std::string&, const std::string&, const std::string&,
                   const ToolContext&, uint64_t) {
    return false;
}

PowerShellPolicyDecision ClassifyPowerShellCommand(const std::string&) {
    PowerShellPolicyDecision decision;
    decision.reason = "the PowerShell command policy is not available yet.";
    return decision;
}

std::vector<std::string> BuildPowerShellSyntaxHints(const std::string&) {
    return {};
}

void WaitExecutor::Cancel() {
    running = false;
}

bool StartWebFetchTool(WebFetchRunner&, const std::string&, const std::string&, const ToolContext&) {
    return false;
}

ToolRunOutput AppendNote(const std::string&, const ToolContext&) {
    ToolRunOutput out = NotAvailable("notes_append");
    out.chips = {"failed"};
    return out;
}

ToolRunOutput ReminderStore::Create(const std::string&) {
    return NotAvailable("reminder_create");
}

ToolRunOutput ReminderStore::List() {
    return NotAvailable("reminder_list");
}

ToolRunOutput ReminderStore::Cancel(const std::string&) {
    return NotAvailable("reminder_cancel");
}

ReminderStore& GetReminderStore() {
    static ReminderStore store;
    return store;
}

bool ProjectManager::ResolveProjectSource(const std::string&, const std::string&, ProjectWorkflowInfo&,
                                          std::string& error) {
    return LookupNotAvailable("Project source look-up", error);
}

bool ProjectManager::ResolveProjectWorkflow(const std::string&, const std::string&, ProjectWorkflowInfo&,
                                            std::string& error) {
    return LookupNotAvailable("Project workflow look-up", error);
}

bool ProjectManager::ResolveProjectWorkflowScript(const std::string&, const std::string&,
                                                  ProjectWorkflowInfo&, std::string& error) {
    return LookupNotAvailable("Project workflow script look-up", error);
}

bool ProjectManager::ResolveSkill(const std::string&, ProjectWorkflowInfo&, std::string& error) {
    return LookupNotAvailable("Skill look-up", error);
}

bool ProjectManager::ResolveSkillScript(const std::string&, ProjectWorkflowInfo&, std::string& error) {
    return LookupNotAvailable("Skill script look-up", error);
}
