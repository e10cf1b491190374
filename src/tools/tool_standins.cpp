#include "tools/tool_standins.h"

#include "tools/tool_dispatch.h"

namespace {

DispatchOutcome NotAvailableOutcome(const ToolInvocation& call, const char* tool) {
    DispatchOutcome outcome = BeginToolOutcome(call, tool, tool);
    outcome.status = DispatchStatus::Failed;
    outcome.result.commandEcho = FormatSlashCommandFirstLine(tool, call.args);
    outcome.result.chips = {"error"};
    outcome.result.error = std::string(tool) + " is not available yet.";
    return outcome;
}

} // namespace

bool StartWebFetchTool(WebFetchRunner&, const std::string&, const std::string&, const ToolContext&) {
    return false;
}

DispatchOutcome ExecutePythonHealthTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "python_health");
}

DispatchOutcome ExecuteCsvInspectTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "csv_inspect");
}

DispatchOutcome ExecuteCsvReportTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "csv_report");
}

DispatchOutcome ExecuteCsvToXlsxTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "csv_to_xlsx");
}

DispatchOutcome ExecuteXlsxInspectTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "xlsx_inspect");
}

DispatchOutcome ExecuteXlsxReportTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "xlsx_report");
}

DispatchOutcome ExecuteXlsxCreateWorkbookTool(const ToolInvocation& call, const ToolContext&,
                                              const DispatchDeps&) {
    return NotAvailableOutcome(call, "xlsx_create_workbook");
}

DispatchOutcome ExecutePdfExtractTextTool(const ToolInvocation& call, const ToolContext&,
                                          const DispatchDeps&) {
    return NotAvailableOutcome(call, "pdf_extract_text");
}

DispatchOutcome ExecutePdfInspectFormTool(const ToolInvocation& call, const ToolContext&,
                                          const DispatchDeps&) {
    return NotAvailableOutcome(call, "pdf_inspect_form");
}

DispatchOutcome ExecutePdfFillFormTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "pdf_fill_form");
}

DispatchOutcome ExecuteDocxExtractTextTool(const ToolInvocation& call, const ToolContext&,
                                           const DispatchDeps&) {
    return NotAvailableOutcome(call, "docx_extract_text");
}

DispatchOutcome ExecuteDocxInspectTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "docx_inspect");
}

DispatchOutcome ExecuteZipInspectTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "zip_inspect");
}

DispatchOutcome ExecuteZipExtractTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "zip_extract");
}

DispatchOutcome ExecutePythonCreateScriptTool(const ToolInvocation& call, const ToolContext&,
                                              const DispatchDeps&) {
    return NotAvailableOutcome(call, "python_create_script");
}

DispatchOutcome ExecutePythonRunScriptTool(const ToolInvocation& call, const ToolContext&,
                                           const DispatchDeps&) {
    return NotAvailableOutcome(call, "python_run_script");
}

DispatchOutcome ExecutePythonInstallPackageTool(const ToolInvocation& call, const ToolContext&,
                                                const DispatchDeps&) {
    return NotAvailableOutcome(call, "python_install_package");
}

DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "py");
}
