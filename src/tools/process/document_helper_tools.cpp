/*
 * Starts the document helpers along one shared road. Each public executor is a macro-made wrapper
 * that binds a constant row of data to RunHelperTool, which shapes the argument text, opens and
 * checks the source file where the tool has one, and passes both to the Python runner. The check
 * comes before the start, so a refused file never reaches a helper. A started job returns Async
 * with its labels filled in; each earlier exit returns Failed with an error and a chip.
 */
#include "tools/process/document_helper_tools.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "tools/process/checked_source.h"
#include "tools/process/python_runner.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_lanes.h"

namespace {

// Decides how the call text becomes the helper's text and which part of it names a file to check.
// With SourcePath the whole text is the path, with FillForm only the first line is; None and
// WorkbookSpec have no source file.
enum class HelperArgs { None, SourcePath, WorkbookSpec, FillForm };

// One row per tool, data only. A new tool needs a row, a CW_HELPER_EXECUTOR line and a declaration
// in the header. The name labels the result and also tells the runner which helper to start, so it
// cannot be changed here alone.
struct HelperTool {
    const char* name;
    const char* icon;
    const char* title;
    HelperArgs args;
    // Handed to StartTool beside the context's own time-out; the runner decides how the two
    // combine.
    int fallbackTimeoutMs;
    // Reported for any false from StartTool, whatever its cause, hence the question mark in the
    // texts.
    const char* busyText;
};

const char kSnake[] = "\xF0\x9F\x90\x8D";     // 🐍
const char kChart[] = "\xF0\x9F\x93\x8A";     // 📊
const char kMemo[] = "\xF0\x9F\x93\x9D";      // 📝
const char kGreenBook[] = "\xF0\x9F\x93\x97"; // 📗
const char kPage[] = "\xF0\x9F\x93\x84";      // 📄
const char kPackage[] = "\xF0\x9F\x93\xA6";   // 📦
const char kOutbox[] = "\xF0\x9F\x93\xA4";    // 📤

const HelperTool kPythonHealth = {
    "python_health",  kSnake, "Python Health",
    HelperArgs::None, 0,      "Could not start Python helper (another Python helper is already running?)."};
const HelperTool kCsvInspect = {
    "csv_inspect",
    kChart,
    "CSV Inspect",
    HelperArgs::SourcePath,
    0,
    "Could not start CSV inspect helper (another Python helper is already running?)."};
const HelperTool kCsvReport = {
    "csv_report",
    kMemo,
    "CSV Report",
    HelperArgs::SourcePath,
    0,
    "Could not start CSV report helper (another Python helper is already running?)."};
const HelperTool kCsvToXlsx = {
    "csv_to_xlsx",
    kGreenBook,
    "CSV to XLSX",
    HelperArgs::SourcePath,
    0,
    "Could not start CSV to XLSX helper (another Python helper is already running?)."};
const HelperTool kXlsxInspect = {
    "xlsx_inspect",
    kChart,
    "XLSX Inspect",
    HelperArgs::SourcePath,
    0,
    "Could not start XLSX inspect helper (another Python helper is already running?)."};
const HelperTool kXlsxReport = {
    "xlsx_report",
    kGreenBook,
    "XLSX Report",
    HelperArgs::SourcePath,
    0,
    "Could not start XLSX report helper (another Python helper is already running?)."};
// The one row with a non-zero fallback time-out, 30000 ms or 30 s, and the one whose argument is a
// specification instead of a path.
const HelperTool kXlsxCreateWorkbook = {
    "xlsx_create_workbook",
    kGreenBook,
    "Create Workbook",
    HelperArgs::WorkbookSpec,
    30000,
    "Could not start XLSX create workbook helper (another Python helper is already running?)."};
const HelperTool kPdfExtractText = {
    "pdf_extract_text",
    kPage,
    "PDF Extract Text",
    HelperArgs::SourcePath,
    0,
    "Could not start PDF text extraction helper (another Python helper is already running?)."};
const HelperTool kPdfInspectForm = {
    "pdf_inspect_form",
    kPage,
    "PDF Inspect Form",
    HelperArgs::SourcePath,
    0,
    "Could not start PDF form inspector helper (another Python helper is already running?)."};
const HelperTool kPdfFillForm = {
    "pdf_fill_form",
    kPage,
    "PDF Fill Form",
    HelperArgs::FillForm,
    0,
    "Could not start PDF form fill helper (another Python helper is already running?)."};
const HelperTool kDocxExtractText = {
    "docx_extract_text",
    kPage,
    "DOCX Extract Text",
    HelperArgs::SourcePath,
    0,
    "Could not start DOCX text extraction helper (another Python helper is already running?)."};
const HelperTool kDocxInspect = {
    "docx_inspect",
    kPage,
    "DOCX Inspect",
    HelperArgs::SourcePath,
    0,
    "Could not start DOCX inspect helper (another Python helper is already running?)."};
const HelperTool kZipInspect = {
    "zip_inspect",
    kPackage,
    "ZIP Inspect",
    HelperArgs::SourcePath,
    0,
    "Could not start ZIP inspect helper (another Python helper is already running?)."};
const HelperTool kZipExtract = {
    "zip_extract",
    kOutbox,
    "ZIP Extract",
    HelperArgs::SourcePath,
    0,
    "Could not start ZIP extract helper (another Python helper is already running?)."};

// The source file as the helper will read it (relative to its run folder, links followed),
// opened here once and checked on its descriptor: the refusal when it is one no tool reads,
// else "" with the file to hand the helper (null when no regular file is there).
std::string HelperSourceRefusal(const std::string& source, const ToolContext& context,
                                std::shared_ptr<CheckedSource>& opened) {
    // Cleared first, so that a return without a file leaves null and never an earlier source.
    opened.reset();
    // No source is not a refusal: tools without a source file come through here as well, and a
    // blank path is left for the helper to answer.
    if (source.empty())
        return {};
    // The base folder must be the one the helper runs in, or a relative path would be checked as
    // one file and read as another. An empty cwd stands for the effective workspace folder.
    return OpenCheckedSource(
        AbsoluteSourcePath(source, context.cwd.empty() ? GetEffectiveWorkspaceFolder() : context.cwd),
        opened);
}

DispatchOutcome RunHelperTool(const HelperTool& tool, const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps) {
    DispatchOutcome outcome;
    // Failed is the starting state, so the early returns below need to set only an error and a
    // chip; the status changes once the runner has accepted the job.
    outcome.status = DispatchStatus::Failed;
    ToolResult& result = outcome.result;
    result.toolName = tool.name;
    result.rawCall = call.raw;
    result.icon = tool.icon;
    result.title = tool.title;

    // helperArgs is what the helper receives, commandEcho what the result shows as the command.
    // They differ on purpose in places: a workbook call echoes the bare tool name, without its
    // specification.
    std::string helperArgs;
    switch (tool.args) {
    case HelperArgs::None:
        result.commandEcho = tool.name;
        break;
    case HelperArgs::SourcePath:
        helperArgs = ResolveHelperSourcePath(call.args, context);
        result.commandEcho = FormatSlashCommand(tool.name, helperArgs);
        break;
    case HelperArgs::WorkbookSpec:
        helperArgs = TrimWhitespace(call.args);
        result.commandEcho = tool.name;
        break;
    case HelperArgs::FillForm:
        helperArgs = ResolvePdfFillFormArgs(call.args, context);
        result.commandEcho = FormatSlashCommandFirstLine(tool.name, helperArgs);
        break;
    }
    result.outputLanguage = "json";

    // Taken from the resolved helperArgs and not from call.args, so that the file checked is the
    // one the helper is told to read.
    std::string source;
    if (tool.args == HelperArgs::SourcePath)
        source = TrimWhitespace(helperArgs);
    else if (tool.args == HelperArgs::FillForm)
        source = TrimWhitespace(FirstLine(helperArgs));
    std::shared_ptr<CheckedSource> opened;
    // An empty string means go on. As this stands before the runner test, a refused source is
    // reported as "blocked" even where no runner is available.
    if (std::string refusal = HelperSourceRefusal(source, context, opened); !refusal.empty()) {
        result.error = std::move(refusal);
        result.chips = {"blocked"};
        return outcome;
    }
    if (!deps.python) {
        result.error = "Python runner not available in this context.";
        result.chips = {"error"};
        return outcome;
    }
    // The opened source moves to the runner, so opened must not be used after this call. It is
    // null for tools without a source file.
    if (!deps.python->StartTool(tool.name, helperArgs, context.cwd, context.toolTimeoutMs,
                                tool.fallbackTimeoutMs, "", std::string(), std::move(opened))) {
        result.error = tool.busyText;
        result.chips = {"error"};
        return outcome;
    }
    // From here the job runs on its own; this result carries labels but no output yet.
    outcome.status = DispatchStatus::Async;
    return outcome;
}

} // namespace

// The functions must stand outside the unnamed namespace to match the header's declarations; the
// rows they use can stay private to it.
#define CW_HELPER_EXECUTOR(function, tool)                                                                   \
    DispatchOutcome function(const ToolInvocation& call, const ToolContext& context,                         \
                             const DispatchDeps& deps) {                                                     \
        return RunHelperTool(tool, call, context, deps);                                                     \
    }

// All rows have the same type, so the compiler would accept a wrong pairing of function and row.
// Check both names when adding a line.
CW_HELPER_EXECUTOR(ExecutePythonHealthTool, kPythonHealth)
CW_HELPER_EXECUTOR(ExecuteCsvInspectTool, kCsvInspect)
CW_HELPER_EXECUTOR(ExecuteCsvReportTool, kCsvReport)
CW_HELPER_EXECUTOR(ExecuteCsvToXlsxTool, kCsvToXlsx)
CW_HELPER_EXECUTOR(ExecuteXlsxInspectTool, kXlsxInspect)
CW_HELPER_EXECUTOR(ExecuteXlsxReportTool, kXlsxReport)
CW_HELPER_EXECUTOR(ExecuteXlsxCreateWorkbookTool, kXlsxCreateWorkbook)
CW_HELPER_EXECUTOR(ExecutePdfExtractTextTool, kPdfExtractText)
CW_HELPER_EXECUTOR(ExecutePdfInspectFormTool, kPdfInspectForm)
CW_HELPER_EXECUTOR(ExecutePdfFillFormTool, kPdfFillForm)
CW_HELPER_EXECUTOR(ExecuteDocxExtractTextTool, kDocxExtractText)
CW_HELPER_EXECUTOR(ExecuteDocxInspectTool, kDocxInspect)
CW_HELPER_EXECUTOR(ExecuteZipInspectTool, kZipInspect)
CW_HELPER_EXECUTOR(ExecuteZipExtractTool, kZipExtract)
