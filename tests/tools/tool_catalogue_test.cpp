// The registered tools against their catalogue: order, names, titles and icons, safety
// flags, batch safety, validators and executors, and schemas that parse with their required
// members; and what the model is told of them (the native list, the summary, the prompt).
#include "agent/agent_system_prompt.h"
#include "agent/native_tool_calls.h"
#include "tools/basic_executors.h"
#include "tools/files/view_image_tool.h"
#include "tools/process/create_script.h"
#include "tools/process/document_helper_tools.h"
#include "tools/process/script_tools.h"
#include "tools/native_tools.h"
#include "tools/process/py_tool.h"
#include "tools/process/python_args.h"
#include "tools/read_executors.h"
#include "tools/registry_executors.h"
#include "tools/tool_registry.h"
#include "tools/tool_standins.h"
#include "tools/tool_validators.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ValidatorFn = bool (*)(const std::string&, std::string&);
using ExecutorFn = DispatchOutcome (*)(const ToolInvocation&, const ToolContext&, const DispatchDeps&);
#define V(f) static_cast<ValidatorFn>(&f)
#define E(f) static_cast<ExecutorFn>(&f)

struct Row {
    const char* name;
    const char* title;
    char32_t icon;
    bool batchSafe;
    int approval;
    const char* flags; // the flags that are on
    int externalAccess;
    int destructive;
    ValidatorFn validator;
    ExecutorFn executor;
    const char* properties; // blank-separated
    const char* required;   // in order
};

const Row kRows[] = {
    {"read", "Read", 0x1F4C4, true, 0, "readOnly readsOutsideCwd genericWorker", 0, 0, V(ValidateReadArgs),
     E(ExecuteReadTool), "path", "path"},
    {"read_head", "Read Head", 0x1F4C4, true, 0, "readOnly readsOutsideCwd genericWorker", 0, 0,
     V(ValidateReadHeadArgs), E(ExecuteReadHeadTool), "path lines", "path"},
    {"read_range", "Read Range", 0x1F4C4, true, 0, "readOnly readsOutsideCwd genericWorker", 0, 0,
     V(ValidateReadRangeArgs), E(ExecuteReadRangeTool), "path start end ranges", "path"},
    {"ls", "List", 0x1F4C1, true, 0, "readOnly readsOutsideCwd genericWorker", 0, 0, V(ValidateLsArgs),
     E(ExecuteLsTool), "path", ""},
    {"hash", "Hash", 0x1F511, true, 0, "readOnly readsOutsideCwd genericWorker", 0, 0, V(ValidateHashArgs),
     E(ExecuteHashTool), "path expected", "path"},
    {"setup_connection", "Set up AI provider", 0x2699, false, 0, "mutates", 2, 0,
     V(ValidateSetupConnectionArgs), E(ExecuteSetupConnectionTool), "provider model_query", "provider"},
    {"pwd", "Pwd", 0x27A4, true, 0, "readOnly", 0, 0, V(ValidatePwdArgs), E(ExecutePwdTool), "", ""},
    {"grep", "Grep", 0x1F50D, true, 0, "readOnly readsOutsideCwd async", 0, 0, V(ValidateGrepArgs),
     E(ExecuteGrepTool), "pattern path context", "pattern"},
    {"powershell", "PowerShell", 0x2699, false, 0, "readOnly readsOutsideCwd async policyEnforced", 0, 0,
     V(ValidatePowerShellArgs), E(ExecutePowerShellTool), "args timeout_seconds", "args"},
    {"wait", "Wait", 0x23F3, false, 0, "readOnly", 0, 0, V(ValidateWaitArgs), E(ExecuteWaitTool), "args",
     "args"},
    {"python_health", "Python Health", 0x1F40D, true, 0, "readOnly async", 0, 0, V(ValidatePythonHealthArgs),
     E(ExecutePythonHealthTool), "", ""},
    {"csv_inspect", "CSV Inspect", 0x1F4CA, true, 0, "readOnly readsOutsideCwd async", 0, 0,
     V(ValidateCsvInspectArgs), E(ExecuteCsvInspectTool), "args", "args"},
    {"csv_report", "CSV Report", 0x1F4DD, false, 1, "mutates readsOutsideCwd async", 0, 0,
     V(ValidateCsvReportArgs), E(ExecuteCsvReportTool), "args", "args"},
    {"csv_to_xlsx", "CSV to XLSX", 0x1F4D7, false, 1, "mutates readsOutsideCwd async", 0, 0,
     V(ValidateCsvToXlsxArgs), E(ExecuteCsvToXlsxTool), "args", "args"},
    {"xlsx_inspect", "XLSX Inspect", 0x1F4CA, true, 0, "readOnly readsOutsideCwd async", 0, 0,
     V(ValidateXlsxInspectArgs), E(ExecuteXlsxInspectTool), "args", "args"},
    {"xlsx_report", "XLSX Report", 0x1F4D7, false, 1, "mutates readsOutsideCwd async", 0, 0,
     V(ValidateXlsxReportArgs), E(ExecuteXlsxReportTool), "args", "args"},
    {"xlsx_create_workbook", "Create Workbook", 0x1F4D7, false, 1, "mutates async", 0, 0,
     V(ValidateXlsxCreateWorkbookArgs), E(ExecuteXlsxCreateWorkbookTool), "args", "args"},
    {"pdf_extract_text", "PDF Extract Text", 0x1F4C4, false, 1, "mutates readsOutsideCwd async", 0, 0,
     V(ValidatePdfExtractTextArgs), E(ExecutePdfExtractTextTool), "args", "args"},
    {"pdf_inspect_form", "PDF Inspect Form", 0x1F4C4, true, 0, "readOnly readsOutsideCwd async", 0, 0,
     V(ValidatePdfInspectFormArgs), E(ExecutePdfInspectFormTool), "args", "args"},
    {"pdf_fill_form", "PDF Fill Form", 0x1F4C4, false, 1, "mutates readsOutsideCwd async", 0, 0,
     V(ValidatePdfFillFormArgs), E(ExecutePdfFillFormTool), "args", "args"},
    {"docx_extract_text", "DOCX Extract Text", 0x1F4C4, false, 1, "mutates readsOutsideCwd async", 0, 0,
     V(ValidateDocxExtractTextArgs), E(ExecuteDocxExtractTextTool), "args", "args"},
    {"docx_inspect", "DOCX Inspect", 0x1F4C4, true, 0, "readOnly readsOutsideCwd async", 0, 0,
     V(ValidateDocxInspectArgs), E(ExecuteDocxInspectTool), "args", "args"},
    {"zip_inspect", "ZIP Inspect", 0x1F4E6, true, 0, "readOnly readsOutsideCwd async", 0, 0,
     V(ValidateZipInspectArgs), E(ExecuteZipInspectTool), "args", "args"},
    {"zip_extract", "ZIP Extract", 0x1F4E4, false, 2, "mutates readsOutsideCwd async", 0, 0,
     V(ValidateZipExtractArgs), E(ExecuteZipExtractTool), "args", "args"},
    {"view_image", "View Image", 0x1F5BC, true, 0, "readOnly readsOutsideCwd genericWorker", 0, 0,
     V(ValidateViewImageArgs), E(RunViewImageTool), "paths", "paths"},
    {"python_create_script", "Python Script", 0x1F40D, false, 2, "mutates genericWorker", 0, 0,
     V(ValidatePythonCreateScriptArgs), E(ExecutePythonCreateScriptTool), "filename content",
     "filename content"},
    {"python_run_script", "Python Run", 0x1F40D, false, 2, "mutates async", 0, 0,
     V(ValidatePythonRunScriptArgs), E(ExecutePythonRunScriptTool), "script argv", "script"},
    {"python_install_package", "Install Python Package", 0x1F40D, false, 2, "mutates async", 1, 0,
     V(ValidatePythonInstallPackageArgs), E(ExecutePythonInstallPackageTool), "args", "args"},
    {"py", "Python Session", 0x1F40D, false, 2, "mutates async", 1, 0, V(ValidatePyArgs), E(ExecutePyTool),
     "args", "args"},
    {"open", "Open", 0x25B6, false, 0, "readOnly readsOutsideCwd", 0, 0, V(ValidateOpenArgs),
     E(ExecuteOpenTool), "args", "args"},
    {"write", "Write", 0x1F4DD, false, 1, "mutates writeRootScoped genericWorker", 0, 0, V(ValidateWriteArgs),
     E(ExecuteWriteTool), "path content", "path content"},
    {"overwrite_file", "Overwrite File", 0x267B, false, 1, "mutates writeRootScoped genericWorker", 0, 0,
     V(ValidateOverwriteFileArgs), E(ExecuteOverwriteFileTool), "path content", "path content"},
    {"write_powershell_script", "PowerShell Script", 0x1F4DD, false, 2,
     "mutates writeRootScoped genericWorker", 0, 0, V(ValidateWritePowerShellScriptArgs),
     E(ExecuteWritePowerShellScriptTool), "path content", "path content"},
    {"mkdir", "Mkdir", 0x2795, false, 1, "mutates writeRootScoped genericWorker", 0, 0, V(ValidateMkdirArgs),
     E(ExecuteMkdirTool), "args", "args"},
    {"copy", "Copy", 0x1F4CB, false, 1, "mutates writeRootScoped genericWorker", 0, 0, V(ValidateCopyArgs),
     E(ExecuteCopyTool), "source destination overwrite", "source destination"},
    {"edit", "Edit", 0x270F, false, 1, "mutates writeRootScoped genericWorker", 0, 0, V(ValidateEditArgs),
     E(ExecuteEditTool), "path old_str new_str", "path old_str new_str"},
    {"delete", "Delete", 0x1F5D1, false, 2, "mutates writeRootScoped genericWorker", 0, 1,
     V(ValidateDeleteArgs), E(ExecuteDeleteTool), "args", "args"},
    {"notes_append", "Notes", 0x1F4D2, false, 1, "mutates", 0, 0, V(ValidateNotesAppendArgs),
     E(ExecuteNotesAppendTool), "args", "args"},
    {"reminder_create", "Reminder", 0x23F0, false, 1, "mutates", 0, 0, V(ValidateReminderCreateArgs),
     E(ExecuteReminderCreateTool), "args", "args"},
    {"reminder_list", "Reminders", 0x23F0, true, 0, "readOnly readsOutsideCwd", 0, 0,
     V(ValidateReminderListArgs), E(ExecuteReminderListTool), "", ""},
    {"reminder_cancel", "Reminder", 0x23F0, false, 1, "mutates", 0, 0, V(ValidateReminderCancelArgs),
     E(ExecuteReminderCancelTool), "args", "args"},
    {"web_fetch_url", "Web Page Inspect", 0x1F310, false, 0, "readOnly async", 1, 0,
     V(ValidateWebFetchUrlArgs), E(ExecuteWebFetchUrlTool), "args", "args"},
};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The one code point of a UTF-8 text; 0 when the text is not exactly one.
char32_t OnlyCodePoint(const std::string& text) {
    if (text.empty())
        return 0;
    const auto b = static_cast<unsigned char>(text[0]);
    const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (text.size() != length)
        return 0;
    char32_t cp = length == 1 ? b : b & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

std::string Flags(const ToolSafety& s) {
    std::string out;
    const auto add = [&](bool on, const char* word) {
        if (on)
            out += (out.empty() ? "" : " ") + std::string(word);
    };
    add(s.readOnly, "readOnly");
    add(s.mutates, "mutates");
    add(s.readsOutsideCwd, "readsOutsideCwd");
    add(s.writeRootScoped, "writeRootScoped");
    add(s.async, "async");
    add(s.genericWorker, "genericWorker");
    add(s.policyEnforced, "policyEnforced");
    return out;
}

std::string Reordered(const char* flags) {
    // kRows lists the flags as the catalogue names them; Flags() uses the struct's order.
    static const char* const kOrder[] = {"readOnly", "mutates",       "readsOutsideCwd", "writeRootScoped",
                                         "async",    "genericWorker", "policyEnforced"};
    const std::vector<std::string> given = Words(flags);
    std::string out;
    for (const char* flag : kOrder)
        for (const std::string& g : given)
            if (g == flag)
                out += (out.empty() ? "" : " ") + g;
    return out;
}

TEST(ToolCatalogue, EveryRow) {
    const std::vector<const ToolSpec*> specs = GetToolRegistry().ListToolSpecs();
    ASSERT_EQ(specs.size(), std::size(kRows));
    for (size_t i = 0; i < specs.size(); ++i) {
        const Row& row = kRows[i];
        const ToolSpec& spec = *specs[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(spec.name, row.name);
        EXPECT_EQ(spec.title, row.title);
        EXPECT_EQ(OnlyCodePoint(spec.icon), row.icon);
        EXPECT_EQ(spec.batchSafe, row.batchSafe);
        EXPECT_EQ(spec.safety.approval, row.approval);
        EXPECT_EQ(Flags(spec.safety), Reordered(row.flags));
        EXPECT_EQ(spec.safety.externalAccess, row.externalAccess);
        EXPECT_EQ(spec.safety.destructive, row.destructive);
        EXPECT_FALSE(spec.description.empty());
        EXPECT_FALSE(spec.safety.note.empty());
        ASSERT_TRUE(spec.validator.target<ValidatorFn>());
        EXPECT_EQ(*spec.validator.target<ValidatorFn>(), row.validator);
        ASSERT_TRUE(spec.executor.target<ExecutorFn>());
        EXPECT_EQ(*spec.executor.target<ExecutorFn>(), row.executor);

        const Poco::JSON::Object::Ptr schema = ParseObject(spec.parametersSchema);
        EXPECT_EQ(schema->getValue<std::string>("type"), "object");
        const Poco::JSON::Object::Ptr properties = schema->getObject("properties");
        ASSERT_TRUE(properties);
        std::set<std::string> names;
        for (const auto& [key, value] : *properties)
            names.insert(key);
        const std::vector<std::string> expected = Words(row.properties);
        EXPECT_EQ(names, std::set<std::string>(expected.begin(), expected.end()));
        std::vector<std::string> required;
        if (const Poco::JSON::Array::Ptr list = schema->getArray("required"))
            for (size_t k = 0; k < list->size(); ++k)
                required.push_back(list->getElement<std::string>(static_cast<unsigned>(k)));
        EXPECT_EQ(required, Words(row.required));
        EXPECT_EQ(schema->has("additionalProperties"), std::string(row.name) == "setup_connection");
    }
}

TEST(ToolCatalogue, HostTexts) {
    const ToolRegistry& registry = GetToolRegistry();
    EXPECT_NE(registry.FindTool("ls")->parametersSchema.find(
                  "absolute local paths such as / or ~/Desktop are allowed"),
              std::string::npos);
    const std::string& fetch = registry.FindTool("web_fetch_url")->safety.note;
    EXPECT_NE(fetch.find("using Coralwing's own HTTP client"), std::string::npos);
    EXPECT_NE(registry.FindTool("web_fetch_url")
                  ->parametersSchema.find("Downloads the page with Coralwing's own HTTP client"),
              std::string::npos);
    EXPECT_NE(registry.FindTool("python_install_package")
                  ->safety.note.find("`python3 -m pip install --user <package>`"),
              std::string::npos);
    for (const ToolSpec* spec : registry.ListToolSpecs()) {
        const std::string all = spec->description + spec->safety.note + spec->parametersSchema;
        EXPECT_EQ(all.find("WinHTTP"), std::string::npos) << spec->name;
        EXPECT_EQ(all.find("py -3"), std::string::npos) << spec->name;
        EXPECT_EQ(all.find("%USERPROFILE%"), std::string::npos) << spec->name;
    }
}

TEST(ToolCatalogue, TheHashRowEchoesBothArgumentsAndAnswersCompleted) {
    ToolInvocation call;
    call.name = "hash";
    call.args = "a.bin\nb.bin";
    call.valid = true;
    ToolContext context;
    context.cwd = "/nonexistent-cw-folder";
    const DispatchOutcome outcome = GetToolRegistry().FindTool("hash")->executor(call, context, DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.error, "File not found: /nonexistent-cw-folder/a.bin");
    EXPECT_EQ(outcome.result.title, "Hash");
    EXPECT_EQ(outcome.result.commandEcho, "/hash a.bin  vs b.bin");
}

const char kNames[] =
    "read, read_head, read_range, ls, hash, setup_connection, pwd, grep, powershell, wait, python_health, "
    "csv_inspect, csv_report, csv_to_xlsx, xlsx_inspect, xlsx_report, xlsx_create_workbook, "
    "pdf_extract_text, "
    "pdf_inspect_form, pdf_fill_form, docx_extract_text, docx_inspect, zip_inspect, zip_extract, view_image, "
    "python_create_script, python_run_script, python_install_package, py, open, write, overwrite_file, "
    "write_powershell_script, mkdir, copy, edit, delete, notes_append, reminder_create, reminder_list, "
    "reminder_cancel, web_fetch_url";

TEST(ToolCatalogue, NativeToolList) {
    const std::string& json = GetNativeToolsJson();
    Poco::JSON::Parser parser;
    const Poco::JSON::Array::Ptr tools = parser.parse(json).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(tools->size(), 42u);
    std::string names;
    for (size_t i = 0; i < tools->size(); ++i) {
        const Poco::JSON::Object::Ptr function =
            tools->getObject(static_cast<unsigned>(i))->getObject("function");
        names += (i ? ", " : "") + function->getValue<std::string>("name");
        const ToolSpec* spec = GetToolRegistry().FindTool(function->getValue<std::string>("name"));
        EXPECT_EQ(function->getValue<std::string>("description"),
                  spec->description + BuildSafetySentence(*spec));
    }
    EXPECT_EQ(names, kNames);
    EXPECT_EQ(json.rfind("[{\"function\":{\"description\":", 0), 0u);
    EXPECT_NE(json.find("\"name\":\"pwd\",\"parameters\":{\"properties\":{},\"type\":\"object\"}"),
              std::string::npos);
    EXPECT_NE(json.find("\"enum\":[\"openrouter\",\"openai\",\"custom\",\"chatgpt\"]"), std::string::npos);
    EXPECT_NE(json.find("\"required\":[\"path\",\"old_str\",\"new_str\"]"), std::string::npos);
    const std::string& waitDescription = GetToolRegistry().FindTool("wait")->description;
    EXPECT_NE(json.find(waitDescription + " Safety: read-only.\""), std::string::npos);
    EXPECT_NE(json.find(" Safety: mutates files/folders; trusted-write-root scoped; requires "
                        "approval.\",\"name\":\"delete\""),
              std::string::npos);
}

TEST(ToolCatalogue, SafetySummaryAndPrompts) {
    const std::string summary = BuildToolSafetySummary(GetToolRegistry());
    const std::string expected =
        "Tool safety summary generated from ToolSpec metadata:\n"
        "  Read-only tools: read, read_head, read_range, ls, hash, pwd, grep, powershell, wait, "
        "python_health, "
        "csv_inspect, xlsx_inspect, pdf_inspect_form, docx_inspect, zip_inspect, view_image, open, "
        "reminder_list, "
        "web_fetch_url. These may inspect local paths outside the cwd when their tool/policy allows it.\n"
        "  Controlled write/artifact tools: setup_connection, csv_report, csv_to_xlsx, xlsx_report, "
        "xlsx_create_workbook, pdf_extract_text, pdf_fill_form, docx_extract_text, zip_extract, "
        "python_create_script, "
        "python_run_script, python_install_package, py, write, overwrite_file, write_powershell_script, "
        "mkdir, copy, "
        "edit, delete, notes_append, reminder_create, reminder_cancel. These use tool-specific path "
        "controls; "
        "native workspace writes stay scoped to trusted write roots (cwd, attached project, Skills, and "
        "explicit "
        "chat folder grants), and artifact helpers write only into the chat folder unless a project workflow "
        "explicitly writes project outputs.\n"
        "  Policy-enforced tools: powershell. Clearly read-only PowerShell inspection commands run "
        "immediately; "
        "broader valid PowerShell commands pause for approval; malformed commands are rejected.\n"
        "  Approval-card tools: zip_extract, python_create_script, python_run_script, python_install_package, "
        "py, write_powershell_script, delete. These pause for /approve or /deny before execution.\n"
        "  Rule of thumb: use native read/file/artifact tools when they fit; use PowerShell for read-only "
        "inspection automatically and for broader developer/system automation only when the user approves "
        "the "
        "command.\n";
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(GetToolNameList(), kNames);

    SystemPromptInputs inputs;
    inputs.workingDirectory = "/home/u/ws";
    inputs.toolSafetySummary = summary;
    const std::string text = BuildTextProtocolSystemPrompt(inputs);
    EXPECT_NE(text.find("Available tool names: " + std::string(kNames) + ". Every tool call MUST use"),
              std::string::npos);
    EXPECT_NE(text.find("LOCAL FILE ACCESS\n" + summary + "  Read-only inspection is broader"),
              std::string::npos);
    const std::string native = BuildNativeProtocolSystemPrompt(inputs);
    EXPECT_NE(native.find("LOCAL FILE ACCESS\n" + summary), std::string::npos);
    EXPECT_EQ(native.find("<tool_call>"), std::string::npos);
}

// A native call without one of its schema's required parameters (or with it null) never
// runs: each tool's conversion and validator refuse it as they refuse a call without a
// path, while the same call with every required parameter goes through.
TEST(ToolCatalogue, ANativeCallLackingARequiredParameterIsRefused) {
    // Values each validator takes; everything else gets a plain value of its schema type.
    const std::map<std::string, std::string> args = {
        {"wait", "60 download"},
        {"reminder_create", "in 2 hours\nStretch"},
        {"reminder_cancel", "rem_1786061234567_1"},
        {"notes_append", "Music library: /music"},
        {"web_fetch_url", "https://example.com/"},
        {"python_install_package", "openpyxl"},
        {"xlsx_create_workbook", R"({"filename":"r.xlsx","sheets":[{"name":"S","rows":[[1]]}]})"},
        {"pdf_fill_form", "form.pdf\n{\"Name\": \"Jane\"}"},
        {"powershell", "Get-ChildItem"},
        {"py", "print(1)"},
    };
    const auto plain = [](const Poco::JSON::Object::Ptr& property) -> Poco::Dynamic::Var {
        const std::string type = property ? property->optValue<std::string>("type", "string") : "string";
        if (type == "integer")
            return property->optValue<int>("minimum", 20);
        if (type == "boolean")
            return false;
        if (type == "array") {
            Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
            list->add(std::string("notes.png"));
            return list;
        }
        if (const Poco::JSON::Array::Ptr choices = property ? property->getArray("enum") : nullptr)
            return choices->get(1);
        return std::string("notes.txt");
    };
    const auto call = [](const std::string& name, const Poco::JSON::Object::Ptr& arguments) {
        std::ostringstream text;
        arguments->stringify(text);
        Poco::JSON::Object::Ptr function = new Poco::JSON::Object;
        function->set("name", name);
        function->set("arguments", text.str());
        Poco::JSON::Object::Ptr element = new Poco::JSON::Object;
        element->set("id", std::string("c1"));
        element->set("function", function);
        Poco::JSON::Array calls;
        calls.add(element);
        std::ostringstream out;
        calls.stringify(out);
        std::string notice;
        const auto parsed = ParseNativeToolCalls(out.str(), notice, [] { return std::string(); });
        return parsed.empty() ? ToolInvocation() : parsed.front();
    };
    int checked = 0;
    for (const ToolSpec* spec : GetToolRegistry().ListToolSpecs()) {
        Poco::JSON::Parser parser;
        const auto schema = parser.parse(spec->parametersSchema).extract<Poco::JSON::Object::Ptr>();
        const Poco::JSON::Array::Ptr required = schema->getArray("required");
        const Poco::JSON::Object::Ptr properties = schema->getObject("properties");
        if (!required || required->size() == 0)
            continue;
        SCOPED_TRACE(spec->name);
        Poco::JSON::Object::Ptr whole = new Poco::JSON::Object;
        for (size_t i = 0; i < required->size(); ++i) {
            const std::string key = required->getElement<std::string>(static_cast<unsigned>(i));
            const auto given = args.find(spec->name);
            if (key == "args" && given != args.end())
                whole->set(key, given->second);
            else
                whole->set(key, plain(properties ? properties->getObject(key) : nullptr));
        }
        if (spec->name == "read_range") { // a range is needed besides the path
            whole->set("start", 1);
            whole->set("end", 5);
        }
        if (spec->name == "python_run_script")
            whole->set("script", std::string("report.py"));
        const ToolInvocation complete = call(spec->name, whole);
        EXPECT_TRUE(complete.valid) << complete.error;
        if (!complete.valid)
            continue;
        for (size_t i = 0; i < required->size(); ++i) {
            const std::string key = required->getElement<std::string>(static_cast<unsigned>(i));
            SCOPED_TRACE(key);
            Poco::JSON::Object::Ptr without = new Poco::JSON::Object(*whole);
            without->remove(key);
            EXPECT_FALSE(call(spec->name, without).valid) << "without " << key;
            Poco::JSON::Object::Ptr nulled = new Poco::JSON::Object(*whole);
            nulled->set(key, Poco::Dynamic::Var());
            EXPECT_FALSE(call(spec->name, nulled).valid) << key << " null";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

} // namespace
