// The 42 tools a model may call, in registration order: what the model is told of each
// (description and parameter schema), how its calls are treated (safety flags, batch
// safety), which validator checks its arguments and which executor runs it. The texts are
// the model's; change a word only on purpose.

#include "tools/tool_catalogue.h"

#include "tools/basic_executors.h"
#include "tools/files/view_image_tool.h"
#include "tools/process/create_script.h"
#include "tools/process/document_helper_tools.h"
#include "tools/process/py_tool.h"
#include "tools/process/script_tools.h"
#include "tools/process/python_args.h"
#include "tools/read_executors.h"
#include "tools/registry_executors.h"
#include "tools/tool_standins.h"
#include "tools/tool_validators.h"

namespace {

// Bits for the flags argument of Safety. Each value is its own power of two, so an entry can join
// several with | and Safety can take them apart again with &. The read entry joins 1, 4 and 32
// into 37. The fixed underlying type makes the joined value a plain unsigned, which passes to
// Safety without a cast; a scoped enum would need operators or casts at each entry. The next free
// bit is 1u << 7 (128). A new bit also needs its own mask line in Safety, or it is dropped without
// any error.
enum : unsigned {
    // Each catalogue entry sets exactly one of this bit and kMutates. That is a convention of the
    // table: the compiler accepts both or neither, so check it by hand when adding an entry. Every
    // entry added through AddBatchSafeToolSpec has this bit, but the reverse does not hold.
    // powershell, wait, open and web_fetch_url have it and still go through AddToolSpec, so batch
    // safety cannot be worked out from this flag.
    kReadOnly = 1u << 0,
    // Covers more than edits to the user's project files. csv_report only reads its source but has
    // this bit because it writes a new report, and setup_connection and the reminder tools that
    // create or cancel have it because they change stored state. No entry with this bit is
    // registered as batch safe. A read-only tool that starts to write an artifact therefore needs
    // two changes: this bit in place of kReadOnly, and AddToolSpec in place of
    // AddBatchSafeToolSpec.
    kMutates = 1u << 1,
    // Says how far reads may reach and nothing about writing, so it is paired with either of the
    // two bits above. ls joins it with kReadOnly, while csv_report joins it with kMutates and
    // kAsync to give 2 + 4 + 16 = 22. xlsx_create_workbook leaves it out because its data arrives
    // as JSON in the arguments and not from a source path. The bit does not imply a path argument:
    // reminder_list sets it and takes no arguments, since it lists a fixed store.
    kReadsOutsideCwd = 1u << 2,
    // Set by write, overwrite_file, write_powershell_script, mkdir, copy, edit and delete, each
    // time with kMutates and kGenericWorker: 2 + 8 + 32 = 42. These are the tools whose caller
    // names a target that must lie in the working directory or the active project root. Tools that
    // write to a place of their own leave it clear, such as notes_append with the Notes folder or
    // csv_report with the Documents folder. kMutates without this bit therefore does not say where
    // the writes land; the entry's note does.
    kWriteRootScoped = 1u << 3,
    // No entry joins this bit with kGenericWorker. Eight entries have neither: setup_connection,
    // pwd, wait, open, notes_append and the three reminder tools. A clear bit here therefore does
    // not mean that the other one is set, and code that chooses a way of running from these two
    // bits has three cases to handle. An entry with both would be a fourth case that the table
    // does not contain today.
    kAsync = 1u << 4,
    // Found on the plain file tools, both those that read (read, hash, view_image) and those that
    // write (write, copy, delete), so it says nothing about side effects. The Python script pair
    // shows the split from kAsync: python_create_script, which only saves the file, has this bit,
    // while python_run_script, which runs it, has kAsync. When a tool moves from one kind to the
    // other, replace the bit and do not add the second beside it.
    kGenericWorker = 1u << 5,
    // Only powershell sets this, which gives 1 + 4 + 16 + 64 = 85. Its other values describe the
    // clearly read-only commands: approval 0 and kReadOnly. Its note says that broader commands
    // pause for approval, so for this entry the fixed values do not settle how a given command is
    // treated. Code that reads approval or readOnly alone would get the wrong picture of
    // powershell; this bit is what tells it apart from entries such as grep.
    kPolicyEnforced = 1u << 6,
};

// Packs one catalogue row into a ToolSafety by copying the numbers and splitting flags into
// separate members. The arguments are matched by position alone, and the integer types convert
// into one another, so a swapped pair still compiles. delete ends with 0, 1; written as 1, 0 it
// would lose its destructive mark and gain the external access value of python_install_package.
// Nothing is range checked and unknown bits are ignored, so the rows themselves must be right.
ToolSafety Safety(int32_t approval, unsigned flags, int32_t externalAccess, int32_t destructive,
                  const char* note) {
    // The lines below set eleven members, and none of them depends on another, so their order is
    // free. A member that is added to ToolSafety and not set here keeps whatever the type's own
    // default gives it, in all 42 entries alike. For a built-in type without a default initialiser
    // that would be an indeterminate value, so add the assignment here together with the member.
    ToolSafety safety;
    // The entries pass 0, 1 or 2. Every entry with kReadOnly passes 0, and setup_connection is the
    // one kMutates entry that does so too. Seven entries pass 2: zip_extract,
    // python_create_script, python_run_script, python_install_package, py, write_powershell_script
    // and delete. The texts of these seven speak of a required approval. The value is stored apart
    // from the flags, so changing kReadOnly to kMutates in a row does not raise it; both must be
    // edited together.
    safety.approval = approval;
    // The mask leaves 0 or 1 here, as this is the lowest bit. For read, 37 & 1 is 1; for write, 42
    // & 1 is 0. This is the one flag whose masked value is already 0 or 1, so do not take it as
    // the pattern for the lines below, where a set bit comes out as 2, 4, 8 and so on.
    safety.readOnly = flags & kReadOnly;
    // Taken from its own bit and not computed as the opposite of readOnly. The two members are
    // therefore opposites only because each row sets exactly one of the bits. A row with flags 0
    // would give neither, and a row with 1 | 2 = 3 would give both, without a complaint from this
    // function. A set bit yields 2, so compare the result with zero, or rely on a bool member, and
    // do not test it against 1.
    safety.mutates = flags & kMutates;
    // A set bit yields 4. For csv_report, 22 & 4 is 4 while 22 & 1 is 0, so the record says at
    // once that the tool changes something and that it may read outside the working directory.
    // Code that looks at this member only after finding readOnly would miss the converters and
    // extractors, which read a source from anywhere and write their result to a conversation
    // folder.
    safety.readsOutsideCwd = flags & kReadsOutsideCwd;
    // A set bit yields 8. For write, 42 & 8 is 8; for notes_append, whose flags are just 2, the
    // result is 0. This member only describes the tool. Nothing in this function checks a path, so
    // setting the bit on a new row does not by itself confine its writes; the validator or
    // executor named in that row has to do that work.
    safety.writeRootScoped = flags & kWriteRootScoped;
    // Nonzero in four entries: setup_connection passes 2, and python_install_package, py and
    // web_fetch_url pass 1. It is a number and not a flag bit because the table uses more than two
    // values, so a test for 1 alone would pass over setup_connection. It is also independent of
    // kMutates: web_fetch_url is marked read-only and still has 1 here.
    safety.externalAccess = externalAccess;
    // Only delete passes 1. overwrite_file and edit, which replace existing content, pass 0, as
    // does zip_extract with its approval value of 2. A high approval value and this mark are
    // therefore separate facts, and neither can be derived from the other. As the last number
    // before the note, it is easily confused with externalAccess when a row is copied and adapted.
    safety.destructive = destructive;
    // A set bit yields 16. For grep, 1 + 4 + 16 = 21 and 21 & 16 is 16; for read, 37 & 16 is 0.
    // The member follows the row alone and is not checked against the executor. If an executor
    // changes the way it delivers its result, the flag in its row has to be looked at in the same
    // change, because nothing here would notice a mismatch.
    safety.async = flags & kAsync;
    // A set bit yields 32. For read, 37 & 32 is 32, and for write, 42 & 32 is 32 as well, so a
    // reader and a writer come out the same here. Since async is masked separately, this function
    // would let a row set both members. That the two never occur together is kept by the rows, not
    // by this code.
    safety.genericWorker = flags & kGenericWorker;
    // A set bit yields 64: for powershell, 85 & 64 is 64. This is the highest bit in use, and the
    // value shows why the result must be read as zero or nonzero. A bool member turns 64 into
    // true, but a one-bit integer field would keep only the lowest bit of 64, which is 0, and so
    // lose the flag. Keep that in mind if the member types of ToolSafety are ever packed.
    safety.policyEnforced = flags & kPolicyEnforced;
    // Every row passes a string literal. Literals live as long as the program, so the text stays
    // valid whether the member keeps the pointer or makes a copy. Text built at run time would not
    // have that guarantee if only the pointer is kept. The rows use raw literals delimited by ~,
    // so quotes, backslashes and parentheses can stand in a note unescaped; only the sequence of a
    // closing parenthesis, a tilde and a quote would end it early.
    safety.note = note;
    // Returned by value, so each row gets a record of its own and no state is shared between
    // entries. The call is written as an argument of AddToolSpec or AddBatchSafeToolSpec, which
    // means the record is complete before the entry is added. Batch safety is not part of what is
    // filled in here: it is chosen by which of those two functions the row calls.
    return safety;
}

} // namespace

// clang-format off
void RegisterToolCatalogue(std::vector<ToolSpec>& specs) {
    // 1. read
    AddBatchSafeToolSpec(specs, "read",
        R"~(Read a text or code file into the conversation. Native args use {path}; legacy/XML args may still be just the path string.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"File path to read for read-only inspection. Relative project paths such as PROJECT.md, src/main.cpp, Workflows/script.py, and Outputs/... resolve to the active project root when attached. Explicit conversation-lane paths such as Extracted/archive/file.cpp, Scripts/helper.py, Documents/report.md, PDFs/extracted.md, Word/document.md, ToolOutputs/output.txt, Web Pages/<fetched artifact>, and Spreadsheets/report.xlsx resolve beside Workspace. Absolute local paths outside it are allowed when readable."}},"required":["path"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kGenericWorker, 0, 0,
               R"~(Read-only file inspection. Absolute local paths outside the cwd may be inspected when readable.)~"),
        ValidateReadArgs, ExecuteReadTool);
    // 2. read_head
    AddBatchSafeToolSpec(specs, "read_head",
        R"~(Preview the first N lines of a text/code file without reading the whole file. Prefer this before editing or inspecting large source files.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"File path to preview. Relative project paths resolve to the active project root when attached; explicit conversation-lane paths such as Extracted/archive/file.cpp, Scripts/helper.py, ToolOutputs/output.txt, and Web Pages/<fetched artifact> resolve beside Workspace."},"lines":{"type":"integer","description":"Number of leading lines to read. Defaults to 40. Maximum 500."}},"required":["path"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kGenericWorker, 0, 0,
               R"~(Read-only file preview/head inspection. Absolute local paths outside the cwd may be inspected when readable.)~"),
        ValidateReadHeadArgs, ExecuteReadHeadTool);
    // 3. read_range
    AddBatchSafeToolSpec(specs, "read_range",
        R"~(Read one or several non-contiguous line ranges from one text/code file. Use {path,ranges:[{start,end},...]} for multiple locations; ranges must be ascending and non-overlapping. {path,start,end} remains supported for one range. Maximum 20 ranges; each range and the combined request may contain at most 1000 lines. Oversized requests fail instead of being silently shortened. Ranges are 1-based and inclusive: after 1:500, continue with 501:1000. Legacy/XML args use "START:END[,START:END...] <path>".)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"File path to read. Relative project paths resolve to the active project root when attached; Workspace-relative paths such as Vars/... or an imported attachment filename resolve to Workspace; explicit conversation-lane paths such as Extracted/archive/file.cpp, Scripts/helper.py, ToolOutputs/output.txt, and Web Pages/<fetched artifact> resolve beside Workspace."},"start":{"type":"integer","description":"Backward-compatible single-range first line (1-based, inclusive). Use with end when only one range is needed."},"end":{"type":"integer","description":"Backward-compatible single-range last line (inclusive). Use with start when only one range is needed."},"ranges":{"type":"array","items":{"type":"object","properties":{"start":{"type":"integer","minimum":1,"description":"First line (1-based, inclusive)."},"end":{"type":"integer","minimum":1,"description":"Last line (inclusive; must be >= start)."}},"required":["start","end"]},"minItems":1,"maxItems":20,"description":"One or more non-contiguous line ranges to retrieve in one call. Ranges must be in ascending order and must not overlap. Prefer this field when evidence is at several locations. Maximum 20 ranges; each range and the combined requested span may contain at most 1000 lines. Oversized requests fail instead of being silently shortened. Ranges are 1-based and inclusive: after 1:500, continue with 501:1000."}},"required":["path"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kGenericWorker, 0, 0,
               R"~(Read-only ranged file inspection. Absolute local paths outside the cwd may be inspected when readable.)~"),
        ValidateReadRangeArgs, ExecuteReadRangeTool);
    // 4. ls
    AddBatchSafeToolSpec(specs, "ls",
        R"~(List the contents of a directory.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"One directory path to list for read-only inspection. Omit or use an empty string for the current working directory. This field accepts a path only, never a PowerShell command, pipeline, wildcard, or redirection. Explicit conversation-lane paths such as Extracted/archive or Documents resolve beside Workspace; absolute local paths such as / or ~/Desktop are allowed when readable."}}})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kGenericWorker, 0, 0,
               R"~(Read-only directory listing. Absolute local paths outside the cwd may be inspected when readable.)~"),
        ValidateLsArgs, ExecuteLsTool);
    // 5. hash
    AddBatchSafeToolSpec(specs, "hash",
        R"~(Compute a file's SHA-256 and byte size. Give expected (a 64-hex digest or a second file path) to get a literal Match: True/False line. Use this for every hash check or comparison instead of writing a script, and quote its output rather than retyping digests.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"File to hash. Resolves like read (relative, absolute local, or conversation lane paths)."},"expected":{"type":"string","description":"Optional. Either an expected SHA-256 (64 hex characters, any case) or a second file path; the result then states Match: True or False."}},"required":["path"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kGenericWorker, 0, 0,
               R"~(Read-only SHA-256 of one file, streamed. Absolute local paths outside the cwd may be inspected when readable.)~"),
        ValidateHashArgs, ExecuteHashTool);
    // 6. setup_connection
    AddToolSpec(specs, "setup_connection",
        R"~(When the user asks to add or configure an AI provider, open guided setup. Pass only provider and optional model search. Use provider chatgpt when the user wants to use their ChatGPT Plus or Pro plan/subscription (sign in with ChatGPT, no API key); use openai for an OpenAI API key. Never ask for an API key or password in chat. Call this tool alone; the turn ends after setup.)~",
        R"~({"type":"object","properties":{"provider":{"type":"string","enum":["openrouter","openai","custom","chatgpt"]},"model_query":{"type":"string","maxLength":100}},"required":["provider"],"additionalProperties":false})~",
        Safety(0, kMutates, 2, 0,
               R"~(Opens the native setup dialog. The user enters the key (or signs in to ChatGPT in the browser) and explicitly saves. No secret arguments.)~"),
        ValidateSetupConnectionArgs, ExecuteSetupConnectionTool);
    // 7. pwd
    AddBatchSafeToolSpec(specs, "pwd",
        R"~(Show the current conversation working directory.)~",
        R"~({"type":"object","properties":{}})~",
        Safety(0, kReadOnly, 0, 0,
               R"~(Read-only cwd inspection.)~"),
        ValidatePwdArgs, ExecutePwdTool);
    // 8. grep
    AddBatchSafeToolSpec(specs, "grep",
        R"~(Search files for a literal text pattern. Set context to include N lines before and after each match (grep -C behavior); overlapping neighborhoods are merged. Native args use {pattern, optional path, optional context}; XML/slash args accept '-C N <pattern> [path]' or multiline '-C N\n<pattern>\n<path>'.)~",
        R"~({"type":"object","properties":{"pattern":{"type":"string","description":"Literal text pattern to search for. Spaces are allowed and are matched literally; this is not a regex."},"path":{"type":"string","description":"Optional file or directory to search. Empty or omitted searches the current working directory recursively. Explicit conversation-lane paths such as Extracted/archive, ToolOutputs/output.txt, or Web Pages/<fetched artifact> resolve beside Workspace; absolute local paths are allowed for read-only search."},"context":{"type":"integer","minimum":0,"maximum":50,"description":"Optional number of surrounding lines to return before and after each match, equivalent to grep -C. Defaults to 0. Overlapping neighborhoods are merged."}},"required":["pattern"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Read-only literal text search. Absolute local paths outside the cwd may be searched when readable.)~"),
        ValidateGrepArgs, ExecuteGrepTool);
    // 9. powershell
    AddToolSpec(specs, "powershell",
        R"~(Run one finite foreground PowerShell command for local inspection or developer automation. The default timeout is five minutes; timeout_seconds may request 15-1800 seconds for this call. Clearly read-only commands run immediately; broader valid commands require approval before execution. Do not use Start-Job, Start-Process without -Wait, WMI/CIM process creation, Task Scheduler, services, or another detached launcher: remaining descendants are terminated when the top-level PowerShell process exits. The user sees the command's most recent output line live while it runs, so for long downloads or builds prefer tools that print line-based progress (yt-dlp --newline, pip --progress-bar on, python -u) rather than silent flags.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"One finite foreground PowerShell command line. Clearly read-only inspection commands may run immediately; broader valid PowerShell commands pause for approval before execution. Local background jobs and detached child processes are unsupported and are terminated when the top-level PowerShell process exits; use Start-Process only with -Wait."},"timeout_seconds":{"type":"integer","minimum":15,"maximum":1800,"description":"Optional timeout for this command in seconds. Defaults to 300 (five minutes). Use a longer value only for finite foreground work such as compilation or dependency installation."}},"required":["args"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kAsync | kPolicyEnforced, 0, 0,
               R"~(Auto-runs clearly read-only PowerShell inspection commands; broader syntactically usable PowerShell commands pause for approval before execution. Execution is foreground-only; remaining descendants are terminated when the top-level PowerShell process exits.)~"),
        ValidatePowerShellArgs, ExecutePowerShellTool);
    // 10. wait
    AddToolSpec(specs, "wait",
        R"~(Pause the agent loop for N seconds, then resume automatically. Args: '<seconds> [optional reason]' with seconds 15-600. Use only between status checks for externally managed work that already exposes independently observable status, such as a remote service/job with an ID or log, a task started by a dedicated job tool, or a process the user started manually. Never detach a local PowerShell child to create work for wait. Alternate wait with ONE short status-check call per cycle instead of embedding sleep loops in commands.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"First token: seconds to pause the agent loop (integer, 15-600). Optional remaining text: a short reason label shown on the tool card, e.g. '120 waiting for model download'. Use only for externally managed work that already exposes independently observable status; never detach a local PowerShell child to create work for wait. Alternate wait with ONE short status-check call per cycle. Total wait time per turn is budgeted."}},"required":["args"]})~",
        Safety(0, kReadOnly, 0, 0,
               R"~(Pauses the agent loop for a bounded number of seconds (15-600 per call, budgeted per turn) so long-running external work can be monitored with wait -> single-status-check cycles. No filesystem, process, or network access.)~"),
        ValidateWaitArgs, ExecuteWaitTool);
    // 11. python_health
    AddBatchSafeToolSpec(specs, "python_health",
        R"~(Check the controlled Python backend by running the fixed built-in python_health helper. Takes no arguments and never runs arbitrary code.)~",
        R"~({"type":"object","properties":{}})~",
        Safety(0, kReadOnly | kAsync, 0, 0,
               R"~(Runs only the fixed built-in python_health helper. Returns Python version, executable path, cwd, and platform. No arbitrary code, no user files read or written.)~"),
        ValidatePythonHealthArgs, ExecutePythonHealthTool);
    // 12. csv_inspect
    AddBatchSafeToolSpec(specs, "csv_inspect",
        R"~(Inspect a local CSV/TSV file using the fixed Python csv_inspect helper. Returns JSON summary only; does not modify files.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .csv or .tsv file; absolute paths outside the working directory are allowed for reading. The fixed Python helper returns JSON with encoding, delimiter, columns, row count, and sample rows."}},"required":["args"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed csv_inspect helper against local .csv/.tsv files; absolute source paths outside cwd are allowed for reading. Read-only JSON summary; does not modify files. No arbitrary code, no arbitrary script paths, no package installs.)~"),
        ValidateCsvInspectArgs, ExecuteCsvInspectTool);
    // 13. csv_report
    AddToolSpec(specs, "csv_report",
        R"~(Create a Markdown report from a local CSV/TSV file using the fixed Python csv_report helper. Writes one report to the conversation Documents folder and returns an artifact card.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .csv or .tsv file; absolute paths outside the working directory are allowed for reading. The fixed Python helper creates a Markdown report in the conversation Documents folder and returns JSON plus an artifact card."}},"required":["args"]})~",
        Safety(1, kMutates | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed csv_report helper against a local .csv/.tsv source file and writes one Markdown report to the conversation Documents folder. No arbitrary code or output paths.)~"),
        ValidateCsvReportArgs, ExecuteCsvReportTool);
    // 14. csv_to_xlsx
    AddToolSpec(specs, "csv_to_xlsx",
        R"~(Convert a local CSV/TSV file into an .xlsx workbook using the fixed Python csv_to_xlsx helper. Writes one workbook to the conversation Spreadsheets folder and returns an artifact card.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .csv or .tsv file; absolute paths outside the working directory are allowed for reading. The fixed Python helper converts it into an .xlsx workbook in the conversation Spreadsheets folder and returns JSON plus an artifact card. Requires the openpyxl package on the system Python."}},"required":["args"]})~",
        Safety(1, kMutates | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed csv_to_xlsx helper against a local .csv/.tsv source file and writes one .xlsx workbook to the conversation Spreadsheets folder. No arbitrary code or output paths. Requires the openpyxl Python package.)~"),
        ValidateCsvToXlsxArgs, ExecuteCsvToXlsxTool);
    // 15. xlsx_inspect
    AddBatchSafeToolSpec(specs, "xlsx_inspect",
        R"~(Inspect a local .xlsx workbook using the fixed Python xlsx_inspect helper. Returns a JSON summary across every sheet only; does not modify files.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .xlsx file; absolute paths outside the working directory are allowed for reading. The fixed Python helper returns JSON describing every sheet (name, dimensions, columns, sample rows). Read-only. Requires the openpyxl package on the system Python."}},"required":["args"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed xlsx_inspect helper against local .xlsx files; absolute source paths outside cwd are allowed for reading. Read-only JSON summary across every sheet; does not modify files. Requires the openpyxl Python package on the system Python.)~"),
        ValidateXlsxInspectArgs, ExecuteXlsxInspectTool);
    // 16. xlsx_report
    AddToolSpec(specs, "xlsx_report",
        R"~(Create a Markdown report from a local .xlsx workbook using the fixed Python xlsx_report helper. Writes one report covering every sheet to the conversation Documents folder and returns an artifact card.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .xlsx file; absolute paths outside the working directory are allowed for reading. The fixed Python helper creates a Markdown report covering every sheet in the conversation Documents folder and returns JSON plus an artifact card. Requires the openpyxl package on the system Python."}},"required":["args"]})~",
        Safety(1, kMutates | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed xlsx_report helper against a local .xlsx source file and writes one Markdown report covering every sheet to the conversation Documents folder. No arbitrary code or output paths. Requires the openpyxl Python package on the system Python.)~"),
        ValidateXlsxReportArgs, ExecuteXlsxReportTool);
    // 17. xlsx_create_workbook
    AddToolSpec(specs, "xlsx_create_workbook",
        R"~(Create a new formatted .xlsx workbook from structured JSON data using the fixed Python helper. Writes one workbook to the conversation Spreadsheets folder and returns an artifact card. Prefer this over python_create_script for new Excel reports.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"JSON workbook spec for the fixed xlsx_create_workbook helper. Writes one .xlsx workbook to the conversation Spreadsheets folder. Use this only for SMALL workbooks you are composing by hand (data you can type accurately, roughly under 30 rows). If the data was just produced or printed by a Python script, do NOT re-enter it here — re-typing datasets into JSON is error-prone; instead extend that script to write the .xlsx itself with openpyxl via python_create_script/python_run_script. Required JSON shape (put \"rows\" LAST in each sheet object so you can close the sheet with } immediately after the row data): {\"filename\":\"report.xlsx\",\"allow_formulas\":false,\"sheets\":[{\"name\":\"Sheet\",\"title\":\"Optional title\",\"headers\":[\"A\",\"B\"],\"currency_columns\":[\"Amount\"],\"number_columns\":[\"Hours\"],\"percent_columns\":[\"Completion %\"],\"integer_columns\":[\"Count\"],\"date_columns\":[\"Review Date\"],\"freeze_top_row\":true,\"auto_filter\":true,\"table\":true,\"rows\":[[1,2]]}]}. Percent columns expect the decimal form (0.92 = 92%, 1.5 = 150%); strings like \"92%\" are converted exactly. If every bare value in a percent column is greater than 1 it is treated as whole percents and divided by 100 (reported in warnings); a column mixing both forms is left unchanged and flagged. Set \"percent_scale\":\"decimal\" or \"whole\" (top level or per sheet) to remove any guessing. Integer columns never round or truncate fractional values. Titles and headers are always literal text. Check the result's warnings: summary totals that disagree with the data sheet are reported there, never auto-corrected. Date columns accept yyyy-mm-dd, m/d/yyyy, or m/d/yy and are parsed to true Excel dates. Per-cell formatting for mixed Metric/Value summary sheets can use \"cell_formats\":{\"B5\":\"currency\",\"B7\":\"percent\"} with named formats currency / number / integer / percent / date. Formula safety: formulas are treated as text unless the user explicitly asks to allow formulas. If the user says allow formulas / enable formulas / formulas are allowed, include top-level \"allow_formulas\":true and pass formula cells as normal strings like \"=A2+B2\" with no leading apostrophe."}},"required":["args"]})~",
        Safety(1, kMutates | kAsync, 0, 0,
               R"~(Runs only the fixed xlsx_create_workbook helper. It accepts structured JSON data and writes one .xlsx workbook to the conversation Spreadsheets folder. No arbitrary Python code, script paths, external reads, or arbitrary output paths. Requires the openpyxl Python package.)~"),
        ValidateXlsxCreateWorkbookArgs, ExecuteXlsxCreateWorkbookTool);
    // 18. pdf_extract_text
    AddToolSpec(specs, "pdf_extract_text",
        R"~(Extract selectable text from a local text-based PDF using the fixed Python pdf_extract_text helper. Writes one Markdown artifact to the conversation PDFs folder and returns an artifact card. No OCR.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local text-based .pdf file; absolute paths outside the working directory are allowed for reading. The fixed Python helper extracts selectable text, writes a Markdown artifact to the conversation PDFs folder, and returns JSON plus an artifact card. No OCR or PDF editing."}},"required":["args"]})~",
        Safety(1, kMutates | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed pdf_extract_text helper against a local .pdf source file and writes one Markdown text extraction artifact to the conversation PDFs folder. No OCR, PDF editing, arbitrary code, or output paths.)~"),
        ValidatePdfExtractTextArgs, ExecutePdfExtractTextTool);
    // 19. pdf_inspect_form
    AddBatchSafeToolSpec(specs, "pdf_inspect_form",
        R"~(Inspect the AcroForm fields of a local fillable PDF using the fixed Python pdf_inspect_form helper. Returns a JSON list of every field (name, type, page, current value, options/on_states, required, tooltip). Does not modify files and does not require approval. Call this before pdf_fill_form so you know the exact field names to fill.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local fillable AcroForm .pdf file; absolute paths outside the working directory are allowed for reading. The fixed Python helper reads form metadata and returns JSON listing every field (name, type, page, current_value, options for dropdowns/listboxes, on_states for checkboxes/radios, required flag, tooltip). Read-only: no files are created or modified. XFA-only PDFs are refused with an explanation. Call this before pdf_fill_form so you know the exact field names to use."}},"required":["args"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed pdf_inspect_form helper against a local AcroForm .pdf source file. Read-only JSON listing of every form field (name, type, page, current value, options, on-states, required flag, tooltip). Does not create or modify files. Refuses XFA-only PDFs with a clear explanation. Requires the pypdf Python package.)~"),
        ValidatePdfInspectFormArgs, ExecutePdfInspectFormTool);
    // 20. pdf_fill_form
    AddToolSpec(specs, "pdf_fill_form",
        R"~(Fill the AcroForm fields of a local fillable PDF using the fixed Python pdf_fill_form helper. Args: first line is the path; remaining lines are a JSON object mapping field names (exactly as pdf_inspect_form reported) to values. Validation is hard-fail across the entire map: any unknown field or invalid value rejects the whole call with no partial write. On success, writes one filled .pdf to the conversation Filled Forms folder and returns an artifact card. Always call pdf_inspect_form first; do not guess field names.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Multi-line argument. First line is the path to a local fillable AcroForm .pdf file; explicit conversation-lane paths such as PDFs/form.pdf resolve beside Workspace, and absolute paths outside the working directory are allowed for reading. Remaining lines are a JSON object mapping field names to values, e.g. {\"Employee Name\": \"Jane Doe\", \"Effective Date\": \"04/30/2026\", \"Currently\": true, \"Group6\": \"1\"}. Field names MUST match exactly what pdf_inspect_form reported -- call pdf_inspect_form first if you have not already; do not guess names. Value rules: text fields take strings (numbers and booleans are coerced to strings); checkboxes take true/false (recommended) or the literal on-state string from inspect; radio groups take the on-state string of the option to select, or \"Off\" to deselect; dropdowns/listboxes take one of the option strings. Validation is hard-fail: any unknown field name or invalid value rejects the entire call with no partial write. On success, writes one filled .pdf to the conversation Filled Forms folder and returns an artifact card."}},"required":["args"]})~",
        Safety(1, kMutates | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed pdf_fill_form helper against a local AcroForm .pdf source file. Validates the entire {field: value} map first; on any unknown field or invalid value, rejects the whole call with no partial write. On success, writes one filled .pdf to the conversation Filled Forms folder. Cannot fill XFA forms or signature fields. Requires the pypdf Python package.)~"),
        ValidatePdfFillFormArgs, ExecutePdfFillFormTool);
    // 21. docx_extract_text
    AddToolSpec(specs, "docx_extract_text",
        R"~(Extract text from a local Word .docx/.docm file using the fixed Python docx_extract_text helper. Uses python-docx when available; if it is missing, falls back to built-in ZIP/XML parsing to extract readable text and basic tables. Writes one Markdown artifact to the conversation Word folder and returns an artifact card.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .docx (or .docm) file; absolute paths outside the working directory are allowed for reading. The fixed Python helper reads paragraphs and tables in document order, maps Word heading styles to Markdown headings, list paragraphs to bullet/numbered lists, and tables to Markdown tables. Writes one Markdown artifact to the conversation Word folder and returns JSON plus an artifact card. Requires the python-docx package on the system Python."}},"required":["args"]})~",
        Safety(1, kMutates | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed docx_extract_text helper against a local .docx/.docm source file and writes one Markdown text extraction artifact to the conversation Word folder. Uses python-docx when available; if python-docx is missing, falls back to a built-in ZIP/XML extractor for readable text and basic tables. No arbitrary code, output paths, package installs, or network access.)~"),
        ValidateDocxExtractTextArgs, ExecuteDocxExtractTextTool);
    // 22. docx_inspect
    AddBatchSafeToolSpec(specs, "docx_inspect",
        R"~(Inspect the structure of a local Word .docx/.docm file using the fixed Python docx_inspect helper. Uses python-docx when available and a built-in ZIP/XML fallback when it is missing. Returns a JSON summary: paragraph count, heading list (level + text, capped at 100), table list (rows + cols, capped at 100), section count, has_images, styles in use. Does not modify files and does not require approval. Call this when you want a structure overview before extracting full text.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .docx (or .docm) file; absolute paths outside the working directory are allowed for reading. The fixed Python helper returns a JSON summary: paragraph_count, headings (level + text, capped at 100), tables (rows + cols, capped at 100), section_count, has_images, styles_in_use. Read-only: no files are created or modified. Requires the python-docx package on the system Python."}},"required":["args"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed docx_inspect helper against a local .docx/.docm source file. Read-only JSON summary: paragraph_count, headings (level + text), tables (rows + cols), section_count, has_images, styles_in_use. Uses python-docx when available and a built-in ZIP/XML fallback when it is missing. Does not create or modify files.)~"),
        ValidateDocxInspectArgs, ExecuteDocxInspectTool);
    // 23. zip_inspect
    AddBatchSafeToolSpec(specs, "zip_inspect",
        R"~(Inspect the contents of a local .zip archive using the fixed Python zip_inspect helper. Reads only the central directory (never decompresses or extracts) and returns a JSON manifest: entry/file/dir counts, compressed and uncompressed totals, compression ratios, top-level entries, an extension histogram, a capped per-entry list, and safety_flags for encrypted entries, Zip Slip path-traversal suspects, symlink entries, executable entries, abnormally high compression ratios, and backslash path separators (not portable outside Windows). Read-only and needs no approval. Call this first when the user shares or references a .zip so you can describe its contents and judge whether extracting it is safe.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .zip archive; absolute paths outside the working directory are allowed for reading. The fixed Python helper reads only the central directory (it never decompresses or extracts any entry) and returns a JSON manifest: entry/file/dir counts, total compressed and uncompressed bytes, overall and max-entry compression ratios, top-level entries, single_root_folder, an extension histogram, a capped per-entry list, and safety_flags for encrypted entries, path-traversal (Zip Slip) suspects, symlink entries, executable entries, abnormally high compression ratios, and backslash path separators (archives that lose their folder tree outside Windows). Read-only: no files are created or modified. Call this before extracting so you know what the archive contains and whether it is safe."}},"required":["args"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed zip_inspect helper against a local .zip archive. Reads only the central directory via Python's zipfile.infolist(); never decompresses, extracts, or writes any entry, so a zip bomb cannot detonate at inspection time. Returns a read-only JSON manifest plus safety_flags (encrypted/symlink/path-traversal/executable entries, high compression ratio). Does not create or modify files. Standard library only; no package installs.)~"),
        ValidateZipInspectArgs, ExecuteZipInspectTool);
    // 24. zip_extract
    AddToolSpec(specs, "zip_extract",
        R"~(Extract a local .zip archive using the fixed Python zip_extract helper. Extracts into a per-archive subfolder of the conversation Extracted folder. Hard-fail, two-pass safety: the whole archive is refused with no writes if any entry is a Zip Slip path traversal, an absolute path, a symlink, encrypted, or over the compression-ratio cap; extraction streams with a byte cap that aborts on a size-lying zip bomb. Executable entries are extracted but reported. Writes files and requires approval. Always call zip_inspect first to review the manifest and safety_flags before extracting.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to a local .zip archive; absolute paths outside the working directory are allowed for reading. The fixed Python helper extracts the archive into a per-archive subfolder of the conversation Extracted folder. It is a two-pass, hard-fail extractor: pass 1 audits the central directory and refuses the WHOLE archive with no writes if any entry is a Zip Slip path traversal, an absolute path, a symlink, encrypted, or exceeds the per-entry compression-ratio cap; pass 2 streams each entry with a running byte cap that aborts on a size-lying zip bomb. Executable entries are extracted but reported. Always call zip_inspect first to see the manifest and safety_flags before extracting. Writes files: this is an approval-gated tool."}},"required":["args"]})~",
        Safety(2, kMutates | kReadsOutsideCwd | kAsync, 0, 0,
               R"~(Runs only the fixed zip_extract helper against a local .zip archive and extracts it into a per-archive subfolder of the conversation Extracted folder. Two-pass and hard-fail: pass 1 audits the central directory and refuses the WHOLE archive with no writes on any Zip Slip path traversal, absolute path, symlink entry, encrypted entry, or over-ratio entry; pass 2 streams every entry with a running byte cap that aborts on a size-lying zip bomb. Every target path is recomputed and confined under the extraction root (zipfile.extract is never trusted with raw names). Standard library only; no package installs or network access.)~"),
        ValidateZipExtractArgs, ExecuteZipExtractTool);
    // 25. view_image
    AddBatchSafeToolSpec(specs, "view_image",
        R"~(Look at image files on disk with your own vision: the images are attached to the conversation right after this tool result. Use this whenever the user wants pictures described, compared, read, or analyzed and those pictures are FILES rather than images pasted into the chat -- e.g. photos inside a .zip after zip_extract (pass the extracted folder or individual files), images saved by web_fetch_url, charts produced by a script, or images in any local folder. read cannot show images (it only returns a hex dump). Accepts files or folders; at most 8 images per call. Requires a vision-capable model. The user does NOT see these images; to show an image to the user, put ![label](absolute path) on its own line in your reply.)~",
        R"~({"type":"object","properties":{"paths":{"type":"array","items":{"type":"string"},"description":"Image files (png, jpg/jpeg, gif, bmp, webp) or folders to look at. A folder expands to the image files directly inside it (not recursive). At most 8 images are attached per call, max 20 MB each. Relative paths resolve like read: Workspace first, then conversation lanes such as Extracted/archive_name/photo.jpg; absolute local paths are allowed when readable."}},"required":["paths"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd | kGenericWorker, 0, 0,
               R"~(Read-only image viewer. Validates local image files (extension, magic bytes, 20 MB cap) and attaches them to the next model request as vision input. Does not modify, convert, or upload files anywhere other than the active model endpoint.)~"),
        ValidateViewImageArgs, RunViewImageTool);
    // 26. python_create_script
    AddToolSpec(specs, "python_create_script",
        R"~(Create a Python script artifact in the conversation Scripts folder from model-provided code. Use this instead of write/overwrite_file for any Python script you intend to run with python_run_script; write/overwrite_file create ordinary Workspace files that python_run_script will not run. Returns an artifact card. In agent mode, immediately call python_run_script with the exact created filename next if the user's workflow requires an output file; do not ask for a second approval.)~",
        R"~({"type":"object","properties":{"filename":{"type":"string","description":"Filename for the Python script. Filename only, no path. Coralwing saves it in the conversation Scripts folder. .py is required or appended."},"content":{"type":"string","description":"Python script contents. The script is created as a reviewable artifact and is not run by this tool."}},"required":["filename","content"]})~",
        Safety(2, kMutates | kGenericWorker, 0, 0,
               R"~(Creates a reviewable .py script artifact in the fixed conversation Scripts folder. In agent mode, approval carries forward to one immediate run of that exact created script; approve enables one-approval mode for this chat.)~"),
        ValidatePythonCreateScriptArgs, ExecutePythonCreateScriptTool);
    // 27. python_run_script
    AddToolSpec(specs, "python_run_script",
        R"~(Run an existing Python script from the conversation Scripts folder, an optional Python helper script from the active project's Workflows folder, or a Python helper script from the Coralwing Skills folder. Native args use {script, argv:[...]}; XML/legacy args still accept script on line 1 and one argv token per later line. Lookup order for bare filenames is conversation Scripts, then project Workflows (when a project is attached), then Skills -- so a project-scoped script with the same filename shadows a Skill one. This tool does not run ordinary Workspace .py files created by write/overwrite_file; create runnable scripts with python_create_script. Captures stdout/stderr/exit code. Requires approval, except for the one immediate run of a script you just created with python_create_script. If the tool exits nonzero, do not claim success; fix the script or explain the failure.)~",
        R"~({"type":"object","properties":{"script":{"type":"string","description":"Filename or full .py path for an existing script in the conversation Scripts folder, the active project's Workflows folder, or the Coralwing Skills folder. Lane selectors are accepted: Scripts\\name.py, Workflows\\name.py, or Skills\\name.py."},"argv":{"type":"array","items":{"type":"string"},"description":"Optional command-line argv tokens to pass to the script. Put each flag and each value as its own array element, e.g. [\"--format-index\",\"1\"], or use one element with '=' such as \"--format-index=1\"."}},"required":["script"]})~",
        Safety(2, kMutates | kAsync, 0, 0,
               R"~(Runs one existing .py script from the fixed conversation Scripts folder, an optional .py helper script from the active project Workflows folder, or a .py helper script from the Coralwing Skills folder. It does not run ordinary Workspace .py files created by write/overwrite_file. A full .py path inside one of those script lanes is also accepted. Native mode supplies argv as a string array; XML/legacy mode supplies one argv token per line after the script. Captures stdout, stderr, exit code, runtime, and may attach newly-created files under the chat folder as artifact cards.)~"),
        ValidatePythonRunScriptArgs, ExecutePythonRunScriptTool);
    // 28. python_install_package
    AddToolSpec(specs, "python_install_package",
        R"~(Install one Python package from PyPI into the user's Python user-site using pip. Per-install approval required (each package shows its own approval card). Use when a helper or approved script failed because a dependency is missing, or when the user explicitly asks to install one. Pass the canonical PyPI name; one package per call; no versions, URLs, requirements files, extras, or pip flags.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"One Python package name to install from PyPI into the user's Python user-site with pip. Approval required: every install renders its own approval card with the exact package name, even when one-approval mode is on for the chat. Pass the canonical PyPI name (python-docx, openpyxl, pymupdf, pypdf, pypdfium2, pandas, pillow, reportlab, matplotlib, python-pptx, xlsxwriter, beautifulsoup4, lxml, requests, youtube-transcript-api, etc.) rather than the import name. Aliases docx, fitz, pil, pptx, and bs4 are normalized to python-docx/pymupdf/pillow/python-pptx/beautifulsoup4. One package per call; no versions, URLs, requirements files, extras, or pip flags."}},"required":["args"]})~",
        Safety(2, kMutates | kAsync, 1, 0,
               R"~(Installs one Python package from PyPI into the user's Python user-site with `python3 -m pip install --user <package>` (falling back to python if needed). Per-install approval required: every install renders its own card with the exact package name, even when one-approval mode is on. The package name is validated as a simple PyPI name (no versions, URLs, paths, requirements files, extras, or pip flags).)~"),
        ValidatePythonInstallPackageArgs, ExecutePythonInstallPackageTool);
    // 29. py
    AddToolSpec(specs, "py",
        R"~(Execute Python code in this conversation's PERSISTENT Python session. Variables, imports, functions, and loaded data survive across py calls — assign in one call, use in the next. Ends with a bare expression? Its repr() prints automatically (Jupyter-style, also bound to _). Use py for arithmetic on extracted values (sums, deltas, percentages), incremental data exploration, and multi-step computation where re-loading state each call would waste work; use python_create_script + python_run_script instead for reusable scripts the user may want to keep. The session's working directory is the conversation workspace, so Vars\ files read directly; preloaded helpers load(path), ws(pattern), and peek(obj) cover file reading, workspace globbing, and compact previews of large objects. On timeout/cancel/crash the session is killed and ALL variables are lost — the result says so explicitly, and the next call starts a fresh session.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Python source code to execute in this conversation's persistent Python session. Variables, imports, functions, and loaded data PERSIST across py calls in the same conversation - assign in one call, use in the next. If the last statement is a bare expression, its repr() is printed automatically (Jupyter-style; also bound to _), so end with the value you want to see instead of wrapping it in print(). stdout/stderr are captured and returned. The session's working directory is the conversation workspace, so relative paths like Vars\\read_0001.txt resolve directly. Preloaded helpers: load(path) reads a file to a string, ws(pattern) globs workspace files, peek(obj) prints a compact preview of a large object. If a call times out, is cancelled, or crashes the session, ALL session variables are lost and the result says so explicitly; the next py call starts a fresh session."}},"required":["args"]})~",
        Safety(2, kMutates | kAsync, 1, 0,
               R"~(Executes Python code in a persistent per-conversation session (variables, imports, and loaded data survive across calls). Arbitrary code execution, so it requires approval like delete/python_create_script; one-approval mode covers it. Timeout, cancel, or a crash kills the session — state is lost and the result says so; the next call starts fresh. No API keys or Connections are injected into the session environment.)~"),
        ValidatePyArgs, ExecutePyTool);
    // 30. open
    AddToolSpec(specs, "open",
        R"~(Open/play/view a file or fuzzy-match against recent listings. Safe media and .html/.htm pages launch in the user's default app or browser; other text/code files are read into the chat.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path or filename to open, play, run, show, or view. Explicit conversation-lane paths such as Documents/report.md or PDFs/extracted.md resolve beside Workspace. Filenames fuzzy-match against recent ls or recognized Get-ChildItem results. Partial paths like D:\\Music\\Hotel California can resolve by fuzzy-matching inside the parent folder. Absolute local paths are allowed; text/code returns inline; media launches in the user's default app; executables and scripts are blocked."}},"required":["args"]})~",
        Safety(0, kReadOnly | kReadsOutsideCwd, 0, 0,
               R"~(Read-only open/view flow. Executable/scriptable files are blocked.)~"),
        ValidateOpenArgs, ExecuteOpenTool);
    // 31. write
    AddToolSpec(specs, "write",
        R"~(Create a new file inside the working directory or active project root.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"File path to create. Refuses to overwrite existing files (use overwrite_file for full-file replacement, or edit for a small unique replacement). Restricted to the working directory, or the active project root when a project is attached."},"content":{"type":"string","description":"File contents. Empty string creates an empty file. A trailing newline is added automatically if not present."}},"required":["path","content"]})~",
        Safety(1, kMutates | kWriteRootScoped | kGenericWorker, 0, 0,
               R"~(Creates a new file. Controlled write scoped to trusted write roots.)~"),
        ValidateWriteArgs, ExecuteWriteTool);
    // 32. overwrite_file
    AddToolSpec(specs, "overwrite_file",
        R"~(Create or replace a whole file inside the working directory or active project root. Prefer this over edit for full-file replacement and project setup files. Executable/scriptable extensions are blocked; use write_powershell_script for approved .ps1 project scripts.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"File path to create or replace. Restricted to the working directory, or the active project root when a project is attached. Use this for full-file replacement such as PROJECT.md, requirements.txt, and non-executable generated files. Executable/scriptable extensions are blocked; use write_powershell_script for approved .ps1 project scripts."},"content":{"type":"string","description":"Full file contents to write. Existing regular files are atomically replaced. Directories are never overwritten. Python files are syntax-checked before commit when Python is available."}},"required":["path","content"]})~",
        Safety(1, kMutates | kWriteRootScoped | kGenericWorker, 0, 0,
               R"~(Creates or atomically replaces one whole non-executable file. Controlled write scoped to trusted write roots. Python files are syntax-checked before commit when Python is available.)~"),
        ValidateOverwriteFileArgs, ExecuteOverwriteFileTool);
    // 33. write_powershell_script
    AddToolSpec(specs, "write_powershell_script",
        R"~(Create or replace a PowerShell .ps1 script inside the working directory or active project root after approval. Use this for generated build.ps1/run.ps1 project scripts. Shows the full script in the approval card and does not run it.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"PowerShell .ps1 path to create or replace. Restricted to the working directory, or the active project root when a project is attached. Requires approval and never executes the script."},"content":{"type":"string","description":"Full PowerShell script contents to write. The script source is shown in the approval card before writing. The file is written but not run."}},"required":["path","content"]})~",
        Safety(2, kMutates | kWriteRootScoped | kGenericWorker, 0, 0,
               R"~(Creates or atomically replaces one PowerShell .ps1 script inside trusted write roots. Requires approval and does not execute the script.)~"),
        ValidateWritePowerShellScriptArgs, ExecuteWritePowerShellScriptTool);
    // 34. mkdir
    AddToolSpec(specs, "mkdir",
        R"~(Create a directory inside the working directory or active project root, including missing intermediate directories.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Directory path to create. Missing intermediate directories are created safely. Restricted to the working directory, or the active project root when a project is attached."}},"required":["args"]})~",
        Safety(1, kMutates | kWriteRootScoped | kGenericWorker, 0, 0,
               R"~(Creates directories recursively. Controlled write scoped to trusted write roots.)~"),
        ValidateMkdirArgs, ExecuteMkdirTool);
    // 35. copy
    AddToolSpec(specs, "copy",
        R"~(Copy one file byte-for-byte into a trusted write root and verify the copy by SHA-256. Use this whenever a file must be duplicated or made byte-identical to another file; never read a file and re-write its contents for that.)~",
        R"~({"type":"object","properties":{"source":{"type":"string","description":"File to copy. Resolves like read: relative to the working directory or active project, an absolute local path, or a conversation lane path such as ToolOutputs/out.txt or Web Pages/<artifact>."},"destination":{"type":"string","description":"Destination file path. Restricted to trusted write roots like overwrite_file; the parent folder must exist. Executable/scriptable extensions are blocked."},"overwrite":{"type":"boolean","description":"Replace an existing destination file. Default false."}},"required":["source","destination"]})~",
        Safety(1, kMutates | kWriteRootScoped | kGenericWorker, 0, 0,
               R"~(Copies one file byte-for-byte; the destination passes the same gates as overwrite_file (trusted write roots, executable extensions blocked) and is SHA-256 verified.)~"),
        ValidateCopyArgs, ExecuteCopyTool);
    // 36. edit
    AddToolSpec(specs, "edit",
        R"~(Replace a unique text block in an existing file. Also works on PowerShell .ps1 scripts after an approval card; prefer it over write_powershell_script for small changes to an existing script.)~",
        R"~({"type":"object","properties":{"path":{"type":"string","description":"File path to edit. Must be inside the working directory, or the active project root when a project is attached."},"old_str":{"type":"string","description":"Exact text to find. Must appear EXACTLY ONCE in the file. Include enough surrounding context to be unique."},"new_str":{"type":"string","description":"Replacement text. Empty string deletes the matched OLD text without inserting anything."}},"required":["path","old_str","new_str"]})~",
        Safety(1, kMutates | kWriteRootScoped | kGenericWorker, 0, 0,
               R"~(Edits an existing file. Controlled write scoped to trusted write roots.)~"),
        ValidateEditArgs, ExecuteEditTool);
    // 37. delete
    AddToolSpec(specs, "delete",
        R"~(Delete a file, or an empty directory, in the working directory or active project root. Requires approval.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Path to delete. Files are removed; directories are removed only if empty. Restricted to the working directory, or the active project root when a project is attached; risky extensions blocked. Requires approval."}},"required":["args"]})~",
        Safety(2, kMutates | kWriteRootScoped | kGenericWorker, 0, 1,
               R"~(Deletes one file or one empty directory. Scoped to trusted write roots and approval-card gated.)~"),
        ValidateDeleteArgs, ExecuteDeleteTool);
    // 38. notes_append
    AddToolSpec(specs, "notes_append",
        R"~(Save one short fact (path, name, handle, preference; max 300 characters, 3 lines) to the user's notes -- paths.md by default, or an existing notes file named on a first 'file: <name>.md' line. Use ONLY when the user explicitly asks you to save or remember something. Longer material goes in its own notes file created with write.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"One short fact to save in the user's notes: at most 300 characters and 3 lines (a path, name, handle, or preference), saved as a bullet in paths.md. To append to a different EXISTING notes file, put 'file: <name>.md' on the first line (relative to the Notes folder, e.g. 'file: mac-mini\\setup-log.md') and the fact on the next line. Longer text is refused: create a subject file with write instead. Examples: 'Music library: D:\\Music', 'Mac mini share: \\\\\\\\macmini\\\\notes'"}},"required":["args"]})~",
        Safety(1, kMutates, 0, 0,
               R"~(Append-only write of one short fact (max 300 characters, 3 lines) to a file inside the user's Notes folder (paths.md by default). Never overwrites or deletes; never writes outside the Notes folder; only appends to existing files other than paths.md.)~"),
        ValidateNotesAppendArgs, ExecuteNotesAppendTool);
    // 39. reminder_create
    AddToolSpec(specs, "reminder_create",
        R"~(Create a real persistent in-app reminder when the user explicitly asks to be reminded. Args are '<schedule>\n<message>' (or '<schedule> | <message>' for slash use). Schedule supports 'in 2 hours' and local absolute 'at YYYY-MM-DD HH:MM'. Fires while Coralwing is running; overdue reminders are shown after next launch.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Create a REAL persistent in-app Coralwing reminder. First line is the schedule; remaining line(s) are the message. Relative schedule: 'in <number> <seconds|minutes|hours|days>' (example: 'in 2 hours'). Absolute schedule: 'at YYYY-MM-DD HH:MM' in local 24-hour time (example: 'at 2026-08-07 09:30'). Example args: 'in 2 hours\\nCheck for new payroll discrepancy requests'. Use only when the user actually asks to be reminded. The reminder fires while Coralwing is running; overdue reminders appear after the next launch."}},"required":["args"]})~",
        Safety(1, kMutates, 0, 0,
               R"~(Creates one persistent local in-app reminder in the fixed Coralwing reminder store. No network access, process launch, or arbitrary filesystem path.)~"),
        ValidateReminderCreateArgs, ExecuteReminderCreateTool);
    // 40. reminder_list
    AddBatchSafeToolSpec(specs, "reminder_list",
        R"~(List pending Coralwing in-app reminders, including their IDs and due times.)~",
        R"~({"type":"object","properties":{}})~",
        Safety(0, kReadOnly | kReadsOutsideCwd, 0, 0,
               R"~(Read-only listing of the fixed local Coralwing reminder store.)~"),
        ValidateReminderListArgs, ExecuteReminderListTool);
    // 41. reminder_cancel
    AddToolSpec(specs, "reminder_cancel",
        R"~(Cancel one pending Coralwing reminder by the ID returned from reminder_create or reminder_list.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"Reminder ID returned by reminder_create or reminder_list, for example rem_1786061234567_1."}},"required":["args"]})~",
        Safety(1, kMutates, 0, 0,
               R"~(Cancels one reminder by ID in the fixed local Coralwing reminder store.)~"),
        ValidateReminderCancelArgs, ExecuteReminderCancelTool);
    // 42. web_fetch_url
    AddToolSpec(specs, "web_fetch_url",
        R"~(Fetch a public webpage URL and extract readable text so you can summarize, explain, or answer questions about the site. Use when the user pastes a website link or asks what a page is about. Does not execute JavaScript or access logged-in browser sessions.)~",
        R"~({"type":"object","properties":{"args":{"type":"string","description":"One public http:// or https:// URL to fetch for read-only webpage inspection. Downloads the page with Coralwing's own HTTP client, does not execute JavaScript, blocks localhost/private-network/file/data/javascript URLs, saves raw HTML plus extracted Markdown text artifacts, and returns a preview for answering the user's question."}},"required":["args"]})~",
        Safety(0, kReadOnly | kAsync, 1, 0,
               R"~(Read-only public webpage inspection using Coralwing's own HTTP client. Supports http/https GET only, does not execute JavaScript, blocks local/private-network schemes and hosts, limits download size, and saves raw HTML plus extracted text artifacts in the conversation workspace.)~"),
        ValidateWebFetchUrlArgs, ExecuteWebFetchUrlTool);
}
// clang-format on
