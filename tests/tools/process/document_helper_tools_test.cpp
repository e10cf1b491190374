// The document helper executors: what each hands to the runner and answers when it cannot.
#include "tools/process/document_helper_tools.h"

#include "tools/process/python_runner.h"

#include <gtest/gtest.h>

namespace {

using Executor = DispatchOutcome (*)(const ToolInvocation&, const ToolContext&, const DispatchDeps&);

// One executor and the fixed texts its outcome must carry. `busy` holds only the start of the
// refusal message; the test appends the ending that is the same for every row.
struct Row {
    Executor run;
    const char* tool;
    const char* title;
    const char* busy;
};

const Row kRows[] = {
    {ExecutePythonHealthTool, "python_health", "Python Health", "Could not start Python helper"},
    {ExecuteCsvInspectTool, "csv_inspect", "CSV Inspect", "Could not start CSV inspect helper"},
    {ExecuteCsvReportTool, "csv_report", "CSV Report", "Could not start CSV report helper"},
    {ExecuteCsvToXlsxTool, "csv_to_xlsx", "CSV to XLSX", "Could not start CSV to XLSX helper"},
    {ExecuteXlsxInspectTool, "xlsx_inspect", "XLSX Inspect", "Could not start XLSX inspect helper"},
    {ExecuteXlsxReportTool, "xlsx_report", "XLSX Report", "Could not start XLSX report helper"},
    {ExecuteXlsxCreateWorkbookTool, "xlsx_create_workbook", "Create Workbook",
     "Could not start XLSX create workbook helper"},
    {ExecutePdfExtractTextTool, "pdf_extract_text", "PDF Extract Text",
     "Could not start PDF text extraction helper"},
    {ExecutePdfInspectFormTool, "pdf_inspect_form", "PDF Inspect Form",
     "Could not start PDF form inspector helper"},
    {ExecutePdfFillFormTool, "pdf_fill_form", "PDF Fill Form", "Could not start PDF form fill helper"},
    {ExecuteDocxExtractTextTool, "docx_extract_text", "DOCX Extract Text",
     "Could not start DOCX text extraction helper"},
    {ExecuteDocxInspectTool, "docx_inspect", "DOCX Inspect", "Could not start DOCX inspect helper"},
    {ExecuteZipInspectTool, "zip_inspect", "ZIP Inspect", "Could not start ZIP inspect helper"},
    {ExecuteZipExtractTool, "zip_extract", "ZIP Extract", "Could not start ZIP extract helper"},
};

} // namespace

TEST(DocumentHelperTools, RefuseWithoutARunnerAndWhileItIsBusy) {
    ToolInvocation call;
    call.args = "/data/in.csv";
    call.raw = "raw call";
    ToolContext context;
    // A busy runner refuses at once, before any worker starts.
    PythonRunner busy;
    // Raising the flag by hand stands in for a running job, so the executors can be tested without
    // starting a Python process.
    busy.busy->store(true);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.tool);
        call.name = row.tool;
        // The deps are left as constructed, so no runner is set, and the executor has to answer
        // with an error instead of using the pointer.
        DispatchDeps none;
        DispatchOutcome outcome = row.run(call, context, none);
        EXPECT_EQ(outcome.status, DispatchStatus::Failed);
        EXPECT_EQ(outcome.result.error, "Python runner not available in this context.");
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"error"});
        EXPECT_EQ(outcome.result.toolName, row.tool);
        EXPECT_EQ(outcome.result.title, row.title);
        EXPECT_EQ(outcome.result.rawCall, "raw call");
        EXPECT_EQ(outcome.result.outputLanguage, "json");
        // std::string::size counts bytes, so 4 means one code point of four UTF-8 bytes; a
        // trailing variation selector would add three more and fail here.
        EXPECT_EQ(outcome.result.icon.size(), 4u) << "one four-byte emoji";

        DispatchDeps deps;
        deps.python = &busy;
        outcome = row.run(call, context, deps);
        EXPECT_EQ(outcome.status, DispatchStatus::Failed);
        EXPECT_EQ(outcome.result.error,
                  std::string(row.busy) + " (another Python helper is already running?).");
        // An executor that cleared the flag while refusing would let a second job start beside the
        // first. The later rows also depend on it staying set.
        EXPECT_TRUE(busy.busy->load()) << "the running job is left alone";
    }
}

TEST(DocumentHelperTools, EchoesWhatReachesTheHelper) {
    PythonRunner busy;
    busy.busy->store(true);
    DispatchDeps deps;
    deps.python = &busy;
    ToolContext context;
    // The echo is read from the busy refusal, so it must be filled in even when nothing runs. A
    // path is echoed after the slash command, and an empty argument leaves no trailing space.
    // python_health drops its arguments, a JSON workbook description is not echoed at all, and
    // pdf_fill_form echoes just its first line, without the trailing blanks and the carriage
    // return before the JSON.
    const struct {
        Executor run;
        const char* args;
        const char* echo;
    } cases[] = {
        {ExecuteCsvInspectTool, "/data/in.csv", "/csv_inspect /data/in.csv"},
        {ExecuteZipExtractTool, "", "/zip_extract"},
        {ExecutePythonHealthTool, "ignored words", "python_health"},
        {ExecuteXlsxCreateWorkbookTool, "\n {\"sheets\": []}\n", "xlsx_create_workbook"},
        {ExecutePdfFillFormTool, "/data/form.pdf  \r\n{\"a\": 1}", "/pdf_fill_form /data/form.pdf"},
    };
    for (const auto& c : cases) {
        ToolInvocation call;
        call.args = c.args;
        EXPECT_EQ(c.run(call, context, deps).result.commandEcho, c.echo) << c.args;
    }
}
